// A line as the terminal hands it over, edited by the terminal itself
// (the POSIX terminal's erase and kill characters, the Windows console's
// own editing); and lineread() itself, where the build has no libedit.
#include <cstring>

#include "lineedit.h"
#include "os.h"

bool lineplain(const char *prompt, char *line, size_t n, size_t *length)
{
	size_t done;
	oswrite(osstdout(), prompt, strlen(prompt), &done);
	size_t len = 0;
	for (;;) {
		size_t got;
		char c[1024];
		if (osread(osstdin(), c, sizeof c, &got) != 0 || got == 0)
			return false;
		for (size_t i = 0; i < got; i++) {
			if (c[i] == '\n') {
				while (len > 0 && line[len - 1] == '\r')
					len--;
				line[len] = '\0';
				*length = len;
				return true;
			}
			if (len + 1 < n)
				line[len++] = c[i];
		}
	}
}

#if !CARNET_EDITLINE
bool lineread(const char *prompt, const char *, int, char *line, size_t n, size_t *length)
{
	return lineplain(prompt, line, n, length);
}
#endif
