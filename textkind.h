// What text a register holds.  A register keeps one encoding: UTF-8, or
// the one code page of an older program.  Its fields say which, as far as
// they go beyond ASCII: one that is not valid UTF-8 is a code page's; one
// that is, is UTF-8 text, unless its bytes read as Romanian letters in a
// code page and as letters Romanian does not write in UTF-8 (Ă Ş is C3 AA
// in CP1250, which UTF-8 reads as ê).  An all-ASCII or empty register
// takes whatever comes first.
#pragma once

#include <atomic>

#include <cstdint>

#include "encoding.h"
#include "os.h"
#include "record.h"
#include "utf8check.h"

enum textkind { asciionly, utf8text, pagetext };

// Romanian's letters beyond ASCII: ă â î ș ț in either case, and ş ţ
// with the cedilla.
constexpr bool romanianletter(uint32_t cp)
{
	switch (cp) {
	case 0x0102: case 0x0103: case 0x00c2: case 0x00e2: case 0x00ce: case 0x00ee:
	case 0x0218: case 0x0219: case 0x021a: case 0x021b: // with the comma below
	case 0x015e: case 0x015f: case 0x0162: case 0x0163: // with the cedilla
		return true;
	}
	return false;
}

// The bytes that read as Romanian letters (ă Ă â Â î Î and ș Ș ț Ț in
// either form) in the code pages carnet knows: CP1250, ISO-8859-2 and
// ISO-8859-16 agree on them, CP852 has others.
constexpr int romanianpages = 2;
extern const char *const romanianpage[romanianpages]; // "CP1250", "CP852"
extern const unsigned char romanianbytes[romanianpages][10];

// Whether r's text is UTF-8 whose every letter beyond ASCII is Romanian,
// and each field's last byte zero, as nearly every record's is: then
// *texts has a bit for each field with such a letter, fields[0]'s the
// lowest.  fieldkind() and textkindsadd() judge a record so before they
// weigh it field by field; this makes the same judgement by one way of
// utf8check.h (SSSE3 or AVX2 both take the vector way), for the tests to
// hold the ways to each other; false for a way the processor does not
// have.
bool textromanianwith(utf8way w, const structura &r, unsigned *texts);

// The kind of one field's text.  A long UTF-8 line that carnet's byte
// rule cut inside a letter at its field's capacity is UTF-8.
textkind fieldkind(const structura &r, const field &f);

// The code page of romanianpage that a field of a code page's text is
// read in where no --encoding names one: the one in which more of its
// bytes read as Romanian letters, CP1250 where neither has more.  -1 for
// a field that is ASCII or UTF-8.
int fieldpage(const structura &r, const field &f);

// The kinds a run has met, counted, with the first field of each.
struct textkinds {
	unsigned long long utf8, page; // fields of each kind
	unsigned long long utf8at, pageat; // the record of the first of each
	const char *utf8field, *pagefield;
	// Of the code page's fields, the bytes beyond ASCII, and those that
	// read as Romanian letters in each of romanianpage.
	unsigned long long high, letters[romanianpages];
};

// Adds r, record number at, to k; true where r's text is UTF-8 beyond
// doubt (ASCII, or every letter beyond it Romanian, as csvnotutf8() would
// find it), which spares a reader the check of its own.
bool textkindsadd(textkinds &k, const structura &r, unsigned long long at);
// Adds a record to k, number at, that textromanianwith() would find
// Romanian, with its texts.
void textkindsromanian(textkinds &k, unsigned texts, unsigned long long at);
// Whether each byte beyond ASCII of p[0, n) is one of a Romanian letter in
// UTF-8 (two bytes, as romanianletter() has them): a row's bytes, which hold
// its fields' text between separators, quotes and line ends, all ASCII.
bool textromanianrun(const unsigned char *p, size_t n);
// The same by one way of utf8check.h, for the tests; false for a way the
// processor does not have.
bool textromanianrunwith(utf8way w, const unsigned char *p, size_t n);
// The first of r's fields that holds Ș ș Ț ț with the comma below, as
// text in enc (UTF-8 where it is null, or has no such letters), or null.
// Read from a page without them, they are the letters its reading turned.
const char *textcommabelow(const structura &r, const encoding *enc);
// The code page in which most of the bytes of k's code page fields read
// as Romanian letters, or null where none does.
const char *textkindsguess(const textkinds &k);

// The register's kind, as its newest fields beyond ASCII say: the records
// of the first len bytes of the file open as h are read from the end
// until judgedfields such fields are found, or the start.  The kind whose
// reading of them makes more Romanian letters wins; *at and *which name
// its newest field.  0, or the error.  Where stop is given and set (by
// another thread), it ends unfinished.
// The records are read into room, the caller's, 1024 at a time (280 KiB).
constexpr unsigned judgedfields = 4096;
struct kindroom {
	structura chunk[1024];
};
int textkindof(oshandle h, int64_t len, kindroom &room, textkind *kind, unsigned long long *at, const char **which,
	       const std::atomic<bool> *stop = nullptr);

// The same of n records that record(ctx, i) gives, each until its next
// call (a salvage's, found wherever a tear moved them).
void textkindofrecords(const structura *(*record)(void *ctx, size_t i), void *ctx, size_t n, textkind *kind,
		       unsigned long long *at, const char **which);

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
// input's (INNAME, its lines) of the other, and the option that fits: a
// CSV's own code page (--csv-encoding, guessed from its bytes) for one
// refused by a UTF-8 register, the register's (--encoding) for UTF-8
// refused by a register of a code page.
bool textkeeps(const char *prog, const registertext &reg, const textkinds &in, const encoding *enc,
	       const char *inname, const char *nothing);

// Whether text in enc (UTF-8 where it is null) keeps the register one
// encoding, judged before anything is typed or edited; if not, it has
// said why, "...; NOTHING".
bool textfits(const char *prog, const registertext &reg, const encoding *enc, const char *nothing);
