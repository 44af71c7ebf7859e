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

#include "os.h"

constexpr size_t journalsize = 32;

void journalmake(unsigned char (&j)[journalsize], int64_t len);

enum journalstate { nojournal, validjournal, badjournal };

// Reads the journal named name.  *noted is set for a valid one; *err for
// a journal that is there but cannot be read (then the state is badjournal).
journalstate journalread(const char *name, int64_t *noted, int *err);

// How much of the data file open as h a reader may show: its length, or
// less, where a journal notes that the rest is not committed.  *uncommitted
// is the length of that rest.
int journallimit(oshandle h, const char *journal, int64_t *limit, int64_t *uncommitted);
