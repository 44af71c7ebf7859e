#include "csvfast.h"

#include <cstring>

#include "bytes16.h"
#include "csv.h"
#include "decimal.h"

// Copies the bytes at p[0, n) into a text field of capacity cap at dst,
// up to the first byte that ends them, and returns how many there were:
// cap or more for a field too long.  Plain bytes end at a quote, CR, LF,
// NUL or the separator; quoted ones at the next quote (or a NUL, which no
// text may hold), and the LFs among them are counted in *lf.  Sixteen at a
// time: each block is found and stored in one go, its bytes past the
// field's end stored as zero, and no block is stored beyond the field's
// last one, which textblocksfit() keeps in the record.  Each block stored
// is added to what s has seen of the row's text; s.known turns false
// where the last bytes are copied one at a time.
struct seen {
	bytes16 high;    // the bytes of the field so far, or'ed
	bytes16 control; // 0xff where a byte stored may be a control
	bool known;
};
[[gnu::always_inline]] static inline void see(seen &s, bytes16 w)
{
	s.high |= w;
	s.control |= reinterpret_cast<bytes16>((w - 1) < 0x1f) | reinterpret_cast<bytes16>(w == 0x7f);
}

template <bool quoted>
[[gnu::always_inline]] static inline size_t copyrun(const csvrowform &c, const unsigned char *p, size_t n,
						   char *dst, size_t cap, unsigned long *lf, seen &s)
{
	static const bytes16 index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	const unsigned char sep = static_cast<unsigned char>(c.sep);
	size_t i = 0;
	for (; i < cap && i + 16 <= n; i += 16) {
		bytes16 w = load16(p + i);
		unsigned m = quoted ? mask((w == '"') | (w == 0))
				    : mask((w == '"') | (w == '\r') | (w == '\n') | (w == 0) | (w == sep));
		if (quoted) {
			// Line breaks inside quotes are rare: counted one by one.
			unsigned nl = mask(w == '\n');
			if (m)
				nl &= (m & (0u - m)) - 1;
			for (; nl; nl &= nl - 1)
				++*lf;
		}
		if (m) {
			unsigned char len = static_cast<unsigned char>(__builtin_ctz(m));
			bytes16 kept = w & reinterpret_cast<bytes16>(index < len);
			memcpy(dst + i, &kept, sizeof kept);
			see(s, kept);
			return i + len;
		}
		memcpy(dst + i, &w, sizeof w);
		see(s, w);
	}
	if (i >= cap)
		return cap;
	s.known = false;
	// The last bytes of the input, one at a time.
	size_t k = i;
	if (quoted)
		for (; k < n && p[k] != '"' && p[k] != '\0'; k++)
			*lf += p[k] == '\n';
	else
		while (k < n && !c.stop[p[k]])
			k++;
	memcpy(dst + i, p + i, (k < cap ? k : cap) - i);
	return k;
}

static_assert(textblocksfit(), "copyrun() stores no block past the record");

// The first quote or NUL of p[0, n), counting the LFs before it in *lf;
// n if there is none.
static size_t quotedbytes(const unsigned char *p, size_t n, unsigned long *lf)
{
	size_t k = 0;
	for (; k + 16 <= n; k += 16) {
		bytes16 w = load16(p + k);
		unsigned m = mask((w == '"') | (w == 0));
		// Line breaks inside quotes are rare: counted one by one.
		unsigned nl = mask(w == '\n');
		if (m)
			nl &= (m & (0u - m)) - 1;
		for (; nl; nl &= nl - 1)
			++*lf;
		if (m)
			return k + static_cast<size_t>(__builtin_ctz(m));
	}
	for (; k < n && p[k] != '"' && p[k] != '\0'; k++)
		*lf += p[k] == '\n';
	return k;
}

// decimalrun() of d fresh, its first eight bytes at once where eight are
// there, a little-endian word (record.h holds the machine to it): an integer of the format has up to ten digits, most fewer.  A
// byte that is no digit has its top bit set in t, and the first such byte
// ends the digits: the bytes before it are digits, which neither sum
// carries nor subtraction borrows out of.  The digits, moved to the top
// of the word behind '0's, are then added up in pairs, fours and eights.
static size_t digits(decimal &d, const unsigned char *p, size_t n)
{
	if (n < 8)
		return decimalrun(d, p, n);
	uint64_t x;
	memcpy(&x, p, sizeof x);
	const uint64_t zeros = 0x3030303030303030;
	uint64_t t = ((x + 0x4646464646464646) | (x - zeros)) & 0x8080808080808080;
	size_t k = t ? static_cast<size_t>(__builtin_ctzll(t)) / 8 : 8;
	if (k == 0)
		return 0;
	uint64_t y = (k == 8 ? x : x << (64 - 8 * k) | zeros >> 8 * k) - zeros;
	y = (y * 10 + (y >> 8)) & 0x00ff00ff00ff00ff;
	y = (y * 100 + (y >> 16)) & 0x0000ffff0000ffff;
	y = y * 10000 + (y >> 32);
	d.value = static_cast<int64_t>(y & 0xffffffff);
	d.digits = static_cast<int>(k);
	return k == 8 ? k + decimalrun(d, p + k, n - k) : k;
}

size_t csvfastrow(const csvrowform &c, structura &r, const unsigned char *p, size_t n, unsigned long *lines,
		  csvrowtext *text)
{
	const unsigned char sep = static_cast<unsigned char>(c.sep);
	size_t k = 0;
	*lines = 0;
	seen s = {{}, {}, true};
	unsigned high = 0; // of the fields, as text->high has them
	for (int f = 0; f < ntexts; f++, s.high = bytes16{}) {
		char *dst = reinterpret_cast<char *>(&r) + fields[f].offset;
		size_t room = fields[f].size - 1;
		if (k < n && p[k] == '"') {
			// The first stretch is stored a block at a time; any after a
			// doubled quote, byte by byte, since a block stored from
			// there could reach past the record.
			size_t len = 0;
			for (k++;;) {
				size_t q = len == 0 ? copyrun<true>(c, p + k, n - k, dst, room + 1, lines, s)
						    : quotedbytes(p + k, n - k, lines);
				if (q > room - len || k + q == n || p[k + q] != '"')
					return 0;
				if (len > 0)
					memcpy(dst + len, p + k, q);
				len += q;
				k += q + 1;
				if (k == n || p[k] != '"')
					break;
				if (len == room) // a doubled quote, kept once
					return 0;
				dst[len++] = '"';
				k++;
				s.known = false; // the bytes after it are copied as they are
			}
			if (k == n || p[k] != sep)
				return 0;
		} else {
			size_t len = copyrun<false>(c, p + k, n - k, dst, room + 1, nullptr, s);
			if (len > room || k + len == n || p[k + len] != sep)
				return 0;
			k += len;
		}
		k++;
		high |= static_cast<unsigned>(mask(s.high >= 0x80) != 0) << f;
	}
	for (int f = ntexts; f < nfields; f++) {
		bool quote = k < n && p[k] == '"';
		k += quote;
		decimal d = {k < n && p[k] == '-', 0, 0};
		if (k < n && (p[k] == '-' || p[k] == '+'))
			k++;
		k += digits(d, p + k, n - k);
		if (!decimalfits(d))
			return 0;
		if (quote && (k == n || p[k++] != '"'))
			return 0;
		if (f < nfields - 1) {
			if (k == n || p[k++] != sep)
				return 0;
		} else {
			if (k < n && p[k] == '\r')
				k++;
			if (k == n || p[k++] != '\n')
				return 0;
			++*lines;
		}
		int32_t i = static_cast<int32_t>(decimalvalue(d));
		memcpy(reinterpret_cast<char *>(&r) + fields[f].offset, &i, sizeof i);
	}
	text->known = s.known;
	text->high = high;
	text->maycontrol = mask(s.control) != 0;
	return k;
}

