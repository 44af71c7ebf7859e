// The CSV form of a record, as carnet-export writes it and carnet-import
// reads it: one line per record, the columns in the record's own order,
// quoted as RFC 4180 says.
#pragma once

#include <cstddef>

#include "record.h"

struct column {
	const char *name; // in the header line
	size_t offset;    // in the record
	size_t cap;       // a text field's capacity; 0 for a 32-bit integer
};

#define TEXT(f) {#f, offsetof(structura, f), sizeof(structura::f)}
#define INTEGER(f) {#f, offsetof(structura, f), 0}
constexpr column columns[] = {
	TEXT(prenume), TEXT(nume), TEXT(adresa), TEXT(sat), TEXT(comuna),
	TEXT(judet),   TEXT(tara), INTEGER(cod), INTEGER(v),
};
#undef TEXT
#undef INTEGER
constexpr int ncolumns = sizeof columns / sizeof columns[0];
constexpr int ntexts = 7; // the text columns come first

extern const char csvheader[]; // "prenume,nume,...,v\n"

// The room csvline() needs: the longest line (every text byte a doubled
// quote, every field quoted, both integers at their longest), and sixteen
// bytes more, since it copies texts a block of sixteen at a time.
constexpr size_t csvmax = 2 * sizeof(structura) + 2 * 7 + 2 * 11 + 8 + 1 + 16;

// Writes the record's line, LF included, to out and returns its length.
size_t csvline(const structura &r, char *out);
