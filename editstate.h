// carnet-edit's run, as one struct that each of its steps is handed: the
// text (edittext.h), the records found (editfound.h) and the save
// (editsave.h), and what every step says of the text when it gives up.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "csv.h"
#include "csvrows.h"
#include "digest.h"
#include "encoding.h"
#include "fold.h"
#include "names.h"
#include "os.h"
#include "outbuf.h"
#include "progress.h"
#include "record.h"
#include "store.h"
#include "stretches.h"
#include "textkind.h"

constexpr const char *prog = "carnet-edit";
constexpr const char *datafile = datafilename;

// The digests of the file's records whose text is not UTF-8, where no
// encoding was named: such a row of the text is the file's own, kept as it
// was, and any other must be UTF-8.  Sorted once the text is written; past
// their room, rows are not checked (a file of that many is not a UTF-8
// file at all).
struct owntext {
	uint64_t digests[65536];
	size_t n;
	bool toomany;
	std::atomic<size_t> taken; // while the scan's two threads add them
};

// The digest of the records of a file's first len bytes (whole records),
// taken through h with osreadat(), so on threads of their own beside other
// reads of h.  whole is false where the file is shorter now.
struct digesting {
	oshandle h;
	int64_t len;
	uint64_t sum;
	bool whole;
	int err;
	std::atomic<bool> stop; // wanted no more
	std::atomic<bool> cut;  // a stretch came back short
	recordsum joined;       // the stretches' digests, in order
	stretcher *stretches;   // the run's, which the digests take in turn
	std::vector<uint64_t> *each; // where set, each record's digest too, by index
};

// With --find, the text holds only the records found, each row after its
// record's index (nr), however many: their indices as runs of neighbours,
// each with the number found before it, and for each stretch of
// foundstretch records of the file a sum of the found ones' digests.  Of
// the rows read back, which record each names, the sums of their digests
// and whether they came in the file's order; not the rows themselves, as
// the save reads the text again.
constexpr unsigned long long foundstretch = 4096;
struct foundrun {
	unsigned long long from, to; // the indices [from, to)
	unsigned long long before;   // found before from
};
struct foundset {
	const findquery *queries;
	int nqueries;
	std::vector<foundrun> runs;
	unsigned long long n;       // found
	std::vector<uint64_t> sums; // by index / foundstretch
	std::vector<bool> named;    // a row has named the found record of that place
	std::vector<uint64_t> rowsums;
	std::vector<uint64_t> digests; // each record found's, by place
	std::vector<unsigned long long> changed; // the nr of each row that corrects its record
	unsigned long long numbered, added, lastnr, corrected;
	bool inorder;
};

// How far the run has come, for the interrupt handler.  Once the editor
// has had the text, it is the user's: a run that ends without saving it
// for any reason but their own "q" keeps it for them.  Once it is saved,
// an interrupt only ends the run.
enum { writing, edited, saved };

// What reading the text back comes to; differs where there is a new file
// to put in place.
enum result { replaced, unchanged, problems, failed, differs };

// The run's state.  The new file is written under the lock, so one name
// (names::edit, beside the data file) does for every edit: a save killed
// part-way leaves it behind, and the next save removes it and starts
// afresh.  No program reads it.
struct edit {
	names at;
	int progressmode;
	const encoding *enc; // the file's text's encoding, where --encoding named one
	bool quoteall;       // --quote=all: every text quoted, so that a spreadsheet keeps it as text
	progress meter;
	char csv[4096]; // the text's path
	int64_t textsize; // and what was written there
	digest textsum;
	uint64_t textdigest;
	char readback[256 * 1024]; // the text read back, to know it unchanged
	kindroom kinds; // the newest records read back, to judge the register's kind

	// What was read: whether there was a file, how far, of which file,
	// and a digest of its records.
	bool existed;
	int64_t readlen;
	osid readid, readfolder;
	uint64_t readdigest;
	textkind regkind; // the register's text, as textkindof() judges it
	unsigned long long regat; // the record that says so
	const char *regfield;
	owntext own;
	// And, until the register's kind is known, its rows of UTF-8 beyond
	// ASCII: its own too where it is of a code page.
	owntext ownutf8;

	// The digest of the records read is taken on a thread of its own
	// while the editor is open (editsave.h); only a save waits for it.
	digesting was;
	osthread wasthread;
	bool summing, wasstarted; // a digest was begun, on a thread of its own

	// The save, under the lock: the records are written to the new file
	// as they come, a few megabytes at a time on their way to the disk,
	// and digested; where they are the records read, as many and of the
	// same digest, the new file is removed.  (A text saved byte for byte
	// as it was written is known to be unchanged without reading it at
	// all; with no file to replace, the text is only checked at first,
	// without the lock, so that one that saves nothing leaves no file
	// behind.)
	store s;
	bool saving; // write the new file
	bool same;   // every record so far is the file's own
	bool made;   // the new file has been created
	unsigned long long count;
	unsigned long swapped; // letters of one form stored in the other (Ș as Ş)
	bool unsynced;         // the folder's sync failed after the file was replaced
	textscan controls;     // fields holding a control character, by the text's line
	oshandle newh;
	int saveerr;
	outbuf out; // the text, then the new file

	// The same records digested again, on a thread of their own while
	// the text is read and compared (or first, where none can start).
	osthread checker;
	bool checking;
	digesting now;

	foundset found;

	// What a save does, told once it is done: each record's digest as
	// read (by the save's own digest, or the salvage's), and each row's.
	std::vector<uint64_t> olddigests, rowdigests;
	// The rows whose digest no record read has (a bitmap of the records'
	// says so), each with its place: the few a save corrects or adds,
	// kept as read; keptall where none were left out for room.
	std::vector<uint64_t> oldbits;
	struct keptrow {
		size_t row;
		structura r;
	};
	std::vector<keptrow> keptrows;
	bool keptall;
	bool quiet; // --quiet: not even that
	bool counting; // the text read for what a save would do, its rows kept but not written
	bool sheetasked; // the clerk said to store a spreadsheet's conversions as they are
	bool counted;    // what the save does, counted under the lock
	unsigned long long corrected, erased, added;

	// --salvage: the text holds the records salvage() found in the file
	// read, wherever a tear moved them, and a save replaces the file with
	// them, aligned, changed or not; the file read is kept first, beside
	// it, under a name of its own.  The digest is of its first readlen
	// bytes; the partial record after them, taillen bytes, is compared as
	// it is.
	bool salvaging;
	size_t taillen;
	unsigned char tail[sizeof(structura)];
	char torn[4096 + 24];  // where the file read is kept: DATA-torn, or -torn.N
	const char *tornname;  // the same within the folder
	oshandle tornh;
	bool tornmade;

	char why[400]; // what is wrong with the row the reader is on, on its thread

	// The text's reader, and the two threads that the file's records are
	// read in stretches by: the scan that writes the text, then each
	// digest, one at a time.
	rowreader rows;
	stretcher stretches;

	// What the interrupt handler shares with the run: the stage, csv
	// once it is there, and what it says, looked up before an interrupt
	// can come (the handler reads no catalogue).
	volatile sig_atomic_t stage;
	volatile sig_atomic_t asking; // the question waits on its line for an answer
	std::atomic<const char *> text;
	const char *stopped[2];
	char kept[4200]; // textkept()'s line
};

// The digest of one record, as a found row and a row of the file's own
// text are known by.
uint64_t recorddigest(const structura &r);

// "the edited text is kept in FILE", or, where the editor removed it,
// that it is not.
const char *textkept(edit &e);
// "carnet-edit: WHY; nothing changed, the edited text is kept in FILE".
void givenup(edit &e, const char *why);
// Removes the text.
void removetext(const edit &e);
