// carnet-export: writes the records of a carnet data file as CSV, or with
// --check tells whether the file holds only records carnet can have written.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "args.h"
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

static const char prog[] = "carnet-export";
static const char usage[] = N_("usage: carnet-export [OPTION]... [FILE]\n");
static const char intro[] =
	N_("Writes the records of FILE (default baza.txt; - for standard input)\n"
	   "as CSV to standard output.\n");

// A run that fails ends at once (fail()): nothing is left to flush, the
// output is written by hand, and messages as they come.  Its status is
// 1, or with --find 2, as grep's: there 1 says only that nothing was
// found.  The process's exit status, so one per process: fail() is
// reached from the output's own failure too, which knows no run.
static int failure = 1;

[[noreturn]] static void fail(const char *what, int err)
{
	warn(prog, what, err);
	std::_Exit(failure);
}

// Standard output, buffered; a failed write ends the run.  The process
// has one standard output, and its buffer is the process's.
static outbuf out;

static void outfailed(int err)
{
	fail(tr("standard output"), err);
}

static void say(const char *s)
{
	outadd(out, s, strlen(s));
}

// One line of the --check report.
[[gnu::format(CARNET_PRINTF, 1, 2)]] static void report(const char *fmt, ...)
{
	char line[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof line, tr(fmt), ap);
	va_end(ap);
	say(line);
}

// The CSV's dialect, as the command line gave it.
struct dialect {
	char sep;      // between fields
	bool bom;      // a byte-order mark first, which Excel needs to read UTF-8
	bool quoteall; // every text quoted
};

// One run: what the command line asked for, the file it reads and how
// far, and what the reading found.  Each step is handed it, and the
// stretches' threads have it as their job's ctx.
struct run {
	dialect as;
	const encoding *csvpage; // the CSV's code page, where one was named
	const encoding *enc;     // the file's text's, where --encoding named one

	// What --find asks for: a record is written where any of the
	// searches has all its words; and whether --number puts its index
	// first.
	const findquery *queries;
	int nqueries;
	bool numbered, headerless;
	std::atomic<unsigned long long> found; // records written, where searching

	// What the run reads: the file, and how far.  Past limit lie the
	// bytes of an import that has not committed, or whatever is appended
	// after the length was taken; neither is shown.
	oshandle fd;
	const char *name;
	int64_t limit, uncommitted;
	progress meter;

	// Text not UTF-8 goes into a side's scan; text that is not text in a
	// named encoding ends the stretch before its record, with what is
	// wrong in the side's bad.
	textscan scans[2]; // this thread's, the helper's
	char bads[2][200];
	stretcher stretches;
	readroom back; // or the records read one at a time

	// What turning the text into the CSV's code page did: the letters
	// written in their other form (Ș as Ş for CP1250), and those it has
	// no form for, which end the writing at their record; each counted,
	// and the first of them with its record and field.
	struct {
		unsigned long long swapped, swapat;
		const char *swapfield;
		unsigned long long lost, lostrecords, lostat;
		const char *lostfield;
		uint32_t letter; // the first lost, or notutf8
	} turns;

	// The check's notes: told or counted, and the bytes beyond ASCII of
	// text that is not UTF-8 (notes()); the fields with a control
	// character, and those that start with a byte-order mark (oddities()).
	unsigned long long noted;
	unsigned long long highbytes[128];
	unsigned long long controlled, marked;
};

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

// Reads the file up to limit and hands each whole record to `each` with
// its index; returns how many there were and sets *tail to the length of
// a partial record left at the end.
template <class F>
static unsigned long long each(run &x, size_t *tail, F f)
{
	int err = 0;
	unsigned long long n = records(x.fd, x.limit, x.back, tail, &err, x.meter, f);
	progressend(x.meter);
	if (err)
		fail(x.name, err);
	return n;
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

static size_t format(void *ctx, int side, const structura *in, size_t n, unsigned long long first,
		     char *csv, bool *stop)
{
	run &x = *static_cast<run *>(ctx);
	size_t len = 0;
	unsigned long long kept = 0;
	for (size_t k = 0; k < n; k++) {
		unsigned long long r = first + k;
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

// After the run: what the turning lost, which fails it, or the letters
// it wrote in their other form, a note.
static bool turnstold(const run &x)
{
	const auto &turns = x.turns;
	const char *name = x.name;
	const encoding *csvpage = x.csvpage;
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
		if (turns.lost > 1)
			message(trn("%s: %s: record %llu at offset %llu: %s, the first of %llu such in %llu record; "
				    "nothing from that record on was written",
				    "%s: %s: record %llu at offset %llu: %s, the first of %llu such in %llu records; "
				    "nothing from that record on was written", turns.lostrecords),
				prog, name, turns.lostat, turns.lostat * sizeof(structura), what, turns.lost,
				turns.lostrecords);
		else
			message("%s: %s: record %llu at offset %llu: %s; nothing from that record on was written",
				prog, name, turns.lostat, turns.lostat * sizeof(structura), what);
		return false;
	}
	if (turns.swapped == 0)
		return true;
	const char *f = turns.swapfield ? turns.swapfield : "?";
	// A page without the comma below: carnet-import reads its cedilla as
	// the comma again.  ISO-8859-16's comma is no way back to a cedilla.
	if (!encodingcomma(*csvpage))
		message(trn("%s: %s: %llu letter %s, as %s has them (record %llu's %s); carnet-import "
			    "--csv-encoding=%s turns it back",
			    "%s: %s: %llu letters %s, as %s has them (the first record %llu's %s); carnet-import "
			    "--csv-encoding=%s turns them back", turns.swapped),
			prog, name, turns.swapped, encodingswap(*csvpage), csvpage->name, turns.swapat, f,
			csvpage->name);
	else
		message(trn("%s: %s: %llu letter %s, as %s has them (record %llu's %s)",
			    "%s: %s: %llu letters %s, as %s has them (the first record %llu's %s)", turns.swapped),
			prog, name, turns.swapped, encodingswap(*csvpage), csvpage->name, turns.swapat, f);
	return true;
}

static int exportcsv(run &x)
{
	// The file's stretches on two threads; one record at a time where the
	// input cannot be read at any offset, or each line is turned again.
	if (x.limit < INT64_MAX && !x.csvpage)
		return exportfile(x);
	header(x);
	size_t tail;
	unsigned long long n = each(x, &tail, [&](const structura &r, unsigned long long i) {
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
	});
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

// The notes on a record's text: a field that is not UTF-8, which the
// format allows (a field is bytes) but which other programs will misread,
// and above all one that ends in a letter cut short at its capacity, as
// carnet's byte rule cuts a line too long for its field.
static void notes(run &x, const structura &r, unsigned long long i)
{
	const char *name = x.name;
	if (csvascii(r))
		return; // nearly every record, and ASCII is UTF-8
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		size_t len;
		bool cut;
		size_t bad = csvfieldbad(nullptr, r, f, &len, &cut);
		if (bad == len)
			continue;
		bool long8 = cut && len == f.size - 1;
		for (size_t k = 0; !long8 && k < len; k++)
			if (t[k] >= 0x80)
				x.highbytes[t[k] - 0x80]++;
		// Ten told, as problems are, and the rest counted.
		if (x.noted++ >= 10)
			continue;
		if (long8)
			report("%s: note: record %llu at offset %llu: %s ends in a letter cut short at its "
			       "%zu bytes\n", name, i, i * sizeof(structura), f.name, f.size - 1);
		else
			report("%s: note: record %llu at offset %llu: %s is not UTF-8 (byte %zu of it is "
			       "0x%02x)\n", name, i, i * sizeof(structura), f.name, bad + 1, t[bad]);
	}
}

// After the notes: their number past the first ten, and the code page in
// which the bytes that are not UTF-8 read as Romanian letters (ă â î ș ț
// in either case and form), by how many of them do.  CP1250, ISO-8859-2
// and ISO-8859-16 give those letters the same bytes; CP852 others.  A
// letter cut short by carnet's byte rule is UTF-8, and counts for none.
static void notesend(const run &x, bool advise)
{
	const char *name = x.name;
	const unsigned long long noted = x.noted, *highbytes = x.highbytes;
	if (noted > 10)
		report(trn("%s: note: %llu more field is not UTF-8\n", "%s: note: %llu more fields are not UTF-8\n",
			   noted - 10), name, noted - 10);
	// Where most of the register is UTF-8, the page is no advice: naming
	// it would make problems of every UTF-8 field (the mix's note says how
	// to mend the few).
	if (!advise)
		return;
	unsigned long long a = 0, b = 0, all = 0;
	for (unsigned char x : romanianbytes[0])
		a += highbytes[x - 0x80];
	for (unsigned char x : romanianbytes[1])
		b += highbytes[x - 0x80];
	for (size_t k = 0; k < sizeof x.highbytes / sizeof x.highbytes[0]; k++)
		all += highbytes[k];
	// Where most of the bytes are no such letter (a damaged name, say),
	// they suggest nothing.
	if ((a > b ? a : b) * 2 <= all)
		return;
	if (a >= b)
		report("%s: note: %llu of those %llu bytes read as Romanian letters in CP1250 (and in "
		       "ISO-8859-2 and ISO-8859-16, which agree on them): name it, as --encoding=CP1250 "
		       "does\n", name, a, all);
	else
		report("%s: note: %llu of those %llu bytes read as Romanian letters in CP852: name it, "
		       "as --encoding=CP852 does\n", name, b, all);
}

// A side of a register of two encodings: the records that hold its
// fields, the first ten of them by index.
struct side {
	unsigned long long records, first[10];
};

static void sideadd(side &s, unsigned long long i)
{
	if (s.records < 10)
		s.first[s.records] = i;
	s.records++;
}

// Which side of the mix is larger, the records of the smaller, and how to
// mend them: in a UTF-8 register, typed anew by carnet-edit; in one of a
// code page, by carnet-edit in that page, which shows them as it reads
// them.
static void mixend(const char *name, const textkinds &kinds, const side &utf8, const side &page)
{
	bool mostutf8 = kinds.utf8 >= kinds.page;
	const side &few = mostutf8 ? page : utf8;
	char list[10 * 24] = "";
	size_t len = 0;
	for (unsigned long long k = 0; k < few.records && k < 10; k++)
		len += static_cast<size_t>(snprintf(list + len, sizeof list - len, k ? ", %llu" : "%llu",
						    few.first[k]));
	if (few.records > 10)
		snprintf(list + len, sizeof list - len, ", ...");
	if (kinds.utf8 == kinds.page) {
		report(trn("%s: note: as many are UTF-8 as are not; those that are not are in record %s (%llu "
			   "record in all): find them with carnet-export --find, and mend them with carnet-edit "
			   "--find, typing their letters anew\n",
			   "%s: note: as many are UTF-8 as are not; those that are not are in records %s (%llu "
			   "records in all): find them with carnet-export --find, and mend them with carnet-edit "
			   "--find, typing their letters anew\n", few.records), name, list, few.records);
		return;
	}
	if (mostutf8) {
		report(trn("%s: note: most are UTF-8; those that are not are in record %s (%llu record in "
			   "all): find them with carnet-export --find, and mend them with carnet-edit --find, "
			   "typing their letters anew\n",
			   "%s: note: most are UTF-8; those that are not are in records %s (%llu records in "
			   "all): find them with carnet-export --find, and mend them with carnet-edit --find, "
			   "typing their letters anew\n", few.records), name, list, few.records);
		return;
	}
	const char *guess = textkindsguess(kinds);
	report(trn("%s: note: most are not UTF-8; the UTF-8 ones are in record %s (%llu record in all): "
		   "mend them with carnet-edit --encoding=%s --find, which shows them as that code page reads "
		   "them, typing their letters anew\n",
		   "%s: note: most are not UTF-8; the UTF-8 ones are in records %s (%llu records in all): "
		   "mend them with carnet-edit --encoding=%s --find, which shows them as that code page reads "
		   "them, typing their letters anew\n", few.records),
	       name, list, few.records, guess ? guess : "CP1250");
}

// The notes on what no one types into a text: a control character (see
// csvmaycontrol()), and a byte-order mark at a field's start, which a text
// editor put first in a file that carnet then stored (Notepad's): no
// letter, whatever the register's encoding, and searches skip it.  Ten of
// each told, the rest counted; a note, not a problem, as the format takes
// any byte.
static void oddities(run &x, const structura &r, unsigned long long i)
{
	const char *name = x.name;
	unsigned long long &controlled = x.controlled, &marked = x.marked;
	const bool any = csvmaycontrol(r); // in nearly every record, none
	for (int k = 0; any && k < ntexts; k++) {
		size_t len, at = csvcontrolat(r, fields[k], &len);
		if (at < len && controlled++ < 10)
			report("%s: note: record %llu at offset %llu: %s holds a control character (byte %zu "
			       "of it is 0x%02x)\n", name, i, i * sizeof(structura), fields[k].name, at + 1,
			       static_cast<unsigned char>(fieldat(r, fields[k])[at]));
	}
	for (int k = 0; k < ntexts; k++)
		if (fieldat(r, fields[k])[0] == '\xef' && memcmp(fieldat(r, fields[k]), "\xef\xbb\xbf", 3) == 0 &&
		    marked++ < 10)
			report("%s: note: record %llu at offset %llu: %s starts with a byte-order mark (U+FEFF, "
			       "the bytes EF BB BF), which is no letter\n", name, i, i * sizeof(structura),
			       fields[k].name);
}

static void odditiesend(const run &x)
{
	const char *name = x.name;
	unsigned long long controlled = x.controlled, marked = x.marked;
	if (controlled > 10)
		report(trn("%s: note: %llu more field holds a control character\n",
			   "%s: note: %llu more fields hold a control character\n", controlled - 10),
		       name, controlled - 10);
	if (marked > 10)
		report(trn("%s: note: %llu more field starts with a byte-order mark\n",
			   "%s: note: %llu more fields start with a byte-order mark\n", marked - 10),
		       name, marked - 10);
}

// What the check has found so far: its problems, the kinds of text and
// the records of each, and under a code page named, the fields that read
// as UTF-8.
struct checking {
	unsigned long long problems;
	textkinds kinds;
	side utf8, page;
	unsigned long long looksutf8;
};

// Every judgement of one record.
static void checkrecord(run &x, checking &c, const structura &r, unsigned long long i)
{
	const char *name = x.name;
	const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
	unsigned long long was8 = c.kinds.utf8, waspage = c.kinds.page;
	textkindsadd(c.kinds, r, i);
	if (c.kinds.utf8 > was8)
		sideadd(c.utf8, i);
	if (c.kinds.page > waspage)
		sideadd(c.page, i);
	if (!x.enc) {
		notes(x, r, i);
	} else if (csvbadtext(*x.enc, r)) {
		// Every field that is wrong, not only the first.
		for (const field &f : fields)
			if (const char *what = f.is == kind::text ? csvbadfield(*x.enc, r, f) : nullptr) {
				report("%s: record %llu at offset %llu: %s\n", name, i, i * sizeof(structura), what);
				c.problems++;
			}
	} else if (!x.enc->utf8 && !csvascii(r)) {
		for (const field &f : fields)
			if (f.is == kind::text && fieldkind(r, f) == utf8text && c.looksutf8++ < 10)
				report("%s: record %llu at offset %llu: note: %s looks like UTF-8 stored in "
				       "%s\n", name, i, i * sizeof(structura), f.name, x.enc->name);
	}
	for (const zerobyte &z : zeros.at) {
		if (b[z.at] == 0)
			continue;
		report("%s: record %llu at offset %llu: byte %zu (%s%s) is 0x%02x, not 0\n",
		       name, i, i * sizeof(structura), z.at, z.of ? tr("last byte of ") : "",
		       z.of ? z.of : tr("filler"), b[z.at]);
		c.problems++;
	}
	oddities(x, r, i);
}

// A register keeps one encoding: one that holds fields of both is read
// right in neither.  A note, as the format allows any bytes: carnet
// itself may have written them.
static void mixnote(const run &x, const checking &c)
{
	const textkinds &kinds = c.kinds;
	if (kinds.utf8 == 0 || kinds.page == 0)
		return;
	char u8[160], pg[160];
	snprintf(u8, sizeof u8, trn("%llu field is UTF-8 (the first record %llu's %s)",
					"%llu fields are UTF-8 (the first record %llu's %s)", kinds.utf8),
		 kinds.utf8, kinds.utf8at, kinds.utf8field);
	snprintf(pg, sizeof pg, trn("%llu is not (the first record %llu's %s)",
					"%llu are not (the first record %llu's %s)", kinds.page),
		 kinds.page, kinds.pageat, kinds.pagefield);
	report("%s: note: %s and %s: a register keeps one encoding, and the programs that write it "
	       "refuse to add to the mix\n", x.name, u8, pg);
	mixend(x.name, kinds, c.utf8, c.page);
}

// The records of a regular file that lie shifted, a record before them
// cut short, by what a salvage finds.
static std::vector<shift> shiftedrecords(const run &x)
{
	int64_t size = osfilesize(x.fd);
	size_t n = size >= 0 ? static_cast<size_t>(size < x.limit ? size : x.limit) : 0;
	const unsigned char *b = size >= 0 ? osmap(x.fd, n) : nullptr;
	if (!b)
		return {};
	salvaged s;
	salvage(b, n, x.enc, &s);
	osunmap(b, n);
	return shifts(s, static_cast<int64_t>(n));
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

static int check(run &x)
{
	const char *name = x.name;
	checking c = {};
	size_t tail;
	// Records that lie shifted are told once, where the shift starts, and
	// not each by the filler it is misread with.
	std::vector<shift> moved = shiftedrecords(x);
	size_t m = 0;
	bool told = false;
	unsigned long long n = each(x, &tail, [&](const structura &r, unsigned long long i) {
		int64_t at = static_cast<int64_t>(i * sizeof(structura));
		for (; m < moved.size() && at >= moved[m].to; m++)
			told = false;
		if (m < moved.size() && at >= moved[m].from) {
			if (!told)
				report(trn("%s: records after offset %lld are shifted by %lld byte: a record there "
					   "was cut short (carnet-edit --salvage mends the file; carnet-export "
					   "--salvage writes out every whole record it holds)\n",
					   "%s: records after offset %lld are shifted by %lld bytes: a record there "
					   "was cut short (carnet-edit --salvage mends the file; carnet-export "
					   "--salvage writes out every whole record it holds)\n", static_cast<unsigned long long>(moved[m].by)),
				       name, static_cast<long long>(moved[m].at), static_cast<long long>(moved[m].by));
			c.problems += !told;
			told = true;
			return;
		}
		checkrecord(x, c, r, i);
	});
	if (tail > 0) {
		report("%s: record %llu at offset %llu: partial record, %zu bytes\n",
		       name, n, n * sizeof(structura), tail);
		c.problems++;
	}
	mixnote(x, c);
	notesend(x, c.kinds.page > c.kinds.utf8);
	odditiesend(x);
	if (c.looksutf8 > 10)
		report(trn("%s: note: %llu field in all looks like UTF-8 stored in %s\n",
			   "%s: note: %llu fields in all look like UTF-8 stored in %s\n", c.looksutf8),
		       name, c.looksutf8, x.enc->name);
	// Not a problem: the import either commits them or, dead, has them
	// taken back by the next writer.
	if (x.uncommitted > 0)
		report(trn("%s: note: %lld byte at offset %lld belongs to an import not yet committed; "
			   "it is not counted, and if that import has died, the next run of carnet or "
			   "carnet-import takes it back\n",
			   "%s: note: %lld bytes at offset %lld belong to an import not yet committed; "
			   "they are not counted, and if that import has died, the next run of carnet or "
			   "carnet-import takes them back\n", static_cast<unsigned long long>(x.uncommitted)),
		       name, static_cast<long long>(x.uncommitted), static_cast<long long>(x.limit));
	report("%s: %s\n", name, counts(n, c.problems));
	outflush(out);
	return c.problems == 0 ? 0 : 1;
}

// --salvage: the file read whole and its records found wherever a tear
// moved them (salvage.h), each written in file order; --number gives its
// offset, since a shifted record's index means nothing.  What was left
// out, and each place that reads as well another way, go to standard
// error, in file order.
static int salvagecsv(run &x)
{
	// A regular file is mapped, up to the length the run took; anything
	// else, or a file the system maps not, is read whole, into room that
	// grows.
	int64_t size = osfilesize(x.fd);
	size_t n = size >= 0 ? static_cast<size_t>(size < x.limit ? size : x.limit) : 0;
	const unsigned char *mapped = size >= 0 ? osmap(x.fd, n) : nullptr;
	size_t room = !mapped && n > (1 << 20) ? n : 1 << 20;
	std::unique_ptr<unsigned char[]> b(new unsigned char[mapped ? 1 : room]);
	if (!mapped)
		n = 0;
	for (int64_t left = x.limit; !mapped && left > 0;) {
		if (n == room) {
			std::unique_ptr<unsigned char[]> more(new unsigned char[2 * room]);
			memcpy(more.get(), b.get(), n);
			b = std::move(more);
			room *= 2;
		}
		size_t want = room - n, got;
		if (static_cast<uint64_t>(left) < want)
			want = static_cast<size_t>(left);
		if (int err = osread(x.fd, b.get() + n, want, &got))
			fail(x.name, err);
		if (got == 0)
			break;
		n += got;
		left -= static_cast<int64_t>(got);
		progressat(x.meter, 0, static_cast<int64_t>(n));
	}
	progressend(x.meter);
	const unsigned char *in = mapped ? mapped : b.get();
	const char *name = x.name;
	salvaged s;
	salvage(in, n, x.enc, &s);
	header(x);
	for (int64_t at : s.records) {
		structura r;
		memcpy(&r, in + at, sizeof r);
		if (x.nqueries > 0 && !wanted(x, r))
			continue;
		x.found++;
		const char *what; // none: a record of a named encoding's text only is salvaged
		unsigned long long off = static_cast<unsigned long long>(at);
		if (!x.csvpage) {
			outtake(out, formatted(x, nullptr, r, off, x.numbered, outroom(out, 24 + csvmaxutf8), &what));
			continue;
		}
		char line[csvmaxutf8];
		size_t len = formatted(x, nullptr, r, off, false, line, &what);
		fromutf8 t;
		fromutf8start(t, *x.csvpage);
		char turned[csvmaxutf8 + 8];
		size_t k = fromutf8feed(t, line, len, turned);
		k += fromutf8end(t, turned + k);
		if (t.lost > 0) {
			outflush(out);
			message("%s: %s: the record at offset %lld holds a letter %s has no form for; "
				"nothing after it was written", prog, name, static_cast<long long>(at),
				x.csvpage->name);
			std::_Exit(1);
		}
		if (x.numbered)
			outtake(out, csvindex(off, x.as.sep, outroom(out, 24)));
		outadd(out, turned, k);
	}
	outflush(out);
	salvagetell(prog, name, s);
	if (mapped)
		osunmap(mapped, n);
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
