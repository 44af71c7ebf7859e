// Storing carnet in "baza.txt": either it is there whole and on stable
// storage, or it is not there at all, and the caller is told which.
#include "record.h"

#include "store.h"

static_assert(sizeof(structura) == recordsize, "the store appends whole records");

structura carnet;

bool append()
{
	// Static, so zero from the start: the names in it are a few pages that
	// no run need clear.
	static store s;
	s.prog = "carnet";
	return storeonce(s, &carnet, sizeof carnet);
}
