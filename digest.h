// A 64-bit digest of a run of bytes, so that carnet-edit can tell whether
// what it wrote out is still what it finds: the text after the editor (a
// text saved as it was needs no reading), and at the save the records of
// the file (another edit may have replaced it with one that happens to
// have the same identity, since file systems reuse inode numbers, and the
// same length).  Not a cryptographic hash: whoever may change the file
// can change it outright.
#pragma once

#include <cstddef>
#include <cstdint>

struct digest {
	uint64_t lane[4];
	uint64_t words;          // whole words taken so far
	unsigned char tail[8];   // and the bytes of the next one
	unsigned have;
};

void digeststart(digest &d);
void digestadd(digest &d, const void *p, size_t n);
uint64_t digestend(const digest &d);
