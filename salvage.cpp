// Salvage: finding the whole records of a torn register again.
//
// The file is divided into whole records and torn pieces, the division
// the records' shape makes likeliest.  A record may start at any byte, and
// so may a piece, each a record's first 1 to 279 bytes.  The best division
// of the bytes before an offset ends with a record 280 bytes back, with a
// piece that starts at most 279 back, or with junk after the best
// division that ends anywhere before.  One pass over the offsets, in
// order, does it, and it is made only where the records do not stand one
// after another as written.
#include "salvage.h"

#include <cstdio>
#include <cstring>

#include "bytes16.h"
#include "csv.h"
#include "language.h"
#include "message.h"
#include "record.h"
#include "utf8.h"

// The offsets in a record at which a text may start after a zero: the
// texts' own starts, and the integers', where any bytes go.
struct starts {
	unsigned char may[sizeof(structura)];
};
static constexpr starts startsof()
{
	starts s = {};
	for (const field &f : fields)
		s.may[f.offset] = 1;
	for (size_t i = fields[ntexts].offset; i < sizeof(structura); i++)
		s.may[i] = 1;
	return s;
}
static constexpr starts textstarts = startsof();

// A text's zeros run to its field's end where its last byte is zero and no
// byte inside it rises from a zero: the record has its shape where no byte
// but at a field's start rises, and the zero bytes are zero.  Sixteen
// bytes at a time, each kept where the byte before it is zero and it may
// not rise there or it is always zero, with no way out early: every
// reader looks at every record so.
static const size_t shapebytes = fillerat + fillersize; // the texts and the filler
static_assert(shapebytes % 16 == 0, "the texts and the filler are whole vectors");
struct shapemasks {
	unsigned char rise[shapebytes]; // 0xff: a byte that may not rise from a zero
	unsigned char zero[shapebytes]; // 0xff: a byte that is always zero
};
static constexpr shapemasks shapemasksof()
{
	shapemasks m = {};
	for (size_t i = 1; i < shapebytes; i++)
		m.rise[i] = textstarts.may[i] == 0 ? 0xff : 0;
	for (const zerobyte &z : zeros.at)
		m.zero[z.at] = 0xff;
	return m;
}
static constexpr shapemasks shapes = shapemasksof();

static bool shaped16(const unsigned char *r)
{
	const bytes16 zero = {};
	// The byte before the first: any, since a text starts there.
	unsigned char first[16] = {};
	memcpy(first + 1, r, 15);
	bytes16 wrong = {};
	for (size_t i = 0; i < shapebytes; i += 16) {
		bytes16 now = load16(r + i), before = i == 0 ? load16(first) : load16(r + i - 1);
		wrong |= now & ((reinterpret_cast<bytes16>(before == zero) & load16(shapes.rise + i)) |
				load16(shapes.zero + i));
	}
	return mask(wrong != zero) == 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same thirty-two bytes at a time, where the processor has AVX2: the
// last block overlaps the one before, which judges nothing twice wrongly.
typedef unsigned char bytes32 __attribute__((vector_size(32)));
__attribute__((target("avx2"))) static bool shaped32(const unsigned char *r)
{
	const bytes32 zero = {};
	unsigned char first[32] = {};
	memcpy(first + 1, r, 31);
	bytes32 wrong = {};
	for (size_t i = 0; i < shapebytes; i += 32) {
		size_t at = i + 32 <= shapebytes ? i : shapebytes - 32;
		bytes32 now, before, rise, zeros;
		memcpy(&now, r + at, sizeof now);
		memcpy(&before, at == 0 ? first : r + at - 1, sizeof before);
		memcpy(&rise, shapes.rise + at, sizeof rise);
		memcpy(&zeros, shapes.zero + at, sizeof zeros);
		wrong |= now & ((reinterpret_cast<bytes32>(before == zero) & rise) | zeros);
	}
	return __builtin_ia32_ptestz256(reinterpret_cast<__attribute__((vector_size(32))) long long>(wrong),
					reinterpret_cast<__attribute__((vector_size(32))) long long>(wrong));
}
#endif

template <bool (*one)(const unsigned char *)> static size_t firstof(const structura *r, size_t n)
{
	size_t k = 0;
	while (k < n && one(reinterpret_cast<const unsigned char *>(&r[k])))
		k++;
	return k;
}
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) static size_t firstof32(const structura *r, size_t n)
{
	return firstof<shaped32>(r, n);
}
#endif

// Chosen once, by what the processor has.
static const bool wide = [] {
#if defined(__x86_64__) && defined(__GNUC__)
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2") != 0;
#else
	return false;
#endif
}();

bool shaped(const unsigned char *r)
{
#if defined(__x86_64__) && defined(__GNUC__)
	if (wide)
		return shaped32(r);
#endif
	return shaped16(r);
}

bool shapedas(const unsigned char *r, bool widely, bool *done)
{
	*done = !widely || wide;
#if defined(__x86_64__) && defined(__GNUC__)
	if (widely && wide)
		return shaped32(r);
#endif
	return shaped16(r);
}

size_t firstunshaped(const structura *r, size_t n)
{
#if defined(__x86_64__) && defined(__GNUC__)
	if (wide)
		return firstof32(r, n);
#endif
	return firstof<shaped16>(r, n);
}

// The scores, as the log of a likelihood might run.  Registers tear
// seldom, so each torn piece a division needs costs much: of two
// divisions, the one with fewer pieces wins.  A piece is a record's first
// 1 to 279 bytes, so it must have a record's shape as far as it goes;
// bytes that are no such run of pieces (a file's garbage, three tears in a
// row) cost as much as three and more the longer they are, so that a
// division never leaves whole records out to save the cost of the pieces
// among them.
//
// Below that, what a record's bytes read as weighs.  A text the register's
// encoding does not hold, or one with a control character (the bytes of a
// shifted integer read as text), makes a reading less likely, and a text
// that starts in the middle of a word a little.  Two marks of a record
// made of two torn pieces, the second's bytes where the first's stopped,
// weigh more than a piece: a word whose small letters run into a capital
// ("PopeIon"), and letters among the integers ("Maria" in the code).  A
// record's marks together weigh less than two pieces, the least that its
// bytes can be read as otherwise, so that a record in its place is never
// left out for what it holds.
//
// Of two readings the shape cannot tell apart, a torn piece then an
// all-zero record, or the piece and the zeros read as one record, the
// first is taken: a record the file holds as it was written, over one
// made of a piece and the next record's zeros.
//
// A record in its place, at a multiple of 280 from the file's start, is
// where carnet put it: registers are mostly whole, and a tear moves only
// what comes after it.  Such a record weighs more than a nameless piece
// (a crash's zeros after it read as a piece, not as the record's tail),
// and its marks together less than a piece less that, so that what it
// holds (a capital inside a name, a text its encoding does not hold, a
// short tear beside it) never costs it its place.
static const int64_t piece = 1000, junk = 3 * piece, junkbyte = 10, badtext = 100, midword = 20,
		     seam = 1200, lettered = 1200, most = 2 * piece - 100, nameless = 300,
		     zerorecord = 1, intbytes = 600, inplace = 400, placedmost = piece - inplace - 100;
static const int64_t none = INT64_MIN / 4;

// Whether the letter that starts at t (of the n bytes there) is a capital
// ('A'), a small letter ('a') or neither (0), and in *len its bytes: the
// Latin letters of UTF-8's first two pages and of Romanian's comma below.
static char letter(const unsigned char *t, size_t n, size_t *len)
{
	*len = 1;
	unsigned c = t[0];
	if (c < 0x80)
		return c >= 'A' && c <= 'Z' ? 'A' : c >= 'a' && c <= 'z' ? 'a' : 0;
	if (c < 0xc2 || c > 0xdf || n < 2 || (t[1] & 0xc0) != 0x80)
		return 0;
	*len = 2;
	unsigned u = (c & 0x1f) << 6 | (t[1] & 0x3f);
	if (u >= 0xc0 && u <= 0xff && u != 0xd7 && u != 0xf7)
		return u < 0xdf ? 'A' : 'a';
	bool even = u % 2 == 0;
	if ((u >= 0x100 && u <= 0x137) || (u >= 0x14a && u <= 0x177) || (u >= 0x218 && u <= 0x21b))
		return even ? 'A' : 'a';
	if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17e))
		return even ? 'a' : 'A';
	return 0;
}

// Whether the len bytes of text at t hold a seam: a small letter then a
// capital, or two capitals then a small letter.
static bool seamed(const unsigned char *t, size_t len)
{
	char before = 0, last = 0;
	for (size_t i = 0, k; i < len; i += k) {
		char l = letter(t + i, len - i, &k);
		if ((last == 'a' && l == 'A') || (before == 'A' && last == 'A' && l == 'a'))
			return true;
		before = last;
		last = l;
	}
	return false;
}

// Whether the integers' 8 bytes at t hold a run of four letters.
static bool letters(const unsigned char *t)
{
	if (t[3] == 0 && (t[4] == 0 || t[5] == 0 || t[6] == 0 || t[7] == 0))
		return false; // four bytes in a row that are not zero: none
	int run = 0;
	for (size_t i = 0, k; i < 8; i += k) {
		run = letter(t + i, 8 - i, &k) ? run + 1 : 0;
		if (run == 4)
			return true;
	}
	return false;
}

// The score of the record at r, which has a record's shape.  *pieced:
// whether it bears a mark of a record made of torn pieces.
static int64_t score(const unsigned char *r, const encoding *enc, bool *pieced = nullptr,
		     bool *misread = nullptr)
{
	structura s;
	memcpy(&s, r, sizeof s);
	int64_t sc = 0;
	bool zero = true, seams = false, intbytesread = false;
	for (const field &f : fields) {
		const unsigned char *t = r + f.offset;
		if (f.is == kind::integer) {
			for (size_t k = 0; k < f.size; k++)
				zero &= t[k] == 0;
			continue;
		}
		size_t len = strnlen(reinterpret_cast<const char *>(t), f.size);
		zero &= len == 0;
		// A control other than a tab, or a byte UTF-8 never holds, is
		// most often an integer's bytes read as text.
		bool high = false, control = false, never = false;
		for (size_t k = 0; k < len; k++) {
			high |= t[k] >= 0x80;
			control |= t[k] < 0x20 && t[k] != '\t';
			never |= t[k] == 0xc0 || t[k] == 0xc1 || t[k] >= 0xf5;
		}
		// A letter cut at the field's last byte is carnet's own cut of
		// a long line, no sign of a misreading.
		bool cut = false;
		size_t good = len;
		if (high || enc)
			good = csvfieldbad(enc, s, f, &len, &cut);
		if (control || ((!enc || enc->utf8) && never))
			sc -= intbytes, intbytesread = true;
		else if (good != len && !(cut && len == f.size - 1))
			sc -= badtext;
		else if (len > 0 && ((t[0] >= 0x80 && t[0] < 0xc0) || (t[0] >= 'a' && t[0] <= 'z')))
			sc -= midword;
		seams = seams || seamed(t, len);
	}
	bool lettered_ = letters(r + fields[ntexts].offset);
	if (seams)
		sc -= seam;
	if (lettered_)
		sc -= lettered;
	if (pieced)
		*pieced = seams || lettered_;
	if (misread)
		*misread = seams || lettered_ || intbytesread;
	if (sc < -most)
		sc = -most;
	return zero ? sc + zerorecord : sc;
}

// The score of the record at offset at of the file, which has a record's
// shape, with the weight of a record in its place.
static int64_t placedscore(const unsigned char *r, int64_t at, const encoding *enc)
{
	int64_t sc = score(r, enc);
	if (at % static_cast<int64_t>(sizeof(structura)) != 0)
		return sc;
	return (sc < -placedmost ? -placedmost : sc) + inplace;
}

// How long a run of the k bytes at p has a record's first bytes' shape:
// within each text, no byte after a zero but zeros, and its last byte
// zero; the filler zero.
static size_t prefixlen(const unsigned char *p, size_t k)
{
	for (const field &f : fields) {
		if (f.offset >= k)
			return k;
		if (f.is == kind::integer)
			continue;
		size_t end = f.offset + f.size < k ? f.offset + f.size : k;
		size_t i = f.offset;
		while (i < end && p[i] != 0)
			i++;
		while (i < end && p[i] == 0)
			i++;
		if (i < end)
			return i;
		if (end == f.offset + f.size && p[end - 1] != 0)
			return end - 1;
	}
	for (size_t i = fillerat; i < fillerat + fillersize && i < k; i++)
		if (p[i] != 0)
			return i;
	return k;
}

// What the bytes [e, r) cost read as torn pieces: one or two, each of a
// record's first bytes' shape, or junk.  A piece that starts with a zero
// byte is of a record with no given name, which few are: it costs more,
// and of two ways to cut the bytes in two, the one with fewer such wins.
static const int64_t twopieces = 2 * (sizeof(structura) - 1);
static int64_t piececost(const unsigned char *p, int64_t g)
{
	const int64_t rec = sizeof(structura);
	if (g == 0)
		return 0;
	const int64_t junked = junk + junkbyte * g;
	if (g > twopieces)
		return junked;
	auto one = [&](int64_t at) { return piece + (p[at] == 0 ? nameless : 0); };
	size_t first = prefixlen(p, static_cast<size_t>(g < rec ? g : rec - 1));
	if (g < rec && static_cast<int64_t>(first) == g)
		return one(0);
	int64_t best = junked;
	for (int64_t m = g - (rec - 1) > 1 ? g - (rec - 1) : 1; m <= static_cast<int64_t>(first) && m < g; m++)
		if (one(0) + one(m) < best &&
		    static_cast<int64_t>(prefixlen(p + m, static_cast<size_t>(g - m))) == g - m)
			best = one(0) + one(m);
	return best;
}

// The torn pieces that may end at an offset: each that starts in the 279
// bytes before it and has a record's first bytes' shape that far, with the
// best division ending where it starts less its own cost.  A tree over a
// ring of slots, one for each offset, gives the best of them; a piece
// that can reach no further is let go when it comes to the top.
struct reaching {
	static const size_t slots = 512; // more than a piece's reach, a power of two
	int64_t value[slots], from[slots], until[slots];
	unsigned short best[2 * slots]; // a node's best slot
	void clear()
	{
		for (size_t k = 0; k < slots; k++) {
			value[k] = none;
			best[slots + k] = static_cast<unsigned short>(k);
		}
		for (size_t i = slots; i-- > 1;)
			best[i] = best[2 * i];
	}
	void set(size_t k, int64_t v, int64_t f, int64_t u)
	{
		value[k] = v, from[k] = f, until[k] = u;
		for (size_t i = (slots + k) / 2; i >= 1; i /= 2)
			best[i] = value[best[2 * i]] >= value[best[2 * i + 1]] ? best[2 * i] : best[2 * i + 1];
	}
	// The best piece that reaches o, its slot; its value is none if there
	// is none.
	size_t top(int64_t o)
	{
		while (value[best[1]] != none && until[best[1]] < o)
			set(best[1], none, 0, 0);
		return best[1];
	}
};

// The likeliest division of the n bytes at b, as the offsets of its
// records, each plus base, appended to *records.  The best division of the
// bytes before each offset o ends with a record 280 bytes back, a torn
// piece that starts at most 279 back, or junk after the best division that
// ends anywhere before (best by its score less what junk from there
// costs); worked out for each offset in order, with a few comparisons and
// a tree of the pieces that reach it.  Each offset notes how far back the
// step to it came from, so that the division is read back from the end.
static void divide(const unsigned char *b, size_t n, const encoding *enc, int64_t base,
		   std::vector<int64_t> *records)
{
	const int64_t rec = sizeof(structura), end = static_cast<int64_t>(n);
	const uint32_t junked = 1u << 31;
	std::vector<uint32_t> how(n + 1, 0); // the step's length, junked for junk
	// The distance from each byte to the next that rises from a zero,
	// 255 for none that near.
	std::vector<unsigned char> rise(n + 1, 255);
	for (size_t i = n; i-- > 0;) {
		bool up = b[i] != 0 && (i == 0 || b[i - 1] == 0);
		rise[i] = up ? 0 : rise[i + 1] == 255 ? 255 : static_cast<unsigned char>(rise[i + 1] + 1);
	}
	// How far the bytes at s have a record's first bytes' shape: the first
	// rise inside a text, a text's last byte or a filler byte not zero.
	auto reach = [&](int64_t s) {
		int64_t most = end - s < rec - 1 ? end - s : rec - 1;
		for (int k = 0; k < ntexts; k++) {
			const int64_t at = static_cast<int64_t>(fields[k].offset), size = static_cast<int64_t>(fields[k].size);
			if (at + 1 >= most)
				break;
			int64_t up = at + 1 + rise[static_cast<size_t>(s + at + 1)];
			if (up < at + size && up < most)
				most = up;
			if (at + size - 1 < most && b[s + at + size - 1] != 0)
				most = at + size - 1;
		}
		for (int64_t k = fillerat; k < static_cast<int64_t>(fillerat + fillersize); k++)
			if (k < most && b[s + k] != 0)
				most = k;
		return most;
	};
	static thread_local reaching pieces; // some kilobytes: not on a stack
	pieces.clear();
	const size_t ring = reaching::slots;
	int64_t whole[ring]; // by offset: the best division ending with a record from there
	int64_t far = none, farfrom = 0;  // the best by its score plus junkbyte times its offset
	for (int64_t o = 0; o <= end; o++) {
		int64_t v = none;
		uint32_t h = 0;
		if (o == 0)
			v = 0;
		if (o >= rec && whole[static_cast<size_t>(o - rec) % ring] > v)
			v = whole[static_cast<size_t>(o - rec) % ring], h = static_cast<uint32_t>(rec);
		size_t k = pieces.top(o);
		if (pieces.value[k] > v)
			v = pieces.value[k], h = static_cast<uint32_t>(o - pieces.from[k]);
		if (far != none && far - junk - junkbyte * o > v)
			v = far - junk - junkbyte * o, h = static_cast<uint32_t>(o - farfrom) | junked;
		how[static_cast<size_t>(o)] = h;
		if (o == end)
			break;
		int64_t w = none;
		if (o + rec <= end && shaped(b + o))
			w = placedscore(b + o, base + o, enc);
		whole[static_cast<size_t>(o) % ring] = w == none ? none : v + w;
		pieces.set(static_cast<size_t>(o) % ring, v - piece - (b[o] == 0 ? nameless : 0), o, o + reach(o));
		if (v + junkbyte * o > far)
			far = v + junkbyte * o, farfrom = o;
	}
	size_t first = records->size();
	for (int64_t o = end; o > 0;) {
		uint32_t h = how[static_cast<size_t>(o)];
		int64_t back = h & ~junked;
		if (h == static_cast<uint32_t>(rec))
			records->push_back(base + o - rec);
		o -= back;
	}
	for (size_t i = first, j = records->size(); i < j; i++, j--)
		std::swap((*records)[i], (*records)[j - 1]);
}

void salvagefrom(salvagesource &src, oshandle h, int64_t n)
{
	src.bytes = nullptr;
	src.h = h;
	src.n = n;
	src.base = src.len = 0;
	src.err = 0;
}

void salvagefrom(salvagesource &src, const unsigned char *bytes, size_t n)
{
	src.bytes = bytes;
	src.n = static_cast<int64_t>(n);
	src.base = 0;
	src.len = src.n;
	src.err = 0;
}

// The window a file is read through, and the most of a stretch divided at
// once: a stretch of records out of shape goes on until three stand in a
// row, which in a file of garbage is its end.
static const int64_t windowroom = 8 << 20, stretchmost = 2 << 20;

const unsigned char *salvageread(salvagesource &src, int64_t from, int64_t to)
{
	if (src.window.empty())
		src.window.resize(static_cast<size_t>(windowroom));
	unsigned char *w = src.window.data();
	// Read on from what the window holds of the bytes wanted, or, going
	// back (the division of a stretch begun a record or two before),
	// afresh, ending at them, so that what comes before is at hand too.
	int64_t base = from, keep = 0;
	if (from < src.base)
		base = to - windowroom > 0 ? to - windowroom : 0;
	else if (from < src.base + src.len)
		keep = src.base + src.len - from;
	if (keep > 0)
		memmove(w, w + (from - src.base), static_cast<size_t>(keep));
	src.base = base;
	src.len = keep;
	int64_t want = src.n - base < windowroom ? src.n - base : windowroom;
	while (src.len < want) {
		size_t got = 0;
		int err = osreadat(src.h, base + src.len, w + src.len, static_cast<size_t>(want - src.len), &got);
		if (err || got == 0) {
			// Taken as zeros: a file that could not be read fails the
			// salvage; one cut shorter while it was read (which no
			// writer does below the length a run takes) ends in zeros.
			if (src.err == 0)
				src.err = err;
			memset(w + src.len, 0, static_cast<size_t>(want - src.len));
			src.len = want;
			break;
		}
		src.len += static_cast<int64_t>(got);
	}
	return w + (from - base);
}

// Most of a register stands as it was written: record after record, each
// of a record's shape.  Those are taken as they stand, and the division is
// worked out only where the shape fails, from a few records before it to
// the first few that stand in a row again after it.  The best division of
// the whole file runs through each record there, so it is the same.  A
// stretch that goes on for megabytes (garbage) is divided a part at a
// time, each part's division kept but for its last records, which the
// next part divides again with what follows them.
static const int before = 2, inrow = 3;

int salvage(salvagesource &src, const encoding *enc, salvaged *out)
{
	const int64_t rec = sizeof(structura), end = src.n;
	out->records.clear();
	out->gaps.clear();
	out->doubts.clear();
	// No more records than the bytes can hold: room once, not grown.
	out->records.reserve(static_cast<size_t>(end / rec));
	auto at = [&](int64_t o, int64_t len = sizeof(structura)) { return salvagebytes(src, o, o + len); };
	auto stands = [&](int64_t o) { return o + rec <= end && shaped(at(o)); };
	int64_t o = 0, floor = 0; // the first offset no division was worked out before
	std::vector<int64_t> marked; // the records with letters among their integers, noted as read
	while (o < end) {
		if (stands(o)) {
			out->records.push_back(o);
			if (letters(at(o) + fields[ntexts].offset))
				marked.push_back(o);
			o += rec;
			continue;
		}
		int64_t from = o;
		for (int k = 0; k < before && !out->records.empty() && out->records.back() >= floor; k++) {
			from = out->records.back();
			out->records.pop_back();
			if (!marked.empty() && marked.back() == from)
				marked.pop_back();
		}
		// Records stand in a row again where they bear no mark of a
		// misreading and have a name: records of numbers only, their
		// zeros read a few bytes on, stand in a row as well, and so do
		// their integers' bytes read as a name, so that only the
		// division of what follows tells.
		auto steady = [&](int64_t x) {
			if (!stands(x))
				return false;
			const unsigned char *r = at(x);
			bool misread;
			score(r, enc, nullptr, &misread);
			return (r[0] >= 'A' || r[fields[1].offset] >= 'A') && !misread;
		};
		int64_t to = o + 1;
		bool part = false;
		for (;; to++) {
			if (to - from >= stretchmost) {
				part = true;
				break;
			}
			int k = 0;
			while (k < inrow && steady(to + k * rec))
				k++;
			if (k == inrow || to + inrow * rec > end)
				break;
		}
		// The records that stand in a row again are worked out with the
		// rest, and may be again where the shape fails just after them.
		floor = to;
		if (!part)
			to = to + inrow * rec > end ? end : to + inrow * rec;
		size_t first = out->records.size();
		divide(at(from, to - from), static_cast<size_t>(to - from), enc, from, &out->records);
		if (part) {
			// The division ends where the part does, which its last
			// records may not: they go to the next part's.
			while (out->records.size() > first && out->records.back() + rec > to - inrow * rec)
				out->records.pop_back();
			to = out->records.size() > first ? out->records.back() + rec : to - inrow * rec;
			floor = to;
		}
		for (size_t k = first; k < out->records.size(); k++)
			if (letters(at(out->records[k]) + fields[ntexts].offset))
				marked.push_back(out->records[k]);
		o = to;
	}

	// The ranges between, and where a range that is one torn piece could
	// as well stand on the other side of its neighbour: the record read
	// from the piece's start, and the piece after it.  Where one of the
	// two records is all zeros, the shape cannot tell them apart, and the
	// place is uncertain unless the reading written is likelier by more
	// than a nameless piece; elsewhere only where the two are as likely.
	auto zero = [&](int64_t x) {
		const unsigned char *r = at(x);
		for (int64_t k = 0; k < rec; k++)
			if (r[k] != 0)
				return false;
		return true;
	};
	auto likeas = [&](int64_t written, int64_t wgap, int64_t alt, int64_t agap, int64_t len) {
		if (!shaped(at(alt)) || prefixlen(at(agap, len), static_cast<size_t>(len)) != static_cast<size_t>(len))
			return false;
		// One read of the window a statement: each may move it.
		int64_t as = placedscore(at(alt), alt, enc);
		as -= piececost(at(agap, len), len);
		int64_t ws = placedscore(at(written), written, enc);
		ws -= piececost(at(wgap, len), len);
		return as >= ws || ((zero(written) || zero(alt)) && as + zerorecord + nameless >= ws);
	};
	int64_t next = 0;
	size_t m = 0;
	for (size_t i = 0; i <= out->records.size(); i++) {
		int64_t to = i < out->records.size() ? out->records[i] : end;
		// A record that bears a mark of torn pieces: its texts read only
		// where a range left out is beside it, as a seam in a record among
		// others that stand as written would take two tears whose lengths
		// make a record's.
		bool pieced = false;
		if (i > 0) {
			int64_t r = next - rec, before = i > 1 ? out->records[i - 2] + rec : 0;
			pieced = m < marked.size() && marked[m] == r;
			m += pieced;
			if (!pieced && (to > next || before < r))
				score(at(r), enc, &pieced);
		}
		if (pieced)
			out->doubts.push_back({next - rec, -1});
		if (to > next) {
			out->gaps.push_back({next, to - next});
			int64_t len = to - next;
			if (len < rec && prefixlen(at(next, len), static_cast<size_t>(len)) == static_cast<size_t>(len)) {
				if (i > 0 && likeas(next - rec, next, next - rec + len, next - rec, len))
					out->doubts.push_back({next - rec, next - rec + len});
				if (i < out->records.size() && likeas(to, next, next, next + rec, len))
					out->doubts.push_back({to, next});
			}
		}
		next = to + rec;
	}
	return src.err;
}

void salvage(const unsigned char *b, size_t n, const encoding *enc, salvaged *out)
{
	salvagesource src;
	salvagefrom(src, b, n);
	salvage(src, enc, out);
}

std::vector<int64_t> salvageslowly(const unsigned char *b, size_t n, const encoding *enc)
{
	std::vector<int64_t> records;
	divide(b, n, enc, 0, &records);
	return records;
}

std::vector<shift> shifts(const salvaged &s, int64_t n)
{
	const int64_t rec = sizeof(structura);
	std::vector<shift> out;
	int64_t now = 0; // how far the records at hand lie on
	for (const leftout &g : s.gaps) {
		int64_t next = g.at + g.len, by = next % rec;
		if (next >= n || by == now)
			continue;
		if (!out.empty() && out.back().to == n)
			out.back().to = by == 0 ? next : g.at - g.at % rec;
		if (by != 0)
			out.push_back({g.at, g.len, by, g.at - g.at % rec, n, false});
		now = by;
	}
	return out;
}

bool tornat(oshandle h, int64_t limit, int64_t at, const encoding *enc, shift *where)
{
	// Enough records either side for the division to settle: the two
	// before the place, and the three in a row after a tear, twice over.
	const int64_t rec = sizeof(structura), from = at >= 2 * rec ? at - 2 * rec : 0;
	const int64_t to = limit - at > 10 * rec ? at + 10 * rec : limit;
	unsigned char b[12 * sizeof(structura)];
	size_t n = 0;
	for (size_t got = 1; from + static_cast<int64_t>(n) < to && got > 0; n += got)
		if (osreadat(h, from + static_cast<int64_t>(n), b + n, static_cast<size_t>(to - from) - n, &got))
			return false;
	// The records after a tear stand whole a few bytes on: where no two
	// in a row do at any shift, there is none, and no division need be
	// worked out (a register whose every record has bytes after its
	// texts' ends is read at its pace).  Their zero bytes are looked at
	// first, which rules out nearly every shift at once.
	const size_t here = static_cast<size_t>(at - from), rec2 = 2 * sizeof(structura);
	if (n >= here + sizeof(structura) + rec2) {
		bool any = false;
		for (size_t by = 1; by < sizeof(structura) && !any; by++) {
			const unsigned char *r = b + here + by;
			bool zero = true;
			for (const zerobyte &z : zeros.at)
				zero = zero && r[z.at] == 0 && r[sizeof(structura) + z.at] == 0;
			any = zero && shaped(r) && shaped(r + sizeof(structura));
		}
		if (!any)
			return false;
	}
	salvaged s;
	salvage(b, n, enc, &s);
	salvagesource src;
	salvagefrom(src, b, n);
	for (const shift &t : shifts(s, static_cast<int64_t>(n)))
		if (from + t.at < at + 2 * rec) {
			*where = {from + t.at, t.len, t.by, from + t.from, from + t.to, shiftzeros(src, t)};
			return true;
		}
	return false;
}

bool shiftzeros(salvagesource &src, const shift &t)
{
	// Zeros of a record's length or more are no few bytes a crash left.
	if (t.len >= static_cast<int64_t>(sizeof(structura)))
		return false;
	const unsigned char *p = salvagebytes(src, t.at, t.at + t.len);
	for (int64_t k = 0; k < t.len; k++)
		if (p[k] != 0)
			return false;
	return true;
}

// What the len bytes at p read as, a record's first bytes: each field up
// to its first zero, as the export writes them (in UTF-8 from the named
// encoding, where they are text in it), a control shown as '?' so that
// the terminal shows what is there and does nothing with it.  "" where it
// holds no text.
static const char *readas(const unsigned char *p, size_t len, const encoding *enc, char *out)
{
	structura r = {};
	memcpy(&r, p, len < sizeof r ? len : sizeof r);
	size_t n = 0;
	if (!enc || csvlinechecked(*enc, r, out, &n))
		n = csvline(r, out);
	while (n > 0 && out[n - 1] == '\n')
		n--;
	// Only the fields that start within the bytes: the rest are not there.
	int within = 0;
	for (const field &f : fields)
		within += f.offset < len;
	bool quoted = false;
	for (size_t k = 0, seps = 0; k < n; k++) {
		quoted ^= out[k] == '"';
		if (!quoted && out[k] == ',' && ++seps == static_cast<size_t>(within))
			n = k;
	}
	out[n] = 0;
	bool text = false;
	for (size_t k = 0; k < n; k++) {
		unsigned char c = static_cast<unsigned char>(out[k]);
		text |= c != ',' && !(c >= '0' && c <= '9') && c != '-';
		if (c < 0x20 || c == 0x7f)
			out[k] = '?';
	}
	return text ? out : "";
}

void salvagetell(const char *prog, const char *name, const salvaged &s, salvagesource &src,
		 const encoding *enc)
{
	const int64_t rec = sizeof(structura);
	static char line[csvmaxutf8];
	auto reading = [&](int64_t at) {
		message(tr("%s: %s: read from offset %lld: %s"), prog, name, static_cast<long long>(at),
			readas(salvagebytes(src, at, at + rec), sizeof(structura), enc, line));
	};
	auto doubt = [&](const uncertain &u) {
		if (u.other < 0)
			message("%s: %s: uncertain at offset %lld: the record written from there may be made "
				"of torn pieces", prog, name, static_cast<long long>(u.written));
		else
			message("%s: %s: uncertain at offset %lld: the record written from there reads as "
				"well from offset %lld", prog, name, static_cast<long long>(u.written),
				static_cast<long long>(u.other));
		reading(u.written);
		if (u.other >= 0)
			reading(u.other);
	};
	unsigned long long lost = 0;
	size_t d = 0;
	for (const leftout &g : s.gaps) {
		for (; d < s.doubts.size() && s.doubts[d].written < g.at; d++)
			doubt(s.doubts[d]);
		// Zeros are no torn record: a crash leaves them where a file's
		// length reached the disk and its data did not.
		bool zeros = true;
		for (int64_t k = 0; k < g.len && zeros; k += stretchmost) {
			int64_t part = g.len - k < stretchmost ? g.len - k : stretchmost;
			const unsigned char *p = salvagebytes(src, g.at + k, g.at + k + part);
			for (int64_t j = 0; j < part && zeros; j++)
				zeros = p[j] == 0;
		}
		long long first = g.at / rec, last = (g.at + g.len - 1) / rec;
		char where[160];
		if (first == last)
			snprintf(where, sizeof where, tr("in the place of record %lld"), first);
		else
			snprintf(where, sizeof where, tr("over the places of records %lld to %lld"), first, last);
		if (zeros)
			message(trn("%s: %s: %lld zero byte at offset %lld left out, %s",
				    "%s: %s: %lld zero bytes at offset %lld left out, %s",
				    static_cast<unsigned long long>(g.len)),
				prog, name, static_cast<long long>(g.len), static_cast<long long>(g.at), where);
		else
			message(trn("%s: %s: %lld byte at offset %lld left out: no whole record there",
				    "%s: %s: %lld bytes at offset %lld left out: no whole record there",
				    static_cast<unsigned long long>(g.len)),
				prog, name, static_cast<long long>(g.len), static_cast<long long>(g.at));
		// What a clerk would type again: the piece's text, and that of
		// a second piece where the range is two, from where the first's
		// shape stops.  Of junk, its first bytes are enough to tell it.
		for (int64_t at = g.at, end = g.at + g.len, k = 0; !zeros && at < end && k < 2; k++) {
			size_t most = static_cast<size_t>(end - at < rec - 1 ? end - at : rec - 1);
			const unsigned char *p = salvagebytes(src, at, at + static_cast<int64_t>(most));
			size_t len = prefixlen(p, most);
			if (len == 0)
				len = most;
			if (const char *t = readas(p, len, enc, line); *t)
				message(tr("%s: %s: the bytes at offset %lld read: %s"), prog, name,
					static_cast<long long>(at), t);
			at += static_cast<int64_t>(len);
		}
		lost += static_cast<unsigned long long>(g.len);
	}
	for (; d < s.doubts.size(); d++)
		doubt(s.doubts[d]);
	char places[160];
	snprintf(places, sizeof places, trn("%llu uncertain place", "%llu uncertain places",
					    s.doubts.size()),
		 static_cast<unsigned long long>(s.doubts.size()));
	char bytes[160];
	snprintf(bytes, sizeof bytes, trn("%llu byte left out", "%llu bytes left out", lost), lost);
	message(trn("%s: %s: salvaged %llu record; %s; %s", "%s: %s: salvaged %llu records; %s; %s",
		    s.records.size()),
		prog, name, static_cast<unsigned long long>(s.records.size()), places, bytes);
}
