// This file contains the code that is specific to POSIX systems (Linux,
// the BSDs, macOS): file descriptors, fcntl locks, signals.
#ifdef __linux__
#define _GNU_SOURCE 1 // sync_file_range()
#endif
#include "os.h"
#include "language.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The bytes as they came: POSIX names are bytes, UTF-8 by convention.
void osargs(int *, char ***) {}

oshandle osstdin() { return STDIN_FILENO; }
oshandle osstdout() { return STDOUT_FILENO; }
oshandle osstderr() { return STDERR_FILENO; }

static int fd(oshandle h) { return static_cast<int>(h); }

// Started with a standard descriptor closed, a file opened now would get
// its number: a message meant for standard error would land in the data.
static int high(int *f)
{
	if (*f > STDERR_FILENO)
		return 0;
	int moved = fcntl(*f, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
	int err = errno;
	close(*f);
	if (moved < 0)
		return err;
	*f = moved;
	return 0;
}

static int openfile(int dir, const char *path, int flags, oshandle *h, mode_t mode = 0666)
{
	int f;
	do
		f = openat(dir, path, flags | O_CLOEXEC, mode);
	while (f < 0 && errno == EINTR);
	if (f < 0)
		return errno;
	if (int err = high(&f))
		return err;
	*h = f;
	return 0;
}

int osopenread(const char *path, oshandle *h)
{
	return openfile(AT_FDCWD, path, O_RDONLY, h);
}

int osopendir(const char *path, oshandle *dir)
{
	return openfile(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, dir);
}

void osclosedir(oshandle dir)
{
	close(fd(dir));
}

const oshandle oshere = AT_FDCWD;

// No errno means "not a regular file"; this one is outside their range, and
// oserror() knows it.
const int osnotafile = 0x20000001;

// A FIFO opened for reading without O_NONBLOCK waits for a writer, and one
// for writing waits for a reader: forever, where there is none.  Opened
// non-blocking, it is seen for what it is before anything waits.
static int regular(int f)
{
	struct stat st;
	if (fstat(f, &st) < 0)
		return errno;
	if (S_ISDIR(st.st_mode))
		return EISDIR;
	if (!S_ISREG(st.st_mode))
		return osnotafile;
	int fl = fcntl(f, F_GETFL);
	if (fl < 0 || fcntl(f, F_SETFL, fl & ~O_NONBLOCK) < 0)
		return errno;
	return 0;
}

// O_NOFOLLOW fails with ELOOP on a name that is a symbolic link.
int osopendata(oshandle dir, const char *name, oshandle *h)
{
	if (int err = openfile(fd(dir), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, h))
		return err == ELOOP ? osnotafile : err;
	if (int err = regular(fd(*h))) {
		close(fd(*h));
		return err;
	}
	return 0;
}

int osresolve(const char *path, char *real, size_t n)
{
	size_t len = strlen(path);
	if (len >= n)
		return ENAMETOOLONG;
	memcpy(real, path, len + 1);
	// As the kernel does: a chain longer than 40 links is a loop.
	for (int hops = 0;; hops++) {
		struct stat st;
		if (lstat(real, &st) < 0)
			return errno == ENOENT ? 0 : errno;
		if (!S_ISLNK(st.st_mode))
			return 0;
		if (hops == 40)
			return ELOOP;
		char to[4096];
		ssize_t len = readlink(real, to, sizeof to);
		if (len < 0)
			return errno;
		if (static_cast<size_t>(len) == sizeof to)
			return ENAMETOOLONG;
		to[len] = '\0';
		// A relative target is relative to the link's own folder.
		const char *slash = strrchr(real, '/');
		size_t keep = to[0] == '/' || !slash ? 0 : static_cast<size_t>(slash - real) + 1;
		if (keep + static_cast<size_t>(len) + 1 > n)
			return ENAMETOOLONG;
		memcpy(real + keep, to, static_cast<size_t>(len) + 1);
	}
}

bool osslash(char c)
{
	return c == '/';
}

const int osnotencoding = 0x20000002;

int osbytetable(const char *name, uint16_t upper[128])
{
	iconv_t cd = iconv_open("UTF-32LE", name);
	if (cd == reinterpret_cast<iconv_t>(-1))
		return osnotencoding;
	int err = 0;
	for (int b = 0; b < 256 && !err; b++) {
		char in = static_cast<char>(b), outbuf[8];
		char *ip = &in, *op = outbuf;
		size_t il = 1, ol = sizeof outbuf;
		iconv(cd, nullptr, nullptr, nullptr, nullptr); // afresh, for each byte
		size_t r = iconv(cd, &ip, &il, &op, &ol);
		uint32_t cp = 0;
		if (r != static_cast<size_t>(-1) && sizeof outbuf - ol == 4)
			memcpy(&cp, outbuf, 4);
		else if (r == static_cast<size_t>(-1) && errno == EINVAL)
			err = osnotencoding; // a byte that begins a longer letter
		else if (r != static_cast<size_t>(-1) || errno != EILSEQ)
			err = osnotencoding; // more than one letter, or no answer
		if (b < 0x80 && cp != static_cast<uint32_t>(b))
			err = osnotencoding; // not ASCII below
		else if (b >= 0x80)
			upper[b - 0x80] = cp <= 0xffff ? static_cast<uint16_t>(cp) : 0;
	}
	iconv_close(cd);
	return err;
}

int oslinks(oshandle h, uint64_t *n)
{
	struct stat st;
	if (fstat(fd(h), &st) < 0)
		return errno;
	*n = static_cast<uint64_t>(st.st_nlink);
	return 0;
}

bool osexists(const char *path)
{
	return access(path, F_OK) == 0;
}

// A POSIX lock, unlike flock(2), holds on NFS too.  Advisory, so readers
// never notice it.
static int lock(int f)
{
	struct flock l = {};
	l.l_type = F_WRLCK;
	l.l_whence = SEEK_SET;
	while (fcntl(f, F_SETLKW, &l) < 0)
		if (errno != EINTR)
			return errno;
	return 0;
}

// Whether the name still leads to the file f has open.
static int same(int dir, const char *name, int f, bool *yes)
{
	struct stat held, named;
	if (fstat(f, &held) < 0)
		return errno;
	if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) < 0) {
		*yes = false;
		return errno == ENOENT ? 0 : errno;
	}
	*yes = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
	return 0;
}

// Past a file-size limit the kernel sends SIGXFSZ, whose default action
// ends the run with part of a file written.  Ignored, the write fails with
// EFBIG and the run can clean up.  The editor gets the disposition back.
static struct sigaction xfszwas;
static bool xfszignored;

static void ignorexfsz()
{
	if (xfszignored)
		return;
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	// sigaction() fails only on arguments that these are not.
	sigaction(SIGXFSZ, &ignore, &xfszwas);
	xfszignored = true;
}

// The lock is the file's own (fcntl()), so no failure is another file's.
const char oslocksuffix[] = "";

int osopenlocked(oshandle dir, const char *name, bool readable, bool mustexist, oshandle *h,
		 oshandle *lockedby, bool *created, bool *onlock)
{
	*lockedby = osnone; // h's own
	*onlock = false;
	ignorexfsz();
	int access = (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_NONBLOCK | O_NOFOLLOW;
	for (;;) {
		// Checked before the open, which would fail for a folder and
		// report a FIFO without a reader as "No such device or
		// address"; and again once it is open, for a name changed
		// in between.
		struct stat st;
		if (fstatat(fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
			return S_ISDIR(st.st_mode) ? EISDIR : osnotafile;
		// Made new, or opened as it is: which of the two this run did
		// decides whether a failed run removes it again.
		*created = false;
		int err = mustexist ? ENOENT : openfile(fd(dir), name, access | O_CREAT | O_EXCL, h);
		if (err == 0)
			*created = true;
		else if (err == EEXIST || mustexist)
			err = openfile(fd(dir), name, access, h);
		if (err)
			return err == ELOOP ? osnotafile : err;
		if ((err = regular(fd(*h))) != 0) {
			close(fd(*h));
			return err;
		}
		// carnet-edit replaces the file by a rename, under this lock.
		// A run that waited for the lock meanwhile holds the old file,
		// which no name leads to any more: what it appended there
		// would be lost, exit status 0 and all.
		bool yes = false;
		err = lock(fd(*h));
		if (err == 0)
			err = same(fd(dir), name, fd(*h), &yes);
		if (err || yes) {
			if (err)
				close(fd(*h));
			return err;
		}
		close(fd(*h));
	}
}

void osunlock(oshandle h, oshandle lockedby)
{
	(void)lockedby;
	if (h != osnone)
		close(fd(h));
}

const oshandle osnone = -1;

int osreplace(oshandle dir, oshandle newh, const char *from, const char *to, oshandle *old)
{
	(void)old; // its lock holds until the caller lets it go
	// Nobody else has the new file yet, so its lock is had at once;
	// writers that open it by its new name wait until the rename is on
	// disk and osunlock() lets both files go.
	if (int err = lock(fd(newh)))
		return err;
	return renameat(fd(dir), from, fd(dir), to) == 0 ? 0 : errno;
}

int oslength(oshandle h, int64_t *len)
{
	struct stat st;
	if (fstat(fd(h), &st) < 0)
		return errno;
	*len = st.st_size;
	return 0;
}

// A signal or a nearly full disk can cut a write short; the rest is tried
// again, and a write that takes nothing means the disk is full.
int oswrite(oshandle h, const void *p, size_t n, size_t *done)
{
	const char *b = static_cast<const char *>(p);
	*done = 0;
	while (*done < n) {
		ssize_t w = write(fd(h), b + *done, n - *done);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return errno;
		if (w == 0)
			return ENOSPC;
		*done += static_cast<size_t>(w);
	}
	return 0;
}

// EINVAL means the file cannot be synced at all (a device such as
// /dev/null): there is nothing on stable storage to wait for.  On macOS
// fsync() leaves the data in the drive's cache; F_FULLFSYNC flushes it.
static int flush(int f, bool data)
{
#ifdef F_FULLFSYNC
	(void)data;
	if (fcntl(f, F_FULLFSYNC) == 0)
		return 0;
#endif
	int r = data ? fdatasync(f) : fsync(f);
	return r == 0 || errno == EINVAL ? 0 : errno;
}

int ossync(oshandle h)
{
	return flush(fd(h), true);
}

// Linux alone can start writeback of a range without waiting for it; a
// failure shows again, and is reported, at the sync.
void oswriteback(oshandle h, int64_t at, int64_t n)
{
#ifdef SYNC_FILE_RANGE_WRITE
	sync_file_range(fd(h), static_cast<off_t>(at), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
	(void)h;
	(void)at;
	(void)n;
#endif
}

int oscut(oshandle h, int64_t len)
{
	return ftruncate(fd(h), static_cast<off_t>(len)) == 0 ? 0 : errno;
}

// A new file's name lives in the folder, not in the file: unless the
// folder is synced too, a crash can lose the file, synced record and all.
int ossyncdir(oshandle dir)
{
	return flush(fd(dir), false);
}

// O_EXCL fails on any name that is there, a symbolic link included, dangling
// or not; O_NOFOLLOW says the same of a link where O_EXCL is not honoured.
int oscreate(oshandle dir, const char *name, bool priv, oshandle *h)
{
	for (int tries = 0;; tries++) {
		int err = openfile(fd(dir), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, h,
				   priv ? 0600 : 0666);
		if (err != EEXIST || tries == 1)
			return err;
		struct stat st;
		if (fstatat(fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) < 0)
			continue; // gone meanwhile
		if (!S_ISREG(st.st_mode))
			return osnotafile;
		if (unlinkat(fd(dir), name, 0) < 0 && errno != ENOENT)
			return errno;
	}
}

int oscreatenew(oshandle dir, const char *name, oshandle *h)
{
	return openfile(fd(dir), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, h, 0600);
}

bool ostaken(int err)
{
	return err == EEXIST;
}

int osremove(oshandle dir, const char *name)
{
	return unlinkat(fd(dir), name, 0) == 0 ? 0 : errno;
}

// The effective ids, not the real ones: a set-id or capability-less root
// run is judged as it would be by unlink() itself.
int oscanchangedir(oshandle dir)
{
	return faccessat(fd(dir), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The kernel judges the access as an open would (its mode, a read-only
// file system, an immutable file), and nothing is opened.
int oscanwrite(oshandle dir, const char *name)
{
	return faccessat(fd(dir), name, W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

void osclose(oshandle h)
{
	close(fd(h));
}

int osread(oshandle h, void *p, size_t n, size_t *got)
{
	ssize_t r;
	do
		r = read(fd(h), p, n);
	while (r < 0 && errno == EINTR);
	if (r < 0)
		return errno;
	*got = static_cast<size_t>(r);
	return 0;
}

int osreadat(oshandle h, int64_t at, void *p, size_t n, size_t *got)
{
	ssize_t r;
	do
		r = pread(fd(h), p, n, static_cast<off_t>(at));
	while (r < 0 && errno == EINTR);
	if (r < 0)
		return errno;
	*got = static_cast<size_t>(r);
	return 0;
}

// copy_file_range() copies within the kernel, from the page cache of one
// file to the other's; where it cannot (another file system, an older
// kernel) the bytes go through a buffer.
int oscopyrange(oshandle from, int64_t at, oshandle to, int64_t n)
{
	off_t off = static_cast<off_t>(at);
	while (n > 0) {
#ifdef __linux__
		ssize_t c = copy_file_range(fd(from), &off, fd(to), nullptr, static_cast<size_t>(n), 0);
		if (c > 0) {
			n -= c;
			continue;
		}
		if (c == 0)
			return EIO;
		if (errno == EINTR)
			continue;
		if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
			return errno;
#endif
		char buf[64 * 1024];
		size_t want = n < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf, got = 0, done;
		if (int err = osreadat(from, off, buf, want, &got))
			return err;
		if (got == 0)
			return EIO;
		if (int err = oswrite(to, buf, got, &done))
			return err;
		off += static_cast<off_t>(got);
		n -= static_cast<int64_t>(got);
	}
	return 0;
}

int osidentify(oshandle h, osid *id)
{
	struct stat st;
	if (fstat(fd(h), &st) < 0)
		return errno;
	id->volume = static_cast<uint64_t>(st.st_dev);
	id->file = static_cast<uint64_t>(st.st_ino);
	return 0;
}

int osidentifydir(oshandle dir, osid *id)
{
	return osidentify(dir, id);
}

// Only root may give a file away; anyone else's new file stays theirs,
// which is as it was for a file they could write and its folder.
int oscopyperms(oshandle from, oshandle to)
{
	struct stat st;
	if (fstat(fd(from), &st) < 0)
		return errno;
	if (fchown(fd(to), st.st_uid, st.st_gid) < 0 && errno != EPERM)
		return errno;
	return fchmod(fd(to), st.st_mode & 07777) == 0 ? 0 : errno;
}

const char ostempvar[] = "TMPDIR";

// The environment holds bytes, which are UTF-8 wherever the user's names
// are.
const char *osenv(const char *name)
{
	return getenv(name);
}

int ostempfile(char *path, size_t n, oshandle *h)
{
	const char *dir = getenv(ostempvar);
	if (!dir || !*dir)
		dir = "/tmp";
	ignorexfsz();
	if (snprintf(path, n, "%s/carnet-edit-XXXXXX.csv", dir) >= static_cast<int>(n)) {
		snprintf(path, n, "%s", dir);
		return ENAMETOOLONG;
	}
	// mkstemps() makes the file 0600, whatever the umask, and opens it
	// with O_EXCL: never through a name someone planted.
	int f = mkstemps(path, 4);
	if (f < 0) {
		int err = errno;
		snprintf(path, n, "%s", dir);
		return err;
	}
	if (fcntl(f, F_SETFD, FD_CLOEXEC) < 0) {
		int err = errno;
		close(f);
		unlink(path);
		return err;
	}
	// high() has closed f where it fails.
	if (int err = high(&f)) {
		unlink(path);
		return err;
	}
	*h = f;
	return 0;
}

bool osisterminal(oshandle h)
{
	return isatty(fd(h)) == 1;
}

int64_t osfilesize(oshandle h)
{
	struct stat st;
	return fstat(fd(h), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

const unsigned char *osmap(oshandle h, size_t n)
{
	if (n == 0)
		return nullptr;
	void *p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd(h), 0);
	if (p == MAP_FAILED)
		return nullptr;
	madvise(p, n, MADV_SEQUENTIAL); // a hint: no failure of it matters
	return static_cast<const unsigned char *>(p);
}

void osunmap(const unsigned char *p, size_t n)
{
	munmap(const_cast<unsigned char *>(p), n); // nothing to do where it fails
}

double osnow()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// As git and crontab run an editor: "$EDITOR" may hold arguments and
// shell words of its own, and the file comes after them as "$1", so that
// no byte of its name is ever read as a command.  The terminal's
// interrupt and quit reach the editor, and this run waits them out, as
// system() does.
int osedit(const char *editor, const char *file, int *status)
{
	char script[4096];
	if (snprintf(script, sizeof script, "%s \"$@\"", editor) >= static_cast<int>(sizeof script))
		return E2BIG;
	struct sigaction ignore = {}, oldint, oldquit;
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGINT, &ignore, &oldint);
	sigaction(SIGQUIT, &ignore, &oldquit);
	pid_t pid = fork();
	if (pid == 0) {
		sigaction(SIGINT, &oldint, nullptr);
		sigaction(SIGQUIT, &oldquit, nullptr);
		if (xfszignored)
			sigaction(SIGXFSZ, &xfszwas, nullptr);
		execl("/bin/sh", "sh", "-c", script, "sh", file, static_cast<char *>(nullptr));
		_exit(127);
	}
	int err = pid < 0 ? errno : 0, st = 0;
	while (pid > 0 && waitpid(pid, &st, 0) < 0)
		if (errno != EINTR) {
			err = errno;
			break;
		}
	sigaction(SIGINT, &oldint, nullptr);
	sigaction(SIGQUIT, &oldquit, nullptr);
	if (err)
		return err;
	*status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return 0;
}

// Debian's choice of editor for all its users is "editor" (update-
// alternatives); elsewhere vi, which POSIX requires.
const char *osdefaulteditor()
{
	const char *path = getenv("PATH");
	char cand[4096];
	for (const char *p = path ? path : ""; *p;) {
		const char *end = strchr(p, ':');
		size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
		if (len > 0 && snprintf(cand, sizeof cand, "%.*s/editor", static_cast<int>(len), p) <
				       static_cast<int>(sizeof cand) &&
		    access(cand, X_OK) == 0)
			return "editor";
		p += len + (end ? 1 : 0);
	}
	return "vi";
}

void osgiveback(oshandle h, size_t n)
{
	if (n > 0 && lseek(fd(h), -static_cast<off_t>(n), SEEK_CUR) < 0) {
		// A pipe or a terminal cannot seek (ESPIPE): what it gave is
		// gone, as with any program that reads one.
	}
}

static const int interrupts[] = {SIGHUP, SIGINT, SIGTERM};
static sigset_t held;
static int holds; // how deep the pairs are nested

// pthread_sigmask() fails only on arguments that these are not.  The mask
// is the calling thread's: a thread started later inherits it, which is
// what keeps an interrupt held while a reading thread runs.  The mask of
// the outermost oshold() is the one osrelease() puts back: an inner pair
// that saved and restored its own would leave the signals blocked.
void oshold()
{
	if (holds++ > 0)
		return;
	sigset_t hold;
	sigemptyset(&hold);
	for (int sig : interrupts)
		sigaddset(&hold, sig);
	pthread_sigmask(SIG_BLOCK, &hold, &held);
}

void osrelease()
{
	if (holds > 0 && --holds == 0)
		pthread_sigmask(SIG_SETMASK, &held, nullptr);
}

static bool (*undoer)();

// Runs undo, then ends the run by the same signal, as if it had never
// been caught, so the shell sees what happened.
static void interrupted(int sig)
{
	if (!undoer())
		return;
	signal(sig, SIG_DFL);
	sigset_t s;
	sigemptyset(&s);
	sigaddset(&s, sig);
	pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
	raise(sig);
	_exit(128 + sig);
}

void osoninterrupt(bool (*undo)())
{
	undoer = undo;
	struct sigaction sa = {};
	sa.sa_handler = interrupted;
	// One undo at a time: the other interrupts wait while it runs.
	sigemptyset(&sa.sa_mask);
	for (int sig : interrupts)
		sigaddset(&sa.sa_mask, sig);
	for (int sig : interrupts)
		sigaction(sig, &sa, nullptr);
}

bool osnotfound(int err)
{
	return err == ENOENT;
}

const char *oserror(int err)
{
	if (err == osnotencoding)
		return tr("not an encoding carnet knows: UTF-8, or a code page of one byte a letter, "
			  "a byte of its own for each, and ASCII below, such as CP852, CP1250, ISO-8859-2 or "
			  "ISO-8859-16");
	if (err == osnotafile)
		return tr("not a regular file");
	// glibc has no Romanian of its own to lend, and the programs never
	// call setlocale(): the errors a user meets are in the catalogue, under
	// glibc's English.  Where the catalogue has no translation, strerror's
	// own text stands, so that English is the system's to the byte.
	static const struct {
		int err;
		const char *text;
	} texts[] = {
		{ENOENT, N_("No such file or directory")},
		{EACCES, N_("Permission denied")},
		{EPERM, N_("Operation not permitted")},
		{EISDIR, N_("Is a directory")},
		{ENOTDIR, N_("Not a directory")},
		{ENOSPC, N_("No space left on device")},
		{EDQUOT, N_("Disk quota exceeded")},
		{EROFS, N_("Read-only file system")},
		{EIO, N_("Input/output error")},
		{ELOOP, N_("Too many levels of symbolic links")},
		{EEXIST, N_("File exists")},
		{EPIPE, N_("Broken pipe")},
		{EFBIG, N_("File too large")},
		{ENAMETOOLONG, N_("File name too long")},
		{EMFILE, N_("Too many open files")},
		{ENFILE, N_("Too many open files in system")},
		{ENOMEM, N_("Cannot allocate memory")},
		{EBUSY, N_("Device or resource busy")},
		{ETXTBSY, N_("Text file busy")},
		{EAGAIN, N_("Resource temporarily unavailable")},
		{EINTR, N_("Interrupted system call")},
		{EINVAL, N_("Invalid argument")},
		{EXDEV, N_("Invalid cross-device link")},
		{ENOLCK, N_("No locks available")},
	};
	for (const auto &t : texts)
		if (t.err == err) {
			const char *said = tr(t.text);
			return said != t.text ? said : strerror(err);
		}
	return strerror(err);
}

// A catalogue file read whole into memory kept for the run; nullptr where
// there is none, it is not a regular file, or it cannot be read whole.
// Opened without waiting: a named pipe put where the catalogue belongs
// would hold every program at its first message, carnet with its lock
// held, until someone wrote to it.
static const unsigned char *readcatalogue(const char *path, size_t *len)
{
	int f = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (f < 0)
		return nullptr;
	struct stat st;
	unsigned char *mo = nullptr;
	size_t got = 0;
	if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 24))
		mo = static_cast<unsigned char *>(malloc(static_cast<size_t>(st.st_size) + 1));
	while (mo && got < static_cast<size_t>(st.st_size)) {
		ssize_t r = read(f, mo + got, static_cast<size_t>(st.st_size) - got);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			break;
		got += static_cast<size_t>(r);
	}
	close(f);
	if (mo && got == static_cast<size_t>(st.st_size)) {
		*len = got;
		return mo;
	}
	free(mo);
	return nullptr;
}

// The languages gettext would try, in order: none in the C locale, where
// a program's messages are POSIX's own; else LANGUAGE's list, else the
// locale's own language.  Each is tried as "ro_RO", then as "ro": a name
// cut at its first '.', which no way out of the locale folder survives.
const unsigned char *oscatalogue(size_t *len)
{
	const char *locale = nullptr;
	static const char *const vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
	for (const char *var : vars)
		if ((locale = getenv(var)) && *locale)
			break;
	if (!locale || !*locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0)
		return nullptr;
	const char *list = getenv("LANGUAGE");
	if (!list || !*list)
		list = locale;
	// The catalogues sit in the locale folder of the tree the program was
	// installed in (CARNET_LOCALEDIR is the way there from its own
	// folder): /usr/bin's in /usr/share/locale, ~/.local/bin's in
	// ~/.local/share/locale.  Where there is no /proc/self/exe to tell
	// the program's folder (the BSDs, macOS), the folder of the prefix
	// it was built for: English there would be a silent failure.
	char dir[4096];
	ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
	while (n > 0 && dir[n - 1] != '/')
		n--;
	if (n > 0)
		snprintf(dir + n, sizeof dir - static_cast<size_t>(n), "%s", CARNET_LOCALEDIR);
	else
		snprintf(dir, sizeof dir, "%s", CARNET_PREFIXLOCALEDIR);
	for (const char *p = list; *p;) {
		size_t whole = strcspn(p, ":");
		size_t tries[] = {strcspn(p, ":.@"), strcspn(p, ":_.@")};
		for (int t = 0; t < 2; t++) {
			size_t l = tries[t];
			char path[sizeof dir + 128];
			if (l == 0 || l > 64 || (t == 1 && l == tries[0]))
				continue;
			snprintf(path, sizeof path, "%s/%.*s/LC_MESSAGES/carnet.mo", dir, static_cast<int>(l), p);
			if (const unsigned char *mo = readcatalogue(path, len))
				return mo;
		}
		p += whole;
		if (*p == ':')
			p++;
	}
	return nullptr;
}
