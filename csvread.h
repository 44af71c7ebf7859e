// Reading CSV back into records, a piece at a time, in constant memory:
// the header line first, then one record per row.  It accepts what
// carnet-export writes and what spreadsheets save: a UTF-8 byte-order
// mark, ',' or ';' or tab as the separator (the header's is used for the
// whole file), LF or CR LF line ends, RFC 4180 quoting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csv.h"
#include "csvfast.h"
#include "decimal.h"

struct csvreader {
	// What the reader hands on: each good record, to whoever feeds it
	// (with feeder), and each problem with the line its row starts on, to
	// whoever reads its problems (with ctx; the two may differ, as with
	// csvrows.h's reading thread and the program it reads for).
	void *ctx;
	void *feeder;
	void (*onrecord)(void *feeder, const structura &r);
	void (*onproblem)(void *ctx, unsigned long line, const char *what);
	// The caller's own check of a record the reader found good: what is
	// wrong with it, a problem of its line, or nullptr.  Optional.
	const char *(*vet)(void *ctx, const structura &r);
	// Where the input was turned from UTF-8 into this encoding on its way
	// in, with a NUL for what it cannot hold; nullptr for none.
	const char *encodedas;
	bool strictutf8;        // it was UTF-8 checked, with a NUL for what is not
	// What the next NUL on lines from..to stands for, one NUL each call,
	// as encoding.h has it: a letter encodedas has no form for, notutf8
	// for bytes, undefinedbyte and the byte for one readas leaves
	// undefined, a lone surrogate, 0 for a NUL of the input's own.
	// Optional; it is given feeder.
	uint32_t (*lostin)(void *feeder, unsigned long from, unsigned long to);
	const char *readas;     // the CSV's own code page, or nullptr
	// csvstart()'s numbered: each row may start with a column nr, the
	// index of the record it was written from (carnet-edit's text of the
	// records found), as the header's first column "nr" says.  The reader
	// takes the column off each row as it reads the row, so a row's nr is
	// always the row's own, whatever lines come before it.
	bool numbered;

	bool nrheader;          // the header's first column was nr
	int64_t nr;             // the row's, in vet() and onrecord(): an index,
	                        // nrempty, or nrbad where it is no index
	unsigned long headerline; // the line the header is on
	// Of the row in onrecord(), where it was read in one pass: what that
	// pass saw of its text, and its bytes (past the nr column), there
	// only as long as onrecord() runs.  text.known is false for a row
	// read a byte at a time.
	csvrowtext text;
	const unsigned char *rowbytes;
	size_t rowlen;

	unsigned long rows;     // data rows read, good or not
	unsigned long problems; // problems reported
	unsigned long blankrows; // rows of only separators, skipped

	// The rest is the reader's own.
	char sep;               // 0 until the header shows it
	bool named;             // by a line "sep=" before the header
	bool stop[256];         // bytes that end a run of plain field bytes
	bool started, header, dead;
	unsigned char bom[3];
	size_t bomlen;
	int state;
	unsigned long line, rowline, blankline;
	int field;              // index of the field being read, -1 for the
	                        // nr column; stays at nfields past the last one
	char nrtext[24];        // the nr column's bytes, as far as they fit
	bool nrcol;             // the row's nr column has ended at a separator
	uint64_t fields;        // fields of the row so far
	size_t len;             // its length so far, kept or not
	size_t cont;            // of those, UTF-8 continuation bytes
	size_t nuls;            // NUL bytes in the field
	bool quoted, any;
	bool content;           // the row has a byte besides its separators
	size_t extra;           // bytes of the row's fields past the last
	bool trailing;          // the header ends in an empty column, and rows may
	const char *rowproblem; // the row's first problem of form
	// an integer field
	decimal num;
	bool bad;
	char numtext[nfields - ntexts][24]; // the integers' first bytes, to show
	size_t numlen;
	// what is wrong with each field of the row, and its length
	unsigned char why[nfields];
	size_t lens[nfields], conts[nfields], nulsof[nfields];
	// the header's fields and what its line was, to show a wrong one
	char names[nfields][8];
	char found[64];
	size_t foundlen;
	// The record being read: own, or where the caller wants the next one
	// (into, which it may move in onrecord to where the one after goes).
	structura own;
	structura *into;
};

// A row's nr: the index, or one of these.
constexpr int64_t nrempty = -1, nrbad = -2;

// How carnet-import and carnet-edit tell a reader's problems: the first
// ten as "PROG: NAME:LINE: what", each as it comes; after them only their
// number, which csvtotal() tells once the reading is over.
void csvtell(const char *prog, const char *name, const csvreader &c, unsigned long line,
	     const char *what);
void csvtotal(const char *prog, const char *name, const csvreader &c);
// The note on the rows' fields that hold a control character (see
// csvmaycontrol()), where any do.
void csvtellcontrols(const char *prog, const char *name, const textscan &s);

// Starts reading; into is set to own, unless the caller sets it after.
void csvstart(csvreader &c, bool numbered = false);
// The separator a line before the header named (Excel's "sep=;"), which
// that line took: the header is on the line after it.  Before any byte.
void csvnamedsep(csvreader &c, char sep);
void csvfeed(csvreader &c, const char *p, size_t n);
// The input has ended: the last row, if it has no line end, is read now.
void csvend(csvreader &c);
