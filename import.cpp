// carnet-import: appends the records of a CSV file, as carnet-export
// writes it, to "baza.txt" in one transaction: all of them or none.  With
// --check it only reads the file and says whether an import would succeed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "csvread.h"
#include "language.h"
#include "message.h"
#include "os.h"
#include "progress.h"
#include "csvrows.h"
#include "store.h"
#include "textkind.h"

static const char prog[] = "carnet-import";
static const char usage[] = N_("usage: carnet-import [--check] [FILE]\n");
static const char intro[] =
	N_("Appends one record per row of the CSV file FILE (default and -: standard\n"
	   "input) to baza.txt, all of them or, if anything is wrong, none.\n");

static store out;
static args a;
static const char *name; // the input, as messages call it

static void onproblem(void *, unsigned long line, const char *what)
{
	csvtell(prog, name, rowsreader, line, what);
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
};
static judging judge;

static void judgethread(void *)
{
	registertext &r = judge.reg;
	judge.err = textkindof(judge.h, out.start, &r.kind, &r.at, &r.field, &judge.stop);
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
		judge.err = wanted ? textkindof(out.h, out.start, &r.kind, &r.at, &r.field) : 0;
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
	const textkinds &in = rowskinds();
	bool matters = in.utf8 + in.page > 0;
	if (int err = judgeend(matters)) {
		warn(prog, datafilename, err);
		return false;
	}
	return !matters ||
	       textkeeps(prog, judge.reg, in, a.encoded ? &a.text : nullptr, name, tr("nothing was imported"));
}

// Writes the batches as they come.  The lock is taken with the first
// record, so that a file with none, or one refused at its header, leaves
// the data file alone.  False once a write has failed.
static bool writeall()
{
	const structura *batch;
	for (size_t n; (n = rowsnext(&batch)) > 0;) {
		if (!out.open) {
			if (!storebegin(out))
				return false;
			judgebegin();
		}
		if (!storeadd(out, batch, n * sizeof *batch))
			return false;
	}
	return true;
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

	oshandle in = osstdin();
	name = tr("standard input");
	if (a.path && strcmp(a.path, "-") != 0) {
		name = a.path;
		if (int err = osopenread(a.path, &in)) {
			warn(prog, name, err);
			return 1;
		}
	}

	csvreader &c = rowsreader;
	c.onproblem = onproblem;
	progressbegin(meter, prog, a.progress, true, osfilesize(in));
	if (int err = rowsstart(in, !a.check, progresstold, &meter, a.encoded ? &a.text : nullptr,
				 a.csvencoded ? &a.csvtext : nullptr)) {
		message("%s: %s: cannot start the thread that reads it: %s; nothing was imported", prog,
			name, oserror(err));
		return 1;
	}
	if (!writeall()) {
		// Past its message: only the reading threads are left to end.
		judgeend(false);
		judgeclose();
		if (!rowsstop())
			_exit(1);
		return 1;
	}
	// The reading thread draws the line; once it has ended, the line goes,
	// before the messages of a run that fails as of one that does not.
	int readerr = rowsend();
	progressend(meter);
	if (readerr) {
		judgeend(false);
		storefail(out, name, oserror(readerr));
		judgeclose();
		return 1;
	}

	csvtotal(prog, name, c);
	if (c.problems == 0 && out.open && !keepsone()) {
		storeundo(out);
		judgeclose();
		return 1;
	}
	if (const textscan &t = rowsscan(); t.fields > 0)
		message(trn("%s: %s: %llu field is not UTF-8, the first %s on line %llu; stored as it is, "
			    "bytes unchanged (turn a CSV saved in an older code page into UTF-8 first, as "
			    "iconv -f CP1250 -t UTF-8 does; name a data file's own code page with "
			    "--encoding=CP852 or --encoding=CP1250)",
			    "%s: %s: %llu fields are not UTF-8, the first %s on line %llu; stored as they are, "
			    "bytes unchanged (turn a CSV saved in an older code page into UTF-8 first, as "
			    "iconv -f CP1250 -t UTF-8 does; name a data file's own code page with "
			    "--encoding=CP852 or --encoding=CP1250)", t.fields),
			prog, name, t.fields, t.field, t.first);
	if (c.problems == 0)
		csvtellcontrols(prog, name, rowscontrols());
	if (unsigned long n = c.problems == 0 ? rowscedillas() : 0)
		message(trn("%s: %s: %lu letter %s, as %s has them", "%s: %s: %lu letters %s, as %s has them",
			    n), prog, name, n, encodingswap(a.text), a.text.name);
	if (a.check) {
		char line[512];
		int n = snprintf(line, sizeof line, "%s: %s\n", name, counts(c.rows, c.problems));
		if (n < 0 || static_cast<size_t>(n) >= sizeof line)
			n = sizeof line - 1; // a file name longer than the line
		size_t done;
		if (int err = oswrite(osstdout(), line, static_cast<size_t>(n), &done)) {
			message("%s: standard output: %s", prog, oserror(err));
			return 1;
		}
		return c.problems == 0 ? 0 : 1;
	}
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
