// carnet-export: writes the records of a carnet data file as CSV, or with
// --check tells whether the file holds only records carnet can have written.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "args.h"
#include "exportrun.h"
#include "csv.h"
#include "fold.h"
#include "journal.h"
#include "language.h"
#include "message.h"
#include "names.h"
#include "os.h"
#include "outbuf.h"
#include "progress.h"
#include "record.h"
#include "readback.h"
#include "salvage.h"
#include "stretches.h"
#include "textkind.h"
#include "utf8.h"

static const char usage[] = N_("usage: carnet-export [OPTION]... [FILE]\n");
static const char intro[] =
	N_("Writes the records of FILE (default baza.txt; - for standard input)\n"
	   "as CSV to standard output.\n");

static bool wanted(const run &x, const structura &r)
{
	return x.nqueries == 0 || findany(x.queries, x.nqueries, r, x.enc);
}

static void header(const run &x)
{
	if (x.headerless)
		return;
	if (x.as.bom)
		say("\xef\xbb\xbf");
	if (x.numbered) {
		char nr[3] = {'n', 'r', x.as.sep};
		outadd(out, nr, 3);
	}
	char line[csvheadermax];
	csvheaderwith(x.as.sep, line);
	say(line);
}

// A record's CSV line into csv, its index first where index is set, its
// text turned into UTF-8 from the encoding --encoding named: its length.
// Text that is not text in that encoding is not guessed at: *bad says
// what is wrong, and nothing of the record counts.  Where none was named,
// text not UTF-8 goes into scan, where there is one.
static size_t formatted(const run &x, textscan *scan, const structura &r, unsigned long long i,
			bool index, char *csv, const char **bad)
{
	size_t len = index ? csvindex(i, x.as.sep, csv) : 0;
	*bad = nullptr;
	if (!x.enc)
		return len + (scan ? csvlinescan(*scan, r, i, csv + len, x.as.sep, x.as.quoteall)
				   : csvline(r, csv + len, x.as.sep, x.as.quoteall));
	size_t n8;
	if ((*bad = csvlinechecked(*x.enc, r, csv + len, &n8, x.as.sep, x.as.quoteall)))
		return 0;
	return len + n8;
}

// Whether the register tears at record i, out of shape (*r, or read here
// where r is null): whether the records after it read whole again lying
// shifted, which read in their places would be people nobody stored.  If
// so, what to say is in bad and *at is the offset of the torn record's
// bytes, which may lie in a record before i that has its shape.  A record
// out of shape that is no tear (bytes after a text's end, as other
// programs leave them) is written as it is.
static bool tornhere(run &x, int side, const structura *r, unsigned long long i, char *bad, size_t n,
		     int64_t *at)
{
	const int64_t rec = sizeof(structura), o = static_cast<int64_t>(i) * rec;
	if (o < x.looked[side])
		return false;
	structura next;
	size_t got = 0;
	if (!r) {
		if (o + rec > x.limit || osreadat(x.fd, o, &next, sizeof next, &got) != 0 || got != sizeof next)
			return false;
		r = &next;
	}
	if (firstunshaped(r, 1) == 1 || osfilesize(x.fd) < 0)
		return false;
	shift t;
	if (!tornat(x.fd, x.limit, o, x.enc, &t)) {
		x.looked[side] = o + 2 * rec; // no tear begins before that
		return false;
	}
	if (t.zeros)
		snprintf(bad, n, trn("%lld zero byte at offset %lld, and the records after it lie on from their "
				     "places: only the records before it were written (carnet-export --salvage "
				     "writes out every whole record it holds)",
				     "%lld zero bytes at offset %lld, and the records after them lie on from their "
				     "places: only the records before them were written (carnet-export --salvage "
				     "writes out every whole record it holds)", static_cast<unsigned long long>(t.len)),
			 static_cast<long long>(t.len), static_cast<long long>(t.at));
	else
		snprintf(bad, n, trn("records after offset %lld are shifted by %lld byte: a record there was cut "
				     "short, and only the records before it were written (carnet-export --salvage "
				     "writes out every whole record it holds)",
				     "records after offset %lld are shifted by %lld bytes: a record there was cut "
				     "short, and only the records before it were written (carnet-export --salvage "
				     "writes out every whole record it holds)", static_cast<unsigned long long>(t.by)),
			 static_cast<long long>(t.at), static_cast<long long>(t.by));
	*at = t.at;
	return true;
}

static size_t format(void *ctx, int side, const structura *in, size_t n, unsigned long long first,
		     char *csv, bool *stop)
{
	run &x = *static_cast<run *>(ctx);
	size_t len = 0;
	unsigned long long kept = 0;
	size_t *rowat = x.rowat[side];
	// Looked at in blocks of a few dozen records, each just before it is
	// written, while its bytes are still at hand in the cache.
	const size_t block = 32;
	size_t checked = 0, unshaped = n;
	for (size_t k = 0; k <= n; k++) {
		if (k == checked && k < n) {
			checked = k + block < n ? k + block : n;
			unshaped = k + firstunshaped(in + k, checked - k);
			if (unshaped == checked)
				unshaped = n;
		}
		unsigned long long r = first + k;
		// The record after the stretch is looked at too: a tear in its
		// last record may show only in the next.
		int64_t tear;
		if ((k == unshaped || k == n) &&
		    tornhere(x, side, k < n ? &in[k] : nullptr, r, x.bads[side], sizeof x.bads[side], &tear)) {
			int64_t torn = tear / static_cast<int64_t>(sizeof(structura)) - static_cast<int64_t>(first);
			*stop = true;
			return torn <= 0 ? 0 : torn >= static_cast<int64_t>(k) ? len : rowat[torn];
		}
		if (k == n)
			break;
		if (k == unshaped) {
			unshaped = k + 1 + firstunshaped(in + k + 1, checked - k - 1);
			if (unshaped == checked)
				unshaped = n;
		}
		rowat[k] = len;
		if (x.nqueries > 0 && !wanted(x, in[k]))
			continue;
		kept++;
		const char *what;
		size_t m = formatted(x, &x.scans[side], in[k], r, x.numbered, csv + len, &what);
		if (what) {
			snprintf(x.bads[side], sizeof x.bads[side], tr("record %llu at offset %llu: %s"), r,
				 r * sizeof(structura), what);
			*stop = true;
			return len;
		}
		len += m;
	}
	x.found += kept;
	return len;
}

static void take(void *, const char *csv, size_t len)
{
	outwrite(out, csv, len);
}

// Once a run, where the file's text is not all UTF-8 and no encoding was
// named: the bytes go out as they are, but a spreadsheet will misread them.
static void warnnotutf8(const run &x, const textscan &s)
{
	if (s.fields == 0)
		return;
	// A long UTF-8 line that carnet's byte rule cut inside a letter is no
	// code page's.
	if (s.cut) {
		message(trn("%s: %s: %llu field is not UTF-8, the first %s of record %llu, a long UTF-8 line "
			    "cut at its field's bytes; written as it is, bytes unchanged",
			    "%s: %s: %llu fields are not UTF-8, the first %s of record %llu, a long UTF-8 line "
			    "cut at its field's bytes; written as they are, bytes unchanged", s.fields),
			prog, x.name, s.fields, s.field, s.first);
		return;
	}
	message(trn("%s: %s: %llu field is not UTF-8, the first %s of record %llu; written as it is, "
		    "bytes unchanged (for a file from an older Windows program, name its code page: "
		    "--encoding=CP852 or --encoding=CP1250)",
		    "%s: %s: %llu fields are not UTF-8, the first %s of record %llu; written as they are, "
		    "bytes unchanged (for a file from an older Windows program, name its code page: "
		    "--encoding=CP852 or --encoding=CP1250)", s.fields),
		prog, x.name, s.fields, s.field, s.first);
}

// A file that can be read at any offset, in stretches on two threads.
static int exportfile(run &x)
{
	header(x);
	outflush(out);
	stretchjob job = {x.fd, x.limit, format, take, &x};
	int bad;
	if (int err = stretchesrun(x.stretches, job, x.meter, &bad))
		fail(x.name, err);
	if (bad >= 0) {
		outflush(out);
		message("%s: %s: %s", prog, x.name, x.bads[bad]);
		std::_Exit(failure);
	}
	progressend(x.meter);
	csvscanjoin(x.scans[0], x.scans[1]);
	warnnotutf8(x, x.scans[0]);
	if (x.limit % static_cast<int64_t>(sizeof(structura)) == 0)
		return x.nqueries > 0 && x.found == 0 ? 1 : 0; // as grep: nothing found
	size_t tail = static_cast<size_t>(x.limit % static_cast<int64_t>(sizeof(structura)));
	message("%s: %s: partial record at offset %llu, %zu bytes, not exported", prog, x.name,
		static_cast<unsigned long long>(x.limit) - tail, tail);
	return failure;
}

// The first text field of r that the CSV's code page changes (lost: one
// with a letter it has no form for, and that letter at *letter).
static const char *turnedfield(const run &x, const structura &r, bool lost, uint32_t *letter)
{
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const char *t = fieldat(r, f);
		size_t len = strnlen(t, f.size);
		char utf8[3 * 128], turned[3 * 128 + 8];
		size_t n = len;
		if (x.enc)
			n = encodingtoutf8(*x.enc, t, len, utf8);
		else
			memcpy(utf8, t, len);
		fromutf8 s;
		fromutf8start(s, *x.csvpage);
		uint32_t first = 0;
		s.ctx = &first;
		s.onlost = [](void *ctx, size_t, uint32_t letter) {
			uint32_t *f = static_cast<uint32_t *>(ctx);
			if (*f == 0)
				*f = letter;
		};
		size_t m = fromutf8feed(s, utf8, n, turned);
		fromutf8end(s, turned + m);
		if (lost ? s.lost > 0 : s.cedillas > 0) {
			*letter = first;
			return f.name;
		}
	}
	return nullptr;
}

// A line of UTF-8 turned into the CSV's code page.  Past a letter it has
// no form for nothing more is written, since the CSV would not say what
// the register does; the rest is only counted.
static void putturned(run &x, const char *line, size_t len, const structura &r, unsigned long long i)
{
	auto &turns = x.turns;
	fromutf8 t;
	fromutf8start(t, *x.csvpage);
	char turned[csvmaxutf8 + 8];
	size_t n = fromutf8feed(t, line, len, turned);
	n += fromutf8end(t, turned + n);
	uint32_t letter;
	if (t.lost > 0) {
		if (turns.lost == 0) {
			outflush(out);
			turns.lostat = i;
			turns.lostfield = turnedfield(x, r, true, &turns.letter);
		}
		turns.lost += t.lost;
		turns.lostrecords++;
		return;
	}
	if (turns.lost > 0)
		return;
	if (t.cedillas > 0 && turns.swapped == 0) {
		turns.swapat = i;
		turns.swapfield = turnedfield(x, r, false, &letter);
	}
	turns.swapped += t.cedillas;
	if (x.numbered)
		outtake(out, csvindex(i, x.as.sep, outroom(out, 24)));
	outadd(out, turned, n);
}

// Record i as a message names it: by its index and offset, or, in a
// salvage, where a shifted record's index means nothing, by its offset.
static const char *recordat(const run &x, unsigned long long i, bool withoffset, char *where, size_t n)
{
	if (x.turns.byoffset)
		snprintf(where, n, withoffset ? tr("the record at offset %llu") : tr("record at offset %llu"), i);
	else if (withoffset)
		snprintf(where, n, tr("record %llu at offset %llu"), i, i * sizeof(structura));
	else
		snprintf(where, n, tr("record %llu"), i);
	return where;
}

// After the run: what the turning lost, which fails it, or the letters
// it wrote in their other form, a note.
static bool turnstold(const run &x)
{
	const auto &turns = x.turns;
	const char *name = x.name;
	const encoding *csvpage = x.csvpage;
	char where[128];
	if (turns.lost > 0) {
		char what[160];
		const char *f = turns.lostfield ? turns.lostfield : "?";
		if (turns.letter == notutf8) {
			snprintf(what, sizeof what, tr("%s holds bytes that are not UTF-8 (name the register's "
						       "code page with --encoding)"), f);
		} else {
			char u[4];
			size_t k = utf8put(u, turns.letter);
			snprintf(what, sizeof what, tr("%s: \"%.*s\" (U+%04X) has no form in %s"), f,
				 static_cast<int>(k), u, static_cast<unsigned>(turns.letter), csvpage->name);
		}
		recordat(x, turns.lostat, true, where, sizeof where);
		if (turns.lost > 1)
			message(trn("%s: %s: %s: %s, the first of %llu such in %llu record; "
				    "nothing from that record on was written",
				    "%s: %s: %s: %s, the first of %llu such in %llu records; "
				    "nothing from that record on was written", turns.lostrecords),
				prog, name, where, what, turns.lost, turns.lostrecords);
		else
			message("%s: %s: %s: %s; nothing from that record on was written", prog, name, where, what);
		return false;
	}
	if (turns.swapped == 0)
		return true;
	const char *f = turns.swapfield ? turns.swapfield : "?";
	recordat(x, turns.swapat, false, where, sizeof where);
	// A page without the comma below: carnet-import reads its cedilla as
	// the comma again.  ISO-8859-16's comma is no way back to a cedilla.
	if (!encodingcomma(*csvpage))
		message(trn("%s: %s: %llu letter %s, as %s has them (%s's %s); carnet-import "
			    "--csv-encoding=%s turns it back",
			    "%s: %s: %llu letters %s, as %s has them (the first %s's %s); carnet-import "
			    "--csv-encoding=%s turns them back", turns.swapped),
			prog, name, turns.swapped, encodingswap(*csvpage), csvpage->name, where, f,
			csvpage->name);
	else
		message(trn("%s: %s: %llu letter %s, as %s has them (%s's %s)",
			    "%s: %s: %llu letters %s, as %s has them (the first %s's %s)", turns.swapped),
			prog, name, turns.swapped, encodingswap(*csvpage), csvpage->name, where, f);
	return true;
}

static int exportcsv(run &x)
{
	// The file's stretches on two threads; one record at a time where the
	// input cannot be read at any offset, or each line is turned again.
	if (x.limit < INT64_MAX && !x.csvpage)
		return exportfile(x);
	header(x);
	auto write = [&](const structura &r, unsigned long long i) {
		if (x.nqueries > 0 && !wanted(x, r))
			return;
		x.found++;
		const char *what;
		if (x.csvpage) {
			char line[csvmaxutf8];
			size_t len = formatted(x, nullptr, r, i, false, line, &what);
			if (!what)
				putturned(x, line, len, r, i);
			if (!what || x.turns.lost > 0)
				return; // past the writing, a record wrong is no letter to count
		} else {
			outtake(out, formatted(x, &x.scans[0], r, i, x.numbered, outroom(out, 24 + csvmaxutf8),
					       &what));
			if (!what)
				return;
		}
		outflush(out);
		message("%s: %s: record %llu at offset %llu: %s", prog, x.name, i, i * sizeof(structura), what);
		std::_Exit(failure);
	};
	// Each record written two records late: a tear found at a record out
	// of shape may lie in the two before it, which have their shape.
	struct late {
		structura r;
		unsigned long long i;
	} held[2];
	size_t nheld = 0;
	size_t tail;
	unsigned long long n = everyrecord(x, &tail, [&](const structura &r, unsigned long long i) {
		int64_t tear;
		if (tornhere(x, 0, &r, i, x.bads[0], sizeof x.bads[0], &tear)) {
			for (size_t k = 0; k < nheld; k++)
				if (held[k].i < static_cast<unsigned long long>(tear) / sizeof(structura))
					write(held[k].r, held[k].i);
			outflush(out);
			message("%s: %s: %s", prog, x.name, x.bads[0]);
			std::_Exit(failure);
		}
		if (nheld == 2) {
			write(held[0].r, held[0].i);
			held[0] = held[1];
			nheld = 1;
		}
		held[nheld++] = {r, i};
	});
	for (size_t k = 0; k < nheld; k++)
		write(held[k].r, held[k].i);
	outflush(out);
	warnnotutf8(x, x.scans[0]);
	if (x.csvpage && !turnstold(x))
		return failure;
	if (tail == 0)
		return x.nqueries > 0 && x.found == 0 ? 1 : 0;
	message("%s: %s: partial record at offset %llu, %zu bytes, not exported", prog, x.name,
		n * sizeof(structura), tail);
	return failure;
}

// The input: standard input for "-", otherwise the file named (given, as
// the data file's name is not), read up to what its journal leaves out.
static void openinput(run &x, const char *path, bool given)
{
	x.name = path;
	x.fd = osstdin();
	if (strcmp(path, "-") == 0) {
		x.name = tr("standard input");
	} else {
		// The journal is beside the file the name leads to.
		static names at;
		if (int err = namesfind(path, &at))
			fail(at.failed, err);
		// A pipe or a device named as the file (/dev/stdin, <(...))
		// is read to its end, as standard input is; only a regular
		// file can have a journal, and be read at any offset.  Where
		// the data file itself is one, something is wrong, and
		// waiting on it would never end.
		if (int err = given ? osopenread(path, &x.fd) : osopendata(at.folder, at.file, &x.fd))
			fail(path, err);
		if (osfilesize(x.fd) >= 0) {
			journalview v;
			if (int err = journallimit(x.fd, at, &v))
				fail(v.failed, err);
			x.limit = v.limit;
			x.uncommitted = v.uncommitted;
			if (v.stray)
				message("%s: %s: note: not a regular file, so not a journal of this file's; "
					"ignored", prog, at.journal);
		}
		namesclose(&at);
	}
}

// --salvage: the file's records found wherever a tear moved them
// (salvage.h), each written in file order; --number gives its offset,
// since a shifted record's index means nothing.  What was left out, and
// each place that reads as well another way, go to standard error, in
// file order.  A regular file is read a window at a time, up to the
// length the run took; anything else is read whole first, into room that
// grows.
static int salvagecsv(run &x)
{
	static salvagesource src; // a window of some megabytes: not on a stack
	std::unique_ptr<unsigned char[]> b;
	int64_t size = osfilesize(x.fd);
	if (size >= 0) {
		salvagefrom(src, x.fd, size < x.limit ? size : x.limit);
	} else {
		size_t n = 0, room = 1 << 20;
		b.reset(new unsigned char[room]);
		for (;;) {
			if (n == room) {
				std::unique_ptr<unsigned char[]> more(new unsigned char[2 * room]);
				memcpy(more.get(), b.get(), n);
				b = std::move(more);
				room *= 2;
			}
			size_t got;
			if (int err = osread(x.fd, b.get() + n, room - n, &got))
				fail(x.name, err);
			if (got == 0)
				break;
			n += got;
			progressat(x.meter, 0, static_cast<int64_t>(n));
		}
		salvagefrom(src, b.get(), n);
	}
	progressend(x.meter);
	const char *name = x.name;
	salvaged s;
	if (int err = salvage(src, x.enc, &s))
		fail(name, err);
	header(x);
	x.turns.byoffset = true;
	unsigned long long unwritten = 0;
	for (int64_t at : s.records) {
		structura r;
		memcpy(&r, salvagebytes(src, at, at + static_cast<int64_t>(sizeof r)), sizeof r);
		if (x.nqueries > 0 && !wanted(x, r))
			continue;
		x.found++;
		const char *what;
		unsigned long long off = static_cast<unsigned long long>(at);
		size_t len;
		char line[csvmaxutf8];
		if (!x.csvpage)
			len = formatted(x, nullptr, r, off, x.numbered, outroom(out, 24 + csvmaxutf8), &what);
		else
			len = formatted(x, nullptr, r, off, false, line, &what);
		// A record whose text the named encoding does not hold is a
		// record all the same: told, and not guessed at.
		if (what) {
			outflush(out);
			message("%s: %s: the record at offset %lld: %s; not written", prog, name,
				static_cast<long long>(at), what);
			unwritten++;
			continue;
		}
		if (x.csvpage)
			putturned(x, line, len, r, off);
		else
			outtake(out, len);
	}
	outflush(out);
	bool turned = !x.csvpage || turnstold(x);
	salvagetell(prog, name, s, src, x.enc);
	if (src.err)
		fail(name, src.err);
	// As grep with --find: 0 found, 1 none, 2 an error.
	if (!turned || unwritten > 0)
		return failure;
	if (x.nqueries > 0)
		return x.found > 0 ? 0 : 1;
	return s.gaps.empty() ? 0 : 1;
}

int main(int argc, char **argv)
{
	osargs(&argc, &argv);
	static args a; // its searches are read until the run ends
	int status = parseargs(argc, argv, prog, usage, intro, forexport, &a);
	if (status >= 0)
		return status;
	// Some megabytes with its stretches' buffers: not on a stack.
	static run x;
	if (a.encoded)
		x.enc = &a.text;
	x.as = {a.separator, a.bom, a.quoteall};
	x.numbered = a.number;
	x.headerless = a.noheader;
	x.queries = a.finds;
	x.nqueries = a.nfinds;
	x.limit = INT64_MAX;
	if (x.nqueries > 0)
		failure = 2;
	if (a.check && (a.nfinds > 0 || a.number || a.noheader))
		return usageerror(prog, tr(usage),
				  "%s: --check writes no CSV: --find, --number and --no-header are for the export\n%.*s");
	if (a.check && a.salvage)
		return usageerror(prog, tr(usage), "%s: --check and --salvage are two ways to read the file: take one\n%.*s");
	if (a.csvencoded && !a.csvtext.utf8)
		x.csvpage = &a.csvtext;
	const char *path = a.path ? a.path : datafilename;
	outstart(out, osstdout(), false, outfailed);

	openinput(x, path, a.path != nullptr);
	// On the terminal the CSV itself shows how far the run has come.
	int64_t size = osfilesize(x.fd);
	progressbegin(x.meter, prog, a.progress, !osisterminal(osstdout()),
		      x.limit < INT64_MAX ? x.limit : size);
	if (a.salvage)
		return salvagecsv(x);
	return a.check ? check(x) : exportcsv(x);
}
