// Holds utf8check(), in each way the processor has, to utf8valid(): the
// bytes whole, and from each of the first few places on, so that every
// fault meets every place in a block.  Where the bytes make a record,
// csvutf8() must find UTF-8 only where every text field is, as far as
// its first NUL, and csvnotutf8() must count the fields that are not.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "csv.h"
#include "utf8.h"
#include "utf8check.h"

static void check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	for (size_t from = 0; from < 40 && from <= size; from++) {
		bool cut;
		const unsigned char *p = data + from;
		size_t n = size - from;
		bool valid = utf8valid(p, n, &cut) == n;
		check(utf8check(p, n) == valid);
		for (int w = 0; w < utf8ways; w++)
			if (utf8has(static_cast<utf8way>(w)))
				check(utf8checkwith(static_cast<utf8way>(w), p, n) == valid);
	}
	if (size < sizeof(structura))
		return 0;
	structura r;
	memcpy(&r, data, sizeof r);
	int bad = 0;
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		size_t len = strnlen(fieldat(r, f), f.size);
		bool cut;
		bad += utf8valid(t, len, &cut) != len;
	}
	const char *first = nullptr;
	check(csvnotutf8(r, &first) == bad);
	if (csvutf8(r))
		check(bad == 0);
	return 0;
}
