// Appending to "baza.txt" as one transaction: every byte of it lands, in
// order and synced, or the file is cut back to what it was.  carnet stores
// one record this way, carnet-import a whole file of them, and carnet-edit
// holds its lock while it replaces the file.
//
// An import also keeps a rollback journal (journal.h) from before its
// first byte until its commit, so that the next writer can take it back
// should it die outright (kill -9, a crash, a power cut).  carnet's one
// record goes without: a single write that is synced before the run
// succeeds, and cut back if it cannot be.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "names.h"
#include "os.h"

// The length of a record, which the appenders add whole: a file that is
// no multiple of it ends in one cut short.  record.cpp holds it to the
// record's own size.
constexpr int64_t recordsize = 280;

struct store {
	const char *prog; // names the program in messages
	bool journal;     // keep a rollback journal (an import)
	bool readable;    // h reads the file too (carnet-edit)
	bool mustexist;   // a file that is not there is not created (carnet-edit)
	bool anytail;     // a file that ends in a partial record is taken as it is (carnet-edit)
	bool looking;     // storelook(): nothing is locked, cut or removed
	names at;         // the data file and what is kept beside it
	oshandle h;
	oshandle lock;    // what holds the lock, beside h (osopenlocked())
	bool created;     // this run made the file
	int64_t start;    // the file's length when the lock was taken
	int64_t written;  // bytes this transaction has put after it
	int64_t started;  // of those, the ones whose writeback has been started
	// Set once start is known and cleared when the transaction ends, so
	// that storeundo() from an interrupt knows whether there is anything
	// to take back.
	volatile sig_atomic_t open;
	volatile sig_atomic_t committed; // synced: past undoing
	volatile sig_atomic_t journaled; // the journal is on disk, or its name being made
	bool cutback;                    // storeundo() left the file at start, synced
	bool tookback;                   // ... and there were bytes to take back
};

// Opens or creates the file, takes the lock that overlapping runs take
// turns under, refuses a file of more than one name, takes back a dead
// import its journal names, notes the length and, for an import, writes
// the journal.  On failure it has said why.
bool storebegin(store &s);

// What storebegin() would find, judged as it judges, for a --check: the
// file opened for reading only, neither locked nor changed, or none where
// there is none yet (then h is osnone); its other names; a journal and
// what taking it back would leave (start); a folder that would not take
// the journal.  Where the run would fail, it has said why, in the same
// words; what it would do, it notes.  storelookend() lets it go.
bool storelook(store &s);
void storelookend(store &s);

// Appends n bytes.  On failure it has cut the file back, said why and
// ended the transaction.
bool storeadd(store &s, const void *p, size_t n);

// The whole transaction for one block, as carnet and carnet-add store a
// record: begun, the n bytes added and committed, with an interrupt held
// from the write until they are synced or gone again (waiting for the
// lock stays interruptible: nothing has been written by then).
bool storeonce(store &s, const void *p, size_t n);

// Puts what was added on stable storage and ends the transaction.  On
// failure it has cut the file back and said why.  From the commit point
// (an import's journal removed) to the end an interrupt is held: one that
// comes then finds the transaction committed, or undone and told.
bool storecommit(store &s);

// Whether the data file open as h has one name only; if not, it has said
// why that matters.
bool storeonename(const char *prog, const char *name, oshandle h);

// Ends a transaction that has changed nothing and lets the lock go.
void storeend(store &s);

// Undoes the transaction and says why it failed, "PROG: WHAT: WHY", and
// what may remain if the cut-back fails too.  Returns false.
bool storefail(store &s, const char *what, const char *why);

// Cuts the file back, syncs it, removes the journal and ends the
// transaction, saying nothing; false if the cut-back failed, in which
// case the journal stays for the next writer.  Safe to call from an
// interrupt (see osoninterrupt()).
bool storeundo(store &s);
