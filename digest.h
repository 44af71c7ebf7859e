// A 64-bit digest of a run of bytes, so that carnet-edit can tell whether
// what it wrote out is still what it finds: the text after the editor (a
// text saved as it was needs no reading), and at the save the records of
// the file (another edit may have replaced it with one that happens to
// have the same identity, since file systems reuse inode numbers, and the
// same length).  Not a cryptographic hash: whoever may change the file
// can change it outright.
//
// Its own round, rotl((l ^ w) * p1, 31), rather than a library's: each
// step is a bijection of the lane for a given word and of the word for a
// given lane, and so is each step of the end's folding, so a change of
// one aligned 8-byte word of the records is always seen, never merely
// almost always.  For other changes it mixes as a random function would:
// among 2^22 records that differ in two words of one lane, or in a family
// name of six letters, the low 32 bits of the digests collided 2125 and
// 1995 times, where random values collide 2048 times, and the whole 64
// bits never; a file another edit left with the same identity and length
// passes for the one read about once in 2^64.  It digests 12 GB/s
// (1,000,000 records in 24 ms, as fast as reading them from memory), so
// a faster digest would not shorten an edit, and the digest is never
// stored: a change of it would change no file.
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

// Records digested a stretch of so many at a time: the digest of each
// stretch, then of those digests in order, so that stretches can be
// digested apart, on threads of their own, and joined.
constexpr size_t digeststretch = 2048; // records
constexpr size_t digestrecord = 280;   // a record's bytes

struct recordsum {
	digest stretches; // of the digests of the stretches so far
	digest part;      // of the records of the stretch under way
	size_t inpart;    // and how many there are
};

void recordsumstart(recordsum &s);
// n whole records, after those before.
void recordsumadd(recordsum &s, const void *records, size_t n);
// The digest of a whole stretch, digested apart, after those before.
void recordsumjoin(recordsum &s, uint64_t stretch);
uint64_t recordsumend(const recordsum &s);

// The digest of one stretch of n records (a whole stretch, or the last),
// as recordsumadd() takes it, for recordsumjoin(): stretches digested
// apart, on threads of their own.
inline uint64_t recordsumstretch(const void *records, size_t n)
{
	digest d;
	digeststart(d);
	digestadd(d, records, n * digestrecord);
	return digestend(d);
}
