// carnet-import: appends the records of a CSV file, as carnet-export
// writes it, to "baza.txt" in one transaction: all of them or none.  With
// --check it reads the file and the register as they are and says what an
// import would: every judgement is made, at the same point of the run;
// only the lock and the writing are left out.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "args.h"
#include "csvread.h"
#include "digest.h"
#include "language.h"
#include "message.h"
#include "os.h"
#include "progress.h"
#include "csvrows.h"
#include "store.h"
#include "textkind.h"

static const char prog[] = "carnet-import";
static const char usage[] = N_("usage: carnet-import [OPTION]... [FILE]\n");
static const char intro[] =
	N_("Appends one record per row of the CSV file FILE (default and -: standard\n"
	   "input) to baza.txt, all of them or, if anything is wrong, none.\n");

static store out;
static args a;
static const char *name; // the input, as messages call it
// The CSV's rows, read on a thread of their own.
static rowreader rows;

static void onproblem(void *ctx, unsigned long line, const char *what)
{
	csvtell(prog, name, *static_cast<const csvreader *>(ctx), line, what);
}

// The register's text is judged under the lock by its records before the
// import's, on a thread of its own while the rows are read and written:
// an all-ASCII register is read to its start to know it is one.  It
// reads through a handle of its own, since a failed write's clean-up, or
// an interrupt's, closes the locked one.  Rows all of ASCII cannot change
// the register's encoding: then it is stopped unfinished.
struct judging {
	oshandle h;
	bool open, started, ended;
	osthread thread;
	std::atomic<bool> stop;
	registertext reg;
	int err;
	kindroom room; // what the judging reads the records into
};
static judging judge;

static void judgethread(void *)
{
	registertext &r = judge.reg;
	judge.err = textkindof(judge.h, out.start, judge.room, &r.kind, &r.at, &r.field, &judge.stop);
}

static void judgebegin()
{
	judge.reg = {datafilename, asciionly, 0, nullptr};
	judge.stop = false;
	judge.ended = false;
	if (osopendata(out.at.folder, out.at.file, &judge.h) != 0)
		return; // judged at the end, on this thread
	judge.open = true;
	// The thread starts with interrupts held back, and keeps them so.
	oshold();
	judge.started = osstartthread(judgethread, nullptr, &judge.thread) == 0;
	osrelease();
}

// Ends the judging, wanted or not: 0, or the error that stopped it.
static int judgeend(bool wanted)
{
	if (judge.ended)
		return judge.err;
	judge.ended = true;
	if (!judge.open) {
		registertext &r = judge.reg;
		judge.err = wanted ? textkindof(out.h, out.start, judge.room, &r.kind, &r.at, &r.field) : 0;
		return judge.err;
	}
	judge.stop = !wanted;
	if (judge.started)
		osjointhread(judge.thread);
	else if (wanted)
		judgethread(nullptr);
	return judge.err;
}

// Its handle is closed only once the store has let the lock go: closing
// any descriptor of a file lets go of the process's fcntl() locks on it.
static void judgeclose()
{
	if (judge.open)
		osclose(judge.h);
	judge.open = false;
}

// Whether the rows keep the register one encoding.
static bool keepsone()
{
	const textkinds &in = rowskinds(rows);
	bool matters = in.utf8 + in.page > 0;
	if (int err = judgeend(matters)) {
		warn(prog, datafilename, err);
		return false;
	}
	return !matters ||
	       textkeeps(prog, judge.reg, in, a.encoded ? &a.text : nullptr, name, tr("nothing was imported"));
}

// Whether the data file was opened, or for a check looked at, with the
// first record.
static bool begun;

// The register's records before the import, by their digests, so that a
// row already there is noted: a CSV imported twice doubles the register,
// and nothing else would say so.  Each digest with its record's index, in
// a table of twice as many slots, open addressing (a digest of 0 is kept
// as 1: the slot's empty mark); and of the rows, how many are there
// already, the first of them.
struct already {
	std::vector<uint64_t> digest;
	std::vector<unsigned long long> index;
	unsigned long long rows, found, firstrow, firstrecord;
};
static already again;

static uint64_t digestof(const structura &r)
{
	digest d;
	digeststart(d);
	digestadd(d, &r, sizeof r);
	uint64_t sum = digestend(d);
	return sum ? sum : 1;
}

// The slot of d in the table: its own, or the empty one it would go in.
static size_t slotof(uint64_t d)
{
	size_t mask = again.digest.size() - 1, k = static_cast<size_t>(d) & mask;
	while (again.digest[k] != 0 && again.digest[k] != d)
		k = (k + 1) & mask;
	return k;
}

// The register's records as it was when the lock was taken, read at
// their offsets through the store's own handle: closing another handle
// of the file would let go of the lock.  A register that cannot be read
// here is read by the judging, which tells why.
static void alreadybegin()
{
	static structura buf[512];
	const int64_t rec = sizeof(structura), whole = out.start - out.start % rec;
	if (whole == 0)
		return;
	size_t slots = 1;
	while (slots < 2 * static_cast<size_t>(whole / rec))
		slots *= 2;
	again.digest.assign(slots, 0);
	again.index.assign(slots, 0);
	for (int64_t at = 0; at < whole;) {
		size_t want = sizeof buf < static_cast<uint64_t>(whole - at) ? sizeof buf : static_cast<size_t>(whole - at);
		size_t got;
		if (osreadat(out.h, at, buf, want, &got) != 0 || got < sizeof(structura))
			break;
		for (size_t k = 0; k < got / sizeof(structura); k++) {
			uint64_t d = digestof(buf[k]);
			size_t slot = slotof(d);
			if (again.digest[slot] == 0) // the first record of that digest is the one told
				again.digest[slot] = d, again.index[slot] = static_cast<unsigned long long>(at / rec) + k;
		}
		at += static_cast<int64_t>(got - got % sizeof(structura));
	}
}

static void alreadyrows(const structura *batch, size_t n)
{
	if (again.digest.empty()) {
		again.rows += n;
		return;
	}
	for (size_t k = 0; k < n; k++, again.rows++) {
		size_t slot = slotof(digestof(batch[k]));
		if (again.digest[slot] == 0)
			continue;
		if (again.found++ == 0)
			again.firstrow = again.rows + 1, again.firstrecord = again.index[slot];
	}
}

static void alreadytell()
{
	if (again.found == 0)
		return;
	message(trn("%s: %s: note: %llu row is already in %s, row %llu as its record %llu: is this CSV "
		    "imported a second time?",
		    "%s: %s: note: %llu rows are already in %s, the first row %llu as its record %llu: is "
		    "this CSV imported a second time?", again.found),
		prog, name, again.found, datafilename, again.firstrow, again.firstrecord);
}

// Writes the batches as they come.  The lock is taken with the first
// record, so that a file with none, or one refused at its header, leaves
// the data file alone; a check looks at the file there, as it is.  False
// once a write has failed, or the file would refuse the import.
static bool writeall()
{
	const structura *batch;
	for (size_t n; (n = rowsnext(rows, &batch)) > 0;) {
		if (!begun) {
			if (!(a.check ? storelook(out) : storebegin(out)))
				return false;
			begun = true;
			judgebegin();
			alreadybegin();
		}
		alreadyrows(batch, n);
		if (!a.check && !storeadd(out, batch, n * sizeof *batch))
			return false;
	}
	return true;
}

// Lets go what the run holds of the data file, once nothing is written.
static void letgo()
{
	judgeend(false);
	judgeclose();
	if (a.check && begun)
		storelookend(out);
}

// The fields that are not UTF-8, stored as they are, and the option that
// fits: the register's code page (--encoding) only where the register is
// in one; the CSV's own (--csv-encoding) otherwise.
static void notnotutf8(const textscan &t)
{
	char lead[200], how[300];
	snprintf(lead, sizeof lead, trn("%llu field is not UTF-8, the first %s on line %llu",
					"%llu fields are not UTF-8, the first %s on line %llu", t.fields),
		 t.fields, t.field, t.first);
	const char *kept = a.check ? trn("the import keeps its bytes as they are",
					 "the import keeps their bytes as they are", t.fields)
				   : trn("stored as it is, bytes unchanged", "stored as they are, bytes unchanged",
					 t.fields);
	const char *guess = textkindsguess(rowskinds(rows));
	if (!guess)
		guess = "CP1250";
	if (judge.reg.kind == pagetext)
		snprintf(how, sizeof how, tr("as %s's own text is not UTF-8 either; to have them checked "
					     "as its code page's, name it for both, as --encoding=%s "
					     "--csv-encoding=%s does"), datafilename, guess, guess);
	else
		snprintf(how, sizeof how, tr("a CSV saved in an older code page is read as its own, named "
					     "as --csv-encoding=%s does"), guess);
	message("%s: %s: %s; %s (%s)", prog, name, lead, kept, how);
}

static progress meter;


// What an interrupt says, looked up before one can come: the handler
// reads no catalogue.
static const char *stopped[2];

static bool interrupted()
{
	if (out.committed)
		return false; // too late: the import is whole and synced
	bool undone = storeundo(out);
	statusclear();
	const char *m = undone ? stopped[0] : stopped[1];
	size_t done;
	oswrite(osstderr(), m, strlen(m), &done);
	return true;
}

// The notes of a run whose rows are read: fields that are not UTF-8, the
// CSV's letters read with the comma below, control characters, and the
// letters stored with the cedilla.
static void tellnotes(bool refused, bool readcomma)
{
	const csvreader &c = rows.csv;
	if (const textscan &t = rowsscan(rows); t.fields > 0 && !refused)
		notnotutf8(t);
	const char *turnedfield;
	unsigned long long turnedline;
	if (unsigned long n = c.problems == 0 && readcomma ? rowscsvturned(rows, &turnedfield, &turnedline) : 0)
		message(a.check ? trn("%s: %s: %lu letter with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) is "
				      "kept by the import with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), "
				      "which %s has no form for, in %s on line %llu; --keep-cedilla keeps it as written",
				      "%s: %s: %lu letters with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) are "
				      "kept by the import with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), "
				      "which %s has no form for, the first in %s on line %llu; --keep-cedilla keeps them "
				      "as written", n)
				: trn("%s: %s: %lu letter with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) stored "
				      "with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), which %s has no form "
				      "for, in %s on line %llu; --keep-cedilla keeps it as written",
				      "%s: %s: %lu letters with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) stored "
				      "with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), which %s has no form "
				      "for, the first in %s on line %llu; --keep-cedilla keeps them as written", n),
			prog, name, n, a.csvtext.name, turnedfield, turnedline);
	if (c.problems == 0)
		csvtellcontrols(prog, name, rowscontrols(rows));
	if (unsigned long n = c.problems == 0 ? rowscedillas(rows) : 0)
		message(trn("%s: %s: %lu letter %s, as %s has them", "%s: %s: %lu letters %s, as %s has them",
			    n), prog, name, n, encodingswap(a.text), a.text.name);
}

// Reads the rows on their thread and writes them as they come: false
// once the run has failed, and said why.
static bool readall(oshandle in)
{
	csvreader &c = rows.csv;
	c.ctx = &c;
	c.onproblem = onproblem;
	progressbegin(meter, prog, a.progress, true, osfilesize(in));
	if (int err = rowsstart(rows, in, true, progresstold, &meter, a.encoded ? &a.text : nullptr,
				 a.csvencoded ? &a.csvtext : nullptr)) {
		message("%s: %s: cannot start the thread that reads it: %s; nothing was imported", prog,
			name, oserror(err));
		return false;
	}
	if (!writeall()) {
		// Past its message: only the reading threads are left to end.
		letgo();
		if (!rowsstop(rows))
			_exit(1);
		return false;
	}
	// The reading thread draws the line; once it has ended, the line goes,
	// before the messages of a run that fails as of one that does not.
	int readerr = rowsend(rows);
	progressend(meter);
	if (readerr) {
		judgeend(false);
		if (a.check)
			message("%s: %s: %s", prog, name, oserror(readerr));
		else
			storefail(out, name, oserror(readerr));
		letgo();
		return false;
	}
	return true;
}

// The CSV: FILE, or standard input where there is none or it is -.
static bool openinput(oshandle *in)
{
	*in = osstdin();
	name = tr("standard input");
	if (a.path && strcmp(a.path, "-") != 0) {
		name = a.path;
		if (int err = osopenread(a.path, in)) {
			warn(prog, name, err);
			return false;
		}
	}
	return true;
}

// A check's last line, the counts, on standard output.
static int checkend(unsigned long long problems)
{
	letgo();
	char line[512];
	int n = snprintf(line, sizeof line, "%s: %s\n", name, counts(rows.csv.rows, problems));
	if (n < 0 || static_cast<size_t>(n) >= sizeof line)
		n = sizeof line - 1; // a file name longer than the line
	size_t done;
	if (int err = oswrite(osstdout(), line, static_cast<size_t>(n), &done)) {
		message("%s: standard output: %s", prog, oserror(err));
		return 1;
	}
	return problems == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
	osargs(&argc, &argv);
	int status = parseargs(argc, argv, prog, usage, intro, forimport, &a);
	if (status >= 0)
		return status;
	out.prog = prog;
	out.journal = true;
	out.readable = true; // the register's text is judged
	stopped[0] = tr("carnet-import: interrupted; nothing was imported\n");
	stopped[1] = tr("carnet-import: interrupted; the records written so far stay in baza.txt, unseen "
			"by readers, until the next run of carnet or carnet-import takes them back\n");
	osoninterrupt(interrupted);

	oshandle in;
	if (!openinput(&in))
		return 1;

	// A CSV in a page without the comma below has only the cedilla to
	// write Romanian's ș ț with: into text that holds the comma below,
	// they are taken as those, unless the register keeps both forms.
	bool readcomma = a.csvencoded && !a.keepcedilla && (!a.encoded || encodingcomma(a.text)) &&
			 encodingreadcomma(a.csvtext);
	if (!readall(in))
		return 1;
	const csvreader &c = rows.csv;
	csvtotal(prog, name, c);
	// The register's refusal is a check's problem as it is the import's.
	unsigned long long problems = c.problems;
	bool refused = c.problems == 0 && begun && !keepsone();
	if (refused && !a.check) {
		storeundo(out);
		judgeclose();
		return 1;
	}
	problems += refused;
	tellnotes(refused, readcomma);
	if (c.problems == 0 && !refused)
		alreadytell();
	if (a.check)
		return checkend(problems);
	if (c.problems > 0) {
		judgeend(false);
		if (!storeundo(out))
			message("%s: baza.txt: could not take back the records written so far; the next "
				"run of carnet or carnet-import will", prog);
		judgeclose();
		return 1;
	}
	bool committed = !out.open || storecommit(out);
	judgeclose();
	return committed ? 0 : 1;
}
