// The rollback journal of an import: "baza.txt-journal" beside the data
// file notes the data file's length before the import's first record.
// While it exists, every byte past that length belongs to an import that
// has not committed: one still running, or one that died, whose bytes the
// next writer cuts off.  Removing it is the import's commit.
//
// 32 bytes, little-endian: the magic "carnetjl", the format version (1),
// four zero bytes, the noted length (64 bits), the CRC-32 of the 24 bytes
// before it, and four zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "names.h"
#include "os.h"

constexpr size_t journalsize = 32;

void journalmake(unsigned char (&j)[journalsize], int64_t len);

// A stray journal is a name that leads to something other than a regular
// file: a symbolic link (a copy made with cp -rs, say) or a FIFO.  No
// program makes one, and none follows it: what it leads to may be another
// folder's journal.
enum journalstate { nojournal, validjournal, badjournal, strayjournal };

// Reads the journal of the data file at.  *noted is set for a valid one;
// *err for a journal that is there but cannot be read (then the state is
// badjournal).
journalstate journalread(const names &at, int64_t *noted, int *err);

// What a reader may show of the data file at, open as h.
struct journalview {
	int64_t limit;       // its length, or less, where a journal notes that
	int64_t uncommitted; // this much after it is not committed
	bool stray;          // the journal's name is stray, and was ignored
	const char *failed;  // on failure, the file at fault (at.given or at.journal)
};
int journallimit(oshandle h, const names &at, journalview *v);
