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
// order: the records' indices, as runs, and their digests' sums.
struct foundside {
	std::vector<foundrun> runs;
	unsigned long long n = 0;
	std::vector<uint64_t> sums;
	std::vector<uint64_t> digests; // each record found's, in order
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
// And what a save of them does: records corrected, erased and added.
void foundcounts(const foundset &f, unsigned long long *corrected, unsigned long long *erased,
		 unsigned long long *added);

// The indices of the first most records found that no row named, in
// *shown of them; *stale where those are every record found from one on
// (*from), with rows for some before it.
void foundunnamed(const foundset &f, unsigned long long *first, size_t most, size_t *shown, bool *stale,
		  unsigned long long *from);

// Reads the text at path again, each row to each(ctx, nr, record), nr
// nrempty where numbered is false or the row has none, until each says
// false; 0, or the error.
int textrows(const char *path, const encoding *enc, bool numbered,
	     bool (*each)(void *ctx, int64_t nr, const structura &r), void *ctx);

// Record i's place among those found, 0 to n - 1, or -1 where it is none.
long long foundplace(const foundset &f, unsigned long long i);

// The new file of a found text's save: the file's records as they were
// read (its first readlen bytes), each found one as its row has it now,
// or left out where no row names it, then the rows added.  The rows are
// read again from the text at path, which a first reading found no
// problem in (with enc, as that reading had it): once where they are in
// the file's order, else once for each foundwindow records found, and
// once more for the rows added.  The file's bytes are copied by copy(ctx,
// from, to), the rest written to out.  0, or the error copy() returned,
// or the text's reading's.
constexpr size_t foundwindow = 16384; // 4.5 MiB of rows
int writefound(const foundset &f, const char *path, const encoding *enc, int64_t readlen, outbuf &out,
	       int (*copy)(void *ctx, int64_t from, int64_t to), void *ctx);
