#include "textkind.h"

#include <cstring>

#include "bytes16.h"
#include "csv.h"
#include "language.h"
#include "message.h"
#include "utf8.h"
#include "utf8check.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TEXTKIND_X86 1
#else
#define TEXTKIND_X86 0
#endif

const char *const romanianpage[romanianpages] = {"CP1250", "CP852"};
const unsigned char romanianbytes[romanianpages][10] = {
	{0xe3, 0xc3, 0xe2, 0xc2, 0xee, 0xce, 0xba, 0xaa, 0xfe, 0xde},
	{0xc7, 0xc6, 0x83, 0xb6, 0x8c, 0xd7, 0xad, 0xb8, 0xee, 0xdd},
};

// A field's bytes as UTF-8 reads them and as each code page does: the
// Romanian letters each reading makes, and whether it makes anything
// else beyond ASCII (a letter Romanian does not write, a symbol, another
// script).
struct reading {
	bool high;               // a byte beyond ASCII
	bool utf8;               // UTF-8 with a letter of more than one byte
	unsigned letters8;
	bool other8;
	unsigned letters[romanianpages];
	bool other[romanianpages];
};

static reading readfield(const structura &r, const field &f)
{
	reading d = {};
	const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
	size_t len = strnlen(fieldat(r, f), f.size);
	for (size_t i = 0; i < len; i++) {
		if (t[i] < 0x80)
			continue;
		d.high = true;
		for (int k = 0; k < romanianpages; k++) {
			const unsigned char *b = romanianbytes[k];
			if (memchr(b, t[i], sizeof romanianbytes[k]))
				d.letters[k]++;
			else
				d.other[k] = true;
		}
	}
	if (!d.high)
		return d;
	// A line too long for its field is cut at its bytes, inside a letter
	// if need be: what comes before the cut is the text.
	bool cut;
	size_t valid = utf8valid(t, len, &cut);
	if (valid < len && !(cut && len == f.size - 1))
		return d;
	for (size_t i = 0; i < valid;) {
		size_t n = t[i] < 0x80 ? 1 : utf8lead(t[i]);
		if (n > 1) {
			d.utf8 = true;
			if (romanianletter(utf8point(t + i, n)))
				d.letters8++;
			else
				d.other8 = true;
		}
		i += n;
	}
	return d;
}

// Where the code page reads Romanian letters and nothing else, and UTF-8
// reads something Romanian does not write, the bytes are the code page's.
static textkind kindof(const reading &d)
{
	if (!d.high)
		return asciionly;
	if (!d.utf8)
		return pagetext;
	for (int k = 0; k < romanianpages && d.other8; k++)
		if (d.letters[k] > 0 && !d.other[k])
			return pagetext;
	return utf8text;
}

// The Romanian letters' two bytes in UTF-8, as romanianletter() has them: for
// each lead byte C0 to CF, the continuations that make one with it, a bit
// each, the bit of 0x80 the lowest.
struct letterpairs {
	uint64_t after[16];
};
static constexpr letterpairs makepairs()
{
	letterpairs p = {};
	for (unsigned a = 0xc2; a < 0xd0; a++)
		for (unsigned c = 0x80; c < 0xc0; c++)
			if (romanianletter((a & 0x1f) << 6 | (c & 0x3f)))
				p.after[a & 0x0f] |= uint64_t{1} << (c & 0x3f);
	return p;
}
static constexpr letterpairs pairs = makepairs();

// Whether bytes a and c are one of the letters, without a branch.
static inline unsigned letterpair(unsigned a, unsigned c)
{
	return (a >= 0xc0) & (a < 0xd0) & ((c & 0xc0) == 0x80) & (pairs.after[a & 0x0f] >> (c & 0x3f));
}

// A record's text bytes are looked at together, sixteen at a time, and
// what they show kept as bit masks, a bit a byte, the record's first byte
// the lowest bit of the first word.  These are each text field's bytes,
// and the first byte of each.
constexpr size_t textwords = (fillerat + 63) / 64;
struct textmasks {
	uint64_t of[ntexts][textwords];
	uint64_t starts[textwords];
};
static constexpr textmasks maketextmasks()
{
	textmasks m = {};
	for (int k = 0; k < ntexts; k++) {
		for (size_t i = fields[k].offset; i < fields[k].offset + fields[k].size; i++)
			m.of[k][i / 64] |= uint64_t{1} << i % 64;
		m.starts[fields[k].offset / 64] |= uint64_t{1} << fields[k].offset % 64;
	}
	return m;
}
static constexpr textmasks textmask = maketextmasks();

typedef signed char signedbytes16 __attribute__((vector_size(16)));

static_assert(fillerat % 16 == 14, "the last block of the texts holds the two filler bytes");

// Whether each byte whose bit is set in leads (as romanianwith() makes
// them: a bit a byte, the record's first byte the lowest bit of the first
// word) begins, with the byte after it, one of the Romanian letters.
typedef bool (*lettersjudge)(const unsigned char *u, const uint64_t *leads);

// A letter at a time, without a branch on the letter, which differs from
// one to the next.
static bool lettersplain(const unsigned char *u, const uint64_t *leads)
{
	uint64_t letters = 1; // 1 while every letter so far is one
	for (size_t k = 0; k < textwords; k++)
		for (uint64_t m = leads[k]; m; m &= m - 1) {
			size_t at = k * 64 + static_cast<size_t>(__builtin_ctzll(m));
			unsigned a = u[at], c = u[at + 1];
			letters &= letterpair(a, c);
		}
	return letters != 0;
}

#if TEXTKIND_X86

// Sixteen pairs at a time.  The letters fall in five sets, each a lead
// byte with the continuations whose high nibble is one of some and whose
// low nibble is one of others (C3 with 8 or A, then 2 or E: Â â Î î).  A
// bit a set, three look-ups of a nibble each (the lead's low nibble, the
// next byte's high and low) give the sets each allows, and a pair is a
// letter where all three share one: as utf8check.cpp judges its pairs.
struct lettersets {
	unsigned char lead[16], high[16], low[16];
};
static constexpr lettersets sets = {
	// C3 (1)      C4 (2)  C5 (4, 8)       C8 (16)
	{0, 0, 0, 1, 2, 4 | 8, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
	// 8: 1, 2     9: 4, 16        A: 1, 8
	{0, 0, 0, 0, 0, 0, 0, 0, 1 | 2, 4 | 16, 1 | 8, 0, 0, 0, 0, 0},
	// 2           3      8 to B: 16                 E      F
	{0, 0, 1 | 2 | 8, 2 | 8, 0, 0, 0, 0, 16, 16, 16, 16, 0, 0, 1 | 4, 4},
};

static constexpr bool setsareletters()
{
	for (unsigned a = 0xc0; a < 0xd0; a++)
		for (unsigned c = 0; c < 0x100; c++) {
			bool letter = (c & 0xc0) == 0x80 && romanianletter((a & 0x1f) << 6 | (c & 0x3f));
			if (letter != ((sets.lead[a & 0x0f] & sets.high[c >> 4] & sets.low[c & 0x0f]) != 0))
				return false;
		}
	return true;
}
static_assert(setsareletters(), "the sets hold the Romanian letters and nothing else");

// The places of p[0, 16) that begin a letter, with p[16] the byte after
// the last.
__attribute__((target("ssse3"))) static inline unsigned letters16(const unsigned char *p)
{
	const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sets.lead));
	const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sets.high));
	const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sets.low));
	const __m128i nibble = _mm_set1_epi8(0x0f), top = _mm_set1_epi8(static_cast<char>(0xf0));
	const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xc0));
	__m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
	__m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
	__m128i in = _mm_and_si128(_mm_shuffle_epi8(lead, _mm_and_si128(a, nibble)),
				   _mm_and_si128(_mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(c, 4), nibble)),
						 _mm_shuffle_epi8(low, _mm_and_si128(c, nibble))));
	// Only C0 to CF lead the letters: D3 is no C3.
	in = _mm_and_si128(in, _mm_cmpeq_epi8(_mm_and_si128(a, top), c0));
	return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, _mm_setzero_si128()))) & 0xffff;
}

__attribute__((target("ssse3"))) static bool lettersssse3(const unsigned char *u, const uint64_t *leads)
{
	for (size_t k = 0; k < textwords; k++) {
		if (leads[k] == 0)
			continue;
		uint64_t letters = 0;
		for (size_t j = 0; j < 4 && k * 64 + j * 16 < fillerat; j++)
			letters |= static_cast<uint64_t>(letters16(u + k * 64 + j * 16)) << j * 16;
		if (leads[k] & ~letters)
			return false;
	}
	return true;
}

#endif

// Whether the bytes beyond ASCII of p[from, n) are each one of a letter
// that begins there, a letter at a time.
static bool runplain(const unsigned char *p, size_t from, size_t n)
{
	for (size_t i = beyondascii(p, from, n); i < n; i = beyondascii(p, i + 2, n)) {
		unsigned a = p[i], c = i + 1 < n ? p[i + 1] : 0;
		if (!(letterpair(a, c) & 1))
			return false;
	}
	return true;
}

#if TEXTKIND_X86
// Sixteen at a time while a block and the byte after it are there: a byte
// beyond ASCII either leads a letter or follows one that does, as in
// romanianwith(); the last bytes, as the plain way has them.
__attribute__((target("ssse3"))) static bool runssse3(const unsigned char *p, size_t n)
{
	const __m128i before = _mm_set1_epi8(-65);
	unsigned carry = 0;
	size_t i = 0;
	for (; i + 17 <= n; i += 16) {
		__m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
		unsigned high = static_cast<unsigned>(_mm_movemask_epi8(a));
		if ((high | carry) == 0)
			continue;
		unsigned lead = high & static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(a, before)));
		if (high != ((lead | lead << 1 | carry) & 0xffff) || (lead & ~letters16(p + i)))
			return false;
		carry = lead >> 15;
	}
	return runplain(p, i + carry, n);
}
#endif

bool textromanianrunwith(utf8way w, const unsigned char *p, size_t n)
{
	if (!utf8has(w))
		return false;
#if TEXTKIND_X86
	if (w != utf8plain)
		return runssse3(p, n);
#endif
	return runplain(p, 0, n);
}

bool textromanianrun(const unsigned char *p, size_t n)
{
#if TEXTKIND_X86
	static const bool ssse3 = utf8has(utf8ssse3);
	if (ssse3)
		return runssse3(p, n);
#endif
	return runplain(p, 0, n);
}

// The last block's pair reads one byte past it: the filler's, in the record.
static_assert((fillerat + 15) / 16 * 16 + 1 <= sizeof(structura), "the last pair is in the record");

// Whether r's text, every field of it, is UTF-8 whose letters beyond
// ASCII are all Romanian, as nearly every record's is: then every byte
// beyond ASCII is the first of such a letter (C3 to C8) or the byte after
// it, and each field's last byte is zero, so that no letter runs from one
// field into the next.  A field is then UTF-8 text where it has a letter,
// whatever a code page makes of its bytes, and kindof() would say so:
// *texts has a bit for each such field, fields[0]'s the lowest.  A byte
// between a field's NUL and its end may fail it too: readfield() weighs
// that record.  letters judges the pairs the lead bytes begin.
static bool romanianwith(lettersjudge letters, const structura &r, unsigned *texts)
{
	const char *b = reinterpret_cast<const char *>(&r);
	const unsigned char *u = reinterpret_cast<const unsigned char *>(b);
	for (int k = 0; k < ntexts; k++)
		if (b[zeros.at[k].at] != 0)
			return false;
	uint64_t zero[textwords], high[textwords], leads[textwords], carry = 0;
	for (size_t k = 0; k < textwords; k++) {
		// Four blocks to a word, each word made in registers.
		uint64_t z = 0, h = 0, lead = 0;
		for (size_t j = 0; j < 4; j++) {
			size_t i = k * 64 + j * 16;
			if (i >= fillerat)
				break;
			// Signed, a byte beyond ASCII is below zero, and a lead
			// byte (C0 to FF) is one from -64 up; no arithmetic, which
			// would overflow a signed byte.
			signedbytes16 w = reinterpret_cast<signedbytes16>(load16(b + i));
			uint64_t high16 = mask(w < 0);
			z |= static_cast<uint64_t>(mask(w == 0)) << j * 16;
			h |= high16 << j * 16;
			lead |= (high16 & mask(w > -65)) << j * 16;
		}
		if (k == fillerat / 64) { // the filler's bits are no text's
			uint64_t text = (uint64_t{1} << fillerat % 64) - 1;
			z &= text, h &= text, lead &= text;
		}
		if (h != (lead | lead << 1 | carry))
			return false;
		carry = lead >> 63;
		zero[k] = z;
		high[k] = h;
		leads[k] = lead;
	}
	if (!letters(u, leads))
		return false;
	// Each field's text, to its first zero byte: the bytes that are not
	// zero, added to a bit at each field's start, carry it through the
	// text to the NUL, and change only the text's bits and the NUL's.
	// The carry never leaves a field, whose last byte is zero.
	uint64_t text[textwords];
	bool over = false;
	for (size_t k = 0; k < textwords; k++) {
		uint64_t nonzero = ~zero[k], sum;
		if (k == fillerat / 64)
			nonzero &= (uint64_t{1} << fillerat % 64) - 1;
		bool o = __builtin_add_overflow(nonzero, textmask.starts[k], &sum);
		o |= __builtin_add_overflow(sum, static_cast<uint64_t>(over), &sum);
		over = o;
		text[k] = (sum ^ nonzero) & nonzero & high[k];
	}
	*texts = 0;
	for (int f = 0; f < ntexts; f++) {
		uint64_t any = 0;
		for (size_t k = fields[f].offset / 64; k <= (fields[f].offset + fields[f].size - 1) / 64; k++)
			any |= text[k] & textmask.of[f][k];
		*texts |= static_cast<unsigned>(any != 0) << f;
	}
	return true;
}

static lettersjudge judgewith(utf8way w)
{
#if TEXTKIND_X86
	if (w != utf8plain && utf8has(utf8ssse3))
		return lettersssse3;
#endif
	(void)w;
	return lettersplain;
}

bool textromanianwith(utf8way w, const structura &r, unsigned *texts)
{
	return utf8has(w) && romanianwith(judgewith(w), r, texts);
}

static bool romanianonly(const structura &r, unsigned *texts)
{
	// Any way but the plain one: the best the processor has.
	static const lettersjudge best = judgewith(utf8avx2);
	return romanianwith(best, r, texts);
}

textkind fieldkind(const structura &r, const field &f)
{
	unsigned texts;
	if (romanianonly(r, &texts))
		for (int k = 0; k < ntexts; k++)
			if (fields[k].offset == f.offset)
				return texts >> k & 1 ? utf8text : asciionly;
	return kindof(readfield(r, f));
}

int fieldpage(const structura &r, const field &f)
{
	reading d = readfield(r, f);
	if (kindof(d) != pagetext)
		return -1;
	return d.letters[1] > d.letters[0] ? 1 : 0;
}

void textkindsromanian(textkinds &k, unsigned texts, unsigned long long at)
{
	if (texts && k.utf8 == 0)
		k.utf8at = at, k.utf8field = fields[__builtin_ctz(texts)].name;
	k.utf8 += static_cast<unsigned>(__builtin_popcount(texts));
}

bool textkindsadd(textkinds &k, const structura &r, unsigned long long at)
{
	if (csvascii(r))
		return true;
	if (unsigned texts; romanianonly(r, &texts)) {
		textkindsromanian(k, texts, at);
		return true;
	}
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		reading d = readfield(r, f);
		textkind t = kindof(d);
		if (t == utf8text && k.utf8++ == 0)
			k.utf8at = at, k.utf8field = f.name;
		else if (t == pagetext && k.page++ == 0)
			k.pageat = at, k.pagefield = f.name;
		if (t != pagetext)
			continue;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		for (size_t i = 0; i < f.size && b[i] != 0; i++)
			k.high += b[i] >= 0x80;
		for (int p = 0; p < romanianpages; p++)
			k.letters[p] += d.letters[p];
	}
	return false;
}

const char *textcommabelow(const structura &r, const encoding *enc)
{
	if (csvascii(r))
		return nullptr;
	unsigned char page[4] = {};
	bool utf8 = !enc || enc->utf8;
	for (int k = 0; k < 4 && !utf8; k++)
		page[k] = enc->twobyte[0x218 + k];
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		for (size_t i = 0; i < f.size && b[i] != 0; i++)
			if (utf8 ? b[i] == 0xc8 && i + 1 < f.size && b[i + 1] >= 0x98 && b[i + 1] <= 0x9b
				 : (b[i] >= 0x80 && memchr(page, b[i], sizeof page)))
				return f.name;
	}
	return nullptr;
}

// Where most of the bytes are no such letter (a damaged name, say), they
// suggest nothing.
const char *textkindsguess(const textkinds &k)
{
	int best = k.letters[1] > k.letters[0] ? 1 : 0;
	return k.letters[best] * 2 > k.high ? romanianpage[best] : nullptr;
}

// The fields looked at, weighed: how many each kind has, the Romanian
// letters of each reading, and the newest of each kind.
struct weighing {
	unsigned long long fields8, fieldspage, letters8, letters[romanianpages];
	unsigned long long at[2];
	const char *which[2];
	textkind newest;
};

static void weigh(weighing &w, const reading &d, unsigned long long at, const char *which)
{
	textkind t = kindof(d);
	if (w.newest == asciionly)
		w.newest = t;
	int side = t == utf8text ? 0 : 1;
	if ((t == utf8text ? w.fields8 : w.fieldspage) == 0)
		w.at[side] = at, w.which[side] = which;
	if (t == utf8text) {
		w.fields8++;
		w.letters8 += d.letters8;
		return;
	}
	w.fieldspage++;
	for (int k = 0; k < romanianpages; k++)
		w.letters[k] += d.letters[k];
}

// The reading that makes more Romanian letters over all the fields
// weighed; where they make as many, the kind of more fields, and then the
// newest field's.
static textkind judged(const weighing &w)
{
	if (w.fields8 == 0 || w.fieldspage == 0)
		return w.fields8 > 0 ? utf8text : w.fieldspage > 0 ? pagetext : asciionly;
	unsigned long long page = 0;
	for (unsigned long long n : w.letters)
		page = n > page ? n : page;
	if (page != w.letters8)
		return page > w.letters8 ? pagetext : utf8text;
	if (w.fieldspage != w.fields8)
		return w.fieldspage > w.fields8 ? pagetext : utf8text;
	return w.newest;
}

// Weighs record r, number at, from its last field, until judgedfields
// fields are looked at.
static void weighrecord(weighing &w, const structura &r, unsigned long long at, unsigned *looked)
{
	if (csvascii(r))
		return;
	for (int k = nfields - 1; k >= 0 && *looked < judgedfields; k--) {
		const field &f = fields[k];
		if (f.is != kind::text)
			continue;
		if (reading d = readfield(r, f); d.high) {
			weigh(w, d, at, f.name);
			(*looked)++;
		}
	}
}

static void verdict(const weighing &w, textkind *kind, unsigned long long *at, const char **which)
{
	*kind = judged(w);
	if (*kind != asciionly) {
		int side = *kind == utf8text ? 0 : 1;
		*at = w.at[side];
		*which = w.which[side];
	}
}

int textkindof(oshandle h, int64_t len, kindroom &room, textkind *kind, unsigned long long *at, const char **which,
	       const std::atomic<bool> *stop)
{
	structura *chunk = room.chunk;
	weighing w = {};
	unsigned looked = 0;
	int64_t n = len / static_cast<int64_t>(sizeof(structura));
	int err = 0;
	while (n > 0 && looked < judgedfields && !(stop && *stop)) {
		const int64_t most = sizeof room.chunk / sizeof room.chunk[0];
		int64_t take = n < most ? n : most;
		size_t want = static_cast<size_t>(take) * sizeof(structura), have = 0, got = 1;
		int64_t from = (n - take) * static_cast<int64_t>(sizeof(structura));
		while (have < want && got > 0) {
			if ((err = osreadat(h, from + static_cast<int64_t>(have),
					    reinterpret_cast<char *>(chunk) + have, want - have, &got)) != 0)
				break;
			have += got;
		}
		if (err || have < want)
			break; // cut shorter meanwhile: what is left was taken back
		// Newest first: the records from the end.
		for (int64_t i = take - 1; i >= 0 && looked < judgedfields; i--)
			weighrecord(w, chunk[i], static_cast<unsigned long long>(n - take + i), &looked);
		n -= take;
	}
	verdict(w, kind, at, which);
	return err;
}

void textkindofrecords(const structura *(*record)(void *ctx, size_t i), void *ctx, size_t n, textkind *kind,
		       unsigned long long *at, const char **which)
{
	weighing w = {};
	unsigned looked = 0;
	for (size_t i = n; i > 0 && looked < judgedfields; i--)
		weighrecord(w, *record(ctx, i - 1), i - 1, &looked);
	verdict(w, kind, at, which);
}

bool textkeeps(const char *prog, const registertext &reg, const textkinds &in, const encoding *enc,
	       const char *inname, const char *nothing)
{
	bool turned = enc && !enc->utf8;
	bool utf8 = !turned && in.utf8 > 0, page = turned ? in.utf8 + in.page > 0 : in.page > 0;
	unsigned long long pageat = turned && (in.page == 0 || (in.utf8 > 0 && in.utf8at < in.pageat))
					    ? in.utf8at : in.pageat;
	const char *pagefield = pageat == in.pageat && in.page > 0 ? in.pagefield : in.utf8field;
	if (reg.kind == utf8text && page && turned)
		return textfits(prog, reg, enc, nothing); // a UTF-8 register, and a code page named
	if (reg.kind == utf8text && page) {
		const char *guess = textkindsguess(in);
		message("%s: %s: line %llu's %s is not UTF-8, and %s's text is UTF-8 (record %llu, "
			"%s): a "
			"register keeps one encoding; name the CSV's own code page, as --csv-encoding=%s "
			"does; %s", prog, inname, pageat, pagefield, reg.name, reg.at, reg.field,
			guess ? guess : "CP1250", nothing);
		return false;
	}
	if (reg.kind == pagetext && utf8) {
		message("%s: %s: its text is not UTF-8 (record %llu, %s), and line %llu's %s is: a "
			"register keeps one encoding; name the register's code page, as --encoding=CP1250 "
			"or --encoding=CP852 does; %s", prog, reg.name, reg.at, reg.field, in.utf8at,
			in.utf8field, nothing);
		return false;
	}
	return true;
}

bool textfits(const char *prog, const registertext &reg, const encoding *enc, const char *nothing)
{
	bool turned = enc && !enc->utf8;
	if (reg.kind == utf8text && turned) {
		message("%s: %s: its text is UTF-8 (record %llu, %s), not %s: a register keeps one "
			"encoding; leave --encoding out, or name UTF-8; %s", prog, reg.name, reg.at,
			reg.field, enc->name, nothing);
		return false;
	}
	if (reg.kind == pagetext && !turned) {
		message("%s: %s: its text is not UTF-8 (record %llu, %s): a register keeps one encoding; "
			"name its code page, as --encoding=CP1250 or --encoding=CP852 does; %s",
			prog, reg.name, reg.at, reg.field, nothing);
		return false;
	}
	return true;
}
