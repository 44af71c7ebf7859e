// CSV rows read on a thread of their own and handed over a batch of
// records at a time, so that the caller writes one batch while the next is
// read: the disk works while the rows are read.  carnet-import and
// carnet-edit's save read this way.
//
// Only the caller's thread touches the files it writes.  The reading
// thread holds interrupts back, so that an interrupt's undo always runs on
// the caller's thread, never while one of its writes is half done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csv.h"
#include "csvread.h"
#include "encoding.h"
#include "os.h"
#include "textkind.h"

// The reader: its ctx and onproblem are the caller's, set before
// rowsstart(); its counts of rows and problems are read after rowsend().
extern csvreader rowsreader;

// Starts reading in.  With keep false no records are handed over (a
// check); after a problem, none are either.  With enc, the input's UTF-8
// is turned into enc as it is read (its limits then count enc's bytes).
// told, where there is one, hears from the reading thread how far it has
// come (the companions' progress line).  0, or why the thread could not
// start; then nothing has been read.
using rowsprogress = void (*)(void *ctx, unsigned long long rows, int64_t bytes);
// csvenc, where there is one, is the CSV's own code page (a file that starts
// with UTF-16's byte-order mark is read as UTF-16 whatever it says).
// numbered: each row starts with a column nr (the header's "nr"), the
// index of the record it was written from; the reader takes it off as it
// reads the row, and it is kept beside the row's record.
int rowsstart(oshandle in, bool keep, rowsprogress told, void *ctx, const encoding *enc = nullptr,
	      const encoding *csvenc = nullptr, bool numbered = false);

// The nr of the row the reader is on (csvread.h's nrempty or nrbad where
// it is no index), for its vet(), on the reading thread.
int64_t rowsnr();
// The nrs of the batch rowsnext() last gave, one for each record.
const int64_t *rowsnrs();
// Whether a numbered input's header began with nr; after rowsend().
bool rowsnumbered();

// Of the letters turned into enc, those with the comma below written with
// the cedilla; after rowsend().
unsigned long rowscedillas();

// Of the CSV's letters, those its code page's reading turned into their
// other form (encodingreadcomma()), and the first of them by its field and
// the line its row starts on; after rowsend().
unsigned long rowscsvturned(const char **field, unsigned long long *line);

// Without enc, the fields that are not UTF-8 (their first by its line);
// after rowsend().
const textscan &rowsscan();

// The kinds of text of the rows read, each first by its line; after
// rowsend().
const textkinds &rowskinds();

// The fields of the rows read that hold a control character (the first
// by its line); after rowsend().
const textscan &rowscontrols();

// Waits for the next batch and returns how many records it holds, at
// *batch; 0 once there are no more.  The batch before is free again.
size_t rowsnext(const structura **batch);

// Waits for the reading thread to end, once rowsnext() has given 0, and
// returns the error that stopped its reading, or 0.
int rowsend();

// Where the caller gives up before the input has ended, tells the reading
// thread to stop and waits for it, a little while: true once it has been
// joined.  False if it is still in a read that may never end (a pipe left
// open); the caller then ends the run without it.
bool rowsstop();
