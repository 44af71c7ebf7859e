// A data file turned into text in stretches of records, on two threads:
// this one takes the even stretches, a helper the odd ones, each reading
// its own with osreadat() and making its text in a buffer of its own, and
// this one hands them all on, in order.  Making a record's text costs as
// much as reading it, and the two halves of the work go on side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "csv.h"
#include "os.h"
#include "progress.h"
#include "record.h"

constexpr size_t stretchrecords = 2048;
// The room a record's text may take: its longest line, turned into UTF-8
// from a code page, and an index before it.  The pages that short lines
// leave untouched cost no memory.
constexpr size_t stretchroom = csvmaxutf8 + 24;

struct stretchjob {
	oshandle h;
	int64_t limit; // the bytes to read; a partial record at the end is left out
	// Makes the text of the n records at r, the first of them record
	// first, into out, on side 0 (this thread) or 1 (the helper; this
	// thread too, where no helper can start), and returns its length.
	// Setting *stop ends the run once this text has been handed on.
	size_t (*form)(void *ctx, int side, const structura *r, size_t n, unsigned long long first,
		       char *out, bool *stop);
	// Takes each stretch's text, in order, on this thread.
	void (*take)(void *ctx, const char *text, size_t len);
	void *ctx;
};

// One run's two threads: the records each reads, the texts they make,
// and what they tell each other.  Some megabytes, of which the pages that
// short lines leave untouched cost no memory: a run keeps its own in
// static storage, not on a stack.
struct stretcher {
	structura inbuf[2][stretchrecords]; // this thread's, the helper's
	// This thread's text, and the helper's two, so that it makes the next
	// while this thread hands on the last.
	char textbuf[3][stretchrecords * stretchroom];
	size_t textlen[3];
	bool ready[3], stopped[3]; // a helper's buffer holds its stretch
	bool quit;                 // the run ended before its last stretch
	int readerr[3];
	std::mutex m;
	std::condition_variable turn;
	const stretchjob *job;
	size_t count; // stretches in all
};

// Runs the job with s, its progress going to p: 0, or the error of a
// failed read (nothing from its stretch on is handed on).  *stopside is
// the side whose form() stopped the run, or -1.
int stretchesrun(stretcher &s, const stretchjob &j, progress &p, int *stopside);
