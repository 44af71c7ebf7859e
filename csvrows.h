// CSV rows read on a thread of their own and handed over a batch of
// records at a time, so that the caller writes one batch while the next is
// read: the disk works while the rows are read.  carnet-import and
// carnet-edit's save read this way.
//
// Only the caller's thread touches the files it writes.  The reading
// thread holds interrupts back, so that an interrupt's undo always runs on
// the caller's thread, never while one of its writes is half done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "csv.h"
#include "csvread.h"
#include "csvsource.h"
#include "encoding.h"
#include "os.h"
#include "textkind.h"

using rowsprogress = void (*)(void *ctx, unsigned long long rows, int64_t bytes);

// A batch at a time: a write per record would cost more than reading them.
constexpr size_t rowsbatch = 4096;

// One input's reading: the reader and its thread, the batches they hand
// over, and what the reading found.  Some megabytes: a run keeps its own
// in static storage, not on a stack.
struct rowreader {
	// The reader: its ctx, onproblem and vet are the caller's, set before
	// rowsstart(); its counts of rows and problems, and its nrheader (a
	// numbered input's header began with nr) are read after rowsend().
	// Its nr is the row's in vet(), on the reading thread.
	csvreader csv;

	// The rest is the reading's own.
	//
	// Two batches: the reader fills one while the caller has the other.
	// Everything but the batches themselves changes hands under m.
	structura batch[2][rowsbatch];
	int64_t nrs[2][rowsbatch]; // a numbered input's, record by record
	size_t fill[2];            // records in each batch
	bool full[2];              // handed over
	int cur;                   // the batch the reader fills
	int next;                  // the batch the caller is to have next
	bool given;                // the caller has a batch
	bool finished;             // the reader has read all there is
	bool stopping;             // the caller wants no more
	std::mutex m;
	std::condition_variable turn;

	// The reading thread and what it reads with.
	osthread thread;
	oshandle in;
	int err;                  // the error that stopped it, or 0
	bool keeping;             // hand records over, or only check them
	csvsource source;         // the input's bytes as UTF-8
	const encoding *turning;  // the input's UTF-8 turned into this
	fromutf8 turn8;
	textscan scan;            // or its text checked for UTF-8
	textscan controls;        // the fields holding control characters
	const char *turnedfield;  // the first field with a letter the CSV's page turned
	unsigned long long turnedline;
	textkinds kinds;          // the kinds of text of the rows read
	unsigned long judged;     // the row (by the reader's count) judged Romanian or not
	bool romanian;            // and what it was judged
	rowsprogress told;
	void *ctx;

	// What each NUL the reader is given stands for (see csvrows.cpp).
	struct nulmeaning {
		unsigned long line;
		uint32_t what;
		uint32_t count;
	};
	std::vector<nulmeaning> meanings;
	size_t nextmeaning;
	// The source's, in order, for its NULs not yet through the turning; and
	// the turning's own of the piece, by where they are in its output.
	std::vector<uint32_t> sourced;
	size_t nextsourced;
	struct turnedloss {
		size_t at;
		uint32_t letter;
	};
	std::vector<turnedloss> turnedlost;

	// The reading thread's buffers: a read, its bytes as UTF-8, and those
	// turned into the register's code page.
	char buf[256 * 1024];
	char decoded[3 * sizeof buf + 32];
	char turned[3 * sizeof buf + 64];
};

// Starts reading in.  With keep false no records are handed over (a
// check); after a problem, none are either.  With enc, the input's UTF-8
// is turned into enc as it is read (its limits then count enc's bytes).
// told, where there is one, hears from the reading thread how far it has
// come (the companions' progress line).  0, or why the thread could not
// start; then nothing has been read.
// csvenc, where there is one, is the CSV's own code page (a file that starts
// with UTF-16's byte-order mark is read as UTF-16 whatever it says).
// numbered: each row starts with a column nr (the header's "nr"), the
// index of the record it was written from; the reader takes it off as it
// reads the row, and it is kept beside the row's record.
int rowsstart(rowreader &r, oshandle in, bool keep, rowsprogress told, void *ctx,
	      const encoding *enc = nullptr, const encoding *csvenc = nullptr, bool numbered = false);

// The nrs of the batch rowsnext() last gave, one for each record.
const int64_t *rowsnrs(const rowreader &r);

// Of the letters turned into enc, those with the comma below written with
// the cedilla; after rowsend().
unsigned long rowscedillas(const rowreader &r);

// Of the CSV's letters, those its code page's reading turned into their
// other form (encodingreadcomma()), and the first of them by its field and
// the line its row starts on; after rowsend().
unsigned long rowscsvturned(const rowreader &r, const char **field, unsigned long long *line);

// Without enc, the fields that are not UTF-8 (their first by its line);
// after rowsend().
const textscan &rowsscan(const rowreader &r);

// The kinds of text of the rows read, each first by its line; after
// rowsend().
const textkinds &rowskinds(const rowreader &r);

// The fields of the rows read that hold a control character (the first
// by its line); after rowsend().
const textscan &rowscontrols(const rowreader &r);

// Whether the row the reader has in vet() or onrecord() is UTF-8 beyond
// doubt by what its one pass saw (ASCII, or UTF-8 of Romanian letters):
// false where it cannot tell, and csvnotutf8() must judge the record.
bool rowsutf8(rowreader &r);

// Waits for the next batch and returns how many records it holds, at
// *batch; 0 once there are no more.  The batch before is free again.
size_t rowsnext(rowreader &r, const structura **batch);

// Waits for the reading thread to end, once rowsnext() has given 0, and
// returns the error that stopped its reading, or 0.
int rowsend(rowreader &r);

// Where the caller gives up before the input has ended, tells the reading
// thread to stop and waits for it, a little while: true once it has been
// joined.  False if it is still in a read that may never end (a pipe left
// open); the caller then ends the run without it.
bool rowsstop(rowreader &r);
