// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF.  The data file's text fields are bytes; UTF-8 is what carnet
// assumes they hold.
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the sequence that starts with lead byte b, or 0 for a
// byte that cannot start one.
inline size_t utf8lead(unsigned char b)
{
	return b < 0x80 ? 1 : b < 0xc2 ? 0 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf5 ? 4 : 0;
}

// Whether c may stand at place i (1 to 3) of a sequence that lead begins.
inline bool utf8follows(unsigned char lead, size_t i, unsigned char c)
{
	if (i == 1 && lead == 0xe0)
		return c >= 0xa0 && c <= 0xbf; // not overlong
	if (i == 1 && lead == 0xed)
		return c >= 0x80 && c <= 0x9f; // not a surrogate
	if (i == 1 && lead == 0xf0)
		return c >= 0x90 && c <= 0xbf; // not overlong
	if (i == 1 && lead == 0xf4)
		return c >= 0x80 && c <= 0x8f; // not past U+10FFFF
	return c >= 0x80 && c <= 0xbf;
}

// Where the n bytes at p stop being UTF-8: n if they never do.  *cut is
// set when what stops it is a letter begun well but not finished before
// the end: the mark of a text cut at a byte count.
inline size_t utf8valid(const unsigned char *p, size_t n, bool *cut)
{
	*cut = false;
	size_t i = 0;
	while (i < n) {
		if (p[i] < 0x80) {
			i++;
			continue;
		}
		size_t len = utf8lead(p[i]), k = 1;
		while (len && k < len && i + k < n && utf8follows(p[i], k, p[i + k]))
			k++;
		if (len == 0 || k < len) {
			*cut = len > 0 && i + k == n;
			return i;
		}
		i += len;
	}
	return n;
}

// The code point of the valid letter of n bytes at p.
inline uint32_t utf8point(const unsigned char *p, size_t n)
{
	if (n == 1)
		return p[0];
	uint32_t cp = p[0] & (0x7fu >> n);
	for (size_t i = 1; i < n; i++)
		cp = cp << 6 | (p[i] & 0x3fu);
	return cp;
}

// Writes code point cp as UTF-8 at out and returns its length.
inline size_t utf8put(char *out, uint32_t cp)
{
	if (cp < 0x80) {
		out[0] = static_cast<char>(cp);
		return 1;
	}
	if (cp < 0x800) {
		out[0] = static_cast<char>(0xc0 | cp >> 6);
		out[1] = static_cast<char>(0x80 | (cp & 0x3f));
		return 2;
	}
	if (cp < 0x10000) {
		out[0] = static_cast<char>(0xe0 | cp >> 12);
		out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3f));
		out[2] = static_cast<char>(0x80 | (cp & 0x3f));
		return 3;
	}
	out[0] = static_cast<char>(0xf0 | cp >> 18);
	out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3f));
	out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3f));
	out[3] = static_cast<char>(0x80 | (cp & 0x3f));
	return 4;
}
