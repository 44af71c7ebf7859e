#include "editsave.h"

#include <cstring>

#include "csvread.h"
#include "editfound.h"
#include "edittext.h"
#include "encoding.h"
#include "language.h"
#include "message.h"
#include "stretches.h"
#include "store.h"

// The records are digested in stretchesrun()'s stretches: each stretch's
// digest is the text form() hands on, joined in order.
static_assert(digeststretch == stretchrecords, "a digest's stretch is a stretch of the file");
static_assert(digestrecord == sizeof(structura), "a digest's record is a record");

static size_t digestform(void *ctx, int, const structura *r, size_t n, unsigned long long first,
			 char *out, bool *stop)
{
	digesting &j = *static_cast<digesting *>(ctx);
	int64_t at = static_cast<int64_t>(first * sizeof(structura));
	int64_t end = at + static_cast<int64_t>(stretchrecords * sizeof(structura));
	if (end > j.len)
		end = j.len;
	if (static_cast<int64_t>(n * sizeof(structura)) < end - at)
		j.cut = true; // the file is shorter now
	if (j.stop || j.cut) {
		*stop = true;
		return 0;
	}
	uint64_t sum = recordsumstretch(r, n);
	memcpy(out, &sum, sizeof sum);
	return sizeof sum;
}

static void digesttake(void *ctx, const char *text, size_t len)
{
	digesting &j = *static_cast<digesting *>(ctx);
	uint64_t sum;
	if (len == sizeof sum) {
		memcpy(&sum, text, sizeof sum);
		recordsumjoin(j.joined, sum);
	}
}

// The digest of the records of h's first len bytes, on two threads.
static void digestrange(void *job)
{
	digesting &j = *static_cast<digesting *>(job);
	progress quiet = {}; // the digest is part of a step that shows its own
	j.cut = false;
	recordsumstart(j.joined);
	stretchjob s = {j.h, j.len, digestform, digesttake, &j};
	int stopside;
	j.err = stretchesrun(*j.stretches, s, quiet, &stopside);
	j.whole = !j.cut;
	j.sum = recordsumend(j.joined);
}

// The digest of the records read is taken on a thread of its own while
// the editor is open, through the handle they were read by: the file
// they were read from, whatever its name leads to since.  The handle is
// closed as soon as it is done (on Windows an open handle would keep
// another edit from replacing the file).  Only a save waits for it.
static void digestandclose(void *ctx)
{
	edit &e = *static_cast<edit *>(ctx);
	digestrange(&e.was);
	osclose(e.was.h);
}

void digestread(edit &e, oshandle data)
{
	e.was.h = data;
	e.was.len = e.readlen;
	e.was.stop = false;
	e.was.stretches = &e.stretches;
	e.summing = true;
	e.wasstarted = osstartthread(digestandclose, &e, &e.wasthread) == 0;
	if (!e.wasstarted)
		digestandclose(&e);
}

// Waits for it: 0, or the error that stopped it.  A file cut shorter
// meanwhile keeps the digest of no records, which the save then finds
// is not the file's.
static int readdigested(edit &e)
{
	if (!e.summing)
		return 0;
	if (e.wasstarted)
		osjointhread(e.wasthread);
	e.summing = e.wasstarted = false;
	if (e.was.err == 0 && e.was.whole && !e.was.stop)
		e.readdigest = e.was.sum;
	return e.was.err;
}

void digestdone(edit &e)
{
	e.was.stop = true;
	readdigested(e);
}

static result fail(edit &e, const char *what, int err)
{
	message("%s: %s: %s; nothing changed, %s", prog, what, oserror(err), textkept(e));
	return failed;
}

// The new file, with the old one's access rights.
static void createnew(edit &e)
{
	int err = oscreate(e.s.at.folder, e.s.at.editname, true, &e.newh);
	e.made = err == 0;
	if (err == 0)
		err = oscopyperms(e.s.h, e.newh);
	if (err == 0)
		outstart(e.out, e.newh, true);
	e.saveerr = err;
}

// What a copy into the new file met: a write of what the buffer held
// before it, or the copy itself, which reads baza.txt as it writes the
// new file and cannot say which of the two failed.
struct copying {
	edit *e;
	bool copyfailed;
};

// Copies the file's bytes from..to into the new file, after what the
// buffer holds.  Under the lock the file is as long as its holder says.
static int copyrange(void *ctx, int64_t from, int64_t to)
{
	copying &c = *static_cast<copying *>(ctx);
	edit &e = *c.e;
	outflush(e.out);
	if (e.out.err || from == to)
		return e.out.err;
	if (int err = oscopyrange(e.s.h, from, e.out.h, to - from)) {
		c.copyfailed = true;
		return err;
	}
	e.out.at += to - from;
	return 0;
}

static result copyfailed(edit &e, const copying &c, int err)
{
	if (!c.copyfailed)
		return fail(e, e.s.at.edit, err);
	message("%s: copying %s's records into %s: %s; nothing changed, %s", prog, datafile, e.s.at.edit,
		oserror(err), textkept(e));
	return failed;
}

// Whether the file under the lock is the one read; if not, it has said
// why.  The identity and the length alone cannot tell the file read from
// one that another edit put in place: it may have been given the old
// one's inode number, and be as long; the digest of its records can.
static bool stillread(edit &e)
{
	osid now, folder;
	if (int err = osidentify(e.s.h, &now)) {
		fail(e, datafile, err);
		return false;
	}
	if (int err = osidentifydir(e.s.at.folder, &folder)) {
		fail(e, e.s.at.dir, err);
		return false;
	}
	// The folder first: a link to it re-pointed while the editor was open
	// leads to another register, whether or not there was a file then.
	if (folder.volume != e.readfolder.volume || folder.file != e.readfolder.file) {
		message("%s: %s now leads to another folder than when it was read; nothing changed, "
			"%s: run carnet-edit again", prog, datafile, textkept(e));
		return false;
	}
	// An empty file is checked as any other: the link may lead to
	// another file now.
	if (e.existed &&
	    (now.volume != e.readid.volume || now.file != e.readid.file || e.s.start < e.readlen)) {
		message("%s: %s: replaced by another edit since it was read; nothing changed, %s: run "
			"carnet-edit again", prog, datafile, textkept(e));
		return false;
	}
	return true;
}

// Waits for the digest of the first readlen bytes under the lock: whether
// the records are those read, or the error that stopped it.
static int samedigest(edit &e, bool *same)
{
	if (e.checking)
		osjointhread(e.checker);
	e.checking = false;
	*same = e.now.err == 0 && e.now.whole && e.now.sum == e.readdigest;
	return e.now.err;
}

// The rest of the new file after the text's records, synced, and renamed
// over baza.txt.
static result writenew(edit &e)
{
	copying c = {&e, false};
	if (e.found.nqueries > 0)
		if (int err = writefound(e.found, e.csv, e.enc, e.readlen, e.out, copyrange, &c))
			return copyfailed(e, c, err);
	// The records appended since the text was written, after the edited ones.
	if (int err = copyrange(&c, e.readlen, e.s.start))
		return copyfailed(e, c, err);
	outflush(e.out);
	if (e.out.err)
		return fail(e, e.s.at.edit, e.out.err);
	if (int err = ossync(e.newh))
		return fail(e, e.s.at.edit, err);
	if (int err = osreplace(e.s.at.folder, e.newh, e.s.at.editname, e.s.at.file, &e.s.h))
		return fail(e, e.s.at.edit, err);
	// Replaced: a failed sync of the folder can only be reported now; the
	// rename may not survive a crash.
	if (int err = ossyncdir(e.s.at.folder))
		message("%s: %s: %s; it was replaced, but the change may not survive a crash", prog,
			datafile, oserror(err));
	return replaced;
}

// The save, under the lock, a step at a time.
static result saveunder(edit &e)
{
	if (!stillread(e))
		return failed;
	e.saving = true;
	// Interrupts are held here, and the thread keeps them held.  Where
	// it cannot start, the digest is taken first, on this thread.
	e.now.h = e.s.h;
	e.now.len = e.readlen;
	e.now.stop = false;
	// The digest of the records read has ended: the stretcher is free.
	e.now.stretches = &e.stretches;
	e.checking = osstartthread(digestrange, &e.now, &e.checker) == 0;
	if (!e.checking)
		digestrange(&e.now);
	// Every record of the text the file's own, byte for byte: nothing to
	// save, whatever happened to the file meanwhile.
	createnew(e);
	if (result r = readtext(e); r != differs)
		return r;
	bool same;
	if (int err = samedigest(e, &same))
		return fail(e, datafile, err);
	if (!same) {
		message("%s: %s was changed by another edit; nothing changed, %s: run carnet-edit again",
			prog, datafile, textkept(e));
		return failed;
	}
	if (e.saveerr)
		return fail(e, e.s.at.edit, e.saveerr);
	return writenew(e);
}

static void removetextthread(void *ctx)
{
	removetext(*static_cast<edit *>(ctx));
}

// Replaces baza.txt with the edited records and those appended since it
// was read, all or nothing: the new file is written and synced beside it
// and renamed over it, and the folder synced, all under the lock, so that
// no writer appends to a file about to be replaced.
static result replace(edit &e)
{
	if (int err = readdigested(e))
		return fail(e, datafile, err);
	e.s = {};
	e.s.prog = prog;
	e.s.readable = true;
	e.s.anytail = true;
	// A file that was read and is gone now is not made again, empty, by
	// a save that is then refused.
	e.s.mustexist = e.existed;
	e.made = false;
	e.saveerr = 0;
	// From before the lock: waiting for it is part of the save.
	progressbegin(e.meter, prog, e.progressmode, true, -1);
	if (!storebegin(e.s)) {
		givenup(e, tr("baza.txt cannot be saved"));
		return failed;
	}
	result r = saveunder(e);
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
	osthread remover;
	bool removing = r == replaced && osstartthread(removetextthread, &e, &remover) == 0;
	storeend(e.s);
	if (removing)
		osjointhread(remover);
	else if (r == replaced)
		removetext(e);
	progressend(e.meter);
	return r;
}

result save(edit &e)
{
	if (textunchanged(e))
		return unchanged;
	e.saving = false;
	e.made = false;
	if (!e.existed)
		if (result r = readtext(e); r != differs)
			return r;
	// Held until the new file is in place or given up: a save is never
	// left half done by an interrupt, and one held takes effect after.
	oshold();
	result r = replace(e);
	if (r == replaced) {
		e.stage = saved;
		if (e.swapped > 0)
			message(trn("%s: %s: %lu letter %s, as %s has them",
				    "%s: %s: %lu letters %s, as %s has them", e.swapped),
				prog, datafile, e.swapped, encodingswap(*e.enc), e.enc->name);
		csvtellcontrols(prog, e.csv, e.controls);
	}
	osrelease();
	return r;
}
