// What goes to standard error: one-line messages, such as "carnet:
// baza.txt: reason", and the status line of a long run.
#pragma once

// Formats as printf does, fmt in the user's language (xgettext takes the
// texts given here), adds the line end, and writes the line in one
// write, so that the lines of runs that fail together do not interleave.
// A status line on the terminal is erased first.  With standard error gone
// there is no one left to tell, and nothing is.  (CARNET_PRINTF is the
// build's printf flavour: MinGW's is gnu_printf.)
[[gnu::format(CARNET_PRINTF, 1, 2)]] void message(const char *fmt, ...);

// "PROG: WHAT: REASON", err(3)'s shape, with the system's text for err;
// die() then ends the run with status 1, at once: exit() would run the
// destructors of what another thread may be waiting on.
void warn(const char *prog, const char *what, int err);
[[noreturn]] void die(const char *prog, const char *what, int err);

// "2 records, 1 problem", in the user's language: the last line of a
// check.  The text stays until the next call.
const char *counts(unsigned long long records, unsigned long long problems);

// Shows line as the run's status: in place on a terminal, each call
// redrawing it, "" erasing it; otherwise as a line of its own.
void status(const char *line, bool inplace);

// Erases the status line; safe in an interrupt's handler.
void statusclear();
