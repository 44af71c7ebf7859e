// carnet-edit's save: the records of the text written to a new file beside
// baza.txt, under the writers' lock, once the file is known to hold the
// records read (their digest, taken again), with the records appended
// meanwhile after them; the new file synced and renamed over the old.
#pragma once

#include "editstate.h"

// Takes the digest of the records read, through data, on a thread of its
// own while the editor is open, and closes data once it is done.
void digestread(edit &e, oshandle data);
// Ends it unfinished, where there is no save to wait for it.
void digestdone(edit &e);

// Saves the text where there is anything to save: checked without the
// lock where there was no file to compare with, then written to the new
// file under it, which replaces baza.txt.
result save(edit &e);
