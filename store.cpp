// The append transaction, as carnet and carnet-import share it.
#include "store.h"

#include <cstring>

#include "message.h"

static const char datafile[] = "baza.txt";

bool storebegin(store &s)
{
	s.written = 0;
	s.committed = 0;
	int err = osopenappend(datafile, &s.h);
	if (err) {
		message("%s: %s: %s", s.prog, datafile, oserror(err));
		return false;
	}
	// Overlapping runs take turns from noting the length to the end of
	// the clean-up, so their records neither interleave nor get cut back
	// by another run's clean-up.
	if ((err = oslock(s.h)) == 0)
		err = oslength(s.h, &s.start);
	if (err) {
		message("%s: %s: %s", s.prog, datafile, oserror(err));
		osclose(s.h);
		return false;
	}
	s.open = 1;
	return true;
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
	s.open = 0;
	osclose(s.h);
	return ok;
}

bool storefail(store &s, const char *what, const char *why)
{
	int64_t at = s.start;
	// The offset is the data file's, which the message may not name.
	const char *in = strcmp(what, datafile) == 0 ? "" : " in baza.txt";
	if (storeundo(s))
		message("%s: %s: %s", s.prog, what, why);
	else
		message("%s: %s: %s; a partial record may remain%s at offset %lld", s.prog, what, why,
			in, static_cast<long long>(at));
	return false;
}

static bool fail(store &s, int err)
{
	return storefail(s, datafile, oserror(err));
}

bool storeadd(store &s, const void *p, size_t n)
{
	size_t done;
	int err = oswrite(s.h, p, n, &done);
	s.written += static_cast<int64_t>(done);
	return err == 0 || fail(s, err);
}

bool storecommit(store &s)
{
	int err = ossync(s.h);
	// The file was created by this run, or by one that crashed before it
	// could sync the folder: either way its name may not be on disk yet.
	if (err == 0 && s.start == 0 && s.written > 0)
		err = ossyncdir();
	if (err)
		return fail(s, err);
	// The data is synced, so closing has nothing left to report, and it
	// releases the lock whatever it returns.
	s.committed = 1;
	s.open = 0;
	osclose(s.h);
	return true;
}
