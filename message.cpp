#include "message.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "language.h"
#include "os.h"

// The length of the status line now on the terminal, to be blanked out.
// Messages come from the main thread and from a reading thread (a CSV
// row's problem, the progress of its reading), and statusclear() from an
// interrupt's handler: this is all they share, an atomic (lock-free, so
// the handler may touch it), and each line goes out in one write.  The
// threads take turns, so that no line is drawn between a message's
// erasing of the status line and the message itself; the handler, which
// may have interrupted the turn's holder, takes none.  The turn is a flag
// waited on, not a std::mutex: a mutex's lock may throw, and that links
// the C++ runtime's exceptions, whose start-up every run pays, carnet's
// stored record included; a turn lasts one write.
static std::atomic<size_t> shown;
static std::atomic_flag taken = ATOMIC_FLAG_INIT;
static_assert(std::atomic<size_t>::is_always_lock_free, "touched from a signal handler");

namespace {
struct turn {
	turn()
	{
		while (taken.test_and_set(std::memory_order_acquire))
			std::this_thread::yield();
	}
	~turn() { taken.clear(std::memory_order_release); }
	turn(const turn &) = delete;
	turn &operator=(const turn &) = delete;
};
} // namespace

static void put(const char *s, size_t n)
{
	size_t done;
	oswrite(osstderr(), s, n, &done);
}

// Back to the line's start, spaces over the old line, and back again: a
// carriage return is all the cursor control a terminal and a Windows
// console share.
static void blank()
{
	size_t was = shown.exchange(0);
	if (was == 0)
		return;
	char line[256];
	size_t n = was < sizeof line - 2 ? was : sizeof line - 2;
	line[0] = '\r';
	memset(line + 1, ' ', n);
	line[n + 1] = '\r';
	put(line, n + 2);
}

void message(const char *fmt, ...)
{
	char line[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof line - 1, tr(fmt), ap);
	va_end(ap);
	if (n < 0)
		return;
	if (static_cast<size_t>(n) > sizeof line - 2)
		n = sizeof line - 2;
	line[n++] = '\n';
	turn mine;
	blank();
	put(line, static_cast<size_t>(n));
}

void status(const char *line, bool inplace)
{
	size_t n = strlen(line);
	turn mine;
	if (!inplace) {
		char l[256];
		snprintf(l, sizeof l, "%s\n", line);
		put(l, strlen(l));
		return;
	}
	if (n == 0) {
		blank();
		return;
	}
	// The new line, then spaces over what is left of a longer old one.
	char l[256];
	size_t was = shown.load();
	size_t pad = was > n ? was - n : 0;
	if (n + pad + 1 > sizeof l)
		n = pad = 0;
	l[0] = '\r';
	memcpy(l + 1, line, n);
	memset(l + 1 + n, ' ', pad);
	put(l, 1 + n + pad);
	shown = n + pad;
}

const char *counts(unsigned long long records, unsigned long long problems)
{
	static char line[160];
	int n = snprintf(line, sizeof line, trn("%llu record", "%llu records", records), records);
	if (n > 0 && static_cast<size_t>(n) < sizeof line)
		snprintf(line + n, sizeof line - static_cast<size_t>(n),
			 trn(", %llu problem", ", %llu problems", problems), problems);
	return line;
}

void statusclear()
{
	blank();
}

void warn(const char *prog, const char *what, int err)
{
	message("%s: %s: %s", prog, what, oserror(err));
}

void die(const char *prog, const char *what, int err)
{
	warn(prog, what, err);
	std::_Exit(1);
}
