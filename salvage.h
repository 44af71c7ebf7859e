// Salvage: the whole records of a register torn in the middle.  Programs
// that kept registers before carnet wrote with no lock and no cut-back, so
// a run killed mid-write left a record's first bytes, and every record
// appended after them lies shifted.  Each record's shape is known (a text
// ends in zeros to its field's end, the filler is zero), so the records
// can be found again wherever a tear moved them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoding.h"
#include "os.h"
#include "record.h"

// What salvage() finds: the offsets of the records, in file order; the
// byte ranges no record holds; and the places read one way that the
// record's shape reads as well another way.
struct leftout {
	int64_t at, len;
};
struct uncertain {
	int64_t written; // the record written, at this offset
	int64_t other;   // the one its bytes read as well, here; -1: they may be torn pieces
};
struct salvaged {
	std::vector<int64_t> records;
	std::vector<leftout> gaps;
	std::vector<uncertain> doubts;
};

// Where a salvage reads its bytes: the n bytes of a file, read through h
// a window of some megabytes at a time, so that a register of any length
// is salvaged in the same little memory; or n bytes in memory at bytes.
// A read that fails is kept in err, the bytes it would have read taken
// as zeros, and the salvage that asked for them fails with it.
struct salvagesource {
	const unsigned char *bytes;
	oshandle h;
	int64_t n;
	std::vector<unsigned char> window;
	int64_t base, len; // the bytes of the file the window holds
	int err;
};
void salvagefrom(salvagesource &src, oshandle h, int64_t n);
void salvagefrom(salvagesource &src, const unsigned char *bytes, size_t n);
// The bytes [from, to) of src, to - from at most a record's few thousand
// times, in memory until the next call: at hand nearly always, and read
// into the window where not.
const unsigned char *salvageread(salvagesource &src, int64_t from, int64_t to);
inline const unsigned char *salvagebytes(salvagesource &src, int64_t from, int64_t to)
{
	if (src.bytes)
		return src.bytes + from;
	if (from >= src.base && to <= src.base + src.len)
		return src.window.data() + (from - src.base);
	return salvageread(src, from, to);
}

// Divides the bytes of src into whole records and torn pieces, the
// likeliest division by the records' shape, and puts it in *out.  enc is
// the register's encoding where one was named, nullptr where none was.
// One pass over the bytes, linear in their length; besides what *out
// holds (room for the most records the bytes can hold) it takes a window
// of the file and, where the records do not stand one after another as
// written, five bytes for each byte of a stretch of at most a few
// megabytes at a time.  0, or the error of a read that failed.
int salvage(salvagesource &src, const encoding *enc, salvaged *out);
// The same of n bytes in memory.
void salvage(const unsigned char *b, size_t n, const encoding *enc, salvaged *out);
// The records of the likeliest division of the n bytes at b worked out
// over all of them at once, none taken as it stands: the slow twin the
// suite holds salvage() to, in memory that grows with n.
std::vector<int64_t> salvageslowly(const unsigned char *b, size_t n, const encoding *enc);

// Tells on standard error, in file order, each range s left out with what
// its bytes read as (the people a clerk would type again) and each
// uncertain place with both its readings, "PROG: NAME: ...", then the
// records found, the uncertain places and the bytes left out, counted.
// src holds the bytes s was found in, enc their encoding where one was
// named.
void salvagetell(const char *prog, const char *name, const salvaged &s, salvagesource &src,
		 const encoding *enc);

// Whether the 280 bytes at r have a record's shape: every text's zeros run
// to its field's end, and the filler is zero.
bool shaped(const unsigned char *r);
// The first of the n records at r that has not, or n: every reader's look
// at every record, made in one call.
size_t firstunshaped(const structura *r, size_t n);
// shaped() sixteen bytes at a time (wide false) or thirty-two (wide,
// where the processor has AVX2; false where it has not), for the suite
// to hold each to the plain reading.
bool shapedas(const unsigned char *r, bool wide, bool *done);

// Where records lie shifted from the places a register's length gives
// them, by what salvage() found: from each range left out after which the
// next record stands at an offset that is no multiple of 280 (a record
// there was cut short), to the next range after which one stands at such
// an offset again.  The records read in their places there, from `from`
// to `to` (multiples of 280), are misread.
struct shift {
	int64_t at, len; // the range left out
	int64_t by;      // the records after it lie this many bytes on, 1 to 279
	int64_t from, to;
	bool zeros;      // the range is zeros, not a record cut short
};
// Whether the range of t is zeros, by the bytes of src.
bool shiftzeros(salvagesource &src, const shift &t);
std::vector<shift> shifts(const salvaged &s, int64_t n);

// Whether the register read through h, up to limit, is torn at the record
// at offset at (a multiple of 280), which is out of shape: whether the
// records after it read whole again lying shifted, by what a salvage of
// the bytes around it finds.  If so *where says where and by how much.
// Bytes after a text's end, as other programs leave them, are no tear.
// A read that fails is no tear either: the reader's own read tells it.
bool tornat(oshandle h, int64_t limit, int64_t at, const encoding *enc, shift *where);
