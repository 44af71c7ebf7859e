// carnet-edit's text: the records of baza.txt written out as CSV, exactly
// as carnet-export writes them, noting what would not come back the same,
// and the edited text read back through carnet-import's reader.
#pragma once

#include "editstate.h"

// Writes the committed records as CSV to a new private file, taking its
// digest as it goes; false where the file cannot be edited, said why.
// *data is the data file, left open for the digest of its records
// (editsave.h), or osnone where there was none to read.
bool writetext(edit &e, oshandle *data);

// Whether the text is exactly what was written, byte for byte: an editor
// left without saving, or one that saved the same text.  Then there is
// nothing to read, let alone to save.
bool textunchanged(edit &e);

// Reads the text back, its rows parsed on a thread of their own while this
// one compares them with the records read and, with e.saving, writes them
// to the new file.  failed where it cannot be read (said why, the text
// kept), problems where a row has one, unchanged where they are the
// records read, differs otherwise.
result readtext(edit &e);
