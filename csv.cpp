#include "csv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bytes16.h"
#include "language.h"
#include "utf8.h"
#include "utf8check.h"

// The header line, made from the fields' names by the compiler.
static constexpr size_t headerlen()
{
	size_t n = 0;
	for (const field &f : fields) {
		const char *c = f.name;
		while (*c++)
			n++;
		n++; // the comma after it, or the line end
	}
	return n;
}
struct headerline {
	char text[headerlen() + 1];
};
static constexpr headerline makeheader()
{
	headerline h = {};
	size_t n = 0;
	for (const field &f : fields) {
		for (const char *c = f.name; *c; c++)
			h.text[n++] = *c;
		h.text[n++] = ',';
	}
	h.text[n - 1] = '\n';
	return h;
}
static constexpr headerline header = makeheader();
const char *const csvheader = header.text;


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
[[gnu::always_inline]] static inline char *text(char *o, const char *f, size_t cap, char sep, bool all)
{
	size_t at = cap;
	const unsigned char s = static_cast<unsigned char>(sep);
	for (size_t i = 0; i < cap; i += 16) {
		bytes16 w = load16(f + i);
		memcpy(o + i, &w, sizeof w);
		if (unsigned m = mask((w == 0) | (w == s) | (w == '"') | (w == '\r') | (w == '\n'))) {
			at = i + static_cast<size_t>(__builtin_ctz(m));
			break;
		}
	}
	// The first byte that ends the field or needs quoting; past the
	// field, neither came.
	if (!all && (at >= cap || f[at] == '\0'))
		return o + (at < cap ? at : cap);
	size_t len = at < cap ? at : cap;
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

// The eight decimal digits of u < 10^8, leading zeros included, as the
// values 0 to 9 in the bytes of a word, the first digit in the lowest
// byte: u split into two halves of four digits, each half into two pairs,
// each pair into two digits, every split made in all lanes at once by a
// multiply and a shift in place of a division (by 100: * 10486 >> 20; by
// 10: * 103 >> 10; both exact over the ranges they meet).
static uint64_t digits(uint32_t u)
{
	uint64_t halves = u / 10000 | static_cast<uint64_t>(u % 10000) << 32;
	uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007F0000007Full;
	uint64_t pairs = (halves - hundreds * 100) << 16 | hundreds;
	uint64_t tens = (pairs * 103) >> 10 & 0x000F000F000F000Full;
	return (pairs - tens * 10) << 8 | tens;
}

// Written a word at a time: csvmax leaves room for what lands past the
// number's end.
static char *number(char *o, int32_t v)
{
	static const uint64_t zeros = 0x3030303030303030ull; // "00000000"
	uint32_t u = static_cast<uint32_t>(v);
	if (v < 0) {
		*o++ = '-';
		u = 0u - u;
	}
	if (u >= 100000000) {
		// Nine or ten digits: the first one or two, then all eight.
		uint32_t top = u / 100000000;
		if (top >= 10)
			*o++ = static_cast<char>('0' + top / 10);
		*o++ = static_cast<char>('0' + top % 10);
		uint64_t d = digits(u % 100000000) | zeros;
		memcpy(o, &d, sizeof d);
		return o + 8;
	}
	uint64_t d = digits(u);
	int lead = d ? __builtin_ctzll(d) / 8 : 7; // 0 keeps one digit
	d = (d | zeros) >> (8 * lead);
	memcpy(o, &d, sizeof d);
	return o + 8 - lead;
}

static_assert(textblocksfit(), "text() reads no block past the record");

// Field i of the line and the byte after it: the separator, or the line
// end.  Each is made with its own field's constants, as if written out by
// hand.
template <int i, bool all>
[[gnu::always_inline]] static inline char *put(char *o, const structura &r, char sep)
{
	constexpr field f = fields[i];
	if constexpr (f.is == kind::text) {
		o = text(o, fieldat(r, f), f.size, sep, all);
	} else {
		int32_t v;
		memcpy(&v, fieldat(r, f), sizeof v);
		o = number(o, v);
	}
	*o++ = i + 1 < nfields ? sep : '\n';
	return o;
}

template <bool all, int... i>
static size_t line(const structura &r, char *out, char sep, std::integer_sequence<int, i...>)
{
	char *o = out;
	((o = put<i, all>(o, r, sep)), ...);
	return static_cast<size_t>(o - out);
}

size_t csvline(const structura &r, char *out, char sep, bool quoteall)
{
	return quoteall ? line<true>(r, out, sep, std::make_integer_sequence<int, nfields>{})
			: line<false>(r, out, sep, std::make_integer_sequence<int, nfields>{});
}

static_assert(headerlen() < csvheadermax, "the header fits its buffer");

void csvheaderwith(char sep, char *out)
{
	for (size_t i = 0; i <= headerlen(); i++)
		out[i] = header.text[i] == ',' ? sep : header.text[i];
}

size_t csvlineutf8(const encoding &e, const structura &r, char *out, char sep, bool quoteall)
{
	if (csvascii(r))
		return csvline(r, out, sep, quoteall);
	char line[csvmax];
	return encodingtoutf8(e, line, csvline(r, line, sep, quoteall), out);
}

// A line's texts stand between ASCII bytes (separators, quotes, digits, the
// line end), and a letter is never cut by one: the line is UTF-8 where
// each of its texts is, and it is shorter than the record, which holds
// the texts' NULs and what follows them as well.
static bool utf8line(const char *line, size_t len)
{
	return utf8check(reinterpret_cast<const unsigned char *>(line), len);
}

// A code page's text is bad only where a byte is undefined, which the
// turning finds as it goes; UTF-8's must be checked letter by letter.
const char *csvlinechecked(const encoding &e, const structura &r, char *out, size_t *len, char sep,
			   bool quoteall)
{
	if (csvascii(r)) {
		*len = csvline(r, out, sep, quoteall);
		return nullptr;
	}
	if (e.utf8) {
		*len = csvline(r, out, sep, quoteall);
		return utf8line(out, *len) ? nullptr : csvbadtext(e, r);
	}
	char line[csvmax];
	bool undefined;
	*len = encodingtoutf8(e, line, csvline(r, line, sep, quoteall), out, &undefined);
	return undefined ? csvbadtext(e, r) : nullptr;
}

size_t csvfieldbad(const encoding *e, const structura &r, const field &f, size_t *len, bool *cut)
{
	const char *t = fieldat(r, f);
	*len = strnlen(t, f.size);
	return e ? encodingbad(*e, t, *len, cut)
		 : utf8valid(reinterpret_cast<const unsigned char *>(t), *len, cut);
}

// Valid text up to a letter cut short at the field's last byte: a line
// too long for its field, cut at its bytes.
static bool cutletter(const field &f, size_t len, bool cut)
{
	return cut && len == f.size - 1;
}

const char *csvbadfield(const encoding &e, const structura &r, const field &f)
{
	static thread_local char what[256];
	const char *t = fieldat(r, f);
	size_t len;
	bool cut;
	size_t bad = csvfieldbad(&e, r, f, &len, &cut);
	if (bad == len)
		return nullptr;
	if (cutletter(f, len, cut))
		snprintf(what, sizeof what, tr("%s ends in a letter cut short at its %zu bytes"), f.name,
			 f.size - 1);
	else
		snprintf(what, sizeof what, tr("%s is not %s text (byte %zu of it is 0x%02x)"), f.name, e.name,
			 bad + 1, static_cast<unsigned char>(t[bad]));
	return what;
}

const char *csvbadtext(const encoding &e, const structura &r)
{
	if (csvascii(r))
		return nullptr;
	for (const field &f : fields)
		if (f.is == kind::text)
			if (const char *what = csvbadfield(e, r, f))
				return what;
	return nullptr;
}

// Sixteen bytes at a time, the filler's included.
bool csvascii(const structura &r)
{
	bytes16 high = {};
	for (size_t at = 0; at + 16 <= fillerat + fillersize; at += 16)
		high |= load16(reinterpret_cast<const char *>(&r) + at);
	return !mask(high >= 0x80);
}

// Where each field's last byte is zero, as carnet leaves it, no letter
// can run from one field into the next, and a field's text ends at a zero
// byte, which is a letter of its own: the fields end to end are UTF-8 only
// where each field's text is, whatever lies between its NUL and its end.
bool csvutf8(const structura &r)
{
	const char *b = reinterpret_cast<const char *>(&r);
	for (int k = 0; k < ntexts; k++)
		if (b[zeros.at[k].at] != 0)
			return false;
	return utf8check(reinterpret_cast<const unsigned char *>(b), fillerat);
}

int csvnotutf8(const structura &r, const char **first, bool *firstcut)
{
	if (csvascii(r) || csvutf8(r))
		return 0;
	int n = 0;
	for (const field &f : fields) {
		size_t len;
		bool cut;
		if (f.is != kind::text || csvfieldbad(nullptr, r, f, &len, &cut) == len || n++ > 0)
			continue;
		*first = f.name;
		if (firstcut)
			*firstcut = cutletter(f, len, cut);
	}
	return n;
}

void csvscan(textscan &s, const structura &r, unsigned long long where)
{
	const char *first;
	bool cut;
	if (int n = csvnotutf8(r, &first, &cut)) {
		if (s.fields == 0) {
			s.first = where;
			s.field = first;
			s.cut = cut;
		}
		s.fields += static_cast<unsigned long long>(n);
	}
}

size_t csvlinescan(textscan &s, const structura &r, unsigned long long where, char *out, char sep,
		   bool quoteall)
{
	size_t len = csvline(r, out, sep, quoteall);
	if (!csvascii(r) && !utf8line(out, len))
		csvscan(s, r, where);
	return len;
}

void csvscanjoin(textscan &s, const textscan &o)
{
	if (o.fields > 0 && (s.fields == 0 || o.first < s.first)) {
		s.first = o.first;
		s.field = o.field;
		s.byte = o.byte;
		s.cut = o.cut;
	}
	s.fields += o.fields;
}

static bool control(unsigned char c)
{
	return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Every record read or checked is looked at, so the blocks are joined
// without a branch, as csvascii() joins them: a byte minus one is below
// 0x1f for the C0 controls, NUL aside, and DEL is 0x7f.  A tab passes
// too, for csvcontrolat() to pass over: it costs less than to leave it.
bool csvmaycontrol(const structura &r)
{
	bytes16 any = {};
	for (size_t at = 0; at + 16 <= fillerat + fillersize; at += 16) {
		bytes16 v = load16(reinterpret_cast<const char *>(&r) + at);
		any |= reinterpret_cast<bytes16>((v - 1) < 0x1f) | reinterpret_cast<bytes16>(v == 0x7f);
	}
	return mask(any) != 0;
}

size_t csvcontrolat(const structura &r, const field &f, size_t *len)
{
	const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
	*len = strnlen(fieldat(r, f), f.size);
	size_t i = 0;
	while (i < *len && !control(t[i]))
		i++;
	return i;
}

void csvscancontrols(textscan &s, const structura &r, unsigned long long where)
{
	if (!csvmaycontrol(r))
		return;
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		size_t len, at = csvcontrolat(r, f, &len);
		if (at < len && s.fields++ == 0) {
			s.first = where;
			s.field = f.name;
			s.byte = static_cast<unsigned char>(fieldat(r, f)[at]);
		}
	}
}

size_t csvindex(unsigned long long i, char sep, char *out)
{
	char digits[24];
	size_t n = 0;
	do
		digits[n++] = static_cast<char>('0' + i % 10);
	while ((i /= 10) > 0);
	for (size_t k = 0; k < n; k++)
		out[k] = digits[n - 1 - k];
	out[n] = sep;
	return n + 1;
}
