#include "fold.h"

#include <cstdio>
#include <cstring>

#include "bytes16.h"
#include "csv.h"
#include "foldtable.h"
#include "language.h"
#include "textkind.h"
#include "utf8.h"

// The table, by code point, for a binary search: tools/mkfold.py writes
// it sorted.
// The letter's place in the table, or none.  By index, not by pointer:
// a pointer compared with null is no constant expression where the
// sanitizers check for null, and the table of pairs below is made at
// compile time from this.
static constexpr size_t none = sizeof foldtable / sizeof foldtable[0];
static constexpr size_t lookupat(uint32_t cp)
{
	size_t lo = 0, hi = none;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (foldtable[mid].cp < cp)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < none && foldtable[lo].cp == cp ? lo : none;
}

static const foldletter *lookup(uint32_t cp)
{
	size_t at = lookupat(cp);
	return at < none ? &foldtable[at] : nullptr;
}

// Punctuation beyond ASCII, which separates words as a comma does: the
// signs of Latin-1 (not ª µ º, which are letters), × and ÷, and the
// general punctuation of dashes, „ ” “ ‘ ’ quotes and the ellipsis.
static constexpr bool punctuation(uint32_t cp)
{
	if (cp >= 0x80 && cp <= 0xbf)
		return cp != 0xaa && cp != 0xb5 && cp != 0xba;
	return cp == 0xd7 || cp == 0xf7 || (cp >= 0x2000 && cp <= 0x206f);
}

// What a search keeps of a text besides its folded bytes: a bit for each
// a or i that was â or î (in either case), where any was; and whether
// every byte beyond ASCII was UTF-8 and a Romanian letter, the text then
// being UTF-8 beyond doubt.
struct foldmarks {
	uint64_t old[(100 * 3 + 63) / 64];
	bool anyold;
	bool romanian;
};

// What a letter of two bytes (U+0080 to U+07FF, where ă â î ș ț and ş ţ
// are) folds to, by its two bytes: a text's letters beyond ASCII are
// mostly these, and are folded without a search of the table.  The bytes
// it writes (its own where it does not fold), how many, and what marks
// it: a Romanian letter, an â or î.
struct pairfold {
	char to[2];
	unsigned char len;
	bool romanian, old;
};
struct pairfolds {
	pairfold of[30 * 64]; // by (lead - 0xc2) * 64 + (second & 0x3f)
};
static constexpr pairfolds pairsof()
{
	pairfolds t = {};
	for (unsigned lead = 0xc2; lead <= 0xdf; lead++)
		for (unsigned second = 0x80; second <= 0xbf; second++) {
			uint32_t cp = (lead & 0x1fu) << 6 | (second & 0x3fu);
			pairfold &f = t.of[(lead - 0xc2) * 64 + (second & 0x3f)];
			f.romanian = romanianletter(cp);
			f.old = cp == 0xe2 || cp == 0xc2 || cp == 0xee || cp == 0xce;
			size_t l = punctuation(cp) ? none : lookupat(cp);
			if (punctuation(cp)) {
				f.to[0] = ' ', f.len = 1;
			} else if (l < none) {
				f.to[0] = foldtable[l].to[0], f.to[1] = foldtable[l].to[1];
				f.len = static_cast<unsigned char>(foldtable[l].to[1] ? 2 : 1);
			} else {
				f.to[0] = static_cast<char>(lead), f.to[1] = static_cast<char>(second), f.len = 2;
			}
			f.old = f.old && l < none; // as the table folds them
		}
	return t;
}
static constexpr pairfolds pairs = pairsof();

// The ASCII letters and digits that no letter beyond ASCII folds to, nor
// punctuation: a text folds to one only where it holds it.
struct onlyitselfs {
	bool of[128];
};
static constexpr onlyitselfs onlyitselfof()
{
	onlyitselfs o = {};
	for (int c = 0; c < 128; c++)
		o.of[c] = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
	for (const foldletter &l : foldtable)
		for (const char *t = l.to; *t; t++)
			o.of[static_cast<unsigned char>(*t)] = false;
	return o;
}
static constexpr onlyitselfs onlyitself = onlyitselfof();

// Folds as foldutf8() does, noting in marks where it is given; room (n
// or more) bytes may be read at p and written at out, though only the n
// are folded: a field's text is read sixteen bytes at a time past its
// end, within its record.  No letter folds to more bytes than it has, so
// the folded text is never ahead of the text (o <= i), and a block of
// sixteen written at o lies within room wherever sixteen are read at i.
static size_t fold(const char *p, size_t n, char *out, foldmarks *marks, size_t room)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
	size_t o = 0;
	if (marks)
		marks->anyold = false, marks->romanian = true;
	for (size_t i = 0; i < n;) {
		if (i + 16 <= room) {
			// ASCII sixteen bytes at a time, to lower case, up to
			// the first byte beyond it or the text's end.
			bytes16 v = load16(b + i);
			unsigned high = mask(v >= 0x80) | (n - i < 16 ? ~0u << (n - i) : 0u);
			v += reinterpret_cast<bytes16>((v >= 'A') & (v <= 'Z')) & 0x20;
			memcpy(out + o, &v, sizeof v);
			size_t k = high ? static_cast<size_t>(__builtin_ctz(high)) : 16;
			i += k, o += k;
			if (k == 16 || i == n)
				continue;
		}
		unsigned char c = b[i];
		if (c >= 0xc2 && c <= 0xdf && i + 1 < n && (b[i + 1] & 0xc0) == 0x80) {
			const pairfold &f = pairs.of[(c - 0xc2) * 64 + (b[i + 1] & 0x3f)];
			if (marks) {
				marks->romanian = marks->romanian && f.romanian;
				if (f.old) {
					if (!marks->anyold)
						memset(marks->old, 0, sizeof marks->old);
					marks->anyold = true;
					marks->old[o / 64] |= 1ull << (o % 64);
				}
			}
			out[o] = f.to[0], out[o + 1] = f.to[1];
			o += f.len, i += 2;
			continue;
		}
		if (c < 0x80) {
			out[o++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
			i++;
			continue;
		}
		size_t len = utf8lead(c);
		bool cut;
		if (len == 0 || i + len > n || utf8valid(b + i, len, &cut) != len) {
			out[o++] = static_cast<char>(c); // not UTF-8: as it is
			if (marks)
				marks->romanian = false;
			i++;
			continue;
		}
		uint32_t cp = utf8point(b + i, len);
		if (marks && !romanianletter(cp))
			marks->romanian = false;
		if (punctuation(cp)) {
			out[o++] = ' ';
		} else if (const foldletter *f = lookup(cp)) {
			if (marks && (cp == 0xe2 || cp == 0xc2 || cp == 0xee || cp == 0xce)) {
				if (!marks->anyold)
					memset(marks->old, 0, sizeof marks->old);
				marks->anyold = true;
				marks->old[o / 64] |= 1ull << (o % 64);
			}
			for (const char *t = f->to; *t; t++)
				out[o++] = *t;
		} else {
			memcpy(out + o, b + i, len);
			o += len;
		}
		i += len;
	}
	return o;
}

size_t foldutf8(const char *p, size_t n, char *out)
{
	return fold(p, n, out, nullptr, n);
}

// The text of field f that a search reads: what the export shows, up to
// the first NUL (another program's old bytes may lie after it), without
// the byte-order mark a text editor may have put first (Notepad's, in a
// person.txt that carnet stored), which is no letter.  Its bytes are
// skipped in a code page's register too, where they were UTF-8's.
// The length is found sixteen bytes at a time: a text is short, and a
// call of strnlen() costs more than its blocks; a field's blocks lie
// within its record (textblocksfit()).
static const char *shown(const structura &r, const field &f, size_t *len)
{
	const char *t = fieldat(r, f);
	size_t n = 0;
	for (;; n += 16) {
		if (unsigned z = mask(load16(t + n) == 0)) {
			n += static_cast<size_t>(__builtin_ctz(z));
			break;
		}
		if (n + 16 >= f.size) {
			n = f.size;
			break;
		}
	}
	*len = n < f.size ? n : f.size;
	if (*len >= 3 && memcmp(t, "\xef\xbb\xbf", 3) == 0)
		t += 3, *len -= 3;
	return t;
}

// The code pages of romanianpage, made once for every thread.
static const encoding &romanian(int k)
{
	static encoding pages[romanianpages];
	// They are carnet's own, which encodingfind() always knows.
	static const bool made = [] {
		for (int i = 0; i < romanianpages; i++)
			encodingfind(romanianpage[i], &pages[i]);
		return true;
	}();
	(void)made;
	return pages[k];
}

size_t foldfield(const structura &r, const field &f, const encoding *enc, char *out)
{
	size_t len;
	const char *t = shown(r, f, &len);
	if (!enc || enc->utf8)
		return foldutf8(t, len, out);
	char utf8[100 * 3];
	return foldutf8(utf8, encodingtoutf8(*enc, t, len, utf8), out);
}

size_t foldfieldeitherspelling(const structura &r, const field &f, const encoding *enc, char *out)
{
	size_t len;
	const char *t = shown(r, f, &len);
	char utf8[100 * 3];
	size_t n = len;
	if (!enc || enc->utf8)
		memcpy(utf8, t, len);
	else
		n = encodingtoutf8(*enc, t, len, utf8);
	for (size_t i = 0; i + 1 < n; i++)
		if (utf8[i] == '\xc3' && (utf8[i + 1] == '\xae' || utf8[i + 1] == '\x8e'))
			utf8[i + 1] = utf8[i + 1] == '\xae' ? '\xa2' : '\x82'; // î Î as â Â
	return foldutf8(utf8, n, out);
}

int fieldnamed(const char *name, size_t n)
{
	char f[64];
	if (n == 0 || n >= sizeof f)
		return -1;
	size_t len = foldutf8(name, n, f);
	int found = -1;
	for (int i = 0; i < nfields; i++) {
		size_t l = strlen(fields[i].name);
		if (len > l || memcmp(fields[i].name, f, len) != 0)
			continue;
		if (len == l)
			return i; // v is v, though no other name starts with it
		found = found == -1 ? i : -2;
	}
	return found;
}

const char *fieldnamewhy(const char *name, size_t n, int named)
{
	static char reason[256];
	int len = static_cast<int>(n < 64 ? n : 64);
	if (named == -1) {
		snprintf(reason, sizeof reason, tr("\"%.*s\" is not a field (prenume, nume, adresa, sat, comuna, "
						   "judet, tara, cod or v)"), len, name);
		return reason;
	}
	char f[64], list[128] = "";
	size_t flen = foldutf8(name, static_cast<size_t>(len), f), at = 0;
	for (const field &x : fields)
		if (strncmp(x.name, f, flen) == 0)
			at += static_cast<size_t>(snprintf(list + at, sizeof list - at, at ? ", %s" : "%s", x.name));
	snprintf(reason, sizeof reason, tr("\"%.*s\" starts more than one field's name (%s): give more of it"),
		 len, name, list);
	return reason;
}

// The length of the separator at p (n bytes), or 0 where a letter or a
// digit starts: every ASCII byte but those, and punctuation beyond it.
// Bytes that are not UTF-8 are a word's, as a search takes them.
static size_t separator(const unsigned char *p, size_t n)
{
	unsigned char c = p[0];
	if (c < 0x80)
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? 0 : 1;
	size_t len = utf8lead(c);
	bool cut;
	if (len == 0 || len > n || utf8valid(p, len, &cut) != len)
		return 0;
	return punctuation(utf8point(p, len)) ? len : 0;
}

static bool digits(const char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] < '0' || p[i] > '9')
			return false;
	return n > 0;
}

// The digits at *p, with a minus before them, up to end; past twelve
// digits a value no integer field holds.
static bool value(const char **p, const char *end, long long *v)
{
	bool neg = *p < end && **p == '-';
	const char *at = *p + neg, *from = at;
	long long x = 0;
	for (; at < end && *at >= '0' && *at <= '9'; at++)
		if (at - from < 12)
			x = x * 10 + (*at - '0');
	if (at == from)
		return false;
	*v = neg ? -x : x;
	*p = at;
	return true;
}

// N or N-M, at [p, end), into lo and hi.
static bool range(const char *p, const char *end, long long *lo, long long *hi)
{
	if (!value(&p, end, lo))
		return false;
	*hi = *lo;
	if (p < end && (*p != '-' || !value(&(++p), end, hi)))
		return false;
	if (p != end)
		return false;
	if (*lo > *hi) {
		long long t = *lo;
		*lo = *hi, *hi = t;
	}
	return true;
}

static findword *another(findquery *q, const char **why)
{
	if (q->nwords == 16) {
		*why = tr("more than 16 words");
		return nullptr;
	}
	findword *w = &q->words[q->nwords++];
	*w = {};
	return w;
}

// Each word after its separators; a '*' just before one lets it be
// anywhere.
int findwords(const char *text, size_t n, int field, findquery *q, const char **why)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(text), *e = b + n;
	while (b < e) {
		bool star = false;
		for (size_t s; b < e && (s = separator(b, static_cast<size_t>(e - b))) > 0; b += s)
			star = *b == '*';
		if (b == e)
			break;
		const char *word = reinterpret_cast<const char *>(b);
		while (b < e && separator(b, static_cast<size_t>(e - b)) == 0)
			b++;
		size_t len = static_cast<size_t>(reinterpret_cast<const char *>(b) - word);
		findword *w = another(q, why);
		if (!w)
			return 1;
		if (len >= sizeof w->text) {
			*why = tr("a word longer than 63 bytes");
			return 1;
		}
		w->field = field;
		w->anywhere = star;
		w->len = foldutf8(word, len, w->text);
		// A number anyone may mean as cod or v; past ten digits no
		// integer field holds it.
		w->number = field < 0 && !star && digits(word, len) && len <= 10;
		if (w->number) {
			const char *at = word;
			value(&at, word + len, &w->lo);
			w->hi = w->lo;
		}
	}
	return 0;
}

int findparse(const char *text, findquery *q, const char **why)
{
	static char reason[256];
	q->nwords = 0;
	q->exact = false;
	for (const char *p = text; *p;) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (!*p)
			break;
		const char *end = p;
		while (*end && *end != ' ' && *end != '\t')
			end++;
		// FIELD: where what comes before the colon is letters only:
		// 12:30 is two numbers, and a colon after a full stop no name.
		int field = -1;
		const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
		bool named = colon && colon > p;
		for (const char *c = p; named && c < colon; c++)
			named = separator(reinterpret_cast<const unsigned char *>(c), static_cast<size_t>(colon - c)) == 0 &&
				(*c < '0' || *c > '9');
		if (named) {
			int n = static_cast<int>(colon - p);
			field = fieldnamed(p, static_cast<size_t>(n));
			if (field < 0) {
				*why = fieldnamewhy(p, static_cast<size_t>(n), field);
				return 1;
			}
			p = colon + 1;
		}
		if (field >= ntexts) {
			if (p < end) { // "cod:" alone asks for nothing
				findword *w = another(q, why);
				if (!w)
					return 1;
				w->field = field;
				if (!range(p, end, &w->lo, &w->hi)) {
					snprintf(reason, sizeof reason, tr("%s takes a number, or a range such as "
									   "%s:600000-609999, not \"%.*s\""),
						 fields[field].name, fields[field].name, static_cast<int>(end - p), p);
					*why = reason;
					return 1;
				}
			}
			p = end;
			continue;
		}
		if (findwords(p, static_cast<size_t>(end - p), field, q, why))
			return 1;
		p = end;
	}
	return 0;
}

static bool wordchar(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Whether w is in the folded text t (n bytes, room of them readable) where
// it may be.  Where old is given, a byte it marks (an a or i that was â
// or î) is the word's a or i.
static bool has(const findword &w, const char *t, const uint64_t *old, size_t n, size_t room)
{
	// Only a word with an a or an i is helped by the marks.
	if (old && !memchr(w.text, 'a', w.len) && !memchr(w.text, 'i', w.len))
		old = nullptr;
	// Where the word's first letter can only be itself, the places it is
	// at are found by memchr().
	const bool jump = w.len > 0 && !(old && (w.text[0] == 'a' || w.text[0] == 'i'));
	const unsigned char first = static_cast<unsigned char>(w.text[0]);
	for (size_t at = 0; at + w.len <= n; at++) {
		if (jump) {
			// Sixteen at a time, as far as room goes; a text is short,
			// and a call of memchr() costs more than its blocks.
			size_t end = n - w.len + 1;
			while (at < end && at + 16 <= room) {
				// Only the places before end count: the bytes after the
				// text may be any, or none that fold() wrote.
				unsigned m = mask(load16(t + at) == first);
				if (end - at < 16)
					m &= (1u << (end - at)) - 1;
				if (m) {
					at += static_cast<size_t>(__builtin_ctz(m));
					break;
				}
				at += 16;
			}
			while (at < end && static_cast<unsigned char>(t[at]) != first)
				at++;
			if (at >= end)
				return false;
		}
		if (!w.anywhere && at > 0 && wordchar(static_cast<unsigned char>(t[at - 1])))
			continue;
		if (t[at] == w.text[0] && memcmp(t + at, w.text, w.len) == 0)
			return true;
		if (!old)
			continue;
		size_t k = 0;
		while (k < w.len && (t[at + k] == w.text[k] ||
				     ((old[(at + k) / 64] >> ((at + k) % 64) & 1) &&
				      (w.text[k] == 'a' || w.text[k] == 'i'))))
			k++;
		if (k == w.len)
			return true;
	}
	return false;
}

// Whether w is found in r's integers: the one it names, in its range, or
// either, for a word of digits.
static bool hasnumber(const findword &w, const structura &r)
{
	for (int i = ntexts; i < nfields; i++) {
		int32_t x;
		memcpy(&x, fieldat(r, fields[i]), sizeof x);
		if (w.field < 0 ? w.number && x == w.lo : w.field == i && x >= w.lo && x <= w.hi)
			return true;
	}
	return false;
}

static unsigned char lower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Whether the record's text holds w's first letter anywhere, in either
// case: most records of a search hold none of some word, and are passed
// over sixteen bytes at a time.
static bool holds(unsigned char c, const structura &r);
static bool mayhold(const findword &w, const structura &r)
{
	if (w.number || w.field >= ntexts)
		return true; // an integer may hold it
	return holds(static_cast<unsigned char>(w.text[0]), r);
}

// Whether the record's text holds c anywhere, in either case where it is
// a letter.
static bool holds(unsigned char c, const structura &r)
{
	bool letter = c >= 'a' && c <= 'z';
	const char *p = reinterpret_cast<const char *>(&r);
	for (size_t at = 0; at + 16 <= fillerat + fillersize; at += 16) {
		bytes16 v = load16(p + at);
		if (letter)
			v |= 0x20;
		if (mask(v == c))
			return true;
	}
	return false;
}

// Each text field's bytes, a bit each, the record's first byte the lowest
// bit of the first word.
constexpr size_t textwords = (fillerat + 63) / 64;
struct fieldbits {
	uint64_t of[ntexts][textwords];
};
static constexpr fieldbits fieldbitsof()
{
	fieldbits b = {};
	for (int k = 0; k < ntexts; k++)
		for (size_t i = fields[k].offset; i < fields[k].offset + fields[k].size; i++)
			b.of[k][i / 64] |= uint64_t{1} << i % 64;
	return b;
}
static constexpr fieldbits fieldbit = fieldbitsof();

// The text fields whose bytes hold c anywhere, in either case where it is
// a letter, a bit each, fields[0]'s the lowest: sixteen bytes at a time
// over the record, and each field's bytes then taken from the masks.
static unsigned fieldsholding(unsigned char c, const structura &r)
{
	bool letter = c >= 'a' && c <= 'z';
	const char *p = reinterpret_cast<const char *>(&r);
	uint64_t at[textwords] = {};
	for (size_t i = 0; i < fillerat; i += 16) {
		bytes16 v = load16(p + i);
		if (letter)
			v |= 0x20;
		at[i / 64] |= static_cast<uint64_t>(mask(v == c)) << i % 64;
	}
	unsigned in = 0;
	for (int k = 0; k < ntexts; k++) {
		uint64_t any = 0;
		for (size_t w = 0; w < textwords; w++)
			any |= at[w] & fieldbit.of[k][w];
		in |= static_cast<unsigned>(any != 0) << k;
	}
	return in;
}

// The texts' last bytes, a bit each in the mask of its block of sixteen:
// a field's end is a word's, whatever the byte there (carnet leaves it
// zero; another program may not).  None is a block's last byte, so a
// block's last byte says whether the next block starts in a word.
struct lastbytes {
	unsigned of[(fillerat + 15) / 16];
};
static constexpr lastbytes lastsof()
{
	lastbytes l = {};
	for (int i = 0; i < ntexts; i++) {
		size_t at = fields[i].offset + fields[i].size - 1;
		l.of[at / 16] |= 1u << (at % 16);
	}
	return l;
}
static constexpr lastbytes lasts = lastsof();
static constexpr bool nonelastinblock()
{
	for (int i = 0; i < ntexts; i++)
		if ((fields[i].offset + fields[i].size) % 16 == 0)
			return false;
	return true;
}
static_assert(nonelastinblock(), "no text ends at a block's end");

// The end of the text that the byte at i is in: its field's first NUL,
// or the field's end.
static size_t textend(const structura &r, size_t i)
{
	int k = 0;
	while (k < ntexts - 1 && i >= fields[k].offset + fields[k].size)
		k++;
	return fields[k].offset + strnlen(fieldat(r, fields[k]), fields[k].size);
}

// Whether the ASCII record r holds w where it may be.  The texts lie end
// to end, each ended by a NUL, which no word holds: w's first letter is
// looked for sixteen bytes at a time across all of them (or its field),
// where it starts a word, after a byte that is no word's, unless w may
// be anywhere; and each such place compared for the rest of w.  Bytes
// after a text's NUL are no text's: a place found there, or running past
// a field's end, is passed over.
static bool hasinrecord(const findword &w, const structura &r)
{
	const char *p = reinterpret_cast<const char *>(&r);
	const unsigned char c = static_cast<unsigned char>(w.text[0]);
	const bool letter = c >= 'a' && c <= 'z';
	size_t from = 0, to = fillerat;
	if (w.field >= 0)
		from = fields[w.field].offset, to = from + fields[w.field].size;
	unsigned before = 0; // the last byte of the block before is a word's
	for (size_t at = from / 16 * 16; at < to; at += 16) {
		bytes16 v = load16(p + at), low = v | 0x20;
		unsigned starts = mask((letter ? low : v) == c);
		if (!starts) {
			// Most blocks: only their last byte matters to the next.
			before = wordchar(lower(static_cast<unsigned char>(p[at + 15])));
			continue;
		}
		if (!w.anywhere) {
			unsigned word = mask(((low >= 'a') & (low <= 'z')) | ((v >= '0') & (v <= '9'))) &
					~lasts.of[at / 16];
			starts &= ~((word << 1) | before);
			before = word >> 15 & 1;
		}
		for (; starts; starts &= starts - 1) {
			size_t i = at + static_cast<size_t>(__builtin_ctz(starts));
			if (i < from || i + w.len > to)
				continue;
			size_t k = 1;
			while (k < w.len && lower(static_cast<unsigned char>(p[i + k])) ==
						    static_cast<unsigned char>(w.text[k]))
				k++;
			if (k == w.len && i + w.len <= textend(r, i))
				return true;
		}
	}
	return false;
}

bool findmatch(const findquery &q, const structura &r, const encoding *enc)
{
	if (csvascii(r)) {
		// With more than one word, the record that lacks one's first
		// letter is passed over before any is looked for.
		for (int k = 0; q.nwords > 1 && k < q.nwords; k++)
			if (!mayhold(q.words[k], r))
				return false;
		for (int k = 0; k < q.nwords; k++) {
			const findword &w = q.words[k];
			if (!hasnumber(w, r) && (w.field >= ntexts || !hasinrecord(w, r)))
				return false;
		}
		return true;
	}
	// A word with a letter or digit that only itself folds to is in no
	// text that lacks it: most records are passed over sixteen bytes at a
	// time, unfolded, and of the others only the fields that hold it are
	// folded.  (A code page's bytes below 0x80 are ASCII; its others, like
	// bytes that are not UTF-8, fold to none of them.)
	unsigned in[sizeof q.words / sizeof q.words[0]]; // the fields each word may be in
	for (int k = 0; k < q.nwords; k++) {
		const findword &w = q.words[k];
		in[k] = (1u << ntexts) - 1;
		if (w.number || w.field >= ntexts)
			continue; // an integer may hold it
		for (size_t j = 0; j < w.len; j++)
			if (unsigned char c = static_cast<unsigned char>(w.text[j]); c < 0x80 && onlyitself.of[c]) {
				in[k] = fieldsholding(c, r);
				if (!(w.field < 0 ? in[k] : in[k] >> w.field & 1))
					return false;
				break;
			}
	}
	// Each text a word may be in folded once, as UTF-8: a code page's
	// turned first.  With no code page named, a field that is not UTF-8
	// is read in the one its bytes read as Romanian letters in: a
	// register that mixes the two still finds the person whose record
	// must be mended.  The words are looked for as each text is folded,
	// and the record found as soon as the last is.
	uint32_t wanted = 0; // the words not yet found
	unsigned texts = 0;  // the fields a word not found may be in
	for (int k = 0; k < q.nwords; k++) {
		const findword &w = q.words[k];
		if (hasnumber(w, r))
			continue;
		if (w.field >= ntexts)
			return false;
		wanted |= 1u << k;
		texts |= w.field < 0 ? in[k] : 1u << w.field & in[k];
	}
	for (int i = 0; i < ntexts && wanted; i++) {
		if (!(texts >> i & 1))
			continue;
		char folded[100 * 3];
		foldmarks marks;
		size_t len, n = 0;
		const char *t = shown(r, fields[i], &len);
		const encoding *e = enc;
		if (!e || e->utf8) {
			n = fold(t, len, folded, &marks, sizeof r - static_cast<size_t>(t - reinterpret_cast<const char *>(&r)));
			// Only what is not plainly Romanian in UTF-8 is weighed.
			if (!e && !marks.romanian)
				if (int k = fieldpage(r, fields[i]); k >= 0)
					e = &romanian(k);
		}
		if (e && !e->utf8) {
			char utf8[100 * 3];
			size_t u = encodingtoutf8(*e, t, len, utf8);
			n = fold(utf8, u, folded, &marks, u);
		}
		for (uint32_t m = wanted; m; m &= m - 1) {
			int k = __builtin_ctz(m);
			const findword &w = q.words[k];
			if ((w.field < 0 || w.field == i) && (in[k] >> i & 1) &&
			    has(w, folded, marks.anyold && !q.exact ? marks.old : nullptr, n, sizeof folded))
				wanted &= ~(1u << k);
		}
	}
	return wanted == 0;
}

bool findany(const findquery *qs, int n, const structura &r, const encoding *enc)
{
	for (int q = 0; q < n; q++)
		if (findmatch(qs[q], r, enc))
			return true;
	return false;
}
