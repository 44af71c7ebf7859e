// A 64-bit digest of a run of records, so that carnet-edit can tell at its
// save whether the records it read are still the file's, byte for byte:
// another edit may have replaced the file with one that happens to have
// the same identity (file systems reuse inode numbers) and length.  Not a
// cryptographic hash: whoever may change the file can change it outright.
#pragma once

#include <cstddef>
#include <cstdint>

struct digest {
	uint64_t lane[4];
	uint64_t words; // taken so far
};

void digeststart(digest &d);

// Takes n bytes, a whole number of 8-byte words (records are 35 words).
void digestadd(digest &d, const void *p, size_t n);

uint64_t digestend(const digest &d);
