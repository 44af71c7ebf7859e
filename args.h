// The command line the companion programs share: PROG [--check] [FILE],
// --quiet (-q) and --progress, --help and --version, --encoding, and for
// carnet-export the CSV's dialect (--bom, --separator=CHAR), parsed as
// getopt_long parses, so that "--", options after the file and
// abbreviations work as in other tools.  The table of options says which
// program takes which.
#pragma once

#include <cstring>

#include "encoding.h"
#include "fold.h"
#include "message.h"

struct args {
	bool check;
	int progress;     // progressauto, or --quiet's never, or --progress's always
	const char *path; // nullptr when no FILE was given
	bool bom;         // --bom: a UTF-8 byte-order mark before the CSV
	char separator;   // --separator: ',' (the default), ';' or a tab
	bool encoded;     // --encoding named the file's text's encoding
	encoding text;    // that encoding
	bool csvencoded;  // --csv-encoding named the CSV's
	encoding csvtext;
	findquery finds[16]; // --find's, each a search of its own, parsed
	int nfinds;
	bool exact;       // --exact: no old spelling's î for a query's a
	bool number;      // --number: the record's index first
	bool noheader;    // --no-header
	bool quoteall;    // --quote=all
	bool salvage;     // --salvage: the whole records of a torn register
	bool keepcedilla; // --keep-cedilla: a CSV's Ş ş Ţ ţ stay as written
};

// The programs that share this command line, a bit each.  carnet-export
// and carnet-import also take a FILE.
enum { forexport = 1, forimport = 2, foredit = 4, foradd = 8 };

// Where an option is met: the program, and its usage and intro in the
// user's language.
struct optioncall {
	const char *prog, *usage, *intro;
	int who;
};

// The options, described once: each row gives getopt_long its entry and
// --help its lines, for the programs that take it so described, and says
// what the option does, as git's parse-options rows do: a flag of args it
// sets, or a function that takes its value (nullptr where it has none)
// and returns -1 where the run goes on, or the status to end it with.  An
// option whose help differs between programs has a row for each.
struct optionrow {
	const char *name;   // the long name
	char letter;        // the short one, or 0
	const char *value;  // the name of its value, or nullptr for none
	int programs;       // forexport | ...
	const char *help;   // its help, in English to be looked up; '\n' starts a line under the first
	int key;            // what getopt_long returns for it
	bool args::*flag;
	int (*take)(args &a, const char *value, const optioncall &c);
};
extern const optionrow optiontable[];
extern const int noptions;

// The option lines of --help for the program who, in the table's order.
// Returns their length; out holds them, NUL-ended (n bytes of room).
size_t optionhelp(int who, char *out, size_t n);

// Fills a from the command line of the program who, named prog; usage and
// intro are the English of what --help shows in the user's language.  Returns
// -1 when the run goes on, or the exit status to end it with: 0 after
// --help (usage, intro and the option lines) or --version, 2 after a
// mistake, which it has reported with the usage line.
// A mistake on the command line: fmt (English to be looked up) with
// PROG first, the args, and the usage line last ("%s: ...\n%.*s"),
// usage in the user's language already; returns the status to end with, 2.
// The usage line is usage's first, without its line end.
template <class... T>
int usageerror(const char *prog, const char *usage, const char *fmt, T... args)
{
	message(fmt, prog, args..., static_cast<int>(strlen(usage)) - 1, usage);
	return 2;
}

int parseargs(int argc, char **argv, const char *prog, const char *usage, const char *intro,
	      int who, args *a);
