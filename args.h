// The command line carnet-export and carnet-import share:
// PROG [--check] [FILE], --help and --version, parsed as getopt_long
// parses, so that "--", options after the file and abbreviations work as
// in other tools.
#pragma once

struct args {
	bool check;
	const char *path; // nullptr when no FILE was given
};

// Fills a from the command line.  Returns -1 when the run goes on, or the
// exit status to end it with: 0 after --help or --version, 2 after a
// mistake, which it has reported with the usage line.
int parseargs(int argc, char **argv, const char *prog, const char *usage, const char *help,
	      args *a);
