#include "message.h"

#include <cstdarg>
#include <cstdio>

#include "os.h"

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
	size_t done;
	oswrite(osstderr(), line, static_cast<size_t>(n), &done);
}
