// The reader's fast path: a row of the common form read whole, in one
// pass, sixteen bytes at a time (csvread.cpp reads every other row, and
// the header, a byte at a time).
#pragma once

#include <cstddef>

#include "record.h"

// What the fast path needs of the reader: the separator the header showed,
// and the bytes that end a run of a field's plain bytes.
struct csvrowform {
	char sep;
	const bool (&stop)[256];
};

// What the pass saw of a row's text as it stored it, so that what reads
// the record on need not look at its bytes again: which fields hold a
// byte beyond ASCII (a bit each, fields[0]'s the lowest), and whether any
// may hold a control character (a byte from 0x01 to 0x1f, a tab too, or
// DEL, as csvmaycontrol() finds them).  Not known of a row with a doubled
// quote, or with a field that starts within sixteen bytes of the end of
// the piece the reader was given: their bytes are copied one by one.
struct csvrowtext {
	bool known;
	unsigned high;
	bool maycontrol;
};

// Reads a whole row at p[0, n) into r in one pass, if it is one that
// csvread.cpp's step() would read without a problem and all of it is there: plain or quoted fields,
// doubled quotes, the separator and line breaks inside quotes, an LF or
// CR LF line end.  Nearly every row is such a row; any other is left to
// step(), byte by byte, which reads the same rows the same way and finds
// what is wrong with the others.  Returns the bytes it took (0 for none)
// and sets *lines to the line ends it crossed, and *text to what it saw.
size_t csvfastrow(const csvrowform &c, structura &r, const unsigned char *p, size_t n, unsigned long *lines,
		  csvrowtext *text);
