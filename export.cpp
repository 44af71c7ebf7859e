// carnet-export: writes the records of a carnet data file as CSV, or with
// --check tells whether the file holds only records carnet can have written.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "stretches.h"
#include "textkind.h"
#include "utf8.h"

static const char prog[] = "carnet-export";
static const char usage[] = N_("usage: carnet-export [--check] [FILE]\n");
static const char intro[] =
	N_("Writes the records of FILE (default baza.txt; - for standard input)\n"
	   "as CSV to standard output.\n");

// A run that fails ends at once (fail()): nothing is left to flush, the
// output is written by hand, and messages as they come.  Its status is
// 1, or with --find 2, as grep's: there 1 says only that nothing was
// found.
static int failure = 1;

[[noreturn]] static void fail(const char *what, int err)
{
	warn(prog, what, err);
	std::_Exit(failure);
}

// Standard output, buffered; a failed write ends the run.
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
static dialect as = {',', false, false};
static const encoding *csvpage; // the CSV's code page, where one was named
static const encoding *enc; // the file's text's, where --encoding named one

// What --find asks for: a record is written where any of the searches
// has all its words; and whether --number puts its index first.
static const findquery *queries;
static int nqueries;
static bool numbered, headerless;
static std::atomic<unsigned long long> found; // records written, where searching

static bool wanted(const structura &r)
{
	return nqueries == 0 || findany(queries, nqueries, r, enc);
}

static void header()
{
	if (headerless)
		return;
	if (numbered) {
		char nr[3] = {'n', 'r', as.sep};
		if (as.bom)
			say("\xef\xbb\xbf");
		outadd(out, nr, 3);
		char line[csvheadermax];
		csvheaderwith(as.sep, line);
		say(line);
		return;
	}
	if (as.bom)
		say("\xef\xbb\xbf");
	char line[csvheadermax];
	csvheaderwith(as.sep, line);
	say(line);
}

// What a run reads: the file, and how far.  Past `limit` lie the bytes of
// an import that has not committed, or whatever is appended after the
// length was taken; neither is shown.
static oshandle fd;
static const char *name;
static int64_t limit = INT64_MAX, uncommitted;
static progress meter;

// Reads the file up to limit and hands each whole record to `each` with
// its index; returns how many there were and sets *tail to the length of
// a partial record left at the end.
template <class F>
static unsigned long long each(size_t *tail, F f)
{
	int err = 0;
	unsigned long long n = records(fd, limit, tail, &err, meter, f);
	progressend(meter);
	if (err)
		fail(name, err);
	return n;
}

// Text not UTF-8 goes into a side's scan; text that is not text in a
// named encoding ends the stretch before its record, with what is wrong
// in the side's bad.
static textscan scans[2]; // this thread's, the helper's
static char bads[2][200];

static size_t format(void *, int side, const structura *in, size_t n, unsigned long long first,
		     char *csv, bool *stop)
{
	size_t len = 0;
	unsigned long long kept = 0;
	for (size_t k = 0; k < n; k++) {
		unsigned long long r = first + k;
		if (nqueries > 0 && !wanted(in[k]))
			continue;
		kept++;
		if (numbered)
			len += csvindex(r, as.sep, csv + len);
		if (!enc) {
			len += csvlinescan(scans[side], in[k], r, csv + len, as.sep, as.quoteall);
			continue;
		}
		size_t n8;
		if (const char *what = csvlinechecked(*enc, in[k], csv + len, &n8, as.sep, as.quoteall)) {
			snprintf(bads[side], sizeof bads[side], tr("record %llu at offset %llu: %s"), r,
				 r * sizeof(structura), what);
			*stop = true;
			return len;
		}
		len += n8;
	}
	found += kept;
	return len;
}

static void take(void *, const char *csv, size_t len)
{
	outwrite(out, csv, len);
}

// Once a run, where the file's text is not all UTF-8 and no encoding was
// named: the bytes go out as they are, but a spreadsheet will misread them.
static void warnnotutf8(const textscan &s)
{
	if (s.fields == 0)
		return;
	message(trn("%s: %s: %llu field is not UTF-8, the first %s of record %llu; written as it is, "
		    "bytes unchanged (for a file from an older Windows program, name its code page: "
		    "--encoding=CP852 or --encoding=CP1250)",
		    "%s: %s: %llu fields are not UTF-8, the first %s of record %llu; written as they are, "
		    "bytes unchanged (for a file from an older Windows program, name its code page: "
		    "--encoding=CP852 or --encoding=CP1250)", s.fields),
		prog, name, s.fields, s.field, s.first);
}

// A file that can be read at any offset, in stretches on two threads.
static int exportfile()
{
	header();
	outflush(out);
	stretchjob job = {fd, limit, format, take, nullptr};
	int bad;
	if (int err = stretchesrun(job, meter, &bad))
		fail(name, err);
	if (bad >= 0) {
		outflush(out);
		message("%s: %s: %s", prog, name, bads[bad]);
		std::_Exit(failure);
	}
	progressend(meter);
	csvscanjoin(scans[0], scans[1]);
	warnnotutf8(scans[0]);
	if (limit % static_cast<int64_t>(sizeof(structura)) == 0)
		return nqueries > 0 && found == 0 ? 1 : 0; // as grep: nothing found
	size_t tail = static_cast<size_t>(limit % static_cast<int64_t>(sizeof(structura)));
	message("%s: %s: partial record at offset %llu, %zu bytes, not exported", prog, name,
		static_cast<unsigned long long>(limit) - tail, tail);
	return failure;
}

// What turning the text into the CSV's code page did: the letters
// written in their other form (Ș as Ş for CP1250), and those it has no
// form for, which end the writing at their record; each counted, and the
// first of them with its record and field.
static struct {
	unsigned long long swapped, swapat;
	const char *swapfield;
	unsigned long long lost, lostrecords, lostat;
	const char *lostfield;
	uint32_t letter; // the first lost, or notutf8
} turns;

// The first text field of r that the CSV's code page changes (lost: one
// with a letter it has no form for, and that letter at *letter).
static const char *turnedfield(const structura &r, bool lost, uint32_t *letter)
{
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const char *t = fieldat(r, f);
		size_t len = strnlen(t, f.size);
		char utf8[3 * 128], turned[3 * 128 + 8];
		size_t n = len;
		if (enc)
			n = encodingtoutf8(*enc, t, len, utf8);
		else
			memcpy(utf8, t, len);
		fromutf8 s;
		fromutf8start(s, *csvpage);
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
static void putturned(const char *line, size_t len, const structura &r, unsigned long long i)
{
	fromutf8 t;
	fromutf8start(t, *csvpage);
	char turned[csvmaxutf8 + 8];
	size_t n = fromutf8feed(t, line, len, turned);
	n += fromutf8end(t, turned + n);
	uint32_t letter;
	if (t.lost > 0) {
		if (turns.lost == 0) {
			outflush(out);
			turns.lostat = i;
			turns.lostfield = turnedfield(r, true, &turns.letter);
		}
		turns.lost += t.lost;
		turns.lostrecords++;
		return;
	}
	if (turns.lost > 0)
		return;
	if (t.cedillas > 0 && turns.swapped == 0) {
		turns.swapat = i;
		turns.swapfield = turnedfield(r, false, &letter);
	}
	turns.swapped += t.cedillas;
	if (numbered)
		outtake(out, csvindex(i, as.sep, outroom(out, 24)));
	outadd(out, turned, n);
}

// After the run: what the turning lost, which fails it, or the letters
// it wrote in their other form, a note.
static bool turnstold()
{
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

static int exportcsv()
{
	// The file's stretches on two threads; one record at a time where the
	// input cannot be read at any offset, or each line is turned again.
	if (limit < INT64_MAX && !csvpage)
		return exportfile();
	header();
	size_t tail;
	unsigned long long n = each(&tail, [](const structura &r, unsigned long long i) {
		if (nqueries > 0 && !wanted(r))
			return;
		found++;
		if (numbered && !csvpage)
			outtake(out, csvindex(i, as.sep, outroom(out, 24)));
		if (csvpage) {
			char line[csvmaxutf8];
			if (turns.lost > 0 && enc && csvbadtext(*enc, r))
				return; // past the writing, and no letter to count
			if (enc && csvbadtext(*enc, r)) {
				outflush(out);
				message("%s: %s: record %llu at offset %llu: %s", prog, name, i,
					i * sizeof(structura), csvbadtext(*enc, r));
				std::_Exit(failure);
			}
			putturned(line, enc ? csvlineutf8(*enc, r, line, as.sep, as.quoteall) : csvline(r, line, as.sep, as.quoteall), r, i);
			return;
		}
		if (!enc) {
			outtake(out, csvlinescan(scans[0], r, i, outroom(out, csvmax), as.sep, as.quoteall));
			return;
		}
		// A named encoding is strict: text that is not text in it is
		// not guessed at.
		if (const char *what = csvbadtext(*enc, r)) {
			outflush(out);
			message("%s: %s: record %llu at offset %llu: %s", prog, name, i,
				i * sizeof(structura), what);
			std::_Exit(failure);
		}
		outtake(out, csvlineutf8(*enc, r, outroom(out, csvmaxutf8), as.sep, as.quoteall));
	});
	outflush(out);
	warnnotutf8(scans[0]);
	if (csvpage && !turnstold())
		return failure;
	if (tail == 0)
		return nqueries > 0 && found == 0 ? 1 : 0;
	message("%s: %s: partial record at offset %llu, %zu bytes, not exported", prog, name,
		n * sizeof(structura), tail);
	return failure;
}

// The notes on a record's text: a field that is not UTF-8, which the
// format allows (a field is bytes) but which other programs will misread,
// and above all one that ends in a letter cut short at its capacity, as
// carnet's byte rule cuts a line too long for its field.
static unsigned long long noted;         // notes told or counted
static unsigned long long highbytes[128]; // the bytes beyond ASCII of text that is not UTF-8

static void notes(const structura &r, unsigned long long i)
{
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
				highbytes[t[k] - 0x80]++;
		// Ten told, as problems are, and the rest counted.
		if (noted++ >= 10)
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
static void notesend(bool advise)
{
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
	for (unsigned long long c : highbytes)
		all += c;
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
static void mixend(const textkinds &kinds, const side &utf8, const side &page)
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
static unsigned long long controlled, marked;

static void oddities(const structura &r, unsigned long long i)
{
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

static void odditiesend()
{
	if (controlled > 10)
		report(trn("%s: note: %llu more field holds a control character\n",
			   "%s: note: %llu more fields hold a control character\n", controlled - 10),
		       name, controlled - 10);
	if (marked > 10)
		report(trn("%s: note: %llu more field starts with a byte-order mark\n",
			   "%s: note: %llu more fields start with a byte-order mark\n", marked - 10),
		       name, marked - 10);
}

static int check()
{
	unsigned long long problems = 0;
	size_t tail;
	textkinds kinds = {};
	side utf8 = {}, page = {};
	unsigned long long looksutf8 = 0; // under a code page named, fields that read as UTF-8
	unsigned long long n = each(&tail, [&](const structura &r, unsigned long long i) {
		const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
		unsigned long long was8 = kinds.utf8, waspage = kinds.page;
		textkindsadd(kinds, r, i);
		if (kinds.utf8 > was8)
			sideadd(utf8, i);
		if (kinds.page > waspage)
			sideadd(page, i);
		if (!enc) {
			notes(r, i);
		} else if (csvbadtext(*enc, r)) {
			// Every field that is wrong, not only the first.
			for (const field &f : fields)
				if (const char *what = f.is == kind::text ? csvbadfield(*enc, r, f) : nullptr) {
					report("%s: record %llu at offset %llu: %s\n", name, i, i * sizeof(structura),
					       what);
					problems++;
				}
		} else if (!enc->utf8 && !csvascii(r)) {
			for (const field &f : fields)
				if (f.is == kind::text && fieldkind(r, f) == utf8text && looksutf8++ < 10)
					report("%s: record %llu at offset %llu: note: %s looks like UTF-8 stored in "
					       "%s\n", name, i, i * sizeof(structura), f.name, enc->name);
		}
		for (const zerobyte &z : zeros.at) {
			if (b[z.at] == 0)
				continue;
			report("%s: record %llu at offset %llu: byte %zu (%s%s) is 0x%02x, not 0\n",
			       name, i, i * sizeof(structura), z.at, z.of ? tr("last byte of ") : "",
			       z.of ? z.of : tr("filler"), b[z.at]);
			problems++;
		}
		oddities(r, i);
	});
	if (tail > 0) {
		report("%s: record %llu at offset %llu: partial record, %zu bytes\n",
		       name, n, n * sizeof(structura), tail);
		problems++;
	}
	// A register keeps one encoding: one that holds fields of both is
	// read right in neither.  A note, as the format allows any bytes:
	// carnet itself may have written them.
	if (kinds.utf8 > 0 && kinds.page > 0) {
		char u8[160], pg[160];
		snprintf(u8, sizeof u8, trn("%llu field is UTF-8 (the first record %llu's %s)",
						"%llu fields are UTF-8 (the first record %llu's %s)", kinds.utf8),
			 kinds.utf8, kinds.utf8at, kinds.utf8field);
		snprintf(pg, sizeof pg, trn("%llu is not (the first record %llu's %s)",
						"%llu are not (the first record %llu's %s)", kinds.page),
			 kinds.page, kinds.pageat, kinds.pagefield);
		report("%s: note: %s and %s: a register keeps one encoding, and the programs that write it "
		       "refuse to add to the mix\n", name, u8, pg);
		mixend(kinds, utf8, page);
	}
	notesend(kinds.page > kinds.utf8);
	odditiesend();
	if (looksutf8 > 10)
		report(trn("%s: note: %llu field in all looks like UTF-8 stored in %s\n",
			   "%s: note: %llu fields in all look like UTF-8 stored in %s\n", looksutf8),
		       name, looksutf8, enc->name);
	// Not a problem: the import either commits them or, dead, has them
	// taken back by the next writer.
	if (uncommitted > 0)
		report(trn("%s: note: %lld byte at offset %lld belongs to an import not yet committed; "
			   "it is not counted, and if that import has died, the next run of carnet or "
			   "carnet-import takes it back\n",
			   "%s: note: %lld bytes at offset %lld belong to an import not yet committed; "
			   "they are not counted, and if that import has died, the next run of carnet or "
			   "carnet-import takes them back\n", static_cast<unsigned long long>(uncommitted)),
		       name, static_cast<long long>(uncommitted), static_cast<long long>(limit));
	report("%s: %s\n", name, counts(n, problems));
	outflush(out);
	return problems == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
	osargs(&argc, &argv);
	static args a; // its searches are read until the run ends
	int status = parseargs(argc, argv, prog, usage, intro, forexport, &a);
	if (status >= 0)
		return status;
	if (a.encoded)
		enc = &a.text;
	as = {a.separator, a.bom, a.quoteall};
	numbered = a.number;
	headerless = a.noheader;
	queries = a.finds;
	nqueries = a.nfinds;
	if (nqueries > 0)
		failure = 2;
	if (a.check && (a.nfinds > 0 || a.number || a.noheader)) {
		const char *u = tr(usage);
		message("%s: --check writes no CSV: --find, --number and --no-header are for the export\n%.*s",
			prog, static_cast<int>(strlen(u)) - 1, u);
		return 2;
	}
	if (a.csvencoded && !a.csvtext.utf8)
		csvpage = &a.csvtext;
	const char *path = a.path ? a.path : datafilename;
	outstart(out, osstdout(), false, outfailed);

	name = path;
	fd = osstdin();
	if (strcmp(path, "-") == 0) {
		name = tr("standard input");
	} else {
		// The journal is beside the file the name leads to.
		static names at;
		if (int err = namesfind(path, &at))
			fail(path, err);
		// A pipe or a device named as the file (/dev/stdin, <(...))
		// is read to its end, as standard input is; only a regular
		// file can have a journal, and be read at any offset.  Where
		// the data file itself is one, something is wrong, and
		// waiting on it would never end.
		if (int err = a.path ? osopenread(path, &fd) : osopendata(at.folder, at.file, &fd))
			fail(path, err);
		if (osfilesize(fd) >= 0) {
			journalview v;
			if (int err = journallimit(fd, at, &v))
				fail(v.failed, err);
			limit = v.limit;
			uncommitted = v.uncommitted;
			if (v.stray)
				message("%s: %s: note: not a regular file, so not a journal of this file's; "
					"ignored", prog, at.journal);
		}
		namesclose(&at);
	}
	// On the terminal the CSV itself shows how far the run has come.
	int64_t size = osfilesize(fd);
	progressbegin(meter, prog, a.progress, !osisterminal(osstdout()),
		      limit < INT64_MAX ? limit : size);
	return a.check ? check() : exportcsv();
}
