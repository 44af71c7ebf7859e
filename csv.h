// A record as one line of CSV (RFC 4180), the way carnet-export writes it.
#pragma once

#include <cstddef>

#include "record.h"

extern const char csvheader[]; // "prenume,nume,...,v\n"

// The longest line csvline() can write: every text byte a doubled quote,
// every field quoted, both integers at their longest.
constexpr size_t csvmax = 2 * sizeof(structura) + 2 * 7 + 2 * 11 + 8 + 1;

// Writes the record's line, LF included, to out and returns its length.
size_t csvline(const structura &r, char *out);
