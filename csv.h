// The CSV form of a record, as carnet-export writes it and carnet-import
// reads it: one line per record, the record's fields as its columns, in
// its own order, quoted as RFC 4180 says.
#pragma once

#include <cstddef>

#include "encoding.h"
#include "record.h"

// "prenume,nume,...,v\n": the fields' names, a comma between, a line end.
extern const char *const csvheader;

// The room csvline() needs: the longest line (every text byte a doubled
// quote, every field quoted, both integers at their longest), and sixteen
// bytes more, since it copies texts a block of sixteen at a time.
constexpr size_t csvmax = 2 * sizeof(structura) + 2 * ntexts + 2 * 11 + nfields + 16;

// Writes the record's line, LF included, to out and returns its length.
// Fields are separated by sep (',', ';' or a tab) and quoted when they
// hold it, a double quote, CR or LF.
// With quoteall, every text field is quoted, whatever it holds (a
// spreadsheet then keeps 00123 as text); the numbers stay bare.
size_t csvline(const structura &r, char *out, char sep = ',', bool quoteall = false);

// A record's index and sep, before its line where a first column nr says
// which record each line is; its length (at most 21 bytes).
size_t csvindex(unsigned long long i, char sep, char *out);

// The line of a record whose text is in e, turned into UTF-8: the room it
// needs, and the line into out.  csvbadtext() must have found nothing.
constexpr size_t csvmaxutf8 = 3 * csvmax;
size_t csvlineutf8(const encoding &e, const structura &r, char *out, char sep = ',',
		   bool quoteall = false);
// The same where the text may not be text in e, with csvbadtext()'s check
// made in the same pass: nullptr and the line's length in *len, or what
// csvbadtext() says is wrong.
const char *csvlinechecked(const encoding &e, const structura &r, char *out, size_t *len,
			   char sep = ',', bool quoteall = false);

// Where text field f of r stops being text in e (UTF-8 where e is
// nullptr): *len, its length, if it never does.  *cut as utf8valid() has it.
size_t csvfieldbad(const encoding *e, const structura &r, const field &f, size_t *len, bool *cut);

// What is wrong with the text of r in e, as "FIELD is not E text (byte N
// of it is 0xHH)" or "FIELD ends in a letter cut short at its N bytes";
// nullptr if nothing is.
const char *csvbadtext(const encoding &e, const structura &r);
// The same of the text field f alone.
const char *csvbadfield(const encoding &e, const structura &r, const field &f);

// Text that is not UTF-8, where no encoding was named: the format allows
// it (a field is bytes), but other programs will misread it, so each run
// says so once.  csvscan() counts r's fields that are not UTF-8 and keeps
// the first: where it was (a record's index, or a CSV line) and which.
struct textscan {
	unsigned long long fields;
	unsigned long long first;
	const char *field;
	unsigned char byte; // of csvscancontrols(): the first's control
	bool cut;           // of csvscan(): the first is UTF-8, cut as csvnotutf8() says
};
// Whether r's text is ASCII throughout, as nearly every record's is: then
// it is text in every encoding carnet knows, and the same in all of them.
bool csvascii(const structura &r);
// Whether r's text is UTF-8 throughout, as nearly every other record's
// is: every field UTF-8 as far as its first NUL, with nothing past it
// that could be taken for its text.  Judged at once, the fields end to end.
bool csvutf8(const structura &r);

// The number of r's fields that are not UTF-8, and the first of them;
// *cut, where given, says whether that one is UTF-8 after all: a long
// line that carnet's byte rule cut inside a letter at its field's bytes.
int csvnotutf8(const structura &r, const char **first, bool *cut = nullptr);
void csvscan(textscan &s, const structura &r, unsigned long long where);
// csvline() and csvscan() in one: r's line into out, and r counted in s.
size_t csvlinescan(textscan &s, const structura &r, unsigned long long where, char *out,
		   char sep = ',', bool quoteall = false);
// Adds what o found, after what s found.
void csvscanjoin(textscan &s, const textscan &o);

// A control character in a text: a C0 one other than tab, or DEL.  No one
// types it (carnet-add refuses it), but a sheet saved in another
// character set writes ESC and its like into names; the format takes any
// byte, so it is told, never refused.  csvmaycontrol() looks at all of
// r's text bytes at once, those past a NUL too, and says whether any is
// one or a tab; csvcontrolat() gives the first in field f's text, or its
// length *len where there is none.
bool csvmaycontrol(const structura &r);
size_t csvcontrolat(const structura &r, const field &f, size_t *len);
// Counts r's fields that hold one, as csvscan() counts.
void csvscancontrols(textscan &s, const structura &r, unsigned long long where);

// The header line with sep between the names, NUL-terminated, into out
// (csvheadermax bytes).
constexpr size_t csvheadermax = 128;
void csvheaderwith(char sep, char *out);

// Texts are copied to and from CSV sixteen bytes at a time, each block
// loaded or stored whole from the field's start: the last block of every
// text field must end within the record.
constexpr bool textblocksfit()
{
	for (const field &f : fields)
		if (f.is == kind::text && f.offset + (f.size - 1) / 16 * 16 + 16 > sizeof(structura))
			return false;
	return true;
}
