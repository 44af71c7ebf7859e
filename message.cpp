#include "message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "os.h"

// The length of the status line now on the terminal, to be blanked out.
static size_t shown;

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
	char line[256];
	size_t n = shown < sizeof line - 2 ? shown : sizeof line - 2;
	line[0] = '\r';
	memset(line + 1, ' ', n);
	line[n + 1] = '\r';
	put(line, n + 2);
	shown = 0;
}

void message(const char *fmt, ...)
{
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof line - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if (static_cast<size_t>(n) > sizeof line - 2)
		n = sizeof line - 2;
	line[n++] = '\n';
	if (shown)
		blank();
	put(line, static_cast<size_t>(n));
}

void status(const char *line, bool inplace)
{
	size_t n = strlen(line);
	if (!inplace) {
		char l[256];
		snprintf(l, sizeof l, "%s\n", line);
		put(l, strlen(l));
		return;
	}
	if (n == 0) {
		if (shown)
			blank();
		return;
	}
	// The new line, then spaces over what is left of a longer old one.
	char l[256];
	size_t pad = shown > n ? shown - n : 0;
	if (n + pad + 1 > sizeof l)
		n = pad = 0;
	l[0] = '\r';
	memcpy(l + 1, line, n);
	memset(l + 1 + n, ' ', pad);
	put(l, 1 + n + pad);
	shown = n + pad;
}

void statusclear()
{
	if (shown)
		blank();
}
