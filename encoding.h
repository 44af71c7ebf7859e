// The encoding of the text inside the data file, as --encoding names it:
// UTF-8, or a single-byte code page of the kind older Windows programs
// wrote (CP852 at the console, CP1250 in the ANSI world, ISO-8859-2,
// ISO-8859-16).  Every interface speaks UTF-8; the file's bytes are turned
// into it on the way out and back on the way in.  A code page's lower half
// is ASCII, so CSV's commas, quotes and line ends are the same bytes in
// both, and whole CSV text can be turned from one into the other.
#pragma once

#include <cstddef>
#include <cstdint>

struct encoding {
	const char *name;    // as the user named it
	bool utf8;           // the file's text is UTF-8: checked, never changed
	uint16_t upper[128]; // a code page's bytes 0x80 to 0xFF; 0: undefined
	// The way back: the code points of the upper half, in order, and
	// their bytes.
	uint16_t points[128];
	uint8_t bytes[128];
	int npoints;
	// The same made quick: each byte's UTF-8, three bytes kept and its
	// length beside them, and whether the page leaves it undefined; and
	// the byte of each code point below U+0800 (two bytes in UTF-8, as
	// every Latin letter is), 0 for none.
	char toutf8[256][3];
	uint8_t toutf8len[256];
	uint8_t undefined[256];
	uint8_t twobyte[0x800];
	// 1 for a byte encodingreadcomma() reads as the other form of its
	// letter.
	uint8_t turned[256];
};

// Finds the encoding named name (in any case): UTF-8, the code pages
// carnet knows itself, or one the system's converter knows.  0, or
// osnotencoding.
int encodingfind(const char *name, encoding *e);

// The first of the n bytes at p that is not text in e (n if none is);
// *cut as utf8valid() has it.
size_t encodingbad(const encoding &e, const char *p, size_t n, bool *cut);

// Turns the n bytes at p into UTF-8 at out (3n bytes of room) and returns
// how many it wrote.  A byte e leaves undefined becomes a NUL, and sets
// *undefined where it is given; *turned, where it is given, gains the
// number of letters read as their other form.
size_t encodingtoutf8(const encoding &e, const char *p, size_t n, char *out,
		      bool *undefined = nullptr, unsigned long *turned = nullptr);

// Whether text in e can hold Ș ș Ț ț with the comma below: UTF-8, and
// ISO-8859-16 of the pages carnet knows itself.
bool encodingcomma(const encoding &e);

// Makes a page without the comma below (CP852, CP1250, ISO-8859-2) read
// its Ş ş Ţ ţ as Ș ș Ț ț: the only way such a page writes Romanian's
// letters, and the pairing fromutf8 writes them back by.  For a CSV read
// into text that can hold the comma below.  False, and e as it was, for
// UTF-8 and a page that has the comma below.
bool encodingreadcomma(encoding &e);

// UTF-8 text turned into e a piece at a time, as it is read.  Ș ș Ț ț with
// the comma below, which CP852, CP1250 and ISO-8859-2 do not have, become
// Ş ş Ţ ţ with the cedilla, as Romanian was written in them, and are
// counted; a letter e has no form for, and bytes that are not UTF-8,
// become a NUL byte, which no text may hold, so that the reader refuses
// the field that holds it.
struct fromutf8 {
	const encoding *e;
	unsigned char pending[4]; // a letter begun at the end of a piece
	size_t npending;
	unsigned long cedillas;   // comma-below letters written with the cedilla
	unsigned long lost;       // letters and bytes turned into NUL
	// Told of each of them, however many a piece holds: where in the
	// piece's output, and the letter (notutf8 for bytes that are not
	// UTF-8).  Optional: fromutf8start() leaves it null.
	void (*onlost)(void *ctx, size_t at, uint32_t letter);
	void *ctx;
	const char *outstart;
	// Of a byte-order mark at the start, which stays as it is: how many
	// of its bytes have come (a pipe may bring them a read at a time),
	// and 3 once the start is past.
	unsigned char bom;
};

// What a NUL in text that was turned stands for, besides a letter: bytes
// that are not UTF-8; a byte the code page it was read in leaves
// undefined (undefinedbyte | the byte); a UTF-16 surrogate without its
// pair, by its own value (U+D800 to U+DFFF, which no letter has); half a
// UTF-16 unit, where the input ends.  0 is a NUL of the input's own.
constexpr uint32_t notutf8 = 0xffffffff;
constexpr uint32_t undefinedbyte = 0x80000000;
constexpr uint32_t halfunit = 0xfffffffe;

void fromutf8start(fromutf8 &s, const encoding &e);
// Turns the n bytes at p into out, which has room for n + 4, and returns
// how many it wrote.
size_t fromutf8feed(fromutf8 &s, const char *p, size_t n, char *out);
// The input has ended: a letter left unfinished is not text.
size_t fromutf8end(fromutf8 &s, char *out);

// What fromutf8 did to the letters it counted in cedillas, for a note:
// "with the comma below (Ș ș Ț ț) written with the cedilla (Ş ş Ţ ţ)", or
// the other way round, for a page that has only the comma below.
const char *encodingswap(const encoding &e);
