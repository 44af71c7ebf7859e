// Reading a data file back, a record at a time, as carnet-export and
// carnet-edit do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os.h"
#include "progress.h"
#include "record.h"

// What a reading back reads into: the caller's, held for as long as it
// reads (140 KiB).  Read straight into records: a read from a file ends on
// a record's boundary nearly always, and only a partial one is ever moved.
struct readroom {
	structura buf[512];
};

// Reads h up to limit bytes into room and hands each whole record to
// each(r, i) with its index; returns how many there were and sets *tail
// to the length of a partial record left at the end.  A failed read stops
// it, with *err set.  Its progress goes to p.
template <class F>
unsigned long long records(oshandle h, int64_t limit, readroom &room, size_t *tail, int *err, progress &p,
			   F each)
{
	structura *buf = room.buf;
	unsigned char *bytes = reinterpret_cast<unsigned char *>(buf);
	size_t have = 0;
	unsigned long long n = 0;
	*err = 0;
	for (int64_t left = limit; left > 0;) {
		size_t got, want = sizeof room.buf - have;
		if (static_cast<uint64_t>(left) < want)
			want = static_cast<size_t>(left);
		if ((*err = osread(h, bytes + have, want, &got)) != 0 || got == 0)
			break;
		left -= static_cast<int64_t>(got);
		have += got;
		size_t whole = have / sizeof(structura);
		for (size_t i = 0; i < whole; i++)
			each(buf[i], n++);
		have -= whole * sizeof(structura);
		memmove(bytes, bytes + whole * sizeof(structura), have);
		progressat(p, n, limit - left);
	}
	*tail = have;
	return n;
}
