// Reads arbitrary bytes into a record as carnet does, and checks what every
// record must look like afterwards, whatever the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input.h"
#include "record.h"

static void check(bool ok)
{
	if (!ok)
		abort();
}

// Each text holds bytes of the input, in order, none of them a line end,
// and its last byte is zero.  (A NUL of the input is stored as any byte,
// so the text is taken to its last byte that is not one.)  Returns where
// in data the next text may start.
static size_t text(const std::vector<unsigned char> &data, size_t from, const char *field, size_t cap)
{
	check(field[cap - 1] == '\0');
	size_t took = cap - 1;
	while (took > 0 && field[took - 1] == '\0')
		took--;
	if (took == 0)
		return from;
	for (size_t i = 0; i < took; i++)
		check(field[i] != '\n');
	// Where the input holds it: at or after the end of the text before.
	for (size_t at = from; at + took <= data.size(); at++)
		if (memcmp(data.data() + at, field, took) == 0)
			return at + took;
	check(false);
	return from;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	// An exact-size copy, so that AddressSanitizer catches any read past
	// the input.
	std::vector<unsigned char> data(bytes, bytes + size);
	input in = {-1, data.data(), size, 0, size, false, false, false};
	structura r;
	memset(&r, 0, sizeof r);
	readrecord(in, r);
	check(in.pos <= in.len);
	size_t at = 0;
	for (const field &f : fields)
		if (f.is == kind::text)
			at = text(data, at, fieldat(r, f), f.size);
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&r);
	check(raw[270] == 0 && raw[271] == 0);
	return 0;
}
