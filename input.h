// Standard input read as text, the way the record's fields are taken from
// it.  A CR immediately followed by LF reads as one newline, so that files
// written on Windows give the same fields; every other byte, 0x1A included,
// reads as itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os.h"
#include "record.h"

struct input {
	oshandle fd;        // where more bytes come from; -1: buf holds them all
	unsigned char *buf; // at least 2 bytes: a CR and the one after it
	size_t cap;
	size_t pos, len;    // buf[pos, len) has been read but not yet taken
	bool drained;       // fd has given all it has
	bool eof, fail;     // the stream's flags: set once, never cleared
};

// Stores up to cap - 1 bytes of the line, then a zero byte; the newline is
// left for discard().  Fails when it stores nothing.
void readtext(input &in, char *field, size_t cap);

// Takes one character, normally the newline that ended a field.
void discard(input &in);

// Reads an optionally signed decimal integer after any whitespace, clamped
// to the range of int32_t (failing when it had to clamp).
void readint(input &in, int32_t &field);

// The whole record, field by field in the record's order: each text a
// line of its own, its line end (or the byte after a line cut at the
// field's capacity) discarded; then the two integers.
void readrecord(input &in, structura &r);

// Hands back what was read ahead but not taken, where the input can seek,
// so that whoever reads standard input next starts right after the record.
void giveback(input &in);
