#include "csvread.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bytes16.h"
#include "csvfast.h"
#include "language.h"
#include "message.h"
#include "utf8.h"

enum {
	fieldstart, // before a field's first byte
	plain,      // in a field without quotes
	quoted,     // in quotes
	closing,    // a quote in quotes: the field's end, or the first of two
	cr,         // a CR outside quotes: a line end if LF follows
};

enum { fine, toolong, nulbyte, notinteger };

static const unsigned char bom[3] = {0xef, 0xbb, 0xbf};

[[gnu::format(CARNET_PRINTF, 3, 4)]] static void problem(csvreader &c, unsigned long line,
						  const char *fmt, ...)
{
	char what[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(what, sizeof what, tr(fmt), ap);
	va_end(ap);
	c.problems++;
	c.onproblem(c.ctx, line, what);
}

// The bytes that end a run of a field's plain bytes: the ones quoting and
// line ends give a meaning to, and NUL, which no text may hold.  Until the
// header has shown which separator the file uses, any of the three can be.
static void stops(csvreader &c)
{
	static const unsigned char always[] = {'"', '\r', '\n', '\0'}, seps[] = {',', ';', '\t'};
	memset(c.stop, 0, sizeof c.stop);
	for (unsigned char b : always)
		c.stop[b] = true;
	if (c.sep)
		c.stop[static_cast<unsigned char>(c.sep)] = true;
	else
		for (unsigned char b : seps)
			c.stop[b] = true;
}

static char *at(csvreader &c, size_t offset)
{
	return reinterpret_cast<char *>(c.into) + offset;
}

static void newfield(csvreader &c)
{
	c.len = 0;
	c.cont = 0;
	c.nuls = 0;
	c.quoted = false;
	c.num = {};
	c.bad = false;
	c.numlen = 0;
}

// A record zeroed sixteen bytes at a time: for a size known to be 280, the
// compiler's memset() is a "rep stos", whose start costs more than a row's
// stores.
static void zero(structura *r)
{
	char *b = reinterpret_cast<char *>(r);
	const bytes16 none = {};
	size_t i = 0;
	for (; i + 16 <= sizeof *r; i += 16)
		memcpy(b + i, &none, sizeof none);
	memset(b + i, 0, sizeof *r - i);
}

static void newrow(csvreader &c)
{
	zero(c.into);
	memset(c.why, fine, sizeof c.why);
	c.rowline = c.line;
	c.field = c.numbered ? -1 : 0;
	c.nrcol = false;
	c.nr = nrbad;
	c.fields = 0;
	c.any = false;
	c.content = false;
	c.extra = 0;
	c.rowproblem = nullptr;
	newfield(c);
}

void csvstart(csvreader &c, bool numbered)
{
	c.encodedas = nullptr;
	c.lostin = nullptr;
	c.readas = nullptr;
	c.strictutf8 = false;
	c.into = &c.own;
	c.numbered = numbered;
	c.nrheader = false;
	c.rows = c.problems = c.blankrows = 0;
	c.text = {};
	c.trailing = false;
	c.sep = 0;
	c.named = false;
	stops(c);
	c.started = c.header = c.dead = false;
	c.bomlen = 0;
	c.state = fieldstart;
	c.line = c.headerline = 1;
	c.blankline = 0;
	c.foundlen = 0;
	memset(c.names, 0, sizeof c.names);
	newrow(c);
}

void csvnamedsep(csvreader &c, char sep)
{
	if (sep == ',' || sep == ';' || sep == '\t') {
		c.sep = sep;
		c.named = true;
	}
	stops(c);
	// Its line is a line of the file, as the editor shows it.
	c.line++;
	c.rowline = c.headerline = c.line;
}

// One byte of the field being read.
static void put(csvreader &c, unsigned char b)
{
	c.any = c.content = true;
	size_t n = c.len++;
	if (c.field < 0) {
		if (n < sizeof c.nrtext)
			c.nrtext[n] = static_cast<char>(b);
		return;
	}
	if (!c.header) {
		if (c.field < nfields && n < sizeof c.names[0] - 1)
			c.names[c.field][n] = static_cast<char>(b);
		return;
	}
	if (c.field >= nfields)
		return;
	const field &col = fields[c.field];
	if (col.is == kind::text) {
		if (b == '\0')
			c.nuls++;
		c.cont += (b & 0xc0) == 0x80;
		if (n < col.size - 1)
			*at(c, col.offset + n) = static_cast<char>(b);
		return;
	}
	if (c.numlen < sizeof c.numtext[0] - 1)
		c.numtext[c.field - ntexts][c.numlen++] = static_cast<char>(b);
	if (n == 0 && (b == '+' || b == '-'))
		c.num.neg = b == '-';
	else if (isdecimal(b))
		decimaldigit(c.num, b);
	else
		c.bad = true;
}

// A run of plain bytes of a data row's field: a text's are copied as far
// as the field holds, an integer's read as put() would.
static void putrun(csvreader &c, const unsigned char *p, size_t n)
{
	if (c.field < 0) {
		for (size_t i = 0; i < n; i++)
			put(c, p[i]);
	} else if (c.field < ntexts) {
		c.any = c.content = true;
		const field &col = fields[c.field];
		size_t room = c.len < col.size - 1 ? col.size - 1 - c.len : 0;
		memcpy(at(c, col.offset + c.len), p, n < room ? n : room);
		c.len += n;
		// Counted for a message that gives a long text's letters too;
		// a row read here is one the fast reader left, rarely.
		for (size_t i = 0; i < n; i++)
			c.cont += (p[i] & 0xc0) == 0x80;
	} else if (c.field < nfields) {
		for (size_t i = 0; i < n; i++)
			put(c, p[i]);
	} else {
		c.any = c.content = true;
		c.len += n;
	}
}

// The nr column read where there is no nr: a row or header without a
// separator, or a header whose first column is another name.  Its bytes
// are the first field's, as far as a row of one column or a header needs.
static void lone(csvreader &c)
{
	c.field = 0;
	if (!c.header) {
		c.numbered = false;
		size_t n = c.len < sizeof c.names[0] - 1 ? c.len : sizeof c.names[0] - 1;
		memcpy(c.names[0], c.nrtext, n);
	}
}

static void endfield(csvreader &c)
{
	if (c.field < 0)
		lone(c);
	if (c.field < nfields) {
		c.lens[c.field] = c.len;
		c.conts[c.field] = c.cont;
	} else {
		c.extra += c.len;
	}
	if (c.header && c.field < nfields) {
		const field &col = fields[c.field];
		c.nulsof[c.field] = c.nuls;
		if (col.is == kind::text && c.len > col.size - 1)
			c.why[c.field] = toolong;
		else if (col.is == kind::text && c.nuls > 0)
			c.why[c.field] = nulbyte;
		else if (col.is == kind::integer && (c.bad || !decimalfits(c.num)))
			c.why[c.field] = notinteger;
		else if (col.is == kind::integer) {
			int32_t v = static_cast<int32_t>(decimalvalue(c.num));
			memcpy(at(c, col.offset), &v, sizeof v);
		}
	}
	if (c.field < nfields)
		c.field++;
	c.fields++;
	newfield(c);
}

// An nr as a row holds it: up to 18 digits, or nothing.
static int64_t nrvalue(const char *t, size_t n)
{
	if (n == 0)
		return nrempty;
	if (n > 18)
		return nrbad;
	int64_t v = 0;
	for (size_t i = 0; i < n; i++) {
		if (t[i] < '0' || t[i] > '9')
			return nrbad;
		v = v * 10 + (t[i] - '0');
	}
	return v;
}

// The nr column ends at a separator.  The header's says whether the rows
// have one at all: where it is not "nr", it is the header's first name.
static void endnr(csvreader &c)
{
	if (!c.header && !(c.len == 2 && strncasecmp(c.nrtext, "nr", 2) == 0)) {
		c.numbered = false;
		endfield(c);
		return;
	}
	if (!c.header)
		c.nrheader = true;
	else
		c.nr = nrvalue(c.nrtext, c.len);
	c.nrcol = true;
	c.field = 0;
	newfield(c);
}

// The field, or the nr column, ends at a separator.
static void sepfield(csvreader &c)
{
	c.any = true;
	if (c.field < 0)
		endnr(c);
	else
		endfield(c);
}

// Makes a field's bytes printable in a message, and short.
static const char *shown(const char *p, size_t n, bool more, char *out, size_t cap)
{
	size_t o = 0;
	for (size_t i = 0; i < n && o + 8 < cap; i++) {
		unsigned char b = static_cast<unsigned char>(p[i]);
		if (b < 0x20 || b == 0x7f || b == '"' || b == '\\')
			o += static_cast<size_t>(snprintf(out + o, cap - o, "\\x%02x", b));
		else
			out[o++] = static_cast<char>(b);
	}
	if (more || o + 8 >= cap)
		o += static_cast<size_t>(snprintf(out + o, cap - o, "..."));
	out[o] = '\0';
	return out;
}

// The names in any case (a sheet's "Prenume"); an empty column after the
// last, as a sheet saves with a separator at the end of every row, is
// taken too, and then rows may end in one as well.
static void checkheader(csvreader &c)
{
	c.trailing = c.fields == nfields + 1 && c.extra == 0;
	bool ok = c.sep && (c.fields == nfields || c.trailing) && !c.rowproblem;
	for (int i = 0; ok && i < nfields; i++)
		ok = strcasecmp(c.names[i], fields[i].name) == 0 && c.lens[i] == strlen(fields[i].name);
	c.dead = !ok;
	if (ok)
		return;
	// A "sep=" line that names another separator than the header's: the
	// header shows none of the one named, and another.
	char other = 0;
	bool has = false;
	for (size_t i = 0; c.named && i < c.foundlen; i++) {
		char b = c.found[i];
		has |= b == c.sep;
		if (!other && b != c.sep && (b == ',' || b == ';' || b == '\t'))
			other = b;
	}
	if (c.named && !has && other) {
		static const char tab[] = "\\t";
		char o[2] = {other, 0}, n[2] = {c.sep, 0};
		problem(c, c.headerline, "the header's separator is \"%s\", but the line before it says \"sep=%s\"",
			other == '\t' ? tab : o, c.sep == '\t' ? tab : n);
		return;
	}
	char sep = c.sep ? c.sep : ',';
	char found[sizeof c.found * 4 + 8], want[csvheadermax + 3];
	size_t at = 0;
	if (c.nrheader)
		want[at++] = 'n', want[at++] = 'r', want[at++] = sep;
	csvheaderwith(sep, want + at);
	problem(c, c.headerline, "expected the header \"%.*s\", found \"%s\"", static_cast<int>(strlen(want) - 1),
		want, shown(c.found, c.foundlen, c.foundlen == sizeof c.found, found, sizeof found));
}

// Hands the record on, unless the caller's own check finds it wrong.
static void handon(csvreader &c, unsigned long line)
{
	if (c.vet)
		if (const char *why = c.vet(c.ctx, *c.into)) {
			problem(c, line, "%s", why);
			return;
		}
	c.onrecord(c.feeder, *c.into);
}

// A text field with a NUL, named as what the NUL stands for: the first
// of what takes its NULs, one each, in the order they came.
static void lost(csvreader &c, const field &col, uint32_t first, unsigned long line)
{
	if (first == notutf8) {
		problem(c, line, "%s holds bytes that are not UTF-8", col.name);
	} else if (first == halfunit) {
		problem(c, line, "%s holds half a UTF-16 unit, where the file ends", col.name);
	} else if (first >= undefinedbyte && c.readas) {
		problem(c, line, "%s holds the byte 0x%02X, which %s leaves undefined", col.name,
			static_cast<unsigned>(first & 0xff), c.readas);
	} else if (first >= 0xd800 && first <= 0xdfff) {
		problem(c, line, "%s holds a UTF-16 surrogate without its pair (0x%04X)", col.name,
			static_cast<unsigned>(first));
	} else if (first != 0 && first < undefinedbyte && c.encodedas) {
		char u[4];
		size_t n = utf8put(u, first);
		problem(c, line, "%s: \"%.*s\" (U+%04X) has no form in %s", col.name, static_cast<int>(n), u,
			static_cast<unsigned>(first), c.encodedas);
	} else {
		problem(c, line, "%s holds a NUL byte", col.name);
	}
}

static void endrow(csvreader &c)
{
	if (!c.header) {
		c.header = true;
		checkheader(c);
		stops(c);
		newrow(c);
		return;
	}
	// The nr column is one of the row's columns.
	uint64_t cols = c.fields + c.nrcol;
	if (cols == 1 && !c.any) {
		// Empty lines at the end are ignored; elsewhere they are a
		// problem, reported once the next row shows they were not.
		if (!c.blankline)
			c.blankline = c.rowline;
		newrow(c);
		return;
	}
	// A sheet's blank row: separators and nothing else.
	if (!c.content && cols > 1) {
		c.blankrows++;
		newrow(c);
		return;
	}
	if (c.trailing && c.fields == nfields + 1 && c.extra == 0)
		c.fields = nfields;
	c.rows++;
	unsigned long before = c.problems;
	if (c.blankline) {
		problem(c, c.blankline, "empty line");
		c.blankline = 0;
	}
	unsigned long line = c.rowline;
	if (c.rowproblem) {
		problem(c, line, "%s", tr(c.rowproblem));
	} else if (c.fields != nfields) {
		problem(c, line, trn("%llu field, not %d", "%llu fields, not %d", c.fields),
			static_cast<unsigned long long>(c.fields), nfields);
	} else {
		unsigned long last = c.line > line ? c.line - 1 : line; // past the row's line end
		for (int i = 0; i < nfields; i++) {
			const field &col = fields[i];
			// Each field takes what its own NULs stand for, whatever
			// else is wrong with it, so that the next has its own.
			uint32_t first = 0;
			for (size_t k = 0; k < c.nulsof[i] && c.lostin && col.is == kind::text; k++)
				if (uint32_t l = c.lostin(c.feeder, line, last); k == 0)
					first = l;
			char shows[sizeof c.numtext[0] * 4 + 8];
			// A code page's letters are a byte each, whatever their
			// bytes look like in UTF-8: its bytes are its letters.
			bool page = c.encodedas && !c.strictutf8;
			// Each count with its own word, as a language writes
			// them (Romanian: 19 octeți, 20 de octeți).
			char bytes[40], letters[40], holds[40];
			if (c.why[i] == toolong) {
				size_t n = c.lens[i], l = c.lens[i] - c.conts[i], h = col.size - 1;
				snprintf(bytes, sizeof bytes, trn("%zu byte", "%zu bytes", n), n);
				snprintf(letters, sizeof letters, trn("%zu letter", "%zu letters", l), l);
				snprintf(holds, sizeof holds, trn("%zu byte", "%zu bytes", h), h);
			}
			if (c.why[i] == toolong && c.conts[i] > 0 && !page)
				problem(c, line, "%s is %s (%s) long, more than the %s it holds", col.name, bytes,
					letters, holds);
			else if (c.why[i] == toolong)
				problem(c, line, "%s is %s long, more than the %s it holds", col.name, bytes, holds);
			else if (c.why[i] == nulbyte)
				lost(c, col, first, line);
			else if (c.why[i] == notinteger)
				problem(c, line, "%s is not a decimal integer from -2147483648 to 2147483647: \"%s\"",
					col.name,
					shown(c.numtext[i - ntexts], std::min(c.lens[i], sizeof c.numtext[0] - 1),
					      c.lens[i] > sizeof c.numtext[0] - 1, shows, sizeof shows));
		}
	}
	if (c.problems == before)
		handon(c, line);
	newrow(c);
}

static void form(csvreader &c, const char *what)
{
	if (!c.rowproblem)
		c.rowproblem = what;
}

// The separator, before the header has fixed which one the file uses.
static bool separator(csvreader &c, unsigned char b)
{
	if (c.sep)
		return b == static_cast<unsigned char>(c.sep);
	if (c.header || !(b == ',' || b == ';' || b == '\t'))
		return false;
	c.sep = static_cast<char>(b);
	return true;
}

// One byte outside quotes, at a field's start or in a plain field.
static void outside(csvreader &c, unsigned char b)
{
	if (separator(c, b)) {
		sepfield(c);
		c.state = fieldstart;
	} else if (b == '\n') {
		endfield(c);
		c.line++;
		endrow(c);
		c.state = fieldstart;
	} else if (b == '\r') {
		c.state = cr;
	} else if (b == '"' && c.state == fieldstart) {
		c.any = c.quoted = c.content = true;
		c.state = quoted;
	} else {
		if (b == '"')
			form(c, N_("quote inside an unquoted field"));
		put(c, b);
		c.state = plain;
	}
}

static void step(csvreader &c, unsigned char b)
{
	if (!c.header && c.line == c.headerline && b != '\r' && b != '\n' && c.foundlen < sizeof c.found)
		c.found[c.foundlen++] = static_cast<char>(b);
	switch (c.state) {
	case fieldstart:
	case plain:
		outside(c, b);
		break;
	case quoted:
		if (b == '"') {
			c.state = closing;
		} else {
			if (b == '\n')
				c.line++;
			put(c, b);
		}
		break;
	case closing:
		if (b == '"') {
			put(c, b);
			c.state = quoted;
		} else if (separator(c, b) || b == '\n' || b == '\r') {
			c.state = plain;
			outside(c, b);
		} else {
			form(c, N_("text after a closing quote"));
			put(c, b);
			c.state = plain;
		}
		break;
	case cr:
		if (b == '\n') {
			endfield(c);
			c.line++;
			endrow(c);
			c.state = fieldstart;
			break;
		}
		// A CR on its own is a byte of the field, as any other.
		if (c.quoted)
			form(c, N_("text after a closing quote"));
		put(c, '\r');
		c.state = plain;
		outside(c, b);
		break;
	}
}

// Feeds whatever came before the byte-order mark could be told apart.
static void unbom(csvreader &c, const char *p, size_t n, size_t *used)
{
	*used = 0;
	while (c.bomlen < sizeof bom && *used < n &&
	       static_cast<unsigned char>(p[*used]) == bom[c.bomlen])
		c.bom[c.bomlen++] = static_cast<unsigned char>(p[(*used)++]);
	if (c.bomlen == sizeof bom || *used < n) {
		c.started = true;
		if (c.bomlen < sizeof bom)
			for (size_t i = 0; i < c.bomlen; i++)
				step(c, c.bom[i]);
	}
}

// A row's nr column at p[0, n), where it is up to 18 digits (or none) and
// the separator: the bytes it took, and its value in *nr; 0 for any other,
// which step() reads.
static size_t fastnr(const csvreader &c, const unsigned char *p, size_t n, int64_t *nr)
{
	size_t k = 0;
	int64_t v = 0;
	for (; k < n && k < 18 && isdecimal(p[k]); k++)
		v = v * 10 + (p[k] - '0');
	if (k == n || p[k] != static_cast<unsigned char>(c.sep))
		return 0; // a 19th digit too
	*nr = k == 0 ? nrempty : v;
	return k + 1;
}

void csvfeed(csvreader &c, const char *data, size_t n)
{
	if (c.dead)
		return;
	size_t i = 0;
	if (!c.started)
		unbom(c, data, n, &i);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
	while (i < n && !c.dead) {
		if (!c.header) {
			step(c, p[i++]);
			continue;
		}
		if (c.state == fieldstart && c.fields == 0 && !c.any && !c.blankline) {
			unsigned long lines;
			int64_t nr = nrbad;
			size_t k = c.field < 0 ? fastnr(c, p + i, n - i, &nr) : 0;
			if (size_t took = c.field < 0 && k == 0 ? 0 : csvfastrow({c.sep, c.stop}, *c.into, p + i + k, n - i - k, &lines, &c.text)) {
				c.rows++;
				c.line += lines;
				c.nr = nr;
				c.rowbytes = p + i + k;
				c.rowlen = took;
				handon(c, c.rowline);
				c.text.known = false;
				newrow(c);
				i += k + took;
				continue;
			}
			zero(c.into);
		}
		// Most bytes are plain bytes of a field and most fields end at a
		// separator: those are taken a run at a time, for a table look-up
		// each, and only the rest go through step().
		if (c.state == fieldstart && !c.stop[p[i]])
			c.state = plain;
		size_t j = i;
		if (c.state == plain) {
			while (j < n && !c.stop[p[j]])
				j++;
		} else if (c.state == quoted) {
			while (j < n && p[j] != '"' && p[j] != '\n' && p[j] != '\0')
				j++;
		}
		if (j > i) {
			putrun(c, p + i, j - i);
			i = j;
			if (i == n)
				break;
		}
		if (p[i] == static_cast<unsigned char>(c.sep) && (c.state == plain || c.state == fieldstart || c.state == closing)) {
			sepfield(c);
			c.state = fieldstart;
			i++;
			continue;
		}
		step(c, p[i++]);
	}
}

void csvend(csvreader &c)
{
	if (!c.started && !c.dead) {
		c.started = true;
		for (size_t i = 0; i < c.bomlen; i++)
			step(c, c.bom[i]);
	}
	if (c.dead)
		return;
	switch (c.state) {
	case fieldstart:
		if (c.fields == 0 && !c.any)
			break; // the input ended after a line end
		endfield(c);
		endrow(c);
		break;
	case quoted:
		// The row's first problem of form is this one, whatever came
		// before it: the rest of the input was read as its last field.
		c.rowproblem = N_("unterminated quote");
		endfield(c);
		endrow(c);
		break;
	case cr:
		put(c, '\r');
		if (c.quoted)
			form(c, N_("text after a closing quote"));
		endfield(c);
		endrow(c);
		break;
	default:
		endfield(c);
		endrow(c);
	}
	if (!c.header)
		checkheader(c);
}

// Only the first problems are worth reading; the rest are counted.
static const unsigned long shownproblems = 10;

void csvtell(const char *prog, const char *name, const csvreader &c, unsigned long line,
	     const char *what)
{
	if (c.problems <= shownproblems)
		message("%s: %s:%lu: %s", prog, name, line, what);
}

void csvtotal(const char *prog, const char *name, const csvreader &c)
{
	if (c.problems > shownproblems)
		message(trn("%s: %s: %lu problem in all", "%s: %s: %lu problems in all", c.problems), prog,
			name, c.problems);
	if (c.blankrows > 0)
		message(trn("%s: %s: note: %lu row of only separators (a sheet's blank row) skipped",
			    "%s: %s: note: %lu rows of only separators (a sheet's blank rows) skipped",
			    c.blankrows),
			prog, name, c.blankrows);
}

void csvtellcontrols(const char *prog, const char *name, const textscan &s)
{
	if (s.fields == 0)
		return;
	message(trn("%s: %s: note: %llu field holds a control character, the first %s on line %llu "
		    "(0x%02x), which a sheet saved in another character set may have written; the format "
		    "takes any byte, so it is not refused",
		    "%s: %s: note: %llu fields hold control characters, the first %s on line %llu "
		    "(0x%02x), which a sheet saved in another character set may have written; the format "
		    "takes any byte, so they are not refused", s.fields),
		prog, name, s.fields, s.field, s.first, s.byte);
}
