// A CSV file's bytes as UTF-8, whatever a spreadsheet saved them in: UTF-16
// where the file starts with its byte-order mark (Excel's "Unicode Text"),
// the code page named for the CSV (Excel's "CSV" on a Romanian Windows is
// CP1250), or UTF-8 as they are.  Excel's first line "sep=;" is taken off,
// and its separator kept for the reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding.h"

struct csvsource {
	const encoding *page; // the CSV's code page, or nullptr
	int utf16;            // 0: not UTF-16, 1: little-endian, 2: big-endian
	bool decided;         // the start has been seen: UTF-16 or not
	unsigned char odd[2]; // a UTF-16 unit's first byte, or the start's bytes
	size_t nodd;
	uint16_t high;        // a high surrogate waiting for its low one
	// Excel's "sep=X" line, looked for at the start of the UTF-8.
	char line[12];
	size_t nline;
	bool lookedforsep;
	char sep;             // what it named, or 0
	unsigned long turned; // the page's letters read as their other form
	// Told of each NUL it writes, in order, once the input is UTF-16 or
	// in a code page: what it stands for, as encoding.h has it (a byte
	// the page leaves undefined, a surrogate alone), or 0 for the input's
	// own.  Optional: csvsourcestart() leaves it null.
	void (*onnul)(void *ctx, uint32_t what);
	void *ctx;
};

// Whether the bytes go on as they are from now on: UTF-8, past the start.
inline bool csvsourceplain(const csvsource &s)
{
	return s.decided && !s.utf16 && !s.page && s.lookedforsep;
}

void csvsourcestart(csvsource &s, const encoding *page);
// Turns the n bytes at p into UTF-8 at out (room for 3n + 32) and returns
// how many it wrote.
size_t csvsourcefeed(csvsource &s, const char *p, size_t n, char *out);
// The input has ended: what was held goes out (room for 32).
size_t csvsourceend(csvsource &s, char *out);
