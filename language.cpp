#include "language.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "os.h"

// The form for a number n: English's two, one and many.
static int english(unsigned long long n)
{
	return n == 1 ? 0 : 1;
}

// Romanian: 1; 0 and 2 to 19 (101 to 119 ...); 20 and up "de" ones.
static int romanian(unsigned long long n)
{
	return n == 1 ? 0 : (n == 0 || (n % 100 > 0 && n % 100 < 20)) ? 1 : 2;
}

// A catalogue as msgfmt writes it (a .mo file): a header of 32-bit words,
// then a table of the English texts, sorted, and one of their
// translations, each entry a length and an offset.  A text with plural
// forms is "one\0many", and its translation the forms, NUL-separated.
// Every offset is checked against the catalogue's length: a cut or
// damaged file gives English, never a read beyond it.
namespace {
struct catalogue {
	const unsigned char *mo = nullptr;
	size_t len = 0;
	bool swapped = false; // written on a machine of the other byte order
	uint32_t n = 0, originals = 0, translations = 0;
	int (*plural)(unsigned long long) = english; // the form for a number
};
} // namespace

static uint32_t word(const catalogue &c, size_t at)
{
	uint32_t w;
	memcpy(&w, c.mo + at, 4);
	return c.swapped ? __builtin_bswap32(w) : w;
}

// Entry i of the table at table: its text, NUL-ended inside the catalogue,
// and its length; nullptr where the entry would reach beyond the file.
static const char *entry(const catalogue &c, uint32_t table, uint32_t i, uint32_t *len)
{
	size_t at = table + static_cast<size_t>(i) * 8;
	if (at + 8 > c.len)
		return nullptr;
	*len = word(c, at);
	size_t off = word(c, at + 4);
	if (off > c.len || *len >= c.len - off || c.mo[off + *len] != '\0')
		return nullptr;
	return reinterpret_cast<const char *>(c.mo + off);
}

// The header's Plural-Forms rule, among those this program knows, its
// spaces left out; another gives English's choice of form.
static void pluralsof(catalogue &c, const char *header)
{
	static const struct {
		const char *rule;
		int (*form)(unsigned long long);
	} known[] = {
		{"nplurals=3;plural=(n==1?0:(n==0||(n%100>0&&n%100<20))?1:2);", romanian},
		{"nplurals=2;plural=(n!=1);", english},
	};
	const char *p = strstr(header, "Plural-Forms:");
	if (!p)
		return;
	char rule[128];
	size_t k = 0;
	for (p += strlen("Plural-Forms:"); *p && *p != '\n' && k < sizeof rule - 1; p++)
		if (*p != ' ')
			rule[k++] = *p;
	rule[k] = '\0';
	for (const auto &r : known)
		if (strcmp(rule, r.rule) == 0)
			c.plural = r.form;
}

static catalogue load()
{
	catalogue c;
	c.mo = oscatalogue(&c.len);
	if (!c.mo || c.len < 28)
		return {};
	uint32_t magic;
	memcpy(&magic, c.mo, 4);
	c.swapped = magic == 0xde120495;
	if (!c.swapped && magic != 0x950412de)
		return {};
	c.n = word(c, 8);
	c.originals = word(c, 12);
	c.translations = word(c, 16);
	uint32_t len;
	if (c.n > 0 && entry(c, c.originals, 0, &len) && len == 0)
		if (const char *header = entry(c, c.translations, 0, &len))
			pluralsof(c, header);
	return c;
}

// The catalogue, read at the first text looked up: a run that says
// nothing (carnet's stored record) never reads it.  Two threads may look
// up at once (an import's reader and its main thread): the first reads
// it, the other waits for it.  An atomic, not a function's static: the
// compiler's guard for one links the C++ runtime's exceptions into every
// program, and their start-up costs carnet's stored record 6,000 of its
// 72,000 instructions.
static const catalogue &current()
{
	static catalogue c;
	static std::atomic<int> state; // 0 unread, 1 being read, 2 read
	int unread = 0;
	if (state.load(std::memory_order_acquire) == 2)
		return c;
	if (state.compare_exchange_strong(unread, 1, std::memory_order_acquire)) {
		c = load();
		// The free function, not state.store(): a search of the source
		// for the calls of the data file's store (store.h), which is
		// above this file, would take that for one.
		std::atomic_store_explicit(&state, 2, std::memory_order_release);
	}
	while (state.load(std::memory_order_acquire) != 2)
		std::this_thread::yield();
	return c;
}

// One printf directive that takes an argument: its length modifier and
// conversion, and whether a width or precision of "*" takes an int first.
namespace {
struct directive {
	char length[3];
	char kind; // the conversion, those of one argument type as one
	bool starwidth, starprecision;
};
} // namespace

// The next directive of the format at *p, past any "%%": 1, 0 at the end,
// -1 for one this program never writes (%n, a numbered argument, an
// unknown conversion), which no translation may have.
static int nextdirective(const char **p, directive *d)
{
	const char *f = *p;
	for (;;) {
		f = strchr(f, '%');
		if (!f) {
			*p = nullptr;
			return 0;
		}
		if (f[1] != '%')
			break;
		f += 2;
	}
	f++;
	*d = {};
	f += strspn(f, "-+ #0'I");
	if (*f == '*') {
		d->starwidth = true;
		f++;
	}
	f += strspn(f, "0123456789");
	if (*f == '.') {
		f++;
		if (*f == '*') {
			d->starprecision = true;
			f++;
		}
		f += strspn(f, "0123456789");
	}
	size_t l = strspn(f, "hlLqjzt");
	if (l > 2)
		return -1;
	memcpy(d->length, f, l);
	f += l;
	static const char *const kinds[] = {"di", "ouxX", "aAeEfFgG", "c", "s", "p"};
	const char *kind = nullptr;
	for (const char *k : kinds)
		if (*f && strchr(k, *f))
			kind = k;
	if (!kind)
		return -1;
	d->kind = *kind;
	*p = f + 1;
	return 1;
}

// Whether the translation t asks printf for the arguments the English
// msgid does, in the same order and of the same types: the caller passes
// the English's, and any other directive would read what is not there.
// A width or a flag may differ; %n never passes.
static bool sameargs(const char *msgid, const char *t)
{
	for (;;) {
		directive a, b;
		int ra = nextdirective(&msgid, &a), rb = nextdirective(&t, &b);
		if (ra < 0 || rb < 0 || ra != rb)
			return false;
		if (ra == 0)
			return true;
		if (a.kind != b.kind || strcmp(a.length, b.length) != 0 || a.starwidth != b.starwidth ||
		    a.starprecision != b.starprecision)
			return false;
	}
}

// The translation of msgid, NUL-separated forms for one with plurals, and
// its length; nullptr where the catalogue has none.
static const char *find(const char *msgid, uint32_t *len)
{
	const catalogue &c = current();
	uint32_t lo = 0, hi = c.n;
	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		uint32_t l;
		const char *o = entry(c, c.originals, mid, &l);
		if (!o)
			return nullptr;
		int cmp = strcmp(msgid, o);
		if (cmp == 0) {
			const char *t = entry(c, c.translations, mid, len);
			return t && t[0] ? t : nullptr;
		}
		if (cmp < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	return nullptr;
}

const char *tr(const char *msgid)
{
	uint32_t len;
	const char *t = find(msgid, &len);
	return t && sameargs(msgid, t) ? t : msgid;
}

const char *trn(const char *one, const char *many, unsigned long long n)
{
	uint32_t len;
	const char *t = find(one, &len);
	const catalogue &c = current();
	if (!t)
		return n == 1 ? one : many;
	// The form's index, then that many NULs on; a translation with fewer
	// forms than its header promised gives the English.
	const char *end = t + len;
	for (int form = c.plural(n); form > 0; form--) {
		t += strlen(t) + 1;
		if (t >= end)
			return n == 1 ? one : many;
	}
	return sameargs(n == 1 ? one : many, t) ? t : n == 1 ? one : many;
}
