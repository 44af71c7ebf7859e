// This file contains the code that is specific to Windows: handles, byte-
// range locks, console control events.
#include "os.h"
#include "language.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>

// msvcrt's wide twin of the arguments main() gets.  MinGW's documented
// route is -municode with a wmain() in every program; this keeps one
// main() on both systems, and msvcrt.dll, which every program here links
// anyway, has exported it since Windows 95.
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int glob, int *info);

void osargs(int *argc, char ***argv)
{
	int n, info = 0;
	wchar_t **wide, **env;
	if (__wgetmainargs(&n, &wide, &env, 0, &info) != 0)
		return; // the ANSI ones stay
	// The process's one command line, which main() keeps to the end.
	static char *args[256];
	static char room[32768];
	size_t used = 0;
	int k = 0;
	for (; k < n && k < 255; k++) {
		int len = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, room + used,
					      static_cast<int>(sizeof room - used), nullptr, nullptr);
		if (len <= 0)
			return;
		args[k] = room + used;
		used += static_cast<size_t>(len);
	}
	args[k] = nullptr;
	*argc = k;
	*argv = args;
}

oshandle osstdin() { return reinterpret_cast<oshandle>(GetStdHandle(STD_INPUT_HANDLE)); }
oshandle osstdout() { return reinterpret_cast<oshandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }
oshandle osstderr() { return reinterpret_cast<oshandle>(GetStdHandle(STD_ERROR_HANDLE)); }

// The data file's handle from osopenlocked() bears a mark, so that
// oswrite(), osreadat() and osclose() know it, each handle by its own
// value however many files a process locks: a kernel handle is a multiple
// of four, and Windows leaves its two low bits to the program (ntdef.h's
// OBJ_HANDLE_TAGBITS).  The mark is taken off before any call.  (A
// console's handle on Windows 7, a pseudo-handle, has both bits set.)
static const oshandle datamark = 1;
static bool isdata(oshandle h) { return (h & 3) == datamark; }
static HANDLE handle(oshandle h) { return reinterpret_cast<HANDLE>(isdata(h) ? h & ~datamark : h); }

#ifdef CARNET_CONSOLE_SEAM
// The test build's console, which types what a test gives it and then
// reports a Ctrl-C as Windows' ReadConsoleW() does; it is handed the
// console handler, to call as Windows would, on a thread of its own, and
// may hold back the end of the run that the handler asks for.
bool seamconsole(HANDLE h);
BOOL WINAPI seamreadconsole(HANDLE h, LPVOID to, DWORD n, LPDWORD read, PCONSOLE_READCONSOLE_CONTROL c);
void seamhandler(PHANDLER_ROUTINE handler);
[[noreturn]] void WINAPI seamexitprocess(UINT code);
#define ReadConsoleW seamreadconsole
#define ExitProcess seamexitprocess
#endif

static bool console(HANDLE h)
{
#ifdef CARNET_CONSOLE_SEAM
	if (seamconsole(h))
		return true;
#endif
	DWORD mode;
	return GetConsoleMode(h, &mode) != 0;
}

// Writes to the data file and cutting it back are guarded, so that an
// interrupt, which Windows delivers on a thread of its own, can take the
// file back while no write is half done, and then end the run.
static CRITICAL_SECTION guard;
static const bool guardready = (InitializeCriticalSection(&guard), true);

// Names are UTF-8 throughout, whatever the code pages: osargs() gives the
// command line so, and every name goes to the system as UTF-16, up to the
// 32,767 units Windows allows a path that starts with \\?\.
// 64 KiB on the stack: a thread's stack on Windows is a megabyte.
struct widename {
	wchar_t w[32768];
};

static int widen(const char *path, widename *to)
{
	return MultiByteToWideChar(CP_UTF8, 0, path, -1, to->w, 32768) == 0
		       ? static_cast<int>(GetLastError()) : 0;
}

// A folder held open, and the name it has now, \\?\C:\... as
// GetFinalPathNameByHandleW() gives it: junctions and links resolved.
// Held without sharing delete, it cannot be renamed or removed while a
// run works in it, so the names made from it lead where the handle does.
struct folder {
	HANDLE h;
	widename path;
	size_t len;
};

// A name inside the folder dir, or a path of its own under oshere.
static int within(oshandle dir, const char *name, widename *to)
{
	if (dir == oshere)
		return widen(name, to);
	const folder *f = reinterpret_cast<const folder *>(dir);
	size_t len = f->len;
	memcpy(to->w, f->path.w, len * sizeof(wchar_t));
	to->w[len++] = L'\\';
	if (MultiByteToWideChar(CP_UTF8, 0, name, -1, to->w + len, static_cast<int>(32768 - len)) == 0)
		return static_cast<int>(GetLastError());
	return 0;
}

static int openwide(const wchar_t *wide, DWORD access, DWORD disposition, DWORD flags, oshandle *h)
{
	// Sharing everything: a reader (carnet-export, a backup program) or
	// another run is never refused the file while this one has it open.
	HANDLE f = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
			       nullptr, disposition, flags, nullptr);
	if (f == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		// A folder cannot be opened as a file: say so, as POSIX does.
		DWORD attr = err == ERROR_ACCESS_DENIED ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
		if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
			err = ERROR_DIRECTORY;
		return static_cast<int>(err);
	}
	*h = reinterpret_cast<oshandle>(f);
	return 0;
}

static int open(oshandle dir, const char *name, DWORD access, DWORD disposition, DWORD flags, oshandle *h)
{
	widename wide;
	if (int err = within(dir, name, &wide))
		return err;
	return openwide(wide.w, access, disposition, flags, h);
}

const oshandle oshere = 0;

int osopendir(const char *path, oshandle *dir)
{
	folder *f = new (std::nothrow) folder;
	if (!f)
		return ERROR_NOT_ENOUGH_MEMORY;
	int err = widen(path, &f->path);
	if (err == 0) {
		f->h = CreateFileW(f->path.w, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
				   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
		if (f->h == INVALID_HANDLE_VALUE)
			err = static_cast<int>(GetLastError());
	}
	if (err == 0) {
		DWORD len = GetFinalPathNameByHandleW(f->h, f->path.w, 32768, FILE_NAME_NORMALIZED);
		if (len == 0 || len >= 32768) {
			err = len ? ERROR_FILENAME_EXCED_RANGE : static_cast<int>(GetLastError());
			CloseHandle(f->h);
		}
		f->len = len;
		// "\\?\C:\" ends in its slash; every other folder does not.
		if (err == 0 && f->len > 0 && f->path.w[f->len - 1] == L'\\')
			f->len--;
	}
	if (err) {
		delete f;
		return err;
	}
	*dir = reinterpret_cast<oshandle>(f);
	return 0;
}

void osclosedir(oshandle dir)
{
	folder *f = reinterpret_cast<folder *>(dir);
	CloseHandle(f->h);
	delete f;
}

int osopenread(const char *path, oshandle *h)
{
	return open(oshere, path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, h);
}

// Windows errors with bit 29 set are the application's own.
const int osnotafile = 0x20000001;

// A named pipe or a device (CON, NUL, COM1) is not a file on a disk.
static int ondisk(oshandle h)
{
	return GetFileType(handle(h)) == FILE_TYPE_DISK ? 0 : osnotafile;
}

// A reparse point (a symbolic link, a junction) is opened as itself, and
// refused: it is never followed.
int osopendata(oshandle dir, const char *name, oshandle *h)
{
	if (int err = open(dir, name, GENERIC_READ, OPEN_EXISTING,
			   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, h))
		return err;
	BY_HANDLE_FILE_INFORMATION info;
	int err = ondisk(*h);
	if (err == 0 && GetFileInformationByHandle(handle(*h), &info) &&
	    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
		err = osnotafile;
	if (err)
		CloseHandle(handle(*h));
	return err;
}

bool osslash(char c)
{
	return c == '/' || c == '\\';
}

// Symbolic links on Windows need a privilege most users lack; names are
// taken as they are.
int osresolve(const char *path, char *real, size_t n)
{
	if (snprintf(real, n, "%s", path) >= static_cast<int>(n))
		return ERROR_FILENAME_EXCED_RANGE;
	return 0;
}

const int osnotencoding = 0x20000002;

// A code page by its number: CP1251, WINDOWS-1252, IBM866, and
// ISO-8859-5 as Windows numbers it, 28595 (the pages carnet has built in
// never come here, nor a number out of range or with more after it).
// Strictly: a byte Windows leaves undefined comes back as the C1 control
// of its own value, or as a best fit that does not turn back into it, and
// both are taken as undefined.
int osbytetable(const char *name, uint16_t upper[128])
{
	const char *digits = nullptr;
	UINT base = 0;
	if (_strnicmp(name, "CP", 2) == 0)
		digits = name + 2;
	else if (_strnicmp(name, "WINDOWS-", 8) == 0)
		digits = name + 8;
	else if (_strnicmp(name, "IBM", 3) == 0)
		digits = name + 3;
	else if (_strnicmp(name, "ISO-8859-", 9) == 0)
		digits = name + 9, base = 28590;
	UINT page = 0;
	const char *d = digits;
	for (; d && *d >= '0' && *d <= '9' && page <= 65535; d++)
		page = page * 10 + static_cast<UINT>(*d - '0');
	page += base;
	// 0 to 3 are the machine's own pages, CP_ACP to CP_THREAD_ACP.
	CPINFO info;
	if (!digits || !*digits || *d || page <= 3 || page > 65535 || !GetCPInfo(page, &info) ||
	    info.MaxCharSize != 1)
		return osnotencoding;
	for (int b = 0; b < 256; b++) {
		char in = static_cast<char>(b), back[4];
		wchar_t out[2];
		int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
		if (b < 0x80 && (n != 1 || out[0] != b))
			return osnotencoding;
		if (b < 0x80)
			continue;
		BOOL lost = FALSE;
		bool c1 = b < 0xA0 && out[0] == static_cast<wchar_t>(b);
		bool defined = n == 1 && !c1 &&
			       WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, out, 1, back, sizeof back,
						   nullptr, &lost) == 1 &&
			       !lost && back[0] == in;
		upper[b - 0x80] = defined ? static_cast<uint16_t>(out[0]) : 0;
	}
	return 0;
}

int oslinks(oshandle h, uint64_t *n)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(handle(h), &info))
		return static_cast<int>(GetLastError());
	*n = info.nNumberOfLinks;
	return 0;
}

bool osexists(const char *path)
{
	widename wide;
	return widen(path, &wide) == 0 && GetFileAttributesW(wide.w) != INVALID_FILE_ATTRIBUTES;
}

// Windows cannot replace a file that any process holds open, even one
// that shares delete (MoveFileExW fails with ERROR_ACCESS_DENIED), so a
// writer waiting for a lock on baza.txt itself would keep carnet-edit from
// ever putting its new file in place.  Writers take turns on a file of
// their own beside it, "baza.txt-lock", and open the data file only once
// they hold it.  Its lock is mandatory, as every Windows lock is, and on
// that file no one reads.
const char oslocksuffix[] = "-lock";

int osopenlocked(oshandle dir, const char *name, bool readable, bool mustexist, oshandle *h,
		 oshandle *lock, bool *created, bool *onlock)
{
	*onlock = true;
	char lockname[4096 + 8];
	if (snprintf(lockname, sizeof lockname, "%s%s", name, oslocksuffix) >= static_cast<int>(sizeof lockname))
		return ERROR_FILENAME_EXCED_RANGE;
	oshandle l = 0;
	if (int err = open(dir, lockname, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, &l))
		return err;
	OVERLAPPED at = {};
	if (!LockFileEx(handle(l), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
		DWORD err = GetLastError();
		CloseHandle(handle(l));
		return static_cast<int>(err);
	}
	*onlock = false;
	// Only once the lock is held, so carnet-edit has replaced the file,
	// if it was going to, before this opens it.
	int err = open(dir, name, readable ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
		       mustexist ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, h);
	bool opened = err == 0;
	*created = opened && !mustexist && GetLastError() != ERROR_ALREADY_EXISTS;
	BY_HANDLE_FILE_INFORMATION info;
	if (opened && (err = ondisk(*h)) == 0 && GetFileInformationByHandle(handle(*h), &info) &&
	    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
		err = osnotafile;
	if (err) {
		if (opened)
			CloseHandle(handle(*h));
		CloseHandle(handle(l));
		return err;
	}
	*lock = l;
	*h |= datamark;
	return 0;
}

// Closing a handle lets its locks go.
void osunlock(oshandle h, oshandle lock)
{
	if (h != osnone)
		osclose(h);
	if (lock != osnone)
		CloseHandle(handle(lock));
}

const oshandle osnone = reinterpret_cast<oshandle>(INVALID_HANDLE_VALUE);

// A reader (carnet-export, a backup program, an editor) may hold the data
// file open for a moment and keep it from being replaced; the rename is
// tried again for a while before it is given up.
int osreplace(oshandle dir, oshandle newh, const char *from, const char *to, oshandle *old)
{
	(void)newh;
	widename wfrom, wto;
	if (int err = within(dir, from, &wfrom))
		return err;
	if (int err = within(dir, to, &wto))
		return err;
	if (*old != osnone)
		osclose(*old);
	*old = osnone;
	DWORD err = 0;
	for (int tries = 0; tries < 100; tries++) {
		if (MoveFileExW(wfrom.w, wto.w, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
			return 0;
		err = GetLastError();
		if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)
			break;
		Sleep(50);
	}
	return static_cast<int>(err);
}

int oslength(oshandle h, int64_t *len)
{
	LARGE_INTEGER size;
	if (!GetFileSizeEx(handle(h), &size))
		return static_cast<int>(GetLastError());
	*len = size.QuadPart;
	return 0;
}

// What goes to a console goes as UTF-16, so that UTF-8 shows as the
// letters it is, whatever the console's code page.  A letter cut at the
// end of one write waits for the next write to the same handle; the
// reading thread's messages and the main thread's take turns.
static CRITICAL_SECTION consoleout;
static const bool consoleoutready = (InitializeCriticalSection(&consoleout), true);

struct consolecut {
	HANDLE h;
	char cut[4];
	size_t ncut;
};
static consolecut cuts[2]; // standard output's and standard error's

static int writeconsole(HANDLE h, const char *p, size_t n, size_t *done)
{
	EnterCriticalSection(&consoleout);
	consolecut *c = cuts[0].h == h || !cuts[0].h ? &cuts[0] : &cuts[1];
	if (c->h != h)
		*c = {h, {}, 0};
	int err = 0;
	*done = 0;
	while (*done < n) {
		char piece[4096 + 4];
		size_t len = c->ncut;
		memcpy(piece, c->cut, c->ncut);
		size_t take = n - *done < 4096 ? n - *done : 4096;
		memcpy(piece + len, p + *done, take);
		len += take;
		// Back to the start of a letter left unfinished at the end.
		size_t whole = len, back = 0;
		while (back < 3 && back < whole && (static_cast<unsigned char>(piece[whole - 1 - back]) & 0xC0) == 0x80)
			back++;
		if (back < whole) {
			unsigned char lead = static_cast<unsigned char>(piece[whole - 1 - back]);
			size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
			if (need > back + 1)
				whole -= back + 1;
		}
		wchar_t wide[4096 + 4];
		int units = whole ? MultiByteToWideChar(CP_UTF8, 0, piece, static_cast<int>(whole), wide,
							 4096 + 4) : 0;
		DWORD wrote;
		if (units > 0 && !WriteConsoleW(h, wide, static_cast<DWORD>(units), &wrote, nullptr)) {
			err = static_cast<int>(GetLastError());
			break;
		}
		c->ncut = len - whole;
		memcpy(c->cut, piece + whole, c->ncut);
		*done += take;
	}
	LeaveCriticalSection(&consoleout);
	return err;
}

int oswrite(oshandle h, const void *p, size_t n, size_t *done)
{
	const char *b = static_cast<const char *>(p);
	bool data = isdata(h);
	if (!data && console(handle(h)))
		return writeconsole(handle(h), b, n, done);
	*done = 0;
	int err = 0;
	if (data)
		EnterCriticalSection(&guard);
	while (*done < n) {
		DWORD chunk = n - *done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n - *done), wrote;
		// Both offsets all ones: the write lands at the end of the file,
		// whatever its length is by then, like O_APPEND.
		OVERLAPPED end = {};
		end.Offset = end.OffsetHigh = 0xFFFFFFFF;
		if (!WriteFile(handle(h), b + *done, chunk, &wrote, data ? &end : nullptr)) {
			err = static_cast<int>(GetLastError());
			break;
		}
		if (wrote == 0) {
			err = ERROR_DISK_FULL;
			break;
		}
		*done += wrote;
	}
	if (data)
		LeaveCriticalSection(&guard);
	return err;
}

// A device such as NUL cannot be flushed: there is nothing on stable
// storage to wait for.
int ossync(oshandle h)
{
	if (FlushFileBuffers(handle(h)))
		return 0;
	DWORD err = GetLastError();
	return err == ERROR_INVALID_FUNCTION ? 0 : static_cast<int>(err);
}

// Windows has no call that starts writeback of a range without waiting for
// it: the lazy writer flushes behind the writes on its own, and the sync
// at the end waits for the rest.
void oswriteback(oshandle h, int64_t at, int64_t n)
{
	(void)h;
	(void)at;
	(void)n;
}

// SetEndOfFile() cuts at the file pointer, which nothing else uses: every
// write names the end of the file as its offset.
int oscut(oshandle h, int64_t len)
{
	EnterCriticalSection(&guard);
	LARGE_INTEGER at;
	at.QuadPart = len;
	BOOL ok = SetFilePointerEx(handle(h), at, nullptr, FILE_BEGIN) && SetEndOfFile(handle(h));
	DWORD err = GetLastError();
	LeaveCriticalSection(&guard);
	return ok ? 0 : static_cast<int>(err);
}

// NTFS journals the creation of a file with the file's own metadata, which
// FlushFileBuffers() writes out; there is no folder to sync apart from it
// (SQLite's Windows layer does the same).
int ossyncdir(oshandle dir)
{
	(void)dir;
	return 0;
}

// Windows files take their rights from the folder's ACL; a private file
// is private by the folder it is made in (the user's temporary folder).
// CREATE_NEW fails on any name that is there; a reparse point (a symbolic
// link, a junction) is refused rather than followed.
int oscreate(oshandle dir, const char *name, bool priv, oshandle *h)
{
	(void)priv;
	widename wide;
	if (int err = within(dir, name, &wide))
		return err;
	for (int tries = 0;; tries++) {
		int err = openwide(wide.w, GENERIC_WRITE, CREATE_NEW,
				   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, h);
		if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || tries == 1)
			return err;
		DWORD attr = GetFileAttributesW(wide.w);
		if (attr == INVALID_FILE_ATTRIBUTES)
			continue; // gone meanwhile
		if (attr & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
			return osnotafile;
		if (!DeleteFileW(wide.w) && GetLastError() != ERROR_FILE_NOT_FOUND)
			return static_cast<int>(GetLastError());
	}
}

// CREATE_NEW fails on any name that is there, a symbolic link included.
int oscreatenew(oshandle dir, const char *name, oshandle *h)
{
	widename wide;
	if (int err = within(dir, name, &wide))
		return err;
	return openwide(wide.w, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, h);
}

bool ostaken(int err)
{
	return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
}

// DeleteFileW() removes a symbolic link itself, never its target.
int osremove(oshandle dir, const char *name)
{
	widename wide;
	if (int err = within(dir, name, &wide))
		return err;
	return DeleteFileW(wide.w) ? 0 : static_cast<int>(GetLastError());
}

// A folder's access rights on Windows are a matter of ACLs that only the
// attempt itself judges; a refused removal is handled where it happens.
int oscanchangedir(oshandle dir)
{
	(void)dir;
	return 0;
}

// Whether a file may be written is its ACL's and its read-only
// attribute's to say: asked by opening it so, writing nothing.
int oscanwrite(oshandle dir, const char *name)
{
	oshandle h;
	int err = open(dir, name, GENERIC_WRITE, OPEN_EXISTING,
		       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &h);
	if (err == 0)
		CloseHandle(handle(h));
	return err;
}

void osclose(oshandle h)
{
	CloseHandle(handle(h));
}

// At a console, Ctrl-Z then Enter at the start of a line ends the input,
// as every Windows console program has it; a redirected file or a pipe
// keeps 0x1A as an ordinary byte.

// A console is read in UTF-16, the letters that were typed, whatever its
// code page (CP852 has no Ș: read as bytes, it would be lost for good),
// and handed on as UTF-8.  A line's UTF-8 that does not fit waits for the
// next read; so does a high surrogate read without its low one.  The
// state is the console's, and so is its end: a file read after the
// console gave Ctrl-Z is read as any other.
struct consolein {
	HANDLE h;
	char left[4096];
	size_t leftat, leftlen;
	wchar_t high;
	bool ended;
};
static consolein typed;

static void handlectrl();
static BOOL WINAPI onctrl(DWORD event);
static HANDLE ctrlseen;      // set once the handler has decided what to do
static volatile LONG ending; // and it was to end the run

// Ctrl-C at a console read ends ReadConsoleW() with no characters and
// ERROR_OPERATION_ABORTED, while the handler runs on a thread of its own:
// taken for the end of input, the half-typed record would be stored
// before the handler ends the run.  This waits for the handler, as
// CPython's console reader does, and where it ends the run, waits for
// that; where no event comes at all (Wine's console, at times), this
// thread does what the handler would have.  A Ctrl-C held by oshold() is
// a failed read, and the release ends the run.
static int interruptedread()
{
	if (WaitForSingleObject(ctrlseen, 1000) != WAIT_OBJECT_0) {
		onctrl(CTRL_C_EVENT);
	} else if (ending) {
		Sleep(INFINITE);
	}
	return ERROR_OPERATION_ABORTED;
}

static int readconsole(HANDLE h, char *p, size_t n, size_t *got)
{
	consolein &c = typed;
	if (c.h != h)
		c = {h, {}, 0, 0, 0, false};
	*got = 0;
	if (c.ended)
		return 0;
	if (c.leftat == c.leftlen) {
		handlectrl();
		wchar_t wide[1024];
		DWORD units = 0;
		if (c.high)
			wide[units++] = c.high;
		c.high = 0;
		DWORD read = 0;
		SetLastError(0);
		if (!ReadConsoleW(h, wide + units, 1023 - units, &read, nullptr))
			return static_cast<int>(GetLastError());
		if (read == 0 && GetLastError() == ERROR_OPERATION_ABORTED)
			return interruptedread();
		if (read == 0)
			return 0;
		units += read;
		if (wide[0] == 0x1A) {
			c.ended = true;
			return 0;
		}
		if (wide[units - 1] >= 0xD800 && wide[units - 1] < 0xDC00)
			c.high = wide[--units];
		int len = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), c.left,
					      sizeof c.left, nullptr, nullptr);
		if (len <= 0 && units > 0)
			return static_cast<int>(GetLastError());
		c.leftat = 0;
		c.leftlen = static_cast<size_t>(len);
	}
	size_t take = c.leftlen - c.leftat < n ? c.leftlen - c.leftat : n;
	memcpy(p, c.left + c.leftat, take);
	c.leftat += take;
	*got = take;
	return 0;
}

int osread(oshandle h, void *p, size_t n, size_t *got)
{
	*got = 0;
	if (console(handle(h)))
		return readconsole(handle(h), static_cast<char *>(p), n, got);
	DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n), read;
	if (!ReadFile(handle(h), p, chunk, &read, nullptr)) {
		DWORD err = GetLastError();
		// A pipe whose writer has gone has simply ended.
		return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? 0 : static_cast<int>(err);
	}
	*got = read;
	return 0;
}

// ReadFile() at an offset moves a synchronous handle's file pointer as
// well, where pread() leaves it: put back, so that a handle read at
// offsets (to judge its text from the end) still reads on from where it
// was.  On the data file under the guard, as oscut() sets the pointer
// there too.
int osreadat(oshandle h, int64_t at, void *p, size_t n, size_t *got)
{
	DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n), read;
	OVERLAPPED where = {};
	where.Offset = static_cast<DWORD>(at);
	where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
	*got = 0;
	bool data = isdata(h);
	if (data)
		EnterCriticalSection(&guard);
	LARGE_INTEGER zero = {}, was;
	bool kept = SetFilePointerEx(handle(h), zero, &was, FILE_CURRENT) != 0;
	BOOL ok = ReadFile(handle(h), p, chunk, &read, &where);
	DWORD err = ok ? 0 : GetLastError();
	if (kept)
		SetFilePointerEx(handle(h), was, nullptr, FILE_BEGIN);
	if (data)
		LeaveCriticalSection(&guard);
	if (!ok)
		return err == ERROR_HANDLE_EOF ? 0 : static_cast<int>(err);
	*got = read;
	return 0;
}

// Windows has no copy within the kernel from one open file to another:
// the bytes go through a buffer.
int oscopyrange(oshandle from, int64_t at, oshandle to, int64_t n)
{
	char buf[64 * 1024];
	while (n > 0) {
		size_t want = n < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf, got = 0, done;
		if (int err = osreadat(from, at, buf, want, &got))
			return err;
		if (got == 0)
			return ERROR_HANDLE_EOF;
		if (int err = oswrite(to, buf, got, &done))
			return err;
		at += static_cast<int64_t>(got);
		n -= static_cast<int64_t>(got);
	}
	return 0;
}

int osidentify(oshandle h, osid *id)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(handle(h), &info))
		return static_cast<int>(GetLastError());
	id->volume = info.dwVolumeSerialNumber;
	id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
	return 0;
}

int osidentifydir(oshandle dir, osid *id)
{
	return osidentify(reinterpret_cast<oshandle>(reinterpret_cast<folder *>(dir)->h), id);
}

// A new file takes its rights from the folder's ACL, as the one it
// replaces did.
int oscopyperms(oshandle from, oshandle to)
{
	(void)from;
	(void)to;
	return 0;
}

// GetTempPath() takes TMP first, then TEMP, and gives at most MAX_PATH
// units: a longer one is refused by the call itself.
const char ostempvar[] = "TMP";

// A variable holds at most 32,767 units.  Kept in a block of its own, so
// that the text of one variable outlives the reading of the next (VISUAL,
// then EDITOR); out of memory, it is taken as not set.
const char *osenv(const char *name)
{
	static widename wide;
	wchar_t wname[256];
	if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, 256) == 0)
		return nullptr;
	SetLastError(0);
	DWORD units = GetEnvironmentVariableW(wname, wide.w, 32768);
	if (units >= 32768 || (units == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND))
		return nullptr;
	wide.w[units] = L'\0';
	int len = WideCharToMultiByte(CP_UTF8, 0, wide.w, -1, nullptr, 0, nullptr, nullptr);
	char *text = len > 0 ? new (std::nothrow) char[static_cast<size_t>(len)] : nullptr;
	if (text && WideCharToMultiByte(CP_UTF8, 0, wide.w, -1, text, len, nullptr, nullptr) != len) {
		delete[] text;
		text = nullptr;
	}
	return text;
}

int ostempfile(char *path, size_t n, oshandle *h)
{
	wchar_t wdir[MAX_PATH + 1];
	char dir[4 * MAX_PATH + 4];
	DWORD len = GetTempPathW(MAX_PATH + 1, wdir);
	if (len == 0 || len > MAX_PATH + 1 ||
	    WideCharToMultiByte(CP_UTF8, 0, wdir, -1, dir, sizeof dir, nullptr, nullptr) == 0)
		return static_cast<int>(GetLastError());
	int err = ERROR_FILE_EXISTS;
	for (unsigned tries = 0; tries < 100 && err == ERROR_FILE_EXISTS; tries++) {
		if (snprintf(path, n, "%scarnet-edit-%lu-%u.csv", dir, GetCurrentProcessId(), tries) >=
		    static_cast<int>(n)) {
			err = ERROR_FILENAME_EXCED_RANGE;
			break;
		}
		err = open(oshere, path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
			   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, h);
	}
	if (err)
		snprintf(path, n, "%s", dir);
	return err;
}

bool osisterminal(oshandle h)
{
	return console(handle(h));
}

int64_t osfilesize(oshandle h)
{
	LARGE_INTEGER size;
	if (GetFileType(handle(h)) != FILE_TYPE_DISK || !GetFileSizeEx(handle(h), &size))
		return -1;
	return size.QuadPart;
}

const unsigned char *osmap(oshandle h, size_t n)
{
	if (n == 0)
		return nullptr;
	HANDLE map = CreateFileMappingW(handle(h), nullptr, PAGE_READONLY, 0, 0, nullptr);
	if (!map)
		return nullptr;
	void *p = MapViewOfFile(map, FILE_MAP_READ, 0, 0, n);
	CloseHandle(map); // the view keeps the mapping
	return static_cast<const unsigned char *>(p);
}

void osunmap(const unsigned char *p, size_t)
{
	UnmapViewOfFile(p); // nothing to do where it fails
}

double osnow()
{
	return static_cast<double>(GetTickCount64()) / 1000.0;
}

static volatile bool editing;

// cmd.exe reads the whole line, so the file is quoted: no Windows path can
// hold a double quote, and within quotes & | < > are plain characters.
int osedit(const char *editor, const char *file, int *status)
{
	char line[8192];
	if (snprintf(line, sizeof line, "cmd.exe /d /s /c \"%s \"%s\"\"", editor, file) >=
	    static_cast<int>(sizeof line))
		return ERROR_FILENAME_EXCED_RANGE;
	wchar_t wide[8192];
	if (MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 8192) == 0)
		return static_cast<int>(GetLastError());
	STARTUPINFOW si = {};
	si.cb = sizeof si;
	PROCESS_INFORMATION pi;
	handlectrl();
	editing = true;
	if (!CreateProcessW(nullptr, wide, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
		editing = false;
		return static_cast<int>(GetLastError());
	}
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD code = 1;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hProcess);
	CloseHandle(pi.hThread);
	editing = false;
	*status = static_cast<int>(code);
	return 0;
}

const char *osdefaulteditor()
{
	return "notepad";
}

void osgiveback(oshandle h, size_t n)
{
	LARGE_INTEGER back;
	back.QuadPart = -static_cast<LONGLONG>(n);
	if (n > 0 && GetFileType(handle(h)) == FILE_TYPE_DISK &&
	    !SetFilePointerEx(handle(h), back, nullptr, FILE_CURRENT)) {
		// What a console or a pipe gave is gone, as with any program
		// that reads one.
	}
}

namespace {
struct threadstart {
	void (*fn)(void *);
	void *arg;
};
}

static DWORD WINAPI threadmain(LPVOID p)
{
	threadstart st = *static_cast<threadstart *>(p);
	delete static_cast<threadstart *>(p);
	st.fn(st.arg);
	return 0;
}

int osstartthread(void (*fn)(void *), void *arg, osthread *t)
{
	threadstart *st = new (std::nothrow) threadstart{fn, arg};
	if (!st)
		return ERROR_NOT_ENOUGH_MEMORY;
	HANDLE h = CreateThread(nullptr, 0, threadmain, st, 0, nullptr);
	if (!h) {
		DWORD err = GetLastError();
		delete st;
		return static_cast<int>(err);
	}
	*t = reinterpret_cast<osthread>(h);
	return 0;
}

void osjointhread(osthread t)
{
	WaitForSingleObject(reinterpret_cast<HANDLE>(t), INFINITE);
	CloseHandle(reinterpret_cast<HANDLE>(t));
}

void osdetachthread(osthread t)
{
	CloseHandle(reinterpret_cast<HANDLE>(t));
}

// Console control events (Ctrl-C, Ctrl-Break, the window closed, logoff,
// shutdown) arrive on a thread of their own.  Held ones wait for
// osrelease(); with an undo registered, it runs under the guard, so no
// write of the main thread is half done, and the run then ends.
static CRITICAL_SECTION ctrl;
static const bool ctrlready = (InitializeCriticalSection(&ctrl), true);
static int holding; // how deep oshold() pairs are nested
static bool pending;
static bool (*undoer)();

// How a run ended by Ctrl-C ends on Windows, whoever ends it.
static const UINT interruptedstatus = STATUS_CONTROL_C_EXIT;

static BOOL WINAPI onctrl(DWORD event)
{
	// Ctrl-C while the editor runs is the editor's.
	if (editing && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
		return TRUE;
	EnterCriticalSection(&ctrl);
	if (holding) {
		pending = true;
		LeaveCriticalSection(&ctrl);
		SetEvent(ctrlseen);
		// After the handler returns, Windows ends a closed console's
		// process anyway (it gives it five seconds): wait here until
		// osrelease() ends it.
		if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
		    event == CTRL_SHUTDOWN_EVENT)
			Sleep(INFINITE);
		return TRUE;
	}
	LeaveCriticalSection(&ctrl);
	// Not left to the system's own handler, which ends the run with
	// STATUS_CONTROL_C_EXIT on Windows but with 0 under Wine: a Ctrl-C
	// that stored nothing must not read as success to `carnet && ...`.
	if (!undoer) {
		ending = 1;
		SetEvent(ctrlseen);
		ExitProcess(interruptedstatus);
	}
	EnterCriticalSection(&guard);
	if (!undoer()) {
		LeaveCriticalSection(&guard);
		SetEvent(ctrlseen);
		return TRUE; // past undoing: the run goes on to its end
	}
	ending = 1;
	SetEvent(ctrlseen);
	ExitProcess(interruptedstatus);
}

static void handlectrl()
{
	static bool set;
	if (set)
		return;
	set = true;
	// Manual reset: once set, every read that was cut short sees it.
	ctrlseen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	// SetConsoleCtrlHandler() fails only on arguments that these are not.
	SetConsoleCtrlHandler(onctrl, TRUE);
#ifdef CARNET_CONSOLE_SEAM
	seamhandler(onctrl);
#endif
}

void oshold()
{
	handlectrl();
	EnterCriticalSection(&ctrl);
	holding++;
	LeaveCriticalSection(&ctrl);
}

// A held interrupt takes effect as POSIX has it: the undo, where one is
// registered, then the end of the run, unless the run is past undoing.
void osrelease()
{
	EnterCriticalSection(&ctrl);
	if (holding > 0)
		holding--;
	bool end = pending && holding == 0;
	if (end)
		pending = false;
	LeaveCriticalSection(&ctrl);
	if (!end)
		return;
	if (undoer) {
		EnterCriticalSection(&guard);
		bool stop = undoer();
		LeaveCriticalSection(&guard);
		if (!stop)
			return;
	}
	ExitProcess(interruptedstatus);
}

void osoninterrupt(bool (*undo)())
{
	undoer = undo;
	handlectrl();
}

bool osnotfound(int err)
{
	return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// The system's own text, without the line end FormatMessage() adds.
const char *oserror(int err)
{
	// os.h's oserror() hands back text it keeps, as strerror() does: one
	// the process's, good until the next call.
	static char text[1024];
	if (err == osnotafile)
		return tr("not a regular file");
	if (err == osnotencoding)
		return tr("not an encoding carnet knows: UTF-8, or a code page of one byte a letter, "
			  "a byte of its own for each, and ASCII below, such as CP852, CP1250, ISO-8859-2 or "
			  "ISO-8859-16");
	// In UTF-16, then UTF-8: a message in another language than English
	// has letters no code page need share with the console.
	wchar_t wide[512];
	DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
				     static_cast<DWORD>(err), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide,
				     512, nullptr);
	int got = units ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), text,
					      sizeof text - 1, nullptr, nullptr) : 0;
	DWORD n = got > 0 ? static_cast<DWORD>(got) : 0;
	while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
		n--;
	if (n == 0)
		return tr("unknown error");
	text[n] = '\0';
	return text;
}

// Debian's MinGW has no libintl, and a Windows program has no share/locale
// to look in: the Romanian catalogue is built into the program (msgfmt's
// .mo, as the build embeds it), for a user whose display language is
// Romanian.
extern const unsigned char catalogue_ro[];
extern const size_t catalogue_ro_size;

const unsigned char *oscatalogue(size_t *len)
{
	if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_ROMANIAN)
		return nullptr;
	*len = catalogue_ro_size;
	return catalogue_ro;
}
