// What text a register holds.  A register keeps one encoding: UTF-8, or
// the one code page of an older program.  Its fields say which, as far as
// they go beyond ASCII: a field that is valid UTF-8 with a letter of more
// than one byte is UTF-8 text, and one that is not valid UTF-8 is a code
// page's.  An all-ASCII or empty register takes whatever comes first.
#pragma once

#include <atomic>

#include <cstdint>

#include "encoding.h"
#include "os.h"
#include "record.h"

enum textkind { asciionly, utf8text, pagetext };

// The kind of one field's text.
textkind fieldkind(const structura &r, const field &f);

// The kinds a run has met, counted, with the first field of each.
struct textkinds {
	unsigned long long utf8, page; // fields of each kind
	unsigned long long utf8at, pageat; // the record of the first of each
	const char *utf8field, *pagefield;
};

// Adds r, record number at, to k.
void textkindsadd(textkinds &k, const structura &r, unsigned long long at);
// Adds what o met, after what k met.
void textkindsjoin(textkinds &k, const textkinds &o);

// The register's kind, as its newest field beyond ASCII says: the records
// of the first len bytes of the file open as h are read from the end
// until one is found.  *at and *which name it.  0, or the error.  Where
// stop is given and set (by another thread), it ends unfinished.
int textkindof(oshandle h, int64_t len, textkind *kind, unsigned long long *at, const char **which,
	       const std::atomic<bool> *stop = nullptr);

// The register as judged, for textkeeps().
struct registertext {
	const char *name;       // the data file, as messages call it
	textkind kind;
	unsigned long long at;  // the record that says so
	const char *field;
};

// Whether text of the kinds in, as a run would store it, keeps the
// register one encoding.  An all-ASCII or empty register takes what comes
// as it is, so that any register's CSV comes back into an empty folder
// byte for byte.  in counts what the run stores; with enc a code
// page, every field beyond ASCII counts as its text.  If not, it has said
// why, "PROG: ...; NOTHING" (in the user's language: "nothing was
// imported"), naming the register's first field of its kind and the
// input's (INNAME, its lines) of the other, and the option that fits.
bool textkeeps(const char *prog, const registertext &reg, const textkinds &in, const encoding *enc,
	       const char *inname, const char *nothing);

// Whether text in enc (UTF-8 where it is null) keeps the register one
// encoding, judged before anything is typed or edited; if not, it has
// said why, "...; NOTHING".
bool textfits(const char *prog, const registertext &reg, const encoding *enc, const char *nothing);
