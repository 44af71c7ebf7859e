// carnet-edit: corrects and erases records of "baza.txt" in the user's
// editor, as vipw and crontab -e edit their files, without making anyone
// else wait while the editor is open.  The records go out as CSV, exactly
// as carnet-export writes them, and come back through carnet-import's
// reader; the file is then replaced whole, under the writers' lock, with
// the records appended meanwhile kept after the edited ones.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "args.h"
#include "csv.h"
#include "csvread.h"
#include "csvrows.h"
#include "foundset.h"
#include "digest.h"
#include "fold.h"
#include "journal.h"
#include "language.h"
#include "message.h"
#include "names.h"
#include "os.h"
#include "outbuf.h"
#include "progress.h"
#include "stretches.h"
#include "store.h"
#include "textkind.h"

static const char prog[] = "carnet-edit";
static const char usage[] = N_("usage: carnet-edit [--find=TEXT]...\n");
static const char intro[] =
	N_("Opens the records of baza.txt as CSV in your editor ($VISUAL, else\n"
	   "$EDITOR, else the system's) and saves the records as you leave them.\n"
	   "Records that others append meanwhile are kept, after yours.  With\n"
	   "--find, only the records found are opened, each after its index (nr):\n"
	   "a row changed corrects its record, one removed erases it, and one with\n"
	   "no nr is appended.\n");

static const char *const datafile = datafilename;

// The digest of the records of a file's first len bytes (whole records),
// taken through h with osreadat(), so on threads of their own beside other
// reads of h: two, each digesting every other stretch of records, whose
// digests are joined in order at the end.  whole is false where the file
// is shorter now.
struct digesting {
	oshandle h;
	int64_t len;
	uint64_t sum;
	bool whole;
	int err;
	std::atomic<bool> stop; // wanted no more
	std::vector<uint64_t> sums; // each stretch's
	struct half {
		int err;
		bool cut;
		structura buf[512];
	} halves[2];
};

static void digesthalf(digesting &j, int side)
{
	digesting::half &h = j.halves[side];
	const int64_t stretch = static_cast<int64_t>(digeststretch * sizeof(structura));
	h.err = 0;
	h.cut = false;
	for (size_t k = static_cast<size_t>(side); k < j.sums.size() && !j.stop; k += 2) {
		digest d;
		digeststart(d);
		int64_t at = static_cast<int64_t>(k) * stretch, end = at + stretch < j.len ? at + stretch : j.len;
		while (at < end) {
			size_t want = sizeof h.buf, got = 0;
			if (end - at < static_cast<int64_t>(want))
				want = static_cast<size_t>(end - at);
			if ((h.err = osreadat(j.h, at, h.buf, want, &got)) != 0)
				return;
			if (got == 0 || got % sizeof(structura) != 0) {
				h.cut = true;
				return;
			}
			digestadd(d, h.buf, got);
			at += static_cast<int64_t>(got);
		}
		j.sums[k] = digestend(d);
	}
}

static void secondhalf(void *job)
{
	digesthalf(*static_cast<digesting *>(job), 1);
}

static void digestrange(void *job)
{
	digesting &j = *static_cast<digesting *>(job);
	const int64_t stretch = static_cast<int64_t>(digeststretch * sizeof(structura));
	j.sums.assign(static_cast<size_t>((j.len + stretch - 1) / stretch), 0);
	osthread t;
	bool helped = j.sums.size() > 1 && osstartthread(secondhalf, &j, &t) == 0;
	digesthalf(j, 0);
	if (helped)
		osjointhread(t);
	else
		digesthalf(j, 1);
	j.err = j.halves[0].err ? j.halves[0].err : j.halves[1].err;
	j.whole = !j.halves[0].cut && !j.halves[1].cut;
	recordsum d;
	recordsumstart(d);
	for (uint64_t sum : j.sums)
		recordsumjoin(d, sum);
	j.sum = recordsumend(d);
}

// Starts digestrange() on a thread of its own, or, where none can start,
// takes the digest first, on this one.
static void digeststartjob(digesting &j, osthread *t, bool *started)
{
	*started = osstartthread(digestrange, &j, t) == 0;
	if (!*started)
		digestrange(&j);
}

// The run's state.  The new file is written under the lock, so one name
// (names::edit, beside the data file) does for every edit: a save killed
// part-way leaves it behind, and the next save removes it and starts
// afresh.  No program reads it.
struct edit {
	names at;
	int progressmode;
	const encoding *enc; // the file's text's encoding, where --encoding named one
	progress meter;
	char csv[4096]; // the text's path
	int64_t textsize; // and what was written there
	digest textsum;
	uint64_t textdigest;

	// What was read: whether there was a file, how far, of which file,
	// and a digest of its records.
	bool existed;
	int64_t readlen;
	osid readid, readfolder;
	uint64_t readdigest;
	textkind regkind; // the register's text, by its newest field beyond ASCII
	unsigned long long regat; // that field's record
	const char *regfield;

	// The save, under the lock: the records are written to the new file
	// as they come, a few megabytes at a time on their way to the disk,
	// and digested; where they are the records read, as many and of the
	// same digest, the new file is removed.  (A text saved byte for byte
	// as it was written is known to be unchanged without reading it at
	// all; with no file to replace, the text is only checked at first,
	// without the lock, so that one that saves nothing leaves no file
	// behind.)
	store s;
	bool saving; // write the new file
	bool same;   // every record so far is the file's own
	bool made;   // the new file has been created
	unsigned long long count;
	unsigned long swapped; // letters of one form stored in the other (Ș as Ş)
	textscan controls;     // fields holding a control character, by the text's line
	oshandle newh;
	int saveerr;
	outbuf out; // the text, then the new file


	// The same records digested again, on a thread of their own while
	// the text is read and compared (or first, where none can start).
	osthread checker;
	bool checking;
	digesting now;

	// With --find, the text holds only the records found, each row after
	// its record's index (nr): their indices and digests as a foundset,
	// however many; and of the rows, which record each names, the sums of
	// their digests, and whether they came in the file's order.  The
	// rows themselves are not kept: the save reads the text again.
	const findquery *queries;
	int nqueries;
	foundset found;
	std::vector<bool> named; // a row has named the found record of that place
	std::vector<uint64_t> rowsums;
	unsigned long long numbered, added;
	bool inorder;
};
static edit e;

// The digests of the file's records whose text is not UTF-8, where no
// encoding was named: such a row of the text is the file's own, kept as it
// was, and any other must be UTF-8.  Sorted once the text is written; past
// their room, rows are not checked (a file of that many is not a UTF-8
// file at all).
struct owntext {
	uint64_t digests[65536];
	size_t n;
	bool toomany;
	std::atomic<size_t> taken; // while the scan's two threads add them
};
static owntext own;
// And, until the register's kind is known, its rows of UTF-8 beyond
// ASCII: its own too where it is of a code page.
static owntext ownutf8;

static uint64_t digestof(const structura &r)
{
	digest d;
	digeststart(d);
	digestadd(d, &r, sizeof r);
	return digestend(d);
}

static void ownadd(owntext &o, const structura &r)
{
	size_t at = o.taken++;
	if (at < sizeof o.digests / sizeof o.digests[0])
		o.digests[at] = digestof(r);
}

// How many were added, and whether they fitted.
static void ownend(owntext &o)
{
	size_t taken = o.taken.load(), room = sizeof o.digests / sizeof o.digests[0];
	o.n = taken < room ? taken : room;
	o.toomany = taken > room;
}

// A found text's row names a record it holds, once, or none (a row added).
static const char *vetnr()
{
	static char why[400];
	if (!rowsnumbered())
		return nullptr; // the header's own problem, told once the rows are read
	int64_t nr = rowsnr();
	if (nr == nrempty)
		return nullptr;
	if (nr == nrbad) {
		snprintf(why, sizeof why, "%s", tr("nr is not a record's index (leave it empty for a new record)"));
		return why;
	}
	long long place = foundplace(e.found, static_cast<unsigned long long>(nr));
	if (place < 0) {
		snprintf(why, sizeof why, tr("nr %lld is not the index of a record this edit opened (leave "
					     "it empty for a new record)"), static_cast<long long>(nr));
		return why;
	}
	size_t i = static_cast<size_t>(place);
	if (e.named[i]) {
		snprintf(why, sizeof why, tr("nr %lld names a record another row names too"),
			 static_cast<long long>(nr));
		return why;
	}
	e.named[i] = true;
	return nullptr;
}

// The reader's check of each row, on its thread.
static const char *vet(void *, const structura &r)
{
	static char why[400];
	if (e.nqueries > 0)
		if (const char *bad = vetnr())
			return bad;
	if (e.enc)
		return nullptr;
	const char *f;
	if (csvnotutf8(r, &f) == 0) {
		// UTF-8 letters in a register of an older code page would make
		// it two encodings at once.
		if (e.regkind != pagetext || csvascii(r) ||
		    std::binary_search(own.digests, own.digests + own.n, digestof(r)))
			return nullptr;
		for (const field &x : fields)
			if (x.is == kind::text && fieldkind(r, x) == utf8text) {
				snprintf(why, sizeof why, tr("%s holds UTF-8 letters, and %s's text is not UTF-8 "
							     "(record %llu, %s): a register keeps one encoding; name "
							     "its code page, as --encoding=CP1250 does"),
					 x.name, datafile, e.regat, e.regfield);
				return why;
			}
		return nullptr;
	}
	if (own.toomany || std::binary_search(own.digests, own.digests + own.n, digestof(r)))
		return nullptr;
	snprintf(why, sizeof why, tr("%s is not UTF-8 text, as a changed row must be"), f);
	return why;
}

// What the interrupt handler shares with the run.  Once the editor has
// had the text, it is the user's: a run that ends without saving it for
// any reason but their own "q" keeps it for them.  Once it is saved, an
// interrupt only ends the run.
enum { writing, edited, saved };
static volatile sig_atomic_t stage;
static std::atomic<const char *> text; // e.csv, once it is there

static void sayraw(const char *s)
{
	size_t done;
	oswrite(osstderr(), s, strlen(s), &done);
}

// What an interrupt says, looked up before one can come: the handler
// reads no catalogue.
static const char *stopped[2];

static bool interrupted()
{
	statusclear();
	const char *path = text.load();
	if (stage == saved)
		return true;
	if (stage == edited && path && osexists(path)) {
		sayraw(stopped[0]);
		sayraw(path);
		sayraw("\n");
		return true;
	}
	if (stage == writing && path)
		osremove(oshere, path);
	sayraw(stopped[1]);
	return true;
}

// "the edited text is kept in FILE", or, where the editor removed it,
// that it is not.
static const char *kept()
{
	static char line[4200];
	if (osexists(e.csv))
		snprintf(line, sizeof line, tr("the edited text is kept in %s"), e.csv);
	else
		snprintf(line, sizeof line, tr("the edited text, %s, is no longer there"), e.csv);
	return line;
}

static void keep(const char *why)
{
	message("%s: %s; nothing changed, %s", prog, why, kept());
}

static void drop()
{
	osremove(oshere, e.csv);
}

static void dropthread(void *)
{
	drop();
}

// Reads of the text name it as the user knows it: by its path.
static void onproblem(void *, unsigned long line, const char *what)
{
	csvtell(prog, e.csv, rowsreader, line, what);
}

// What the scan of the file's records found.
struct scanned {
	size_t tail;            // bytes of a partial record at its end
	bool damaged;           // a byte that carnet always leaves zero is not
	const char *badtext;    // the first text not in the named encoding
	unsigned long long badat;
	// Without an encoding named: how many records' text is not UTF-8,
	// and the first of them.
	unsigned long long notutf8, firstnot;
	const char *firstfield;
	bool otherkind; // the named encoding is not the register's
};

// The text: a new private file, the header first, its digest taken as it
// is written.
static bool opentext(oshandle *h)
{
	if (int err = ostempfile(e.csv, sizeof e.csv, h)) {
		message("%s: %s: %s (the temporary folder, from %s)", prog, e.csv, oserror(err),
			ostempvar);
		return false;
	}
	text = e.csv;
	digeststart(e.textsum);
	outstart(e.out, *h, false);
	e.out.sum = &e.textsum;
	if (e.nqueries > 0)
		outadd(e.out, "nr,", 3);
	outadd(e.out, csvheader, strlen(csvheader));
	return true;
}

// The data file, where there is one (*data is osnone where there is
// not: an empty list, and saved rows create it); false if it cannot be
// edited, said why.
static bool opendata(oshandle *data)
{
	*data = osnone;
	int err = osidentifydir(e.at.folder, &e.readfolder);
	if (err == 0)
		err = osopendata(e.at.folder, e.at.file, data);
	e.existed = err == 0;
	if (osnotfound(err))
		return true;
	if (err) {
		warn(prog, datafile, err);
		return false;
	}
	if (!storeonename(prog, datafile, *data)) {
		osclose(*data);
		return false;
	}
	return true;
}

// What one of the scan's two threads found in its stretches.
struct scanside {
	bool damaged;
	unsigned long long notutf8, firstnot;
	const char *firstfield;
	const char *badtext; // which ends the scan at its record
	unsigned long long badat;
	// With --find, the records found, and their digests.
	foundset found;
	// The last record beyond ASCII: the kind of its last such field.
	bool beyond;
	unsigned long long lastat;
	textkind lastkind;
	const char *lastfield;
};

// The kind of r's last field beyond ASCII, as the register is judged by
// its newest such field.
static void lastkindof(const structura &r, textkind *kind, const char **field)
{
	for (int i = ntexts - 1; i >= 0; i--)
		if (textkind t = fieldkind(r, fields[i]); t != asciionly) {
			*kind = t;
			*field = fields[i].name;
			return;
		}
}

// A stretch of the file's records as CSV, noting what would not come back
// the same.
static size_t scanstretch(void *ctx, int side, const structura *r, size_t n,
			  unsigned long long first, char *out, bool *stop)
{
	scanside &x = static_cast<scanside *>(ctx)[side];
	size_t len = 0;
	for (size_t k = 0; k < n; k++) {
		unsigned long long i = first + k;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(&r[k]);
		for (const zerobyte &z : zeros.at)
			x.damaged |= b[z.at] != 0;
		bool ascii = csvascii(r[k]);
		if (!ascii) {
			x.beyond = true;
			x.lastat = i;
			lastkindof(r[k], &x.lastkind, &x.lastfield);
		}
		if (e.nqueries > 0) {
			if (!findany(e.queries, e.nqueries, r[k], e.enc))
				continue;
			foundadd(x.found, i, digestof(r[k]));
			len += csvindex(i, ',', out + len);
		}
		if (e.enc) {
			// Text that is not text in the named encoding would not
			// come back the same.
			size_t n8;
			if (const char *what = csvlinechecked(*e.enc, r[k], out + len, &n8)) {
				x.badtext = what, x.badat = i;
				*stop = true;
				return len;
			}
			len += n8;
			continue;
		}
		const char *field;
		bool notutf8 = !ascii && csvnotutf8(r[k], &field) > 0;
		if (notutf8 && x.notutf8++ == 0)
			x.firstnot = i, x.firstfield = field;
		if (notutf8)
			ownadd(own, r[k]);
		else if (!ascii)
			ownadd(ownutf8, r[k]);
		len += csvline(r[k], out + len);
	}
	return len;
}

static void taketext(void *, const char *text, size_t len)
{
	outwrite(e.out, text, len);
}

// Each committed record as CSV into the text, noting as it goes what
// would not come back the same; 0 or the error, *blame its file.
static int scan(oshandle data, scanned *f, const char **blame)
{
	journalview v;
	if (int err = journallimit(data, e.at, &v)) {
		*blame = v.failed;
		return err;
	}
	if (v.stray)
		message("%s: %s: note: not a regular file, so not a journal of this file's; ignored", prog,
			e.at.journal);
	if (int err = osidentify(data, &e.readid))
		return err;
	// The records' text, a stretch at a time on two threads, and the
	// register's kind, by its newest field beyond ASCII.
	int64_t whole = v.limit - v.limit % static_cast<int64_t>(sizeof(structura));
	progressbegin(e.meter, prog, e.progressmode, true, v.limit);
	scanside sides[2] = {};
	stretchjob job = {data, v.limit, scanstretch, taketext, sides};
	int stopside;
	int err = stretchesrun(job, e.meter, &stopside);
	progressend(e.meter);
	f->tail = static_cast<size_t>(v.limit - whole);
	e.readlen = whole;
	// Each side's first of a kind, and the earlier of the two.
	for (const scanside &x : sides) {
		f->damaged |= x.damaged;
		if (x.notutf8 > 0 && (f->notutf8 == 0 || x.firstnot < f->firstnot))
			f->firstnot = x.firstnot, f->firstfield = x.firstfield;
		f->notutf8 += x.notutf8;
	}
	if (stopside >= 0)
		f->badtext = sides[stopside].badtext, f->badat = sides[stopside].badat;
	// The two sides' finds, each in file order, merged.
	e.found = std::move(sides[0].found);
	foundjoin(e.found, sides[1].found);
	registertext reg = {datafile, asciionly, 0, nullptr};
	for (const scanside &x : sides)
		if (x.beyond && (reg.kind == asciionly || x.lastat > reg.at))
			reg.kind = x.lastkind, reg.at = x.lastat, reg.field = x.lastfield;
	e.regkind = reg.kind;
	e.regat = reg.at;
	e.regfield = reg.field;
	if (err == 0 && e.enc && !textfits(prog, reg, e.enc, tr("nothing was opened"))) {
		f->otherkind = true;
		return 0;
	}
	ownend(own);
	ownend(ownutf8);
	// In a register of a code page, its rows that read as UTF-8 are its
	// own too.
	if (e.regkind == pagetext) {
		size_t room = sizeof own.digests / sizeof own.digests[0] - own.n;
		size_t n = ownutf8.n < room ? ownutf8.n : room;
		memcpy(own.digests + own.n, ownutf8.digests, n * sizeof own.digests[0]);
		own.n += n;
		own.toomany |= ownutf8.toomany || n < ownutf8.n;
	}
	std::sort(own.digests, own.digests + own.n);
	return err;
}

// Whether what the scan found keeps the file from being edited; if so,
// it has said why.  Text that is not UTF-8 is only warned of.
static bool refused(const scanned &f)
{
	if (f.otherkind)
		return true;
	if (f.badtext) {
		message("%s: %s: record %llu at offset %llu: %s; nothing changed", prog, datafile, f.badat,
			f.badat * sizeof(structura), f.badtext);
		return true;
	}
	// One such byte is enough for an editor to take the whole text for
	// another encoding, and to save it so.
	if (f.notutf8 > 0)
		message(trn("%s: %s: %llu record holds text that is not UTF-8, the first record %llu (%s); "
			    "your editor may misread the whole text for it: if the file is in an older code "
			    "page, name it, as with --encoding=CP852 or --encoding=CP1250",
			    "%s: %s: %llu records hold text that is not UTF-8, the first record %llu (%s); "
			    "your editor may misread the whole text for them: if the file is in an older code "
			    "page, name it, as with --encoding=CP852 or --encoding=CP1250", f.notutf8),
			prog, datafile, f.notutf8, f.firstnot, f.firstfield);
	if (f.damaged || f.tail > 0) {
		message("%s: %s: damaged: it holds bytes carnet cannot have written (carnet-export "
			"--check shows where); nothing changed", prog, datafile);
		return true;
	}
	return false;
}

// The text, written out: its size and digest, for knowing it unchanged.
// Not synced: it is a scratch copy, and a crash loses nothing that
// baza.txt does not hold.
static bool finish(oshandle h)
{
	outflush(e.out);
	osclose(h);
	e.textsize = e.out.at;
	e.textdigest = digestend(e.textsum);
	if (e.out.err) {
		warn(prog, e.csv, e.out.err);
		drop();
		return false;
	}
	return true;
}

// The digest of the records read is taken on a thread of its own while
// the editor is open, through the handle they were read by: the file
// they were read from, whatever its name leads to since.  The handle is
// closed as soon as it is done (on Windows an open handle would keep
// another edit from replacing the file).  Only a save waits for it.
static digesting was;
static osthread wasthread;
static bool summing, wasstarted; // a digest was begun, on a thread of its own

static void digestandclose(void *)
{
	digestrange(&was);
	osclose(was.h);
}

static void digestread(oshandle data)
{
	was.h = data;
	was.len = e.readlen;
	was.stop = false;
	summing = true;
	wasstarted = osstartthread(digestandclose, nullptr, &wasthread) == 0;
	if (!wasstarted)
		digestandclose(nullptr);
}

// Waits for it: 0, or the error that stopped it.  A file cut shorter
// meanwhile keeps the digest of no records, which the save then finds
// is not the file's.
static int readdigested()
{
	if (!summing)
		return 0;
	if (wasstarted)
		osjointhread(wasthread);
	summing = wasstarted = false;
	if (was.err == 0 && was.whole && !was.stop)
		e.readdigest = was.sum;
	return was.err;
}

// Ends it unfinished, where there is no save to wait for it.
static void digestdone()
{
	was.stop = true;
	readdigested();
}

// Writes the committed records of baza.txt as CSV to a new private file,
// taking their digest as they go.  A file that is damaged would not come
// back the same through CSV.
static bool writecsv()
{
	oshandle h, data;
	if (!opentext(&h))
		return false;
	recordsum none;
	recordsumstart(none);
	e.readdigest = recordsumend(none); // of no records, where there is no file
	bool ok = opendata(&data);
	scanned f = {};
	if (ok && data != osnone) {
		const char *blame = datafile;
		int err = scan(data, &f, &blame);
		if (err)
			warn(prog, blame, err);
		ok = err == 0 && !refused(f);
		if (ok)
			digestread(data);
		else
			osclose(data);
	}
	if (!ok) {
		osclose(h);
		drop();
		return false;
	}
	return finish(h);
}

// Whether the text is exactly what was written, byte for byte: an editor
// left without saving, or one that saved the same text.  Then there is
// nothing to read, let alone to save.
static bool textsame()
{
	oshandle in;
	if (osopendata(oshere, e.csv, &in) != 0)
		return false;
	bool same = osfilesize(in) == e.textsize;
	digest sum;
	digeststart(sum);
	for (int64_t at = 0; same && at < e.textsize;) {
		size_t got;
		if (osread(in, e.out.buf, sizeof e.out.buf, &got) != 0 || got == 0)
			same = false;
		digestadd(sum, e.out.buf, got);
		at += static_cast<int64_t>(got);
	}
	osclose(in);
	return same && digestend(sum) == e.textdigest;
}

// Waits for the digest of the first readlen bytes under the lock and says
// whether the records are those read.  The identity and the length alone
// cannot tell the file read from one that another edit put in place: it
// may have been given the old one's inode number, and be as long.
static int stillread(bool *same)
{
	if (e.checking)
		osjointhread(e.checker);
	e.checking = false;
	*same = e.now.err == 0 && e.now.whole && e.now.sum == e.readdigest;
	return e.now.err;
}

// Copies the file's bytes from..to into the new file, after what the
// buffer holds.  Under the lock the file is as long as its holder says.
static int copyrange(int64_t from, int64_t to)
{
	outflush(e.out);
	if (e.out.err || from == to)
		return e.out.err;
	if (int err = oscopyrange(e.s.h, from, e.out.h, to - from))
		return err;
	e.out.at += to - from;
	return 0;
}

// Reads the text again, which a first reading found no problem in, and
// hands each row's nr (nrempty for a row added) and record to f, in the
// text's order, until f returns false; 0, or the error.
template <class F>
static int rowsagain(F f)
{
	oshandle in;
	if (int err = osopendata(oshere, e.csv, &in))
		return err;
	csvreader &c = rowsreader;
	c.vet = nullptr; // vetted once, and named once
	if (int err = rowsstart(in, true, nullptr, nullptr, e.enc, nullptr, true)) {
		osclose(in);
		c.vet = vet;
		return err;
	}
	const structura *batch;
	bool going = true;
	for (size_t n; (n = rowsnext(&batch)) > 0;) {
		const int64_t *nrs = rowsnrs();
		for (size_t i = 0; i < n && going; i++)
			going = f(nrs[i], batch[i]);
	}
	int err = rowsend();
	osclose(in);
	c.vet = vet;
	return err;
}

// The file's records from *from up to record to, but for those found,
// which their rows replace; *run is the first found run not wholly
// before *from.
static int copyunfound(unsigned long long *from, unsigned long long to, size_t *run)
{
	const std::vector<foundrun> &runs = e.found.runs;
	while (*from < to) {
		while (*run < runs.size() && runs[*run].to <= *from)
			++*run;
		if (*run < runs.size() && runs[*run].from <= *from) {
			*from = std::min(runs[*run].to, to);
			continue;
		}
		unsigned long long end = *run < runs.size() ? std::min(runs[*run].from, to) : to;
		if (int err = copyrange(static_cast<int64_t>(*from * sizeof(structura)),
					static_cast<int64_t>(end * sizeof(structura))))
			return err;
		*from = end;
	}
	return 0;
}

// The rows of a window of found places, where the rows are not in the
// file's order: 4.5 MiB, read once for each window.
constexpr size_t window = 16384;

// A found text's save: the file's records as they were read, each found
// one as its row has it now, or left out where no row names it, and the
// rows added after them.  The text is read again: once where its rows
// are in the file's order, else once for each window of found records,
// and once more for the rows added.
static int writefound()
{
	unsigned long long from = 0, end = static_cast<unsigned long long>(e.readlen) / sizeof(structura);
	size_t run = 0;
	int err = 0;
	if (e.inorder) {
		int rerr = rowsagain([&](int64_t nr, const structura &r) {
			if (nr < 0)
				return true;
			err = copyunfound(&from, static_cast<unsigned long long>(nr), &run);
			outadd(e.out, &r, sizeof r);
			from = static_cast<unsigned long long>(nr) + 1;
			return err == 0;
		});
		if (err || rerr)
			return err ? err : rerr;
	} else {
		std::vector<structura> rows(window);
		std::vector<bool> there(window);
		size_t at = 0; // the run of the place p below
		for (unsigned long long w = 0; w < e.found.n; w += window) {
			std::fill(there.begin(), there.end(), false);
			if (int rerr = rowsagain([&](int64_t nr, const structura &r) {
				    if (nr < 0)
					    return true;
				    long long p = foundplace(e.found, static_cast<unsigned long long>(nr));
				    if (p >= static_cast<long long>(w) && p < static_cast<long long>(w + window)) {
					    rows[static_cast<size_t>(p - static_cast<long long>(w))] = r;
					    there[static_cast<size_t>(p - static_cast<long long>(w))] = true;
				    }
				    return true;
			    }))
				return rerr;
			for (unsigned long long p = w; p < e.found.n && p < w + window; p++) {
				const std::vector<foundrun> &runs = e.found.runs;
				while (runs[at].before + (runs[at].to - runs[at].from) <= p)
					at++;
				unsigned long long i = runs[at].from + (p - runs[at].before);
				if ((err = copyunfound(&from, i, &run)))
					return err;
				if (there[static_cast<size_t>(p - w)])
					outadd(e.out, &rows[static_cast<size_t>(p - w)], sizeof(structura));
				from = i + 1;
			}
		}
	}
	if ((err = copyunfound(&from, end, &run)))
		return err;
	if (e.added > 0)
		if (int rerr = rowsagain([&](int64_t nr, const structura &r) {
			    if (nr < 0)
				    outadd(e.out, &r, sizeof r);
			    return true;
		    }))
			return rerr;
	return 0;
}

// The new file, with the old one's access rights.
static void startnew()
{
	int err = oscreate(e.s.at.folder, e.s.at.editname, true, &e.newh);
	e.made = err == 0;
	if (err == 0)
		err = oscopyperms(e.s.h, e.newh);
	if (err == 0)
		outstart(e.out, e.newh, true);
	e.saveerr = err;
}

// Reads the text, its rows parsed on a thread of their own while this one
// compares and writes; false if it cannot be read, said why.
static bool readcsv()
{
	e.same = true;
	e.made = false;
	e.saveerr = 0;
	e.count = 0;
	csvreader &c = rowsreader;
	c.onproblem = onproblem;
	c.vet = vet;
	e.named.assign(e.found.n, false);
	e.rowsums.assign(e.found.sums.size(), 0);
	e.numbered = e.added = 0;
	e.inorder = true;
	// Only a regular file, opened without following a link or waiting
	// on a FIFO: an editor that left /dev/zero or a pipe in its place
	// would keep every writer waiting for the lock for ever.
	oshandle in;
	if (int err = osopendata(oshere, e.csv, &in)) {
		warn(prog, e.csv, err);
		return false;
	}
	if (e.saving) {
		e.meter.total = osfilesize(in);
		startnew();
	}
	// A found text's rows are kept until all are read, and always read.
	bool found = e.nqueries > 0;
	if (int err = rowsstart(in, e.saving || found, progresstold, &e.meter, e.enc, nullptr, found)) {
		osclose(in);
		message("%s: %s: cannot start the thread that reads it: %s", prog, e.csv, oserror(err));
		return false;
	}
	// The rows are the records read where they are as many and their
	// digest is the same.
	recordsum rows;
	recordsumstart(rows);
	const structura *batch;
	unsigned long long lastnr = 0;
	for (size_t n; (n = rowsnext(&batch)) > 0;) {
		if (found) {
			const int64_t *nrs = rowsnrs();
			for (size_t i = 0; i < n; i++) {
				if (nrs[i] < 0) {
					e.added++;
					continue;
				}
				unsigned long long nr = static_cast<unsigned long long>(nrs[i]);
				e.inorder &= e.numbered == 0 || nr > lastnr;
				lastnr = nr;
				e.numbered++;
				foundsum(e.rowsums, nr, digestof(batch[i]));
			}
			e.count += n;
			continue;
		}
		if (static_cast<int64_t>((e.count + n) * sizeof(structura)) > e.readlen)
			e.same = false;
		if (e.same)
			recordsumadd(rows, batch, n);
		if (e.saving && e.saveerr == 0)
			outwrite(e.out, batch, n * sizeof *batch);
		e.count += n;
	}
	int err = rowsend();
	osclose(in);
	if (!e.saving && !found)
		e.count = c.rows;
	if (err) {
		warn(prog, e.csv, err);
		return false;
	}
	if (found && !rowsnumbered() && c.problems == 0) {
		c.problems++;
		csvtell(prog, e.csv, c, c.headerline, tr("the header's first column is not nr, which says which record "
					      "each row is"));
	}
	csvtotal(prog, e.csv, c);
	e.swapped = rowscedillas();
	e.controls = rowscontrols();
	if (found) {
		// The same rows, each its record as it was, and none added:
		// every record named, once each, and each stretch's digests
		// summing to the same.
		e.same = e.added == 0 && e.numbered == e.found.n && e.rowsums.size() == e.found.sums.size() &&
			 std::equal(e.rowsums.begin(), e.rowsums.end(), e.found.sums.begin());
		return true;
	}
	// Records taken off the end show only now.
	if (static_cast<int64_t>(e.count * sizeof(structura)) != e.readlen ||
	    (e.saving && recordsumend(rows) != e.readdigest))
		e.same = false;
	return true;
}

enum result { replaced, unchanged, problems, failed, differs };

// Reads the text: what it comes to, or differs where there is a new file
// to put in place.
static result compare()
{
	if (!readcsv()) {
		keep(tr("the edited text cannot be read"));
		return failed;
	}
	if (rowsreader.problems > 0)
		return problems;
	return e.same ? unchanged : differs;
}

static result fail(const char *what, int err)
{
	message("%s: %s: %s; nothing changed, %s", prog, what, oserror(err), kept());
	return failed;
}

// The save, under the lock, a step at a time.
static result saveunder()
{
	osid now, folder;
	if (int err = osidentify(e.s.h, &now))
		return fail(datafile, err);
	if (int err = osidentifydir(e.s.at.folder, &folder))
		return fail(e.s.at.dir, err);
	// The folder first: a link to it re-pointed while the editor was open
	// leads to another register, whether or not there was a file then.
	if (folder.volume != e.readfolder.volume || folder.file != e.readfolder.file) {
		message("%s: %s now leads to another folder than when it was read; nothing changed, "
			"%s: run carnet-edit again", prog, datafile, kept());
		return failed;
	}
	// An empty file is checked as any other: the link may lead to
	// another file now.
	if (e.existed &&
	    (now.volume != e.readid.volume || now.file != e.readid.file || e.s.start < e.readlen)) {
		message("%s: %s: replaced by another edit since it was read; nothing changed, %s: run "
			"carnet-edit again", prog, datafile, kept());
		return failed;
	}
	e.saving = true;
	// Interrupts are held here, and the thread keeps them held.  Where
	// it cannot start, the digest is taken first, on this thread.
	e.now.h = e.s.h;
	e.now.len = e.readlen;
	digeststartjob(e.now, &e.checker, &e.checking);
	// Every record of the text the file's own, byte for byte: nothing to
	// save, whatever happened to the file meanwhile.
	if (result r = compare(); r != differs)
		return r;
	bool same;
	if (int err = stillread(&same))
		return fail(datafile, err);
	if (!same) {
		message("%s: %s was changed by another edit; nothing changed, %s: run carnet-edit again",
			prog, datafile, kept());
		return failed;
	}
	if (e.saveerr)
		return fail(e.s.at.edit, e.saveerr);
	if (e.nqueries > 0)
		if (int err = writefound())
			return fail(e.s.at.edit, err);
	// The records appended since the text was written, after the edited ones.
	if (int err = copyrange(e.readlen, e.s.start))
		return fail(e.s.at.edit, err);
	outflush(e.out);
	if (e.out.err)
		return fail(e.s.at.edit, e.out.err);
	if (int err = ossync(e.newh))
		return fail(e.s.at.edit, err);
	if (int err = osreplace(e.s.at.folder, e.newh, e.s.at.editname, e.s.at.file, &e.s.h))
		return fail(e.s.at.edit, err);
	// Replaced: a failed sync of the folder can only be reported now; the
	// rename may not survive a crash.
	if (int err = ossyncdir(e.s.at.folder))
		message("%s: %s: %s; it was replaced, but the change may not survive a crash", prog,
			datafile, oserror(err));
	return replaced;
}

// Replaces baza.txt with the edited records and those appended since it
// was read, all or nothing: the new file is written and synced beside it
// and renamed over it, and the folder synced, all under the lock, so that
// no writer appends to a file about to be replaced.
static result save()
{
	if (int err = readdigested()) {
		message("%s: %s: %s; nothing changed, %s", prog, datafile, oserror(err), kept());
		return failed;
	}
	e.s = {};
	e.s.prog = prog;
	e.s.readable = true;
	// A file that was read and is gone now is not made again, empty, by
	// a save that is then refused.
	e.s.mustexist = e.existed;
	// From before the lock: waiting for it is part of the save.
	progressbegin(e.meter, prog, e.progressmode, true, -1);
	if (!storebegin(e.s)) {
		keep(tr("baza.txt cannot be saved"));
		return failed;
	}
	result r = saveunder();
	if (e.checking)
		osjointhread(e.checker);
	e.checking = false;
	if (e.made)
		osclose(e.newh);
	if (e.made && r != replaced)
		osremove(e.s.at.folder, e.s.at.editname);
	// The edited text goes on a thread of its own while the old file's
	// blocks are freed, as its last handle closes: each takes a while
	// for a large file.
	osthread dropper;
	bool dropping = r == replaced && osstartthread(dropthread, nullptr, &dropper) == 0;
	storeend(e.s);
	if (dropping)
		osjointhread(dropper);
	else if (r == replaced)
		drop();
	progressend(e.meter);
	return r;
}

// Checks the text without the lock, where there was no file to compare
// with; saves it where there is anything to save.
static result check()
{
	if (textsame())
		return unchanged;
	e.saving = false;
	if (!e.existed) {
		if (result r = compare(); r != differs)
			return r;
	}
	// Held until the new file is in place or given up: a save is never
	// left half done by an interrupt, and one held takes effect after.
	oshold();
	result r = save();
	if (r == replaced) {
		stage = saved;
		if (e.swapped > 0)
			message(trn("%s: %s: %lu letter %s, as %s has them",
				    "%s: %s: %lu letters %s, as %s has them", e.swapped),
				prog, datafile, e.swapped, encodingswap(*e.enc), e.enc->name);
		csvtellcontrols(prog, e.csv, e.controls);
	}
	osrelease();
	return r;
}

// "e" or "q", asked on the terminal until one of them comes; anything
// else, the end of the input included, is 0.
static char ask()
{
	for (;;) {
		sayraw(tr("What now? (e)dit again, (q)uit without saving: "));
		char line[256];
		size_t got;
		if (osread(osstdin(), line, sizeof line, &got) != 0 || got == 0)
			return 0;
		if (got >= 2 && (line[0] == 'e' || line[0] == 'q') &&
		    (line[1] == '\n' || line[1] == '\r'))
			return line[0];
	}
}

// The editor, then the save or the question, until one of them ends the
// run: its exit status.
static int editloop()
{
	const char *editor = osenv("VISUAL");
	if (!editor || !*editor)
		editor = osenv("EDITOR");
	if (!editor || !*editor)
		editor = osdefaulteditor();
	for (;;) {
		stage = edited;
		int code;
		double began = osnow();
		if (int err = osedit(editor, e.csv, &code)) {
			message("%s: %s: %s; nothing changed, %s", prog, editor, oserror(err), kept());
			return 1;
		}
		bool quick = osnow() - began < 1.0;
		if (code != 0) {
			char why[160];
			snprintf(why, sizeof why, tr("the editor failed (exit status %d)"), code);
			keep(why);
			return 1;
		}
		result r = check();
		if (r == replaced)
			return 0;
		if (r == failed)
			return 1;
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
		if (!osisterminal(osstdin())) {
			keep(tr("the edited text has problems"));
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
			keep(tr("no answer"));
			return 1;
		}
	}
}

int main(int argc, char **argv)
{
	osargs(&argc, &argv);
	static args a; // its searches are read until the run ends
	int status = parseargs(argc, argv, prog, usage, intro, foredit, &a);
	if (status >= 0)
		return status;
	e.progressmode = a.progress;
	e.enc = a.encoded ? &a.text : nullptr;
	e.queries = a.finds;
	e.nqueries = a.nfinds;
	// With --find, as grep: 1 says only that nothing was found, and
	// every other failure is 2.
	const int failure = e.nqueries > 0 ? 2 : 1;
	stopped[0] = tr("carnet-edit: interrupted; nothing changed, the edited text is kept in ");
	stopped[1] = tr("carnet-edit: interrupted; nothing changed\n");
	osoninterrupt(interrupted);
	if (int err = namesfind(datafile, &e.at)) {
		warn(prog, datafile, err);
		return failure;
	}
	// Every save replaces the file, so a folder this run may not change
	// would only refuse it once the user has done the work.
	if (int err = oscanchangedir(e.at.folder)) {
		message("%s: %s: %s; carnet-edit saves by replacing %s there, so nothing was opened",
			prog, e.at.dir, oserror(err), datafile);
		return failure;
	}
	bool written = writecsv();
	// The save finds the file afresh, under the lock.
	namesclose(&e.at);
	if (!written) {
		digestdone();
		return failure;
	}
	if (e.nqueries > 0 && e.found.n == 0) {
		digestdone();
		drop();
		// The person may not be there yet: say how they are added.
		message("%s: no record matches; nothing was opened (to add the person, type them with "
			"carnet-add, or run carnet-edit without --find and add a row with an empty nr)", prog);
		return 1;
	}

	int code = editloop();
	digestdone();
	return code == 0 ? 0 : failure;
}
