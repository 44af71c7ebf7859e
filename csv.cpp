#include "csv.h"

#include <cstdint>
#include <cstring>

#include "bytes16.h"

const char csvheader[] = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";


// A text field is its bytes up to the first zero byte, unchanged; it is
// quoted, its quotes doubled, only when a comma, quote, CR or LF would
// otherwise break the line apart.
//
// A field is copied sixteen bytes at a time, each block written out whole
// while the compares find its end and whether anything in it needs
// quoting, so that a field that needs none costs a few instructions.  The
// last block may reach past the field into the next field or the
// integers, never past the record; what it writes past the field's end,
// the next field overwrites, and csvmax leaves room for it at the end of
// the line.  A field that needs quoting is written again, a block at a
// time, with only the blocks that hold a quote taken byte by byte.
[[gnu::always_inline]] static inline char *text(char *o, const char *f, size_t cap)
{
	size_t at = cap;
	for (size_t i = 0; i < cap; i += 16) {
		bytes16 w = load16(f + i);
		memcpy(o + i, &w, sizeof w);
		if (unsigned m = mask((w == 0) | (w == ',') | (w == '"') | (w == '\r') | (w == '\n'))) {
			at = i + static_cast<size_t>(__builtin_ctz(m));
			break;
		}
	}
	// The first byte that ends the field or needs quoting; past the
	// field, neither came.
	if (at >= cap || f[at] == '\0')
		return o + (at < cap ? at : cap);
	size_t len = at;
	while (len < cap && f[len] != '\0')
		len++;
	*o++ = '"';
	for (size_t i = 0; i < len; i += 16) {
		bytes16 w = load16(f + i);
		size_t n = len - i < 16 ? len - i : 16;
		if (!(mask(w == '"') & ((1u << n) - 1))) {
			memcpy(o, &w, sizeof w);
			o += n;
			continue;
		}
		// From a copy of the block, so that no load reaches past the
		// record: each stretch up to a quote and the quote, then one
		// more quote.
		unsigned char t[32] = {};
		memcpy(t, &w, sizeof w);
		size_t from = 0;
		for (unsigned q = mask(w == '"') & ((1u << n) - 1); q; q &= q - 1) {
			size_t at = static_cast<size_t>(__builtin_ctz(q));
			memcpy(o, t + from, 16);
			o += at - from + 1;
			*o++ = '"';
			from = at + 1;
		}
		memcpy(o, t + from, 16);
		o += n - from;
	}
	*o++ = '"';
	return o;
}

// Two digits at a time, from a table of the hundred pairs.
static const struct pairs {
	char at[200];
	constexpr pairs() : at()
	{
		for (int i = 0; i < 100; i++) {
			at[2 * i] = static_cast<char>('0' + i / 10);
			at[2 * i + 1] = static_cast<char>('0' + i % 10);
		}
	}
} pair;

static int width(uint32_t u)
{
	int n = 1;
	for (uint32_t limit = 10; n < 10 && u >= limit; limit *= 10)
		n++;
	return n;
}

static char *number(char *o, int32_t v)
{
	uint32_t u = static_cast<uint32_t>(v);
	if (v < 0) {
		*o++ = '-';
		u = 0u - u;
	}
	char *end = o + width(u), *e = end;
	while (u >= 100) {
		e -= 2;
		memcpy(e, pair.at + 2 * (u % 100), 2);
		u /= 100;
	}
	if (u >= 10)
		memcpy(e - 2, pair.at + 2 * u, 2);
	else
		e[-1] = static_cast<char>('0' + u);
	return end;
}

constexpr bool wordsfit()
{
	for (const column &c : columns)
		if (c.cap && c.offset + (c.cap - 1) / 16 * 16 + 16 > sizeof(structura))
			return false;
	return true;
}
static_assert(wordsfit(), "text() reads no block past the record");

size_t csvline(const structura &r, char *out)
{
	char *o = out;
	o = text(o, r.prenume, sizeof r.prenume);
	*o++ = ',';
	o = text(o, r.nume, sizeof r.nume);
	*o++ = ',';
	o = text(o, r.adresa, sizeof r.adresa);
	*o++ = ',';
	o = text(o, r.sat, sizeof r.sat);
	*o++ = ',';
	o = text(o, r.comuna, sizeof r.comuna);
	*o++ = ',';
	o = text(o, r.judet, sizeof r.judet);
	*o++ = ',';
	o = text(o, r.tara, sizeof r.tara);
	*o++ = ',';
	o = number(o, r.cod);
	*o++ = ',';
	o = number(o, r.v);
	*o++ = '\n';
	return static_cast<size_t>(o - out);
}
