// Output through one large buffer, as carnet-export writes its CSV and
// carnet-edit its text and its new data file: lines and records are short,
// and a write for each would cost more than everything else put together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest.h"
#include "os.h"

struct outbuf {
	oshandle h;
	// Called with the error of a write that failed, if set; otherwise the
	// first error is kept in err and nothing more is written.
	void (*onerror)(int err);
	int err;
	bool writeback;  // start each few megabytes on their way to the disk
	digest *sum;     // where set, takes in every byte written
	int64_t at;      // bytes handed to the system
	int64_t started; // of those, the ones whose writeback has been started
	size_t len;
	char buf[256 * 1024];
};

void outstart(outbuf &o, oshandle h, bool writeback, void (*onerror)(int err) = nullptr);

// Writes what the buffer holds, then n bytes at p.
void outwrite(outbuf &o, const void *p, size_t n);

inline void outflush(outbuf &o)
{
	outwrite(o, nullptr, 0);
}

// Makes room for n more bytes (at most the buffer's size) and returns
// where they go; outtake() counts those written there.
inline char *outroom(outbuf &o, size_t n)
{
	if (sizeof o.buf - o.len < n)
		outflush(o);
	return o.buf + o.len;
}

inline void outtake(outbuf &o, size_t n)
{
	o.len += n;
}

// Copies n bytes in, or writes them straight out where they are many.
void outadd(outbuf &o, const void *p, size_t n);
