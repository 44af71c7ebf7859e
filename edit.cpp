// carnet-edit: corrects and erases records of "baza.txt" in the user's
// editor, as vipw and crontab -e edit their files, without making anyone
// else wait while the editor is open.  The records go out as CSV, exactly
// as carnet-export writes them, and come back through carnet-import's
// reader; the file is then replaced whole, under the writers' lock, with
// the records appended meanwhile kept after the edited ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "csv.h"
#include "csvread.h"
#include "digest.h"
#include "journal.h"
#include "message.h"
#include "names.h"
#include "os.h"
#include "progress.h"
#include "records.h"
#include "rows.h"
#include "store.h"

static const char prog[] = "carnet-edit";
static const char usage[] = "usage: carnet-edit\n";
static const char help[] =
	"Opens the records of baza.txt as CSV in your editor ($VISUAL, else\n"
	"$EDITOR, else the system's) and saves the records as you leave them.\n"
	"Records that others append meanwhile are kept, after yours.\n"
	"  -q, --quiet  show no progress on the terminal\n"
	"  --progress   show progress even where standard error is no terminal\n"
	"  --help     show this help\n"
	"  --version  show the version\n";

static const char *const datafile = datafilename;
// The data file and, beside the file it leads to, the journal and the new
// file.  The new file is written under the lock, so one name does for
// every edit: a save killed part-way leaves it behind, and the next save
// removes it and starts afresh.  No program reads it.
static names at;

// What was read: how far, of which file, a digest of its records, and
// where its CSV went.
static int64_t readlen;
static osid readid;
static uint64_t readdigest;
static bool existed;
static char csvpath[4096];

// Once the editor has had the text, it is the user's: a run that ends
// without saving it for any reason but their own "q" keeps it for them.
// Once it is saved, an interrupt only ends the run.
static volatile sig_atomic_t edited, done;
static int progressmode;
static progress meter;

// Reads of the CSV name it as the user knows it: by its path.
static void onproblem(void *ctx, unsigned long line, const char *what)
{
	if (static_cast<const csvreader *>(ctx)->problems <= 10)
		message("%s: %s:%lu: %s", prog, csvpath, line, what);
}

// "the edited text is kept in FILE", or, where the editor removed it,
// that it is not.
static const char *kept()
{
	static char line[4200];
	if (osexists(csvpath))
		snprintf(line, sizeof line, "the edited text is kept in %s", csvpath);
	else
		snprintf(line, sizeof line, "the edited text, %s, is no longer there", csvpath);
	return line;
}

static void keep(const char *why)
{
	message("%s: %s; nothing changed, %s", prog, why, kept());
}

static void drop()
{
	osremove(csvpath);
}

static void sayraw(const char *s)
{
	size_t done;
	oswrite(osstderr(), s, strlen(s), &done);
}

static bool interrupted()
{
	statusclear();
	if (done)
		return true;
	if (edited && osexists(csvpath)) {
		sayraw("carnet-edit: interrupted; nothing changed, the edited text is kept in ");
		sayraw(csvpath);
		sayraw("\n");
	} else if (edited) {
		sayraw("carnet-edit: interrupted; nothing changed\n");
	} else {
		osremove(csvpath);
		sayraw("carnet-edit: interrupted; nothing changed\n");
	}
	return true;
}

// Output a buffer at a time, to the CSV or to the new data file.
static char out[256 * 1024];
static size_t outlen;
static oshandle outh;
static int outerr;

// Where the output has got to, and how much of it is on its way to the
// disk: the new data file is sent a few megabytes at a time, as an
// import's records are, so that its sync waits only for the last of them.
static int64_t outat, outstarted;

// Writes n bytes at p after what is in the buffer.
static void put(const void *p, size_t n)
{
	size_t done;
	if (outerr == 0 && outlen > 0)
		outerr = oswrite(outh, out, outlen, &done);
	if (outerr == 0 && n > 0)
		outerr = oswrite(outh, p, n, &done);
	outat += static_cast<int64_t>(outlen + n);
	outlen = 0;
	if (outat - outstarted >= 8 << 20) {
		oswriteback(outh, outstarted, outat - outstarted);
		outstarted = outat;
	}
}

static void flush()
{
	put(nullptr, 0);
}

static char *room(size_t n)
{
	if (sizeof out - outlen < n)
		flush();
	return out + outlen;
}

// Writes the committed records of baza.txt as CSV to a new private file.
// A file that is damaged would not come back the same through CSV.
static bool writecsv()
{
	if (int err = ostempfile(csvpath, sizeof csvpath, &outh)) {
		message("%s: %s: %s (the temporary folder, from %s)", prog, csvpath, oserror(err),
			ostempvar);
		return false;
	}
	size_t hlen = strlen(csvheader);
	memcpy(room(hlen), csvheader, hlen);
	outlen += hlen;
	oshandle h;
	int err = osopendata(at.data, &h);
	existed = err == 0;
	digest d;
	digeststart(d);
	readdigest = digestend(d); // of no records, where there is no file
	if (err == 0) {
		int64_t limit, uncommitted;
		bool damaged = false;
		size_t tail = 0;
		if (!storeonename(prog, datafile, h)) {
			osclose(h);
			osclose(outh);
			drop();
			return false;
		}
		if ((err = journallimit(h, at.journal, &limit, &uncommitted)) == 0 &&
		    (err = osidentify(h, &readid)) == 0) {
			progressbegin(meter, prog, progressmode, true, limit);
			unsigned long long n = records(h, limit, &tail, &err, meter,
						       [&](const structura &r, unsigned long long) {
				const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
				for (const zerobyte &z : zeros.at)
					damaged |= b[z.at] != 0;
				digestadd(d, &r, sizeof r);
				outlen += csvline(r, room(csvmax));
			});
			readlen = static_cast<int64_t>(n * sizeof(structura));
			readdigest = digestend(d);
			progressend(meter);
		}
		osclose(h);
		if (err == 0 && (damaged || tail > 0)) {
			message("%s: %s: damaged: it holds bytes carnet cannot have written (carnet-export "
				"--check shows where); nothing changed", prog, datafile);
			osclose(outh);
			drop();
			return false;
		}
	} else if (osnotfound(err)) {
		err = 0; // no file yet: an empty list, and saved rows create it
	}
	if (err) {
		message("%s: %s: %s", prog, datafile, oserror(err));
		osclose(outh);
		drop();
		return false;
	}
	// Not synced: the text is a scratch copy, and a crash loses nothing
	// that baza.txt does not hold.
	flush();
	int werr = outerr;
	osclose(outh);
	if (werr) {
		message("%s: %s: %s", prog, csvpath, oserror(werr));
		drop();
		return false;
	}
	return true;
}

// Reading the CSV back, under the lock: the records are compared with
// the file's as they come, and the new file is begun only at the first
// that differs, with the file's own records before it, so that a text
// saved unchanged costs no writing at all.  (With no file to replace, the
// text is only checked at first, without the lock, so that one that saves
// nothing leaves no file behind.)
static const csvreader &c = rowsreader;
static store s;     // the lock, and the file's length now
static bool saving; // write the new file
static bool same;   // every record so far is the file's own
static unsigned long long count;
static oshandle newh;
static bool made;   // the new file has been created
static int saveerr;

// The file's records as they were read, through the locked handle, and a
// digest of all that has been read of them.
static structura origbuf[512];
static size_t orighave, origpos;
static int64_t origat;
static digest origdigest;

// Reads the next records of the first readlen bytes; false at their end
// or on a failed read, *err set for the latter.
static bool fillorig(int *err)
{
	size_t want = sizeof origbuf, got = 0;
	if (readlen - origat < static_cast<int64_t>(want))
		want = static_cast<size_t>(readlen - origat);
	*err = 0;
	if (want == 0 || (*err = osreadat(s.h, origat, origbuf, want, &got)) != 0 || got == 0)
		return false;
	got -= got % sizeof(structura);
	digestadd(origdigest, origbuf, got);
	origat += static_cast<int64_t>(got);
	orighave = got / sizeof(structura);
	origpos = 0;
	return got > 0;
}

static bool nextorig(structura *r)
{
	int err;
	if (origpos == orighave && !fillorig(&err))
		return false;
	memcpy(r, &origbuf[origpos++], sizeof *r);
	return true;
}

// Whether the first readlen bytes under the lock are the records that
// went into the text.  The identity and the length alone cannot say: a
// file that another edit put in place may have been given the old one's
// inode number, and be as long.
static int stillread(bool *same)
{
	int err = 0;
	while (fillorig(&err)) {
	}
	*same = err == 0 && origat == readlen && digestend(origdigest) == readdigest;
	return err;
}

// Copies the file's bytes from..to into the new file.
static int copyrange(int64_t from, int64_t to)
{
	for (int64_t at = from; at < to && outerr == 0;) {
		size_t want = sizeof out - outlen, got;
		if (to - at < static_cast<int64_t>(want))
			want = static_cast<size_t>(to - at);
		if (int err = osreadat(s.h, at, out + outlen, want, &got))
			return err;
		if (got == 0)
			return 0; // cannot happen under the lock: the length is the lock holder's
		outlen += got;
		at += static_cast<int64_t>(got);
		flush();
	}
	return outerr;
}

static void startnew()
{
	int err = oscreate(s.at.edit, true, &newh);
	made = err == 0;
	if (err == 0)
		err = oscopyperms(s.h, newh);
	if (err == 0) {
		outh = newh;
		outerr = 0;
		outlen = 0;
		outat = outstarted = 0;
		err = copyrange(0, static_cast<int64_t>(count * sizeof(structura)));
	}
	saveerr = err;
}

static void take(const structura &r)
{
	if (saveerr == 0) {
		structura o;
		if (same && !(nextorig(&o) && memcmp(&o, &r, sizeof r) == 0)) {
			same = false;
			if (saving)
				startnew();
		}
		if (!same && saving && saveerr == 0) {
			memcpy(room(sizeof r), &r, sizeof r);
			outlen += sizeof r;
		}
	}
	count++;
}

// Reads the CSV, its rows parsed on a thread of their own while this one
// compares and writes; false if it cannot be read, said why.
static bool readcsv()
{
	same = true;
	made = false;
	saveerr = 0;
	count = 0;
	orighave = origpos = 0;
	origat = 0;
	digeststart(origdigest);
	csvreader &c = rowsreader;
	c.ctx = &c;
	c.onproblem = onproblem;
	oshandle in;
	int err = osopenread(csvpath, &in);
	if (err == 0) {
		if (saving)
			meter.total = osfilesize(in);
		rowsstart(in, saving, meter);
		const structura *batch;
		for (size_t n; (n = rowsnext(&batch)) > 0;) {
			size_t i = 0;
			while (i < n && same)
				take(batch[i++]);
			// Past the first change, the rest of a batch goes out as it is.
			if (i < n && saving && saveerr == 0)
				put(batch + i, (n - i) * sizeof *batch);
			count += n - i;
		}
		err = rowsend();
		osclose(in);
		if (!saving)
			count = c.rows;
	}
	if (err) {
		message("%s: %s: %s", prog, csvpath, oserror(err));
		return false;
	}
	if (c.problems > 10)
		message("%s: %s: %lu problems in all", prog, csvpath, c.problems);
	// Records taken off the end show only now.
	if (same && static_cast<int64_t>(count * sizeof(structura)) != readlen) {
		same = false;
		if (saving && c.problems == 0 && saveerr == 0)
			startnew();
	}
	return true;
}

enum result { saved, unchanged, problems, failed };

// Replaces baza.txt with the edited records and those appended since it
// was read, all or nothing: the new file is written and synced beside it
// and renamed over it, and the folder synced, all under the lock, so that
// no writer appends to a file about to be replaced.
static result save()
{
	s = {};
	s.prog = prog;
	s.readable = true;
	s.onename = true;
	// From before the lock: waiting for it is part of the save.
	progressbegin(meter, prog, progressmode, true, -1);
	if (!storebegin(s)) {
		keep("baza.txt cannot be saved");
		return failed;
	}
	osid now = {};
	int err = osidentify(s.h, &now);
	if (err == 0 && readlen > 0 &&
	    (now.volume != readid.volume || now.file != readid.file || s.start < readlen)) {
		message("%s: %s: replaced by another edit since it was read; nothing changed, %s: run "
			"carnet-edit again", prog, datafile, kept());
		storeend(s);
		return failed;
	}
	saving = true;
	result r = failed;
	const char *what = datafile;
	bool unchanged_since = true;
	if (err == 0 && !readcsv()) {
		keep("the edited text cannot be read");
	} else if (err == 0 && c.problems > 0) {
		r = problems;
	} else if (err == 0 && (err = stillread(&unchanged_since)) == 0 && !unchanged_since) {
		message("%s: %s was changed by another edit; nothing changed, %s: run carnet-edit again",
			prog, datafile, kept());
	} else if (err == 0 && same) {
		r = unchanged;
	} else if (err == 0 && (err = saveerr) == 0) {
		if ((err = copyrange(readlen, s.start)) == 0) {
			flush();
			err = outerr;
		}
		if (err == 0)
			err = ossync(newh);
		if (err == 0 && (err = osreplace(newh, s.at.edit, s.at.data, &s.h)) == 0) {
			r = saved;
			// Replaced: a failed sync of the folder can only be
			// reported now; the rename may not survive a crash.
			if ((err = ossyncdir(s.at.dir)) != 0)
				message("%s: %s: %s; it was replaced, but the change may not survive a "
					"crash", prog, datafile, oserror(err));
		}
		what = err && r != saved ? s.at.edit : datafile;
	} else {
		what = s.at.edit;
	}
	if (made)
		osclose(newh);
	if (made && r != saved)
		osremove(s.at.edit);
	storeend(s);
	progressend(meter);
	if (r == failed && err)
		message("%s: %s: %s; nothing changed, %s", prog, what, oserror(err), kept());
	return r;
}

// "e" or "q", asked on the terminal until one of them comes; anything
// else, the end of the input included, is 0.
static char ask()
{
	for (;;) {
		sayraw("What now? (e)dit again, (q)uit without saving: ");
		char line[256];
		size_t got;
		if (osread(osstdin(), line, sizeof line, &got) != 0 || got == 0)
			return 0;
		if (got >= 2 && (line[0] == 'e' || line[0] == 'q') &&
		    (line[1] == '\n' || line[1] == '\r'))
			return line[0];
	}
}

int main(int argc, char **argv)
{
	args a;
	int status = parseargs(argc, argv, prog, usage, help, 0, &a);
	if (status >= 0)
		return status;
	progressmode = a.progress;
	osoninterrupt(interrupted);
	if (int err = namesfind(datafile, &at)) {
		message("%s: %s: %s", prog, datafile, oserror(err));
		return 1;
	}
	// Every save replaces the file, so a folder this run may not change
	// would only refuse it once the user has done the work.
	if (int err = oscanchangedir(at.dir)) {
		message("%s: %s: %s; carnet-edit saves by replacing %s there, so nothing was opened",
			prog, at.dir, oserror(err), datafile);
		return 1;
	}
	if (!writecsv())
		return 1;

	const char *editor = getenv("VISUAL");
	if (!editor || !*editor)
		editor = getenv("EDITOR");
	if (!editor || !*editor)
		editor = osdefaulteditor();
	for (;;) {
		edited = 1;
		int code;
		double began = osnow();
		if (int err = osedit(editor, csvpath, &code)) {
			message("%s: %s: %s; nothing changed, %s", prog, editor, oserror(err), kept());
			return 1;
		}
		bool quick = osnow() - began < 1.0;
		if (code != 0) {
			char why[64];
			snprintf(why, sizeof why, "the editor failed (exit status %d)", code);
			keep(why);
			return 1;
		}
		result r;
		saving = false;
		if (!existed && !readcsv()) {
			keep("the edited text cannot be read");
			return 1;
		}
		if (!existed && c.problems > 0) {
			r = problems;
		} else if (!existed && same) {
			r = unchanged;
		} else {
			// Held until the new file is in place or given up: a save
			// is never left half done by an interrupt.
			oshold();
			r = save();
			if (r == saved) {
				drop();
				done = 1;
			}
			osrelease();
		}
		if (r == saved)
			return 0;
		if (r == unchanged) {
			drop();
			// An editor that hands the file to a window of its own
			// and returns at once leaves nothing to save.
			if (quick)
				message("%s: no changes (the editor returned at once: one that runs in the "
					"background must be told to wait, as with code --wait, gedit -s or "
					"subl -w)", prog);
			else
				message("%s: no changes", prog);
			return 0;
		}
		if (r == failed)
			return 1;
		if (!osisterminal(osstdin())) {
			keep("the edited text has problems");
			return 1;
		}
		char answer = ask();
		if (answer == 'q') {
			drop();
			message("%s: nothing changed", prog);
			return 1;
		}
		if (answer != 'e') {
			sayraw("\n");
			keep("no answer");
			return 1;
		}
	}
}
