// The command line the companion programs share: PROG [--check] [FILE],
// --quiet (-q) and --progress, --help and --version, and for carnet-export
// the CSV's dialect (--bom, --separator=CHAR), parsed as getopt_long
// parses, so that "--", options after the file and abbreviations work as
// in other tools.  A program says which of them it takes.
#pragma once

#include "encoding.h"

struct args {
	bool check;
	int progress;     // progressauto, or --quiet's never, or --progress's always
	const char *path; // nullptr when no FILE was given
	bool bom;         // --bom: a UTF-8 byte-order mark before the CSV
	char separator;   // --separator: ',' (the default), ';' or a tab
	bool encoded;     // --encoding named the file's text's encoding
	encoding text;    // that encoding
};

// Fills a from the command line.  Returns -1 when the run goes on, or the
// exit status to end it with: 0 after --help or --version, 2 after a
// mistake, which it has reported with the usage line.
enum { takescheck = 1, takesfile = 2, takesdialect = 4, takesencoding = 8 };
int parseargs(int argc, char **argv, const char *prog, const char *usage, const char *help,
	      int takes, args *a);
