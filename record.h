// The person record: one fixed 280-byte block, the same in memory and in
// "baza.txt", which is nothing but these blocks end to end.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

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

// The struct is written to disk as it lies in memory, so its layout is the
// file format.  Refuse to build rather than write a file other machines
// cannot read.
static_assert(CHAR_BIT == 8, "bytes must be octets");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	      "the file holds little-endian integers");
static_assert(offsetof(structura, prenume) == 0, "layout");
static_assert(offsetof(structura, nume) == 50, "layout");
static_assert(offsetof(structura, adresa) == 70, "layout");
static_assert(offsetof(structura, sat) == 170, "layout");
static_assert(offsetof(structura, comuna) == 195, "layout");
static_assert(offsetof(structura, judet) == 220, "layout");
static_assert(offsetof(structura, tara) == 245, "layout");
static_assert(offsetof(structura, tara) + sizeof(structura::tara) == 270,
	      "two filler bytes at 270 and 271");
static_assert(offsetof(structura, cod) == 272, "layout");
static_assert(offsetof(structura, v) == 276, "layout");
static_assert(sizeof(structura) == 280, "a record is 280 bytes");

// The one record of the run.  It has static storage, so it starts as 280
// zero bytes, padding included, and nothing ever assigns it whole: every
// byte that no read fills reaches the file as zero.
extern structura carnet;

// Appends carnet to "baza.txt" as one whole, synced record.  On failure it
// has said why on standard error, the file is as it was, and it returns
// false.
bool append();
