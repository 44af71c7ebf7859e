// carnet-edit --find: the records found, written out each after its
// index (nr), and their rows matched back to them by that index at the
// save, whatever a spreadsheet adds, moves or drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "editstate.h"
#include "record.h"

// What one of the scan's two threads found in its stretches, in file
// order: the records' indices and digests.
struct foundside {
	std::vector<unsigned long long> at;
	std::vector<uint64_t> digests;
};

// Whether r, record i, is one the queries find; if so it is noted in x.
bool foundnote(const foundset &f, foundside &x, const structura &r, unsigned long long i,
	       const encoding *enc);
// The two sides' finds, each in file order, merged into f.
void foundmerge(foundset &f, const foundside sides[2]);

// Before the text is read back: no row has named a record yet.
void foundbegin(foundset &f);
// The check of the row the reader is on, on its thread: it names a record
// found, once, or none (a row added).  nullptr, or why not, into why.
const char *foundvet(foundset &f, const csvreader &row, char *why, size_t size);
// The batch's n records, each after the nr of its row (or none, < 0).
void foundrows(foundset &f, const structura *batch, const int64_t *nrs, size_t n);
// Once every row is read: whether they are the same records as found,
// each as it was, and none added.
bool foundsame(foundset &f);

// The new file of a found text's save: the file's records as they were
// read (its first readlen bytes), each found one as its row has it now,
// or left out where no row names it, then the rows added.  The file's
// bytes are copied by copy(ctx, from, to), the rest written to out.
// 0, or the error copy() returned.
int writefound(const foundset &f, int64_t readlen, outbuf &out,
	       int (*copy)(void *ctx, int64_t from, int64_t to), void *ctx);
