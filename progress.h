// The progress of a long run, on standard error: records and bytes so far,
// the rate and, where the whole is known, the share done and the time
// left.  Shown only once the run has lasted a second, redrawn in place on
// a terminal at most ten times a second, and erased at the end, so that a
// run that succeeds leaves nothing on the screen.
#pragma once

#include <cstdint>

enum { progressauto, progressnever, progressalways };

struct progress {
	const char *prog;
	bool on, inplace, drawn;
	int64_t total; // bytes in all, or -1
	double start, next;
};

// mode is one of the above; auto shows it when standard error is a
// terminal (and there, when also shows is true).
void progressbegin(progress &p, const char *prog, int mode, bool shows, int64_t total);

// Cheap enough to call for every piece of input.
void progressat(progress &p, unsigned long long records, int64_t bytes);
// The same, for a reader that knows p only as its context.
void progresstold(void *p, unsigned long long records, int64_t bytes);

void progressend(progress &p);
