// Finding a person: text folded without case and without diacritics, the
// same way on every system.  ASCII letters go to lower case, and each
// Latin letter beyond ASCII to the ASCII foldtable.h gives it (ă â → a,
// î → i, ș and ş → s, ț and ţ → t, ß → ss); other bytes stay as they are.
// A search is words: each must be found, folded, at the start of a word
// of some field ("stef" finds Ștefan), or of the field it names
// (judet:bacau), or anywhere in a word where it starts with '*'.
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

struct findword {
	int field;      // the field it must be in, or -1 for any
	bool anywhere;  // not only at the start of a word
	char text[64];  // folded
	size_t len;
};

struct findquery {
	findword words[16];
	int nwords;
};

// Reads TEXT into q; 0, or 1 with *why set (a FIELD: that is no field, a
// word too long, too many words).
int findparse(const char *text, findquery *q, const char **why);

// Whether r, its text in enc (UTF-8 where null), has every word of q.
bool findmatch(const findquery &q, const structura &r, const encoding *enc);
// Whether it matches any of the n searches at qs.
bool findany(const findquery *qs, int n, const structura &r, const encoding *enc);
