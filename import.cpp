// carnet-import: appends the records of a CSV file, as carnet-export
// writes it, to "baza.txt" in one transaction: all of them or none.  With
// --check it only reads the file and says whether an import would succeed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "args.h"
#include "csvread.h"
#include "message.h"
#include "os.h"
#include "progress.h"
#include "store.h"

static const char prog[] = "carnet-import";
static const char usage[] = "usage: carnet-import [--check] [FILE]\n";
static const char help[] =
	"Appends one record per row of the CSV file FILE (default and -: standard\n"
	"input) to baza.txt, all of them or, if anything is wrong, none.\n"
	"  --check    append nothing; report every problem and the number of records\n"
	"  -q, --quiet  show no progress on the terminal\n"
	"  --progress   show progress even where standard error is no terminal\n"
	"  --help     show this help\n"
	"  --version  show the version\n";

// Only the first problems are worth reading; the rest are counted.
static const unsigned long shown = 10;

static store out;
static args a;
static const char *name; // the input, as messages call it

// Rows are read and parsed on a thread of their own, which fills one batch
// of records while this one writes the batch before it: the disk works
// while the rows are read.  Only this thread touches the data file, so
// that an interrupt, which comes here (the reader holds interrupts back),
// never cuts the file back while a write of the other thread is under way.
// A batch at a time: a write per record would cost more than reading them.
static const size_t batchsize = 4096;
static structura batches[2][batchsize];
static size_t fill[2];       // records in each batch
static bool full[2];         // handed over to be written
static bool finished;        // the reader has read all there is
static int readerr;          // or stopped on this error
static std::mutex m;
static std::condition_variable turn;
static csvreader c;
static int cur;              // the batch the reader fills

static void onproblem(void *ctx, unsigned long line, const char *what)
{
	if (static_cast<const csvreader *>(ctx)->problems <= shown)
		message("%s: %s:%lu: %s", prog, name, line, what);
}

// Hands the batch being filled to the writer and waits for the other one
// to be free.
static void handover()
{
	std::unique_lock<std::mutex> l(m);
	full[cur] = true;
	turn.notify_all();
	cur ^= 1;
	turn.wait(l, [] { return !full[cur]; });
	fill[cur] = 0;
}

static void onrecord(void *, const structura &r)
{
	if (a.check || c.problems > 0)
		return;
	memcpy(&batches[cur][fill[cur]++], &r, sizeof r);
	if (fill[cur] == batchsize)
		handover();
}

static progress meter;

static void reader(oshandle in)
{
	static char buf[256 * 1024];
	int64_t bytes = 0;
	for (;;) {
		size_t got;
		if ((readerr = osread(in, buf, sizeof buf, &got)) != 0 || got == 0)
			break;
		csvfeed(c, buf, got);
		bytes += static_cast<int64_t>(got);
		progressat(meter, c.rows, bytes);
	}
	if (readerr == 0)
		csvend(c);
	std::lock_guard<std::mutex> l(m);
	full[cur] = fill[cur] > 0;
	finished = true;
	turn.notify_all();
}

// Writes the batches as the reader hands them over.  The lock is taken
// with the first record, so that a file with none, or one refused at its
// header, leaves the data file alone.  False once a write has failed.
static bool writer()
{
	for (int next = 0;; next ^= 1) {
		std::unique_lock<std::mutex> l(m);
		turn.wait(l, [&] { return full[next] || finished; });
		if (!full[next])
			return true;
		l.unlock();
		if (!out.open && !storebegin(out))
			return false;
		if (!storeadd(out, batches[next], fill[next] * sizeof(structura)))
			return false;
		l.lock();
		full[next] = false;
		turn.notify_all();
	}
}

static bool interrupted()
{
	if (out.committed)
		return false; // too late: the import is whole and synced
	bool undone = storeundo(out);
	statusclear();
	const char *m = undone ? "carnet-import: interrupted; nothing was imported\n"
			       : "carnet-import: interrupted; the records written so far stay in "
				 "baza.txt, unseen by readers, until the next run of carnet or "
				 "carnet-import takes them back\n";
	size_t done;
	oswrite(osstderr(), m, strlen(m), &done);
	return true;
}

int main(int argc, char **argv)
{
	int status = parseargs(argc, argv, prog, usage, help, takescheck | takesfile, &a);
	if (status >= 0)
		return status;
	out.prog = prog;
	out.journal = true;
	osoninterrupt(interrupted);

	oshandle in = osstdin();
	name = "standard input";
	if (a.path && strcmp(a.path, "-") != 0) {
		name = a.path;
		if (int err = osopenread(a.path, &in)) {
			message("%s: %s: %s", prog, name, oserror(err));
			return 1;
		}
	}

	c.ctx = &c;
	c.onrecord = onrecord;
	c.onproblem = onproblem;
	csvstart(c);
	progressbegin(meter, prog, a.progress, true, osfilesize(in));
	// The reader starts with interrupts held back, and keeps them so.
	oshold();
	std::thread read(reader, in);
	osrelease();
	if (!writer()) {
		// The reader may be waiting on input that never ends: it goes
		// with the process.
		read.detach();
		_exit(1);
	}
	read.join();
	if (readerr) {
		storefail(out, name, oserror(readerr));
		return 1;
	}

	if (c.problems > shown)
		message("%s: %s: %lu problems in all", prog, name, c.problems);
	if (a.check) {
		char line[512];
		int n = snprintf(line, sizeof line, "%s: %lu record%s, %lu problem%s\n", name, c.rows,
				 c.rows == 1 ? "" : "s", c.problems, c.problems == 1 ? "" : "s");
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
		if (!storeundo(out))
			message("%s: baza.txt: could not take back the records written so far; the next "
				"run of carnet or carnet-import will", prog);
		return 1;
	}
	if (out.open && !storecommit(out))
		return 1;
	progressend(meter);
	return 0;
}
