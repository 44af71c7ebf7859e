// The append transaction, as carnet, carnet-import and carnet-edit share it.
#include "store.h"

#include <cstdio>
#include <cstring>

#include "journal.h"
#include "language.h"
#include "message.h"

static bool say(store &s, const char *what, int err)
{
	warn(s.prog, what, err);
	return false;
}

// What recover() would do with the journal, told, not done: without the
// lock, the import it notes may be running yet.
static bool foretell(store &s, journalstate st, int64_t noted, int64_t len)
{
	const char *datafile = s.at.given, *journalfile = s.at.journal;
	if (st == validjournal && noted < len) {
		s.start = noted;
		message(trn("%s: %s: note: %lld byte at offset %lld belongs to an import not yet committed; "
			    "if that import has died, the import takes it back first",
			    "%s: %s: note: %lld bytes at offset %lld belong to an import not yet committed; "
			    "if that import has died, the import takes them back first",
			    static_cast<unsigned long long>(len - noted)),
			s.prog, datafile, static_cast<long long>(len - noted), static_cast<long long>(noted));
	} else if (st == validjournal && noted > len) {
		message(trn("%s: %s: note: it notes %lld byte, more than %s holds (%lld); the import "
			    "removes it, %s unchanged",
			    "%s: %s: note: it notes %lld bytes, more than %s holds (%lld); the import "
			    "removes it, %s unchanged", static_cast<unsigned long long>(noted)),
			s.prog, journalfile, static_cast<long long>(noted), datafile,
			static_cast<long long>(len), datafile);
	} else if (st == strayjournal) {
		message("%s: %s: note: not a regular file, so not a journal of this file's; the import "
			"removes the name, not what it leads to, %s unchanged", s.prog, journalfile, datafile);
	} else if (st == badjournal) {
		message("%s: %s: note: not a whole journal; the import removes it, %s unchanged", s.prog,
			journalfile, datafile);
	}
	return true;
}

// A journal that a lock holder finds belongs to an import that is gone:
// the lock is let go only after the journal is removed.  Its bytes are cut
// off, and only those: the journal notes the length before its first one.
static bool recover(store &s)
{
	const char *datafile = s.at.given, *journalfile = s.at.journal;
	int64_t noted, len;
	int err;
	journalstate st = journalread(s.at, &noted, &err);
	if (st == nojournal)
		return true;
	if (err)
		return say(s, journalfile, err);
	// Checked before anything is cut, so that a folder this run may not
	// change is left as it was: the next run that may, finishes the job.
	if ((err = oscanchangedir(s.at.folder)) != 0) {
		message("%s: %s: %s; the unfinished import it notes stays until a run that may "
			"remove it takes it back", s.prog, journalfile, oserror(err));
		return false;
	}
	// A check finds no file where the import would make an empty one.
	if (s.h == osnone)
		len = 0;
	else if ((err = oslength(s.h, &len)) != 0)
		return say(s, datafile, err);
	bool takeback = st == validjournal && noted <= len;
	if (s.looking)
		return foretell(s, st, noted, len);
	// Synced before the journal goes: removed first, a crash could leave
	// the dead import's bytes with nothing to say they are not records.
	// The file is told of which of the two failed: after a failed cut
	// the import's bytes are all there, after a failed sync they are gone
	// from view but perhaps not from the disk.  The journal stays either
	// way, for the next run.
	if (takeback && noted < len && (err = oscut(s.h, noted)) != 0) {
		message(trn("%s: %s: cutting back an unfinished import of %lld byte at offset %lld: %s; "
			    "its journal stays for the next run",
			    "%s: %s: cutting back an unfinished import of %lld bytes at offset %lld: %s; "
			    "its journal stays for the next run",
			    static_cast<unsigned long long>(len - noted)),
			s.prog, datafile, static_cast<long long>(len - noted), static_cast<long long>(noted),
			oserror(err));
		return false;
	}
	// Synced even where there is nothing left to cut: the run that cut it
	// may have died, or failed, before its sync.
	if (takeback && (err = ossync(s.h)) != 0) {
		message("%s: %s: syncing the cut-back of an unfinished import at offset %lld: %s; its "
			"journal stays for the next run", s.prog, datafile, static_cast<long long>(noted),
			oserror(err));
		return false;
	}
	if ((err = osremove(s.at.folder, s.at.journalname)) != 0)
		return say(s, journalfile, err);
	if ((err = ossyncdir(s.at.folder)) != 0)
		return say(s, s.at.dir, err);
	// With nothing past the noted length, another writer has cut it
	// already and died before removing the journal: nothing to tell.
	if (takeback && noted < len)
		message(trn("%s: %s: took back an unfinished import of %lld byte at offset %lld",
			    "%s: %s: took back an unfinished import of %lld bytes at offset %lld",
			    static_cast<unsigned long long>(len - noted)),
			s.prog, datafile, static_cast<long long>(len - noted), static_cast<long long>(noted));
	else if (st == validjournal && noted > len)
		message(trn("%s: %s: noted %lld byte, more than %s holds (%lld); removed it, %s unchanged",
			    "%s: %s: noted %lld bytes, more than %s holds (%lld); removed it, %s unchanged",
			    static_cast<unsigned long long>(noted)),
			s.prog, journalfile, static_cast<long long>(noted), datafile,
			static_cast<long long>(len), datafile);
	else if (st == strayjournal)
		message("%s: %s: not a regular file, so not a journal of this file's; removed the name, "
			"not what it leads to, %s unchanged", s.prog, journalfile, datafile);
	else if (st == badjournal)
		message("%s: %s: not a whole journal; removed it, %s unchanged", s.prog, journalfile,
			datafile);
	return true;
}

// The journal is on disk, name and all, before the first record: a crash
// from then on finds it.  A journal torn by a crash before its sync ended
// has no record after it, and is simply removed by the next writer.
static bool startjournal(store &s)
{
	unsigned char j[journalsize];
	journalmake(j, s.start);
	const char *journalfile = s.at.journal;
	oshandle h;
	// Noted before the name is made: an interrupt that comes while it is
	// made takes the name back with the rest (one not made is no harm).
	s.journaled = 1;
	int err = oscreate(s.at.folder, s.at.journalname, false, &h);
	if (err) {
		s.journaled = 0;
		return say(s, journalfile, err);
	}
	size_t done;
	if ((err = oswrite(h, j, sizeof j, &done)) == 0)
		err = ossync(h);
	osclose(h);
	// The folder's sync makes the journal's name last, and the data
	// file's too, if this run created it.
	if (err)
		return storefail(s, journalfile, oserror(err));
	if ((err = ossyncdir(s.at.folder)) != 0)
		return storefail(s, s.at.dir, oserror(err));
	return true;
}

// An import's journal, or an edit's new file, sits beside one name of the
// file; under its other names the file would look committed half-way, or
// keep the records an edit erased.  A writer through another name would
// append after a dead import's bytes, and the next writer through this
// one would take its record back with them: every writer refuses.
bool storeonename(const char *prog, const char *name, oshandle h)
{
	uint64_t links;
	if (int err = oslinks(h, &links)) {
		warn(prog, name, err);
		return false;
	}
	if (links <= 1)
		return true;
	message(trn("%s: %s: the file has %llu name (hard link); an import's journal or an edit's new "
		    "file would sit beside one of them only, so nothing was changed: give it one name",
		    "%s: %s: the file has %llu names (hard links); an import's journal or an edit's new "
		    "file would sit beside one of them only, so nothing was changed: give it one name",
		    links),
		prog, name, static_cast<unsigned long long>(links));
	return false;
}

// Lets the lock and the folder go.
static void letgo(store &s)
{
	osunlock(s.h, s.lock);
	namesclose(&s.at);
}

// A file this run made and left empty goes again, so that a run that
// stored nothing leaves the folder as it found it.  A writer waiting for
// the lock on it finds its name gone, and opens afresh.
static void unmake(store &s)
{
	int64_t len;
	if (s.created && oslength(s.h, &len) == 0 && len == 0)
		osremove(s.at.folder, s.at.file);
}

// A file whose length is no multiple of a record's ends in one cut short
// (a program with no cut-back killed mid-write, a full disk): a record
// appended after it would lie shifted, stored and synced yet never read in
// its place.  The appenders refuse it; carnet-edit reads it as it is, and
// with --salvage mends it.
static bool whole(store &s)
{
	const int64_t rec = recordsize, tail = s.start % rec;
	if (s.anytail || tail == 0)
		return true;
	message(trn("%s: %s: ends in a partial record of %lld byte at offset %lld; a record appended "
		    "after it could never be read, so nothing was appended (carnet-edit --salvage "
		    "mends the file; carnet-export --salvage writes out every whole record it holds)",
		    "%s: %s: ends in a partial record of %lld bytes at offset %lld; a record appended "
		    "after it could never be read, so nothing was appended (carnet-edit --salvage "
		    "mends the file; carnet-export --salvage writes out every whole record it holds)",
		    static_cast<unsigned long long>(tail)),
		s.prog, s.at.given, static_cast<long long>(tail), static_cast<long long>(s.start - tail));
	return false;
}

bool storebegin(store &s)
{
	s.written = s.started = 0;
	s.committed = 0;
	s.journaled = 0;
	s.created = false;
	int err = namesfind(datafilename, &s.at);
	if (err)
		return say(s, s.at.failed, err);
	// Overlapping runs take turns from noting the length to the end of
	// the clean-up, so their records neither interleave nor get cut back
	// by another run's clean-up.
	bool onlock;
	if ((err = osopenlocked(s.at.folder, s.at.file, s.readable, s.mustexist, &s.h, &s.lock, &s.created,
				&onlock)) != 0) {
		// The lock's own file (Windows) is beside the file the name
		// leads to, as the journal is.
		char lock[sizeof s.at.data + 8];
		snprintf(lock, sizeof lock, "%s%s", s.at.data, oslocksuffix);
		namesclose(&s.at);
		return say(s, onlock ? lock : s.at.given, err);
	}
	// Under the lock, so that a name made while another writer held it
	// (cp -al, a snapshot tool) is seen before anything is cut or added.
	if (!storeonename(s.prog, s.at.given, s.h) || !recover(s)) {
		unmake(s);
		letgo(s);
		return false;
	}
	if ((err = oslength(s.h, &s.start)) != 0) {
		letgo(s);
		return say(s, s.at.given, err);
	}
	if (!whole(s)) {
		letgo(s);
		return false;
	}
	s.open = 1;
	return !s.journal || startjournal(s);
}

bool storelook(store &s)
{
	s.written = s.started = 0;
	s.committed = 0;
	s.journaled = 0;
	s.open = 0;
	s.created = false;
	s.looking = true;
	s.start = -1;
	s.h = osnone;
	int err = namesfind(datafilename, &s.at);
	if (err)
		return say(s, s.at.failed, err);
	// A run that may not change the folder can make neither the data
	// file nor the journal there: storebegin() fails at the first.  A
	// journal found without its file is removed once the file is made.
	if ((err = osopendata(s.at.folder, s.at.file, &s.h)) != 0) {
		s.h = osnone;
		if (osnotfound(err) && (!s.journal || (err = oscanchangedir(s.at.folder)) == 0)) {
			s.start = 0;
			if (recover(s))
				return true;
			storelookend(s);
			return false;
		}
		storelookend(s);
		return say(s, s.at.given, err);
	}
	// Opened for reading only: whether storebegin() could open it to
	// append is asked apart.
	if ((err = oscanwrite(s.at.folder, s.at.file)) != 0) {
		storelookend(s);
		return say(s, s.at.given, err);
	}
	if (!storeonename(s.prog, s.at.given, s.h) || !recover(s)) {
		storelookend(s);
		return false;
	}
	if (s.start < 0 && (err = oslength(s.h, &s.start)) != 0) {
		storelookend(s);
		return say(s, s.at.given, err);
	}
	if (!whole(s)) {
		storelookend(s);
		return false;
	}
	if (s.journal && (err = oscanchangedir(s.at.folder)) != 0) {
		storelookend(s);
		return say(s, s.at.journal, err);
	}
	return true;
}

void storelookend(store &s)
{
	if (s.h != osnone)
		osclose(s.h);
	s.h = osnone;
	namesclose(&s.at);
}

bool storeundo(store &s)
{
	if (!s.open)
		return true;
	// Take back this transaction's bytes and only those: the file was
	// s.start long when the lock was taken, and the lock is still held.
	// A failed write may have put bytes there that it did not count (a
	// Windows WriteFile() that fails says nothing of what it wrote), so
	// the length has the last word.
	int64_t len;
	bool grew = s.written > 0 || (oslength(s.h, &len) == 0 && len > s.start);
	bool ok = !grew || (oscut(s.h, s.start) == 0 && ossync(s.h) == 0);
	s.cutback = ok;
	s.tookback = grew && ok;
	// Cut back or not, the journal still tells the truth; it goes only
	// once the file is back to the length it notes.  A name not there is
	// one an interrupt kept from being made.
	if (ok && s.journaled) {
		int err = osremove(s.at.folder, s.at.journalname);
		if (err == 0 || osnotfound(err))
			s.journaled = 0;
		ok = s.journaled == 0 && ossyncdir(s.at.folder) == 0;
	}
	if (ok)
		unmake(s);
	s.open = 0;
	letgo(s);
	return ok;
}

void storeend(store &s)
{
	s.open = 0;
	letgo(s);
}

bool storefail(store &s, const char *what, const char *why)
{
	int64_t at = s.start;
	bool journaled = s.journaled;
	if (storeundo(s))
		message("%s: %s: %s", s.prog, what, why);
	else if (s.cutback && !s.journaled && !s.tookback)
		message("%s: %s: %s", s.prog, what, why); // nothing written, and nothing left to take back
	else if (s.cutback && !s.journaled)
		message("%s: %s: %s; what was written was taken back", s.prog, what, why);
	else if (journaled && s.cutback && s.tookback)
		message("%s: %s: %s; what was written was taken back, and the next run of carnet or "
			"carnet-import removes its journal", s.prog, what, why);
	else if (journaled && s.cutback)
		message("%s: %s: %s", s.prog, what, why); // nothing written; the journal, of nothing, stays
	else if (journaled)
		message("%s: %s: %s; what was written stays in baza.txt, unseen by readers, until the "
			"next run of carnet or carnet-import takes it back", s.prog, what, why);
	else if (strcmp(what, datafilename) == 0)
		message("%s: %s: %s; a partial record may remain at offset %lld", s.prog, what, why,
			static_cast<long long>(at));
	else // the offset is the data file's, which the message does not name
		message("%s: %s: %s; a partial record may remain in baza.txt at offset %lld", s.prog,
			what, why, static_cast<long long>(at));
	return false;
}

static bool fail(store &s, const char *what, int err)
{
	return storefail(s, what, oserror(err));
}

// A large import starts each few megabytes on their way to the disk as
// soon as they are written, so that the disk works while the next rows
// are read, and the sync at the commit waits only for the last of them.

bool storeadd(store &s, const void *p, size_t n)
{
	size_t done;
	int err = oswrite(s.h, p, n, &done);
	s.written += static_cast<int64_t>(done);
	if (err)
		return fail(s, s.at.given, err);
	if (s.written - s.started >= writebackstep) {
		oswriteback(s.h, s.start + s.started, s.written - s.started);
		s.started = s.written;
	}
	return true;
}

bool storecommit(store &s)
{
	int err = ossync(s.h);
	// The file was created by this run, or by one that crashed before it
	// could sync the folder: either way its name may not be on disk yet.
	// (A journal's sync has seen to it already.)
	if (err == 0 && !s.journaled && s.start == 0 && s.written > 0)
		err = ossyncdir(s.at.folder);
	if (err)
		return fail(s, s.at.given, err);
	// From the journal's removal an interrupt is held until the
	// transaction has ended, one way or the other: coming between the
	// removal and the flags that tell of it, it would cut back records
	// that are the file's already, and say they stay.  Until then an
	// interrupt takes them back, a long sync of the data included.
	oshold();
	bool ok = true;
	if (s.journaled) {
		// The commit: once the journal's removal is on disk, the
		// records are the file's.  Until then a crash takes them back.
		if ((err = osremove(s.at.folder, s.at.journalname)) != 0)
			ok = fail(s, s.at.journal, err);
		else
			s.journaled = 0;
		if (ok && (err = ossyncdir(s.at.folder)) != 0)
			ok = fail(s, s.at.dir, err);
	}
	if (ok) {
		// The data is synced, so closing has nothing left to report,
		// and it releases the lock whatever it returns.
		s.committed = 1;
		s.open = 0;
		letgo(s);
	}
	osrelease();
	return ok;
}

bool storeonce(store &s, const void *p, size_t n)
{
	if (!storebegin(s))
		return false;
	oshold();
	bool ok = storeadd(s, p, n) && storecommit(s);
	osrelease();
	return ok;
}
