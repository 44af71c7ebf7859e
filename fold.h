// Finding a person: text folded without case and without diacritics, the
// same way on every system.  ASCII letters go to lower case, and each
// Latin letter beyond ASCII to the ASCII foldtable.h gives it (ă â → a,
// î → i, ș and ş → s, ț and ţ → t, ß → ss); punctuation beyond ASCII
// („ ” – …) to a space, as it separates words as a comma does; other
// bytes stay as they are.  A search is words, as a clerk types them:
// whatever is no letter or digit separates them ("Popescu, Ș." is popescu
// and s).  Each must be found, folded, at the start of a word of some
// field ("stef" finds Ștefan and Ana-Ștefania), or of the field it names
// (județ:bacău, jud:bacau), or anywhere in a word where it starts with
// '*'.  A word of digits is also cod or v of that value; cod:N and
// cod:N-M ask for cod itself.  Where the record has â or î, the query's a
// or i matches it: the spelling before 1993 wrote î where today's writes
// â (Pîrvu, Pârvu), and both live in one register.
#pragma once

#include <cstddef>

#include "encoding.h"
#include "record.h"

// Folds the n bytes of UTF-8 at p into out, which has room for n, and
// returns how many it wrote.
size_t foldutf8(const char *p, size_t n, char *out);

// The text field f of r, in enc (UTF-8 where null), folded into out
// (room for 300 bytes); its length.
size_t foldfield(const structura &r, const field &f, const encoding *enc, char *out);
// The same with î read as â, so that a word in the spelling before 1993
// and in today's folds alike (Cîmpina, Câmpina and Campina: campina), as
// --find finds either from the other.
size_t foldfieldeitherspelling(const structura &r, const field &f, const encoding *enc, char *out);

struct findword {
	int field;      // the field it must be in, or -1 for any
	bool anywhere;  // not only at the start of a word
	bool number;    // all digits: cod or v of value lo matches it too
	long long lo, hi; // in an integer field named, the values it takes
	char text[64];  // folded; empty in an integer field named
	size_t len;
};

struct findquery {
	findword words[16];
	int nwords;
	bool exact; // --exact: a record's â and î are only a and i
};

// The field that name (n bytes, UTF-8) names, as people write it: in any
// case, with or without diacritics (județ, JUDET), or the start of one
// name only (pren, jud).  Its index in fields, or -1 for none and -2 for
// the start of more than one.
int fieldnamed(const char *name, size_t n);
// Why name names no one field, fieldnamed() having said named (-1 or -2):
// that it is none, or which fields' names it starts.
const char *fieldnamewhy(const char *name, size_t n, int named);

// Reads TEXT into q; 0, or 1 with *why set (a FIELD: that is no field, a
// number that is none, a word too long, too many words).
int findparse(const char *text, findquery *q, const char **why);

// Adds the words of the n bytes of UTF-8 at text to q, each to be found
// in field (-1: any), as findparse() reads a word without FIELD:; 0, or 1
// with *why set.
int findwords(const char *text, size_t n, int field, findquery *q, const char **why);

// Whether r, its text in enc (UTF-8 where null), has every word of q.
bool findmatch(const findquery &q, const structura &r, const encoding *enc);
// Whether it matches any of the n searches at qs.
bool findany(const findquery *qs, int n, const structura &r, const encoding *enc);
