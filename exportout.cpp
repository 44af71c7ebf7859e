// carnet-export's standard output, its report lines and its failures,
// which every room of the program writes through.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exportout.h"
#include "message.h"
#include "language.h"

const char prog[] = "carnet-export";

// A run that fails ends at once (fail()): nothing is left to flush, the
// output is written by hand, and messages as they come.  Its status is
// 1, or with --find 2, as grep's: there 1 says only that nothing was
// found.  The process's exit status, so one per process: fail() is
// reached from the output's own failure too, which knows no run.
int failure = 1;

[[noreturn]] void fail(const char *what, int err)
{
	warn(prog, what, err);
	std::_Exit(failure);
}

// Standard output, buffered; a failed write ends the run.  The process
// has one standard output, and its buffer is the process's.
outbuf out;

void outfailed(int err)
{
	fail(tr("standard output"), err);
}

void say(const char *s)
{
	outadd(out, s, strlen(s));
}

// One line of the --check report.
void report(const char *fmt, ...)
{
	char line[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof line, tr(fmt), ap);
	va_end(ap);
	say(line);
}

