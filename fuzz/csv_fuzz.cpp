// Reads arbitrary bytes as carnet-import does, whole and in pieces, and
// checks that the pieces make no difference, that every record accepted
// is one carnet can have written, and that carnet-export writes the
// accepted records in a form that reads back as the same records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csvread.h"
#include "textkind.h"

static void check(bool ok)
{
	if (!ok)
		abort();
}

struct result {
	std::vector<structura> records;
	std::vector<std::string> problems;
	const csvreader *reader;
};

// What the one pass of a row says of its text is what its record shows:
// the fields beyond ASCII, a control anywhere, and, on the row's bytes,
// Romanian letters in UTF-8 where the record's are.
static void checktext(const csvreader &c, const structura &r)
{
	if (!c.text.known)
		return;
	unsigned high = 0;
	for (int k = 0; k < ntexts; k++) {
		const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, fields[k]));
		for (size_t i = 0; i < fields[k].size && t[i] != 0; i++)
			if (t[i] >= 0x80)
				high |= 1u << k;
	}
	check(c.text.high == high);
	check(c.text.maycontrol == csvmaycontrol(r));
	unsigned texts = 0;
	bool romanian = textromanianwith(utf8plain, r, &texts);
	if (high != 0)
		check(textromanianrun(c.rowbytes, c.rowlen) == romanian);
	check(!romanian || texts == high);
}

static void onrecord(void *ctx, const structura &r)
{
	result &res = *static_cast<result *>(ctx);
	checktext(*res.reader, r);
	res.records.push_back(r);
}

static void onproblem(void *ctx, unsigned long line, const char *what)
{
	static_cast<result *>(ctx)->problems.push_back(std::to_string(line) + what);
}

// Feeds data in pieces of the sizes `cuts` gives, cycling through them.
static result read(const unsigned char *data, size_t size, const std::vector<size_t> &cuts)
{
	result r;
	static csvreader c;
	r.reader = &c;
	c.ctx = &r;
	c.feeder = &r;
	c.onrecord = onrecord;
	c.onproblem = onproblem;
	csvstart(c);
	size_t off = 0;
	for (size_t k = 0; off < size; k++) {
		size_t n = cuts.empty() ? size : cuts[k % cuts.size()];
		n = n > size - off ? size - off : n;
		// An exact-size copy, so that AddressSanitizer catches a read past it.
		std::vector<char> piece(data + off, data + off + n);
		csvfeed(c, piece.data(), n);
		off += n;
	}
	csvend(c);
	check(c.problems == r.problems.size());
	return r;
}

static bool same(const structura &a, const structura &b)
{
	return memcmp(&a, &b, sizeof a) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	if (size < 1)
		return 0;
	// The first byte chooses how the rest is cut into pieces.
	std::vector<size_t> cuts = {1u + bytes[0] % 7, 1u + bytes[0] / 7 % 5, 64};
	const unsigned char *data = bytes + 1;
	size -= 1;

	// Whole, rows are read in one pass where they can be; a byte at a
	// time, every row goes through the byte-at-a-time reader.
	result whole = read(data, size, {});
	for (const std::vector<size_t> &by : {cuts, std::vector<size_t>{1}}) {
		result pieces = read(data, size, by);
		check(whole.problems == pieces.problems);
		check(whole.records.size() == pieces.records.size());
		for (size_t i = 0; i < whole.records.size(); i++)
			check(same(whole.records[i], pieces.records[i]));
	}

	std::string csv = csvheader;
	for (const structura &r : whole.records) {
		const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
		for (int f = 0; f < ntexts; f++) {
			const field &col = fields[f];
			size_t len = strnlen(reinterpret_cast<const char *>(b + col.offset), col.size);
			check(len < col.size);
			for (size_t k = len; k < col.size; k++)
				check(b[col.offset + k] == 0);
		}
		for (const zerobyte &z : zeros.at)
			check(b[z.at] == 0);
		char line[csvmax];
		csv.append(line, csvline(r, line));
	}
	result again = read(reinterpret_cast<const unsigned char *>(csv.data()), csv.size(), {});
	check(again.problems.empty());
	check(again.records.size() == whole.records.size());
	for (size_t i = 0; i < whole.records.size(); i++)
		check(same(again.records[i], whole.records[i]));
	return 0;
}
