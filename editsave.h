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

// The records a save of the text would erase, for the question asked
// before it at a terminal: how many, the indices of the first of them,
// and whether the text has no row for any record from one on, as a sheet
// made before they were stored has none.
struct erasing {
	unsigned long long n;
	unsigned long long first[5];
	size_t shown;
	bool stale;
	unsigned long long stalefrom;
};
// The records a save would change only as a spreadsheet used as the
// editor changes a text on its own (00123 to 123): the first few, each
// with its field, why, and the record as it was and as its row has it;
// and how many in all.
struct conversion {
	unsigned long long record;
	const field *of;
	const char *why;
	structura was, now;
};
struct converting {
	unsigned long long n;
	conversion at[5];
};
// Reads the text as the save will, without the lock, to say what it
// would erase and change only as a spreadsheet changes it; 0, or the
// error.  Where the text has problems or is unchanged, both are none: the
// save says what it finds.
int precheck(edit &e, erasing *which, converting *c);
// Tells each of the first conversions, by record and field, as it was and
// as it came back.
void tellconversions(const edit &e, const converting &c);
