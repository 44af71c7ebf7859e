#include "fold.h"

#include <cstdio>
#include <cstring>

#include "bytes16.h"
#include "csv.h"
#include "foldtable.h"
#include "language.h"
#include "utf8.h"

// The table, by code point, for a binary search: tools/mkfold.py writes
// it sorted.
static const foldletter *lookup(uint32_t cp)
{
	size_t lo = 0, hi = sizeof foldtable / sizeof foldtable[0];
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (foldtable[mid].cp < cp)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < sizeof foldtable / sizeof foldtable[0] && foldtable[lo].cp == cp ? &foldtable[lo] : nullptr;
}

size_t foldutf8(const char *p, size_t n, char *out)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
	size_t o = 0;
	for (size_t i = 0; i < n;) {
		unsigned char c = b[i];
		if (c < 0x80) {
			out[o++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
			i++;
			continue;
		}
		size_t len = utf8lead(c);
		bool cut;
		if (len == 0 || i + len > n || utf8valid(b + i, len, &cut) != len) {
			out[o++] = static_cast<char>(c); // not UTF-8: as it is
			i++;
			continue;
		}
		const foldletter *f = lookup(utf8point(b + i, len));
		if (f) {
			size_t l = strlen(f->to);
			memcpy(out + o, f->to, l);
			o += l;
		} else {
			memcpy(out + o, b + i, len);
			o += len;
		}
		i += len;
	}
	return o;
}

// The text of field f that a search reads: what the export shows, up to
// the first NUL (another program's old bytes may lie after it), without
// the byte-order mark a text editor may have put first (Notepad's, in a
// person.txt that carnet stored), which is no letter.  Its bytes are
// skipped in a code page's register too, where they were UTF-8's.
static const char *shown(const structura &r, const field &f, size_t *len)
{
	const char *t = fieldat(r, f);
	*len = strnlen(t, f.size);
	if (*len >= 3 && memcmp(t, "\xef\xbb\xbf", 3) == 0)
		t += 3, *len -= 3;
	return t;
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

int findparse(const char *text, findquery *q, const char **why)
{
	static char reason[256];
	q->nwords = 0;
	for (const char *p = text; *p;) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (!*p)
			break;
		const char *end = p;
		while (*end && *end != ' ' && *end != '\t')
			end++;
		if (q->nwords == 16) {
			*why = tr("more than 16 words");
			return 1;
		}
		findword &w = q->words[q->nwords++];
		w.field = -1;
		const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
		if (colon) {
			for (int i = 0; i < ntexts; i++)
				if (strlen(fields[i].name) == static_cast<size_t>(colon - p) &&
				    memcmp(fields[i].name, p, static_cast<size_t>(colon - p)) == 0)
					w.field = i;
			if (w.field < 0) {
				snprintf(reason, sizeof reason, tr("\"%.*s\" is not a text field (prenume, nume, "
								   "adresa, sat, comuna, judet or tara)"),
					 static_cast<int>(colon - p), p);
				*why = reason;
				return 1;
			}
			p = colon + 1;
		}
		w.anywhere = *p == '*';
		if (w.anywhere)
			p++;
		size_t len = static_cast<size_t>(end - p);
		if (len >= sizeof w.text) {
			*why = tr("a word longer than 63 bytes");
			return 1;
		}
		w.len = foldutf8(p, len, w.text);
		p = end;
		if (w.len == 0)
			q->nwords--; // "judet:" or "*" alone asks for nothing
	}
	return 0;
}

static bool wordchar(unsigned char c)
{
	return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Whether w is in the folded text t (n bytes) where it may be.
static bool has(const findword &w, const char *t, size_t n)
{
	for (size_t at = 0; at + w.len <= n; at++) {
		if (!w.anywhere && at > 0 && wordchar(static_cast<unsigned char>(t[at - 1])))
			continue;
		if (memcmp(t + at, w.text, w.len) == 0)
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
static bool mayhold(const findword &w, const structura &r)
{
	unsigned char c = static_cast<unsigned char>(w.text[0]);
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
		for (int k = 0; k < q.nwords; k++)
			if (!hasinrecord(q.words[k], r))
				return false;
		return true;
	}
	// Each text folded once, as UTF-8: a code page's turned first.
	char folded[ntexts][100 * 3];
	size_t lens[ntexts];
	for (int i = 0; i < ntexts; i++) {
		size_t len;
		const char *t = shown(r, fields[i], &len);
		if (enc && !enc->utf8) {
			char utf8[100 * 3];
			lens[i] = foldutf8(utf8, encodingtoutf8(*enc, t, len, utf8), folded[i]);
		} else {
			lens[i] = foldutf8(t, len, folded[i]);
		}
	}
	for (int k = 0; k < q.nwords; k++) {
		const findword &w = q.words[k];
		bool found = false;
		for (int i = 0; i < ntexts && !found; i++)
			found = (w.field < 0 || w.field == i) && has(w, folded[i], lens[i]);
		if (!found)
			return false;
	}
	return true;
}

bool findany(const findquery *qs, int n, const structura &r, const encoding *enc)
{
	for (int q = 0; q < n; q++)
		if (findmatch(qs[q], r, enc))
			return true;
	return false;
}
