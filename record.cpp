// Appending one record to "baza.txt" so that it is either there whole and on
// stable storage, or not there at all, and the caller is told which.
#include "record.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

structura carnet;

static const char datafile[] = "baza.txt";

// "carnet: baza.txt: reason", in one write so that the lines of runs that
// fail together do not interleave.
static void complain(int err, const char *tail)
{
	char line[256];
	int n = snprintf(line, sizeof line, "carnet: %s: %s%s\n", datafile,
			 strerror(err), tail);
	if (n < 0)
		return;
	if (static_cast<size_t>(n) >= sizeof line)
		n = sizeof line - 1;
	if (write(STDERR_FILENO, line, n) < 0) {
		// With standard error gone there is no one left to tell.
	}
}

// Goes on after a short write, which a signal or a nearly full disk can
// cause; *done counts the bytes that reached the file.
static bool writeall(int fd, const void *buf, size_t len, size_t *done)
{
	const char *p = static_cast<const char *>(buf);
	*done = 0;
	while (*done < len) {
		ssize_t n = write(fd, p + *done, len - *done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0) {
			errno = ENOSPC;
			return false;
		}
		*done += n;
	}
	return true;
}

// EINVAL means the file cannot be synced at all (a device such as
// /dev/null): there is nothing on stable storage to wait for.
static bool datasync(int fd)
{
	return fdatasync(fd) == 0 || errno == EINVAL;
}

// A new file's name lives in the folder, not in the file: unless the folder
// is synced too, a crash can lose the file, synced record and all.
static bool syncdir()
{
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = fsync(fd) == 0 || errno == EINVAL;
	int err = errno;
	close(fd);
	errno = err;
	return ok;
}

bool append()
{
	int fd;
	do
		fd = open(datafile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
			  0666);
	while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		complain(errno, "");
		return false;
	}
	// Started with standard error closed, the data file would get its
	// number, and a message meant for the user would land in the data.
	if (fd <= STDERR_FILENO) {
		int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		int err = errno;
		close(fd);
		if (high < 0) {
			complain(err, "");
			return false;
		}
		fd = high;
	}

	// Overlapping runs take turns from noting the length to the end of the
	// clean-up, so records neither interleave nor get cut back by another
	// run's clean-up.  A POSIX lock, unlike flock(2), holds on NFS too.
	struct flock lock = {};
	lock.l_type = F_WRLCK;
	lock.l_whence = SEEK_SET;
	while (fcntl(fd, F_SETLKW, &lock) < 0) {
		if (errno != EINTR) {
			complain(errno, "");
			close(fd);
			return false;
		}
	}

	// An interrupt from here on is held until the record is whole and
	// synced, or gone again, and then takes effect as usual.  Waiting for
	// the lock stays interruptible: nothing has been written by then.
	sigset_t hold, old;
	sigemptyset(&hold);
	sigaddset(&hold, SIGHUP);
	sigaddset(&hold, SIGINT);
	sigaddset(&hold, SIGTERM);
	// sigprocmask() and signal() fail only on arguments that these are not.
	sigprocmask(SIG_BLOCK, &hold, &old);
	// Past a file-size limit the kernel sends SIGXFSZ, whose default
	// action ends the run with half a record written.  Ignored, the write
	// fails with EFBIG and the run can clean up.
	signal(SIGXFSZ, SIG_IGN);

	struct stat st;
	size_t done = 0;
	bool ok = fstat(fd, &st) == 0 &&
		  writeall(fd, &carnet, sizeof carnet, &done) &&
		  datasync(fd) && (st.st_size > 0 || syncdir());
	if (!ok) {
		int err = errno;
		// Take back this run's bytes and only those: the file was
		// st.st_size long when the lock was taken.
		if (done > 0 && (ftruncate(fd, st.st_size) < 0 || !datasync(fd))) {
			char tail[96];
			snprintf(tail, sizeof tail,
				 "; a partial record may remain at offset %lld",
				 static_cast<long long>(st.st_size));
			complain(err, tail);
		} else {
			complain(err, "");
		}
	}
	// The data is synced, so close has nothing left to report, and it
	// releases the lock whatever it returns.
	close(fd);
	sigprocmask(SIG_SETMASK, &old, nullptr);
	return ok;
}
