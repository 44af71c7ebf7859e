#include "encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes16.h"
#include "codepages.h"
#include "language.h"
#include "os.h"
#include "utf8.h"

// The code pages built in (their tables in codepages.h, made from Python's
// codecs by tools/mkcodepages.py), and every name each is known by, the
// same on every system, compared without case and without '-' or '_':
// they are found here before the system's converter is asked, so that
// CP1250 is this strict table under Windows too, and ISO-8859-16 is there
// at all.  A null table is UTF-8.
static const struct {
	const char *names[5];
	const uint16_t *upper;
} builtin[] = {
	{{"UTF-8", "UTF8", "CP65001"}, nullptr}, // Windows' number for it
	{{"CP1250", "WINDOWS-1250", "1250"}, cp1250},
	{{"CP852", "IBM852", "852"}, cp852},
	{{"ISO-8859-2", "ISO8859-2", "ISO_8859-2", "LATIN2", "L2"}, iso88592},
	{{"ISO-8859-16", "ISO8859-16", "LATIN10", "L10"}, iso885916},
};

// ASCII letters only, as the names are; '-' and '_' do not count.
static bool samename(const char *a, const char *b)
{
	for (;; a++, b++) {
		while (*a == '-' || *a == '_')
			a++;
		while (*b == '-' || *b == '_')
			b++;
		char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
		char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
		if (x != y)
			return false;
		if (!x)
			return true;
	}
}

// A code page named by its number: CP, WINDOWS- or IBM and 4 to 65535, or
// ISO-8859- and 1 to 16, in digits and nothing after them, so that
// "CP1250;x" is no name for CP1250 and CP4294967297 none for CP1.  CP0 to
// CP3 are Windows' stand-ins for the machine's own ANSI, OEM and Mac pages
// and the thread's: one register would read one way on an English Windows
// and another on a Romanian one.  Whether name starts so; *fits, whether
// the rest is such a number.
static bool bynumber(const char *name, bool *fits)
{
	static const struct {
		const char *prefix;
		unsigned long low, high;
	} forms[] = {{"CP", 4, 65535}, {"WINDOWS-", 4, 65535}, {"IBM", 4, 65535}, {"ISO-8859-", 1, 16}};
	for (const auto &f : forms) {
		size_t n = strlen(f.prefix), k = 0;
		while (k < n && (name[k] >= 'a' && name[k] <= 'z' ? name[k] - 32 : name[k]) == f.prefix[k])
			k++;
		if (k < n)
			continue;
		const char *d = name + n;
		unsigned long v = 0;
		*fits = *d != '\0';
		for (; *fits && *d; d++) {
			*fits = *d >= '0' && *d <= '9' && v <= f.high;
			v = v * 10 + static_cast<unsigned long>(*d - '0');
		}
		*fits = *fits && v >= f.low && v <= f.high;
		return true;
	}
	return false;
}

int encodingfind(const char *name, encoding *e)
{
	e->name = name;
	e->utf8 = false;
	e->npoints = 0;
	if (!*name)
		return osnotencoding;
	bool found = false;
	for (const auto &b : builtin)
		for (const char *known : b.names)
			if (!found && known && samename(name, known)) {
				found = true;
				e->utf8 = !b.upper;
				if (b.upper)
					memcpy(e->upper, b.upper, sizeof e->upper);
			}
	if (e->utf8)
		return 0;
	bool fits = true;
	if (!found && bynumber(name, &fits) && !fits)
		return osnotencoding;
	if (!found)
		if (int err = osbytetable(name, e->upper))
			return err;
	// A byte of the upper half that reads as ASCII (ARMSCII-8's 0xAB is
	// ',', ISIRI-3342's 0x8A a line feed) would turn into CSV's own
	// commas, quotes and line ends, which the CSV was quoted without, and
	// it would come back as the byte of the lower half: the letter has a
	// byte of its own already.
	for (int i = 0; i < 128; i++)
		if (e->upper[i] != 0 && e->upper[i] < 0x80)
			return osnotencoding;
	// The way back, sorted for a binary search.
	int order[128], n = 0;
	for (int i = 0; i < 128; i++)
		if (e->upper[i] != 0)
			order[n++] = i;
	std::sort(order, order + n, [&](int a, int b) { return e->upper[a] < e->upper[b]; });
	// Two bytes for one letter (iconv's CP1046 has them) would not come
	// back as they were: an edit would rewrite a record no one touched.
	for (int i = 1; i < n; i++)
		if (e->upper[order[i]] == e->upper[order[i - 1]])
			return osnotencoding;
	memset(e->twobyte, 0, sizeof e->twobyte);
	memset(e->turned, 0, sizeof e->turned);
	for (int i = 0; i < n; i++) {
		e->points[i] = e->upper[order[i]];
		e->bytes[i] = static_cast<uint8_t>(0x80 + order[i]);
		if (e->points[i] < 0x800)
			e->twobyte[e->points[i]] = e->bytes[i];
	}
	e->npoints = n;
	for (int i = 0; i < 256; i++) {
		char u[4] = {};
		uint16_t cp = i < 0x80 ? static_cast<uint16_t>(i) : e->upper[i - 0x80];
		e->toutf8len[i] = static_cast<uint8_t>(utf8put(u, cp));
		e->undefined[i] = i >= 0x80 && cp == 0;
		memcpy(e->toutf8[i], u, 3);
	}
	return 0;
}

size_t encodingbad(const encoding &e, const char *p, size_t n, bool *cut)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
	if (e.utf8)
		return utf8valid(b, n, cut);
	*cut = false;
	for (size_t i = 0; i < n; i++)
		if (b[i] >= 0x80 && e.upper[b[i] - 0x80] == 0)
			return i;
	return n;
}


size_t encodingtoutf8(const encoding &e, const char *p, size_t n, char *out, bool *undefined,
		      unsigned long *turned)
{
	if (undefined)
		*undefined = false;
	if (e.utf8) {
		memcpy(out, p, n);
		return n;
	}
	size_t o = 0, i = 0;
	unsigned lost = 0;
	unsigned long swapped = 0;
	while (i < n) {
		// ASCII, most of any text, sixteen bytes at a time.
		while (i + 16 <= n && !mask(load16(p + i) >= 0x80)) {
			memcpy(out + o, p + i, 16);
			o += 16;
			i += 16;
		}
		// Three bytes stored for each byte, and as many kept as its
		// letter has: never past the 3n bytes of room.
		for (size_t end = i + 16 < n ? i + 16 : n; i < end; i++) {
			unsigned char b = static_cast<unsigned char>(p[i]);
			memcpy(out + o, e.toutf8[b], 3);
			o += e.toutf8len[b];
			lost |= e.undefined[b];
			swapped += e.turned[b];
		}
	}
	if (undefined)
		*undefined = lost != 0;
	if (turned)
		*turned += swapped;
	return o;
}

void fromutf8start(fromutf8 &s, const encoding &e)
{
	s.e = &e;
	s.npending = 0;
	s.cedillas = s.lost = 0;
	s.bom = 0;
	s.onlost = nullptr;
	s.ctx = nullptr;
	s.outstart = nullptr;
}

// Romanian's Ș ș Ț ț (U+0218 to U+021B) with the cedilla, as the pages
// without the comma below have them: the one pairing of the two forms.
static const uint16_t cedilla[4] = {0x015e, 0x015f, 0x0162, 0x0163};

// The byte of code point cp in a code page, or -1.
static int back(const encoding &e, uint32_t cp)
{
	const uint16_t *end = e.points + e.npoints;
	const uint16_t *at = std::lower_bound(e.points, end, static_cast<uint16_t>(cp));
	return cp <= 0xffff && at != end && *at == cp ? e.bytes[at - e.points] : -1;
}

// A letter or bytes the page cannot hold, as a NUL at out.
static void lose(fromutf8 &s, uint32_t letter, char *out)
{
	s.lost++;
	if (s.onlost)
		s.onlost(s.ctx, static_cast<size_t>(out - s.outstart), letter);
	out[0] = '\0';
}

// One whole letter of len bytes at p (valid UTF-8 or not) into out.
static size_t letter(fromutf8 &s, const unsigned char *p, size_t len, bool valid, char *out)
{
	if (s.e->utf8 || !valid) {
		if (!valid) {
			lose(s, notutf8, out);
			return 1;
		}
		memcpy(out, p, len);
		return len;
	}
	if (len == 2) {
		uint8_t b = s.e->twobyte[(p[0] & 0x1fu) << 6 | (p[1] & 0x3fu)];
		if (b != 0) {
			out[0] = static_cast<char>(b);
			return 1;
		}
	}
	uint32_t cp = len == 2 ? (p[0] & 0x1fu) << 6 | (p[1] & 0x3fu)
		      : len == 3 ? (p[0] & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu)
				 : (p[0] & 0x07u) << 18 | (p[1] & 0x3fu) << 12 | (p[2] & 0x3fu) << 6 |
					   (p[3] & 0x3fu);
	int b = back(*s.e, cp);
	// Ș ș Ț ț (U+0218 to U+021B) as Ş ş Ţ ţ (U+015E, U+015F, U+0162,
	// U+0163) where a page has only those, and the other way round where
	// it has only the comma (ISO-8859-16): Romanian writes one letter
	// either way.
	if (b < 0 && cp >= 0x0218 && cp <= 0x021b && (b = back(*s.e, cedilla[cp - 0x0218])) >= 0)
		s.cedillas++;
	for (int k = 0; b < 0 && k < 4; k++)
		if (cp == cedilla[k] && (b = back(*s.e, 0x0218u + static_cast<uint32_t>(k))) >= 0)
			s.cedillas++;
	if (b < 0) {
		lose(s, cp, out);
		return 1;
	}
	out[0] = static_cast<char>(b);
	return 1;
}

// What a piece starts with that the pieces before began: a byte-order
// mark still being read, and a letter cut at their end.  Returns the bytes
// written to out, and sets *used to those of p it took.
static size_t carriedover(fromutf8 &s, const unsigned char *p, size_t n, char *out, size_t *used)
{
	size_t o = 0, i = 0;
	// A byte-order mark is the CSV's, not the text's: the reader takes
	// it off.  Its bytes are held until they are all there, or until one
	// is not, and then they are text.
	static const unsigned char mark[3] = {0xef, 0xbb, 0xbf};
	while (s.bom < 3 && i < n) {
		if (p[i] != mark[s.bom]) {
			unsigned char held = s.bom;
			s.bom = 3;
			o += fromutf8feed(s, reinterpret_cast<const char *>(mark), held, out);
			break;
		}
		if (++s.bom == 3) {
			memcpy(out, mark, 3);
			o = 3;
		}
		i++;
	}
	// A letter begun in the piece before.
	while (s.npending > 0 && s.npending < sizeof s.pending && i < n) {
		size_t len = utf8lead(s.pending[0]);
		if (!utf8follows(s.pending[0], s.npending, p[i])) {
			o += letter(s, s.pending, s.npending, false, out + o);
			s.npending = 0;
			break;
		}
		s.pending[s.npending++] = p[i++];
		if (s.npending == len) {
			o += letter(s, s.pending, len, true, out + o);
			s.npending = 0;
		}
	}
	*used = i;
	return o;
}

size_t fromutf8feed(fromutf8 &s, const char *data, size_t n, char *out)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
	size_t i = 0;
	s.outstart = out;
	size_t o = s.bom < 3 || s.npending > 0 ? carriedover(s, p, n, out, &i) : 0;
	while (i < n) {
		// ASCII, the most of any text, sixteen bytes at a time.
		while (i + 16 <= n && !mask(load16(p + i) >= 0x80)) {
			memcpy(out + o, p + i, 16);
			o += 16;
			i += 16;
		}
		if (i == n)
			break;
		if (p[i] < 0x80) {
			out[o++] = static_cast<char>(p[i++]);
			continue;
		}
		// A letter of two bytes the page has, as most are, at once.
		if (!s.e->utf8 && p[i] >= 0xc2 && p[i] <= 0xdf && i + 1 < n && (p[i + 1] & 0xc0) == 0x80)
			if (uint8_t b = s.e->twobyte[(p[i] & 0x1fu) << 6 | (p[i + 1] & 0x3fu)]) {
				out[o++] = static_cast<char>(b);
				i += 2;
				continue;
			}
		size_t len = utf8lead(p[i]), k = 1;
		while (len && k < len && i + k < n && utf8follows(p[i], k, p[i + k]))
			k++;
		if (len && k < len && i + k == n) {
			// Cut at the end of the piece: the rest may come.
			memcpy(s.pending, p + i, k);
			s.npending = k;
			return o;
		}
		bool valid = len && k == len;
		o += letter(s, p + i, valid ? len : (k > 1 ? k : 1), valid, out + o);
		i += valid ? len : (k > 1 ? k : 1);
	}
	return o;
}

size_t fromutf8end(fromutf8 &s, char *out)
{
	size_t o = 0;
	s.outstart = out;
	// The input ended part-way through what looked like a mark.
	if (s.bom > 0 && s.bom < 3) {
		unsigned char held = s.bom;
		s.bom = 3;
		static const unsigned char mark[2] = {0xef, 0xbb};
		o = fromutf8feed(s, reinterpret_cast<const char *>(mark), held, out);
	}
	if (s.npending > 0)
		o = letter(s, s.pending, s.npending, false, out);
	s.npending = 0;
	return o;
}

bool encodingcomma(const encoding &e)
{
	return e.utf8 || back(e, 0x0218) >= 0;
}

bool encodingreadcomma(encoding &e)
{
	if (encodingcomma(e))
		return false;
	for (int k = 0; k < 4; k++) {
		int b = back(e, cedilla[k]);
		if (b < 0)
			continue;
		char u[4];
		e.toutf8len[b] = static_cast<uint8_t>(utf8put(u, 0x0218u + static_cast<uint32_t>(k)));
		memcpy(e.toutf8[b], u, 3);
		e.turned[b] = 1;
	}
	return true;
}

const char *encodingswap(const encoding &e)
{
	static const char comma[] = "(\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b)",
			  cedilla[] = "(\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3)";
	static char line[256];
	bool hascomma = back(e, 0x0218) >= 0;
	if (hascomma)
		snprintf(line, sizeof line, tr("with the cedilla %s written with the comma below %s"),
			 cedilla, comma);
	else
		snprintf(line, sizeof line, tr("with the comma below %s written with the cedilla %s"),
			 comma, cedilla);
	return line;
}
