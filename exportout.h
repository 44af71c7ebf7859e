// carnet-export's standard output, its report lines and its failures,
// which every room of the program writes through.
#pragma once

#include "outbuf.h"

// The program's name; the exit status of a failure
// (1, or 2 under --find); a failure, which ends the run at once;
// standard output, the process's one, buffered, and what ends the run
// where a write to it fails; a line of it; one line of the --check
// report, its format looked up in the catalogue.
extern const char prog[];
extern int failure;
[[noreturn]] void fail(const char *what, int err);
extern outbuf out;
void outfailed(int err);
void say(const char *s);
[[gnu::format(CARNET_PRINTF, 1, 2)]] void report(const char *fmt, ...);
