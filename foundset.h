// The records carnet-edit --find opened, kept in little room however many
// they are: their indices as runs of neighbours, each with the number of
// those found before it, and for each stretch of foundstretch records of
// the file a sum of the found ones' digests, which tells whether the
// text's rows are still those records without keeping them.
#pragma once

#include <cstdint>
#include <vector>

constexpr unsigned long long foundstretch = 4096;

struct foundrun {
	unsigned long long from, to; // the indices [from, to)
	unsigned long long before;   // found records before from
};

struct foundset {
	std::vector<foundrun> runs;
	std::vector<uint64_t> sums; // by index / foundstretch
	unsigned long long n;       // found records
};

// Adds record i, after any added before it, and its digest d.
void foundadd(foundset &s, unsigned long long i, uint64_t d);
// Adds what o found, its indices among s's, to s.
void foundjoin(foundset &s, const foundset &o);
// Record i's place among those found, 0 to n - 1, or -1 where it is none.
long long foundplace(const foundset &s, unsigned long long i);
// Adds d to sums, at the stretch of record i.
void foundsum(std::vector<uint64_t> &sums, unsigned long long i, uint64_t d);
