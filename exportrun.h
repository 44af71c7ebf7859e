// carnet-export's run, shared by its rooms: the CSV written (export.cpp)
// and the --check report (exportcheck.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "csv.h"
#include "encoding.h"
#include "exportout.h"
#include "fold.h"
#include "message.h"
#include "os.h"
#include "outbuf.h"
#include "progress.h"
#include "readback.h"
#include "record.h"
#include "stretches.h"

// The CSV's dialect, as the command line gave it.
struct dialect {
	char sep;      // between fields
	bool bom;      // a byte-order mark first, which Excel needs to read UTF-8
	bool quoteall; // every text quoted
};

// One run: what the command line asked for, the file it reads and how
// far, and what the reading found.  Each step is handed it, and the
// stretches' threads have it as their job's ctx.
struct run {
	dialect as;
	const encoding *csvpage; // the CSV's code page, where one was named
	const encoding *enc;     // the file's text's, where --encoding named one

	// What --find asks for: a record is written where any of the
	// searches has all its words; and whether --number puts its index
	// first.
	const findquery *queries;
	int nqueries;
	bool numbered, headerless;
	std::atomic<unsigned long long> found; // records written, where searching

	// What the run reads: the file, and how far.  Past limit lie the
	// bytes of an import that has not committed, or whatever is appended
	// after the length was taken; neither is shown.
	oshandle fd;
	const char *name;
	int64_t limit, uncommitted;
	progress meter;

	// Text not UTF-8 goes into a side's scan; text that is not text in a
	// named encoding ends the stretch before its record, with what is
	// wrong in the side's bad.
	textscan scans[2]; // this thread's, the helper's
	char bads[2][400];
	// Where each record's row starts in a side's stretch of text: rows
	// written before a tear is found are taken back to the record it is in.
	size_t rowat[2][stretchrecords];
	// Where a look for a tear found none, how far it looked: a record out
	// of shape before that needs no look of its own.
	int64_t looked[2];
	stretcher stretches;
	readroom back; // or the records read one at a time

	// What turning the text into the CSV's code page did: the letters
	// written in their other form (Ș as Ş for CP1250), and those it has
	// no form for, which end the writing at their record; each counted,
	// and the first of them with its record and field.
	struct {
		unsigned long long swapped, swapat;
		const char *swapfield;
		unsigned long long lost, lostrecords, lostat;
		const char *lostfield;
		uint32_t letter; // the first lost, or notutf8
		bool byoffset;   // a salvage's: the records are known by their offsets
	} turns;

	// The check's notes: told or counted, and the bytes beyond ASCII of
	// text that is not UTF-8 (notes()); the fields with a control
	// character, and those that start with a byte-order mark (oddities()).
	unsigned long long noted;
	unsigned long long highbytes[128];
	unsigned long long controlled, marked;
};


// Reads the file up to limit and hands each whole record to f with
// its index; returns how many there were and sets *tail to the length of
// a partial record left at the end.
template <class F>
unsigned long long everyrecord(run &x, size_t *tail, F f)
{
	int err = 0;
	unsigned long long n = records(x.fd, x.limit, x.back, tail, &err, x.meter, f);
	progressend(x.meter);
	if (err)
		fail(x.name, err);
	return n;
}

// --check: every record judged, the notes and the count told; 0 where
// no record is one carnet cannot have written, 1 otherwise.
int check(run &x);
