// The person record: one fixed 280-byte block, the same in memory and in
// "baza.txt", which is nothing but these blocks end to end.  The table of
// its fields below is the one description of the format: the input steps,
// the CSV columns, the checks and the comparisons are loops over it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "language.h"

struct structura {
	char prenume[50];
	char nume[20];
	char adresa[100];
	char sat[25];
	char comuna[25];
	char judet[25];
	char tara[25];
	// two bytes of alignment padding, always zero (see carnet below)
	int32_t cod;
	int32_t v;
};

enum class kind { text, integer };

// A field of the record: its name (in the CSV header and in messages), its
// place, its size (a text's capacity, its last byte always zero; an
// integer's 4 bytes, little-endian) and what it holds.
struct field {
	const char *name;
	size_t offset, size;
	kind is;
	const char *holds;
};

#define TEXT(f, holds) {#f, offsetof(structura, f), sizeof(structura::f), kind::text, holds}
#define INTEGER(f, holds) {#f, offsetof(structura, f), sizeof(structura::f), kind::integer, holds}
inline constexpr field fields[] = {
	TEXT(prenume, N_("given name")),
	TEXT(nume, N_("family name")),
	TEXT(adresa, N_("address")),
	TEXT(sat, N_("village")),
	TEXT(comuna, N_("commune")),
	TEXT(judet, N_("county")),
	TEXT(tara, N_("country")),
	INTEGER(cod, N_("a code")),
	INTEGER(v, N_("a second integer")),
};
#undef TEXT
#undef INTEGER
constexpr int nfields = sizeof fields / sizeof fields[0];
constexpr int ntexts = 7; // the texts come first, then the integers

// Where field f of record r lies.
inline char *fieldat(structura &r, const field &f)
{
	return reinterpret_cast<char *>(&r) + f.offset;
}
inline const char *fieldat(const structura &r, const field &f)
{
	return reinterpret_cast<const char *>(&r) + f.offset;
}

// The struct is written to disk as it lies in memory, so its layout is the
// file format.  Refuse to build rather than write a file other machines
// cannot read.
static_assert(CHAR_BIT == 8, "bytes must be octets");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	      "the file holds little-endian integers");
static_assert(sizeof(structura) == 280, "a record is 280 bytes");

// The format, field by field: where each starts and how big it is.  The
// texts lie end to end from offset 0; two filler bytes follow them, at 270
// and 271, and then the integers.
constexpr bool layout()
{
	const size_t at[nfields] = {0, 50, 70, 170, 195, 220, 245, 272, 276};
	const size_t size[nfields] = {50, 20, 100, 25, 25, 25, 25, 4, 4};
	for (int i = 0; i < nfields; i++)
		if (fields[i].offset != at[i] || fields[i].size != size[i] ||
		    (fields[i].is == kind::text) != (i < ntexts))
			return false;
	return true;
}
static_assert(layout(), "the record's layout is the file format");
constexpr size_t fillerat = 270, fillersize = 2;
static_assert(fields[ntexts - 1].offset + fields[ntexts - 1].size == fillerat &&
		      fillerat + fillersize == fields[ntexts].offset,
	      "two filler bytes at 270 and 271");

// The bytes carnet always leaves zero: each text field's last byte, and
// the filler before the integers.  A record with any of them set is one
// carnet cannot have written.
struct zerobyte {
	size_t at;
	const char *of; // the text whose last byte it is; nullptr for the filler
};
struct zerobytes {
	zerobyte at[ntexts + fillersize];
};
constexpr zerobytes zerosof()
{
	zerobytes z = {};
	int n = 0;
	for (const field &f : fields)
		if (f.is == kind::text)
			z.at[n++] = {f.offset + f.size - 1, f.name};
	for (size_t i = 0; i < fillersize; i++)
		z.at[n++] = {fillerat + i, nullptr};
	return z;
}
inline constexpr zerobytes zeros = zerosof();

// The one record of the run.  It has static storage, so it starts as 280
// zero bytes, padding included, and nothing ever assigns it whole: every
// byte that no read fills reaches the file as zero.
extern structura carnet;

// Appends carnet to "baza.txt" as one whole, synced record.  On failure it
// has said why on standard error, the file is as it was, and it returns
// false.
bool append();
