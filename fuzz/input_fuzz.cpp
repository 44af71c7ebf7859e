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

// The field holds exactly the bytes the read took, then zeros to its end.
static void text(input &in, const std::vector<unsigned char> &data, char *field, size_t cap)
{
	size_t from = in.pos;
	readtext(in, field, cap);
	size_t took = in.pos - from;
	check(in.pos <= in.len);
	check(took <= cap - 1);
	check(took == 0 || memcmp(field, data.data() + from, took) == 0);
	for (size_t i = took; i < cap; i++)
		check(field[i] == '\0');
	for (size_t i = 0; i < took; i++)
		check(field[i] != '\n' && !(field[i] == '\r' && from + i + 1 < in.len &&
					     data[from + i + 1] == '\n'));
	size_t before = in.pos;
	discard(in);
	check(in.pos - before <= 2 && in.pos <= in.len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	// An exact-size copy, so that AddressSanitizer catches any read past
	// the input.
	std::vector<unsigned char> data(bytes, bytes + size);
	input in = {-1, data.data(), size, 0, size, false, false, false};
	structura r;
	memset(&r, 0, sizeof r);
	text(in, data, r.prenume, sizeof r.prenume);
	text(in, data, r.nume, sizeof r.nume);
	text(in, data, r.adresa, sizeof r.adresa);
	text(in, data, r.sat, sizeof r.sat);
	text(in, data, r.comuna, sizeof r.comuna);
	text(in, data, r.judet, sizeof r.judet);
	text(in, data, r.tara, sizeof r.tara);
	bool failed = in.fail;
	readint(in, r.cod);
	readint(in, r.v);
	check(in.pos <= in.len);
	if (failed)
		check(r.cod == 0 && r.v == 0);
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&r);
	check(raw[270] == 0 && raw[271] == 0);
	return 0;
}
