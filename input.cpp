#include "input.h"

#include <cstring>

#include "decimal.h"

static bool good(const input &in)
{
	return !in.eof && !in.fail;
}

// Makes `want` bytes (1 or 2) available at buf[pos], unless the input ends
// first, and returns how many are.  read() returns what a pipe or terminal
// has at hand, so no more is waited for than the caller needs.
static size_t fill(input &in, size_t want)
{
	while (in.len - in.pos < want && !in.drained) {
		if (in.fd < 0) {
			in.drained = true;
			break;
		}
		memmove(in.buf, in.buf + in.pos, in.len - in.pos);
		in.len -= in.pos;
		in.pos = 0;
		size_t n;
		// An input that cannot be read (closed, a folder, an I/O error)
		// ends where it stands, as the end of input does.
		if (osread(in.fd, in.buf + in.len, in.cap - in.len, &n) != 0 || n == 0)
			in.drained = true;
		else
			in.len += n;
	}
	return in.len - in.pos;
}

// The next character, not taken: a byte, '\n' for CR LF, or -1 at the end.
// *width is how many bytes it spans.
static int peek(input &in, size_t *width)
{
	*width = 1;
	if (fill(in, 1) == 0)
		return -1;
	unsigned char c = in.buf[in.pos];
	if (c == '\r' && fill(in, 2) >= 2 && in.buf[in.pos + 1] == '\n') {
		*width = 2;
		return '\n';
	}
	return c;
}

// The next byte, not taken, or -1 at the end.
static int peekbyte(input &in)
{
	return fill(in, 1) > 0 ? in.buf[in.pos] : -1;
}

void readtext(input &in, char *field, size_t cap)
{
	size_t n = 0;
	while (good(in) && n < cap - 1) {
		size_t width;
		int c = peek(in, &width);
		if (c < 0)
			in.eof = true;
		else if (c == '\n')
			break;
		else {
			field[n++] = static_cast<char>(c);
			in.pos += width;
		}
	}
	field[n] = '\0';
	if (n == 0)
		in.fail = true;
}

void discard(input &in)
{
	size_t width;
	if (!good(in))
		in.fail = true;
	else if (peek(in, &width) < 0)
		in.eof = in.fail = true;
	else
		in.pos += width;
}

static bool space(int c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

// Works on bytes, not characters: CR is whitespace and no digit, so whether
// a CR LF follows a number cannot change what is read, and looking past the
// CR would only wait on a pipe for a byte the number does not need.
void readint(input &in, int32_t &field)
{
	if (!good(in)) {
		in.fail = true;
		return;
	}
	int c;
	while ((c = peekbyte(in)) >= 0 && space(c))
		in.pos++;
	if (c < 0) {
		in.eof = in.fail = true;
		return;
	}
	decimal d = {c == '-', 0, 0};
	if (c == '+' || c == '-') {
		in.pos++;
		c = peekbyte(in);
	}
	for (; isdecimal(c); c = peekbyte(in)) {
		decimaldigit(d, c);
		in.pos++;
	}
	if (c < 0)
		in.eof = true;
	// No digit reads as 0 and a value past the range as the nearer
	// limit, and both fail the input.
	field = decimalclamped(d);
	if (!decimalfits(d))
		in.fail = true;
}

void giveback(input &in)
{
	if (in.fd >= 0)
		osgiveback(in.fd, in.len - in.pos);
}

void readrecord(input &in, structura &r)
{
	for (const field &f : fields) {
		if (f.is == kind::text) {
			readtext(in, fieldat(r, f), f.size);
			discard(in);
		} else {
			readint(in, *reinterpret_cast<int32_t *>(fieldat(r, f)));
		}
	}
}
