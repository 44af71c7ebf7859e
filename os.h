// What differs between the systems carnet runs on, and nothing else: files
// by handle, the data file's lock, length, sync and cut-back, interrupts,
// the text of an error and the user's language.  os_posix.cpp implements it for Linux and the
// other POSIX systems, os_win.cpp for Windows; the build picks one.
//
// Every call that can fail returns 0 or the system's own error number
// (errno, or GetLastError() on Windows), which oserror() turns into text.
#pragma once

#include <cstddef>
#include <cstdint>

using oshandle = intptr_t; // a file descriptor, or a Windows HANDLE

// The command line in UTF-8, on every system: on Windows the C runtime
// hands main() the ANSI code page's bytes, which lose what it lacks (a
// folder named "Registru Bac\xc4\x83u" in CP1252).
void osargs(int *argc, char ***argv);

oshandle osstdin();
oshandle osstdout();
oshandle osstderr();

// Opens an existing file for reading, in binary: input named by the
// user, which may be a pipe or a device.
int osopenread(const char *path, oshandle *h);

// A folder, held open so that the files kept in it (the data file, its
// journal, an edit's new file) are reached through it: each name inside
// it is resolved once, and a link to the folder re-pointed while a run
// works there cannot send one of its calls to another folder.
int osopendir(const char *path, oshandle *dir);
void osclosedir(oshandle dir);

// The working folder, for a name given as a path of its own (the edit's
// text in the temporary folder).
extern const oshandle oshere;

// Opens an existing regular file in the folder dir for reading: a data
// file or a journal.  Anything else (a symbolic link, which is never
// followed, a FIFO, a device, a socket) is refused at once, never waited
// on, with osnotafile; a folder with its own error.
int osopendata(oshandle dir, const char *name, oshandle *h);

// What the calls above and osopenlocked() and oscreate() return for a name
// that leads to something other than a regular file.
extern const int osnotafile;

// The name that path leads to through symbolic links, followed as far as
// they go (to a name that does not exist yet, for a dangling one), into
// real (n bytes).  Files kept beside the data file (its journal, an edit's
// new file) and the rename that replaces it go there, so that a link stays
// a link and every name finds the same journal.
int osresolve(const char *path, char *real, size_t n);

// Whether c ends a folder's name in a path: '/', and on Windows '\\' too.
bool osslash(char c);

// The code points of bytes 0x80 to 0xFF of the single-byte encoding the
// system's converter knows by name (iconv; on Windows a code page by its
// number, CPnnnn, WINDOWS-nnnn, IBMnnn or ISO-8859-n), 0 for a byte it
// leaves undefined.
// osnotencoding for a name it does not know, or for an encoding whose
// letters are not one byte each, or whose lower half is not ASCII.
int osbytetable(const char *name, uint16_t upper[128]);
extern const int osnotencoding;

// How many names (hard links) the file open as h has.
int oslinks(oshandle h, uint64_t *n);

// Whether a file of that name is there.  Safe in an interrupt's handler.
bool osexists(const char *path);

// Opens the data file name in the folder dir for appending, creating it
// if absent unless mustexist (a name that leads to anything but a regular
// file is refused without blocking: see osopendata()), readies the
// process to write it (a file-size limit must fail a write, not end the
// run), and waits for the exclusive lock that writers take turns under.
// Readers of the file are never blocked by it.  Once it returns, the name
// leads to the file that h has open: one that carnet-edit replaced while
// this waited is let go, and the file now under the name opened and locked
// instead.  *created says whether this run made it.  Handles never take
// the place of a closed standard one.  With readable, the handle reads
// too (osreadat()).  *lock is what holds the lock: the file of the lock
// beside name, oslocksuffix after the name (Windows), or osnone where the
// lock is h's own.  Where it fails, *onlock says whether the failure was
// on the lock's file, not on name itself.
int osopenlocked(oshandle dir, const char *name, bool readable, bool mustexist, oshandle *h,
		 oshandle *lock, bool *created, bool *onlock);
extern const char oslocksuffix[];

// Closes h, a handle from osopenlocked() or osnone, and lets its lock go.
void osunlock(oshandle h, oshandle lock);

// Puts the file from, open for writing as newh, in the place of the data
// file to, both in the folder dir, while the lock is held through *old
// (from osopenlocked()).
// Writers that open the new file once it is there wait for the lock until
// *old is let go with osunlock().  Where an open file cannot be replaced
// (Windows), *old is closed first and becomes osnone, the lock still held
// by its own file.
int osreplace(oshandle dir, oshandle newh, const char *from, const char *to, oshandle *old);

// No handle: what osreplace() leaves where it had to close one.
extern const oshandle osnone;

int oslength(oshandle h, int64_t *len);

// Writes all n bytes at the end of the file, going on after short writes;
// *done counts the bytes that reached it, whatever is returned.
int oswrite(oshandle h, const void *p, size_t n, size_t *done);

// Waits until the data written is on stable storage.
int ossync(oshandle h);

// Starts writing n bytes at offset at to the disk, without waiting, so
// that a sync later has less to wait for.  Only a hint: where the system
// has no such call it does nothing.
void oswriteback(oshandle h, int64_t at, int64_t n);

// How far apart writers start writeback as they go: a few megabytes, so
// that the disk works while the next are made.
constexpr int64_t writebackstep = 8 << 20;

// Cuts the file back to len bytes.
int oscut(oshandle h, int64_t len);

// Syncs the folder dir (from osopendir()), so that a file just created or
// removed there stays so after a crash.
int ossyncdir(oshandle dir);

// Creates a new file name in the folder dir for writing, never opening
// one that is there: a
// regular file left by a run that died is removed first, and a name that
// leads anywhere else (a symbolic link, a FIFO) is refused with
// osnotafile, so that nothing is ever written through a planted name.
// Private: only its owner may read it; otherwise as the umask says.
int oscreate(oshandle dir, const char *name, bool priv, oshandle *h);

// Creates a new private file name in the folder dir for writing where
// nothing of that name is there, for a file kept that must never be
// written over (a torn register set aside); where something is, whatever
// it is, it is left alone and ostaken() holds of the error.
int oscreatenew(oshandle dir, const char *name, oshandle *h);
bool ostaken(int err);

// Removes the name from the folder dir: a symbolic link itself, never what
// it leads to.
int osremove(oshandle dir, const char *name);

// 0 if this run may create and remove names in the folder dir, as far as
// permissions say; otherwise why not.
int oscanchangedir(oshandle dir);

// 0 if this run may open the regular file name in the folder dir to write
// it, as osopenlocked() opens it; otherwise the error that would refuse
// it.  The file is not changed, nor left open.
int oscanwrite(oshandle dir, const char *name);

void osclose(oshandle h);

// Reads what is at hand, up to n bytes; *got is 0 at the end of input.
int osread(oshandle h, void *p, size_t n, size_t *got);

// Reads up to n bytes at offset at, whatever the handle's own position.
int osreadat(oshandle h, int64_t at, void *p, size_t n, size_t *got);

// Writes the n bytes of from at offset at after what has been written to
// to; in the kernel where it can, without a copy through this process.
// A file shorter than at + n is an error (EIO, or ERROR_HANDLE_EOF).
int oscopyrange(oshandle from, int64_t at, oshandle to, int64_t n);

// What tells one file from another, however it is named.
struct osid {
	uint64_t volume, file;
};
int osidentify(oshandle h, osid *id);
// The same of a folder from osopendir().
int osidentifydir(oshandle dir, osid *id);

// Gives the file open for writing as to the access rights of from and,
// where this run may, its owner.
int oscopyperms(oshandle from, oshandle to);

// Creates a new private file (only its owner may read it) in the user's
// temporary folder, named carnet-edit-....csv so that editors know what it
// holds; its path goes to path (n bytes).  Like the data file, it is
// readied so that a file-size limit fails a write rather than end the run.
// On failure path holds the folder it tried.
int ostempfile(char *path, size_t n, oshandle *h);

// The environment variable that names the temporary folder.
extern const char ostempvar[];

// The text of the environment variable name in UTF-8, or nullptr where it
// is not set; it stays for the rest of the run.  On Windows it is read in
// UTF-16: the C runtime's getenv() gives the ANSI code page's bytes, which
// lose what the page lacks (an EDITOR in a folder "\xc8\x9aar\xc4\x83"
// would reach cmd as "?ar?").
const char *osenv(const char *name);

bool osisterminal(oshandle h);

// A regular file's size, or -1 for anything else (a pipe, a terminal).
int64_t osfilesize(oshandle h);

// The first n bytes of regular file h, mapped to be read where they lie,
// with no copy; nullptr where the system maps none (the caller reads them
// instead).  osunmap() gives the mapping back.
const unsigned char *osmap(oshandle h, size_t n);
void osunmap(const unsigned char *p, size_t n);

// Seconds since some moment of the run's past, never going back.
double osnow();

// Runs the command editor through the system's shell, with file as its
// one argument (passed as an argument, never as part of the command), on
// this run's terminal, and waits for it.  While it runs, an interrupt
// from the terminal is the editor's to handle and leaves this run alone.
// *status is its exit status, or 128 plus the signal that ended it.
int osedit(const char *editor, const char *file, int *status);

// The editor to run when the user has named none.
const char *osdefaulteditor();

// Hands back the last n bytes read, where the handle can seek, so that the
// next reader of a shared standard input starts right after them.
void osgiveback(oshandle h, size_t n);

// A thread of the run's own, running fn(arg).  A system that cannot start
// one (a process or cgroup at its limit: EAGAIN) says so, and the caller
// does the work itself or fails with a message; nothing aborts.
using osthread = uintptr_t;
int osstartthread(void (*fn)(void *), void *arg, osthread *t);
void osjointhread(osthread t);
// Lets a thread that may never end (one blocked reading a pipe) run on
// unjoined until the process ends.
void osdetachthread(osthread t);

// Between oshold() and osrelease() an interrupt, hang-up or termination
// request is held back; osrelease() lets a held one take effect.  Pairs
// nest: only the outermost osrelease() lets go.
void oshold();
void osrelease();

// From now on an interrupt, hang-up or termination request calls undo()
// and then ends the run as interrupted, unless undo() returns false: the
// run is past undoing and goes on to its end.  undo() runs wherever the run
// happens to be (in a signal handler, on POSIX), so it may use only oscut,
// ossync, oswrite, oslength, osremove, ossyncdir, osexists, osclose, osclosedir and
// osunlock.
void osoninterrupt(bool (*undo)());

// Whether err says that a file is not there.
bool osnotfound(int err);

// The system's own text for an error number, without a line end.
const char *oserror(int err);

// The message catalogue of the user's language, in gettext's .mo form, and
// its length; nullptr for English.  On POSIX systems it is the file of
// the language that LANGUAGE, LC_ALL, LC_MESSAGES and LANG choose, as
// gettext chooses it, in the locale folder beside the program's own; on
// Windows the one built in for the user's display language.
const unsigned char *oscatalogue(size_t *len);
