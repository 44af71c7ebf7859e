#include "csvsource.h"

#include <cstring>

#include "utf8.h"

void csvsourcestart(csvsource &s, const encoding *page)
{
	s = {};
	s.page = page && !page->utf8 ? page : nullptr;
}

// A NUL written, and what it stands for.
static void nul(csvsource &s, uint32_t what, char *out)
{
	*out = '\0';
	if (s.onnul)
		s.onnul(s.ctx, what);
}

// One UTF-16 unit.  A surrogate without its partner is no letter: it
// becomes a NUL, which no text may hold, so that the reader refuses it.
static size_t unit(csvsource &s, uint16_t u, char *out)
{
	size_t o = 0;
	if (s.high && (u < 0xdc00 || u > 0xdfff)) {
		nul(s, s.high, out + o++);
		s.high = 0;
	}
	if (u >= 0xd800 && u < 0xdc00) {
		s.high = u;
		return o;
	}
	if (u >= 0xdc00 && u <= 0xdfff) {
		if (!s.high) {
			nul(s, u, out + o++);
			return o;
		}
		uint32_t cp = 0x10000 + ((static_cast<uint32_t>(s.high) - 0xd800) << 10) + (u - 0xdc00u);
		s.high = 0;
		return o + utf8put(out + o, cp);
	}
	if (u == 0) {
		nul(s, 0, out + o++);
		return o;
	}
	return o + utf8put(out + o, u);
}

// Bytes decoded, before the look for "sep=".
static size_t decode(csvsource &s, const unsigned char *p, size_t n, char *out)
{
	size_t o = 0;
	if (s.utf16) {
		for (size_t i = 0; i < n; i++) {
			s.odd[s.nodd++] = p[i];
			if (s.nodd == 2) {
				uint16_t u = s.utf16 == 1 ? static_cast<uint16_t>(s.odd[0] | s.odd[1] << 8)
							  : static_cast<uint16_t>(s.odd[0] << 8 | s.odd[1]);
				o += unit(s, u, out + o);
				s.nodd = 0;
			}
		}
		return o;
	}
	if (s.page) {
		bool undefined;
		o = encodingtoutf8(*s.page, reinterpret_cast<const char *>(p), n, out, &undefined, &s.turned);
		// Each NUL written is a byte undefined or a NUL read, in the
		// order of the bytes.
		if (s.onnul && (undefined || memchr(p, 0, n)))
			for (size_t i = 0; i < n; i++)
				if (p[i] == 0 || s.page->undefined[p[i]])
					s.onnul(s.ctx, p[i] ? undefinedbyte | p[i] : 0);
		return o;
	}
	memcpy(out, p, n);
	return n;
}

// Whether the first bytes of the UTF-8, l[0, len), are Excel's "sep=X"
// line (after a byte-order mark, which stays): 1 and *skip where it ends,
// 0 if they are not, -1 while they may still be.
static int sepline(const char *l, size_t len, size_t *mark, size_t *skip)
{
	static const char bom[] = "\xef\xbb\xbf", word[] = "sep=";
	size_t m = 0;
	while (m < 3 && m < len && l[m] == bom[m])
		m++;
	if (m > 0 && m < 3)
		return m == len ? -1 : 0;
	*mark = m;
	const char *r = l + m;
	size_t left = len - m;
	for (size_t k = 0; k < 4; k++) {
		if (k == left)
			return -1;
		if ((k < 3 ? r[k] | 0x20 : r[k]) != word[k])
			return 0;
	}
	if (left < 6)
		return -1;
	if (r[5] == '\n') {
		*skip = m + 6;
		return 1;
	}
	if (r[5] != '\r')
		return 0;
	if (left < 7)
		return -1;
	*skip = m + 7;
	return r[6] == '\n' ? 1 : 0;
}

// Takes Excel's "sep=X" line off the start of the n bytes of UTF-8 at out,
// in place; the first bytes are held until they show whether they are
// one.  Returns the length left.
static size_t filter(csvsource &s, char *out, size_t n, bool end)
{
	if (s.lookedforsep)
		return n;
	size_t take = n < sizeof s.line - s.nline ? n : sizeof s.line - s.nline;
	memcpy(s.line + s.nline, out, take);
	s.nline += take;
	size_t mark = 0, skip = 0;
	int is = sepline(s.line, s.nline, &mark, &skip);
	if (is < 0 && !end && s.nline < sizeof s.line)
		return 0; // all of it is held, for now
	s.lookedforsep = true;
	char prefix[sizeof s.line];
	size_t plen = 0;
	if (is == 1) {
		s.sep = s.line[mark + 4];
		memcpy(prefix, s.line, mark);
		memcpy(prefix + mark, s.line + skip, s.nline - skip);
		plen = mark + s.nline - skip;
	} else {
		memcpy(prefix, s.line, s.nline);
		plen = s.nline;
	}
	memmove(out + plen, out + take, n - take);
	memcpy(out, prefix, plen);
	return plen + n - take;
}

size_t csvsourcefeed(csvsource &s, const char *data, size_t n, char *out)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
	size_t o = 0, i = 0;
	// The first two bytes tell UTF-16 by its byte-order mark, which goes
	// on as UTF-8's, for the reader to take off.
	if (!s.decided) {
		while (s.nodd < 2 && i < n)
			s.odd[s.nodd++] = p[i++];
		if (s.nodd < 2)
			return 0;
		s.decided = true;
		s.utf16 = s.odd[0] == 0xff && s.odd[1] == 0xfe ? 1 : s.odd[0] == 0xfe && s.odd[1] == 0xff ? 2 : 0;
		unsigned char start[2] = {s.odd[0], s.odd[1]};
		s.nodd = 0;
		if (s.utf16) {
			memcpy(out, "\xef\xbb\xbf", 3);
			o = 3;
		} else {
			o = decode(s, start, 2, out);
		}
	}
	o += decode(s, p + i, n - i, out + o);
	return filter(s, out, o, false);
}

size_t csvsourceend(csvsource &s, char *out)
{
	size_t o = 0;
	// One byte only: too short for any mark.
	if (!s.decided && s.nodd > 0) {
		s.decided = true;
		o = decode(s, s.odd, s.nodd, out);
		s.nodd = 0;
	}
	// Half a unit, or a high surrogate alone, is no letter either.
	if (s.utf16 && (s.nodd > 0 || s.high)) {
		nul(s, s.high ? s.high : halfunit, out + o++);
		s.nodd = 0;
		s.high = 0;
	}
	return filter(s, out, o, true);
}
