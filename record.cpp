// Storing carnet in "baza.txt": either it is there whole and on stable
// storage, or it is not there at all, and the caller is told which.
#include "record.h"

#include "os.h"
#include "store.h"

structura carnet;

bool append()
{
	// Static, so zero from the start: the names in it are a few pages that
	// no run need clear.
	static store s;
	s.prog = "carnet";
	if (!storebegin(s))
		return false;
	// An interrupt from here on is held until the record is whole and
	// synced, or gone again, and then takes effect as usual.  Waiting for
	// the lock stays interruptible: nothing has been written by then.
	oshold();
	bool ok = storeadd(s, &carnet, sizeof carnet) && storecommit(s);
	osrelease();
	return ok;
}
