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

// Reads a whole row at p[0, n) into r in one pass, if it is one that
// csvread.cpp's step() would read without a problem and all of it is there: plain or quoted fields,
// doubled quotes, the separator and line breaks inside quotes, an LF or
// CR LF line end.  Nearly every row is such a row; any other is left to
// step(), byte by byte, which reads the same rows the same way and finds
// what is wrong with the others.  Returns the bytes it took (0 for none)
// and sets *lines to the line ends it crossed.
size_t csvfastrow(const csvrowform &c, structura &r, const unsigned char *p, size_t n, unsigned long *lines);
