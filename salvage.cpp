// Salvage: finding the whole records of a torn register again.
//
// The file is divided into whole records and left-out bytes, the division
// the records' shape makes likeliest.  A record may start at any byte; one
// at offset o scores by its shape, and the best division of the bytes
// before o+280 that ends with it is the best one ending at o, plus that
// score.  The best division ending at o ends with the record 280 bytes
// back (the only look-back), or with left-out bytes after the best
// division that ends anywhere before o.  One pass over the offsets, in
// order, does it.
#include "salvage.h"

#include <cstring>

#include "csv.h"
#include "record.h"
#include "utf8.h"

bool shaped(const unsigned char *r)
{
	for (size_t i = 0; i < fillersize; i++)
		if (r[fillerat + i] != 0)
			return false;
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const unsigned char *t = r + f.offset;
		size_t len = strnlen(reinterpret_cast<const char *>(t), f.size);
		if (len == f.size)
			return false;
		for (size_t k = len; k < f.size; k++)
			if (t[k] != 0)
				return false;
	}
	return true;
}

// The scores.  A record outweighs a left-out range, so that a division
// finds every record it can; a range costs, so that of two divisions with
// as many records the one that cuts the file in fewer places wins.  A
// text the register's encoding does not hold, or one with a control
// character (the bytes of a shifted integer read as text), makes a reading
// less likely.  Every 32-bit integer is one carnet writes, so the integers
// never count against one.  Of two readings the shape cannot tell apart, a
// torn piece then an all-zero record, or the piece and the zeros read as
// one record, the first is taken: a record the file holds as it was
// written, over one made of a piece and the next record's zeros.
static const int64_t whole = 1000, range = 500, badtext = 100, zerorecord = 1;
static const int64_t none = INT64_MIN / 4;

// The score of the record at r, which has a record's shape; none where a
// named encoding does not hold its text.
static int64_t score(const unsigned char *r, const encoding *enc)
{
	structura s;
	memcpy(&s, r, sizeof s);
	if (enc && csvbadtext(*enc, s))
		return none;
	int64_t sc = whole;
	bool zero = true;
	for (const field &f : fields) {
		const unsigned char *t = r + f.offset;
		if (f.is == kind::integer) {
			for (size_t k = 0; k < f.size; k++)
				zero &= t[k] == 0;
			continue;
		}
		size_t len = strnlen(reinterpret_cast<const char *>(t), f.size);
		zero &= len == 0;
		bool high = false, control = false;
		for (size_t k = 0; k < len; k++) {
			high |= t[k] >= 0x80;
			control |= t[k] < 0x20;
		}
		bool cut;
		if (control || (!enc && high && utf8valid(t, len, &cut) != len))
			sc -= badtext;
	}
	return zero ? sc + zerorecord : sc;
}

// A record that may start at an offset, and the best division that ends
// with it: its score, and the record before it (-1 for none).
struct candidate {
	int64_t at, score, from;
};

// The offsets in [from, to) at which the bytes have a record's shape, as
// flags in ok.  A text's zeros run to its field's end where its last byte
// is zero and no nonzero byte follows a zero inside it: the distance from
// each byte to the next such rise, worked out backwards once, answers that
// for every offset in a few comparisons, with no loop over the field.
static void shapes(const unsigned char *b, size_t from, size_t to, unsigned char *rise,
		   unsigned char *ok)
{
	size_t end = to - 1 + sizeof(structura);
	unsigned char d = 255;
	for (size_t i = end; i-- > from;) {
		bool up = b[i] != 0 && (i == 0 || b[i - 1] == 0);
		d = up ? 0 : d == 255 ? 255 : static_cast<unsigned char>(d + 1);
		rise[i - from] = d;
	}
	for (size_t o = from; o < to; o++) {
		const unsigned char *p = b + o, *q = rise + (o - from);
		bool v = (p[fillerat] | p[fillerat + 1]) == 0;
		for (int k = 0; k < ntexts; k++) {
			const size_t at = fields[k].offset, size = fields[k].size;
			v &= p[at + size - 1] == 0 && q[at + 1] >= size - 2;
		}
		ok[o - from] = v;
	}
}

void salvage(const unsigned char *b, size_t n, const encoding *enc, salvaged *out)
{
	const int64_t rec = sizeof(structura);
	std::vector<candidate> c;
	c.reserve(n / sizeof(structura) + 16);
	// The best division ending before the offset at hand, and with what.
	int64_t best = 0, bestfrom = -1;
	size_t next = 0; // the first candidate whose end is not yet behind
	auto reach = [&](int64_t o, int64_t *in, int64_t *from) {
		while (next < c.size() && c[next].at + rec < o) {
			if (c[next].score >= best) {
				best = c[next].score;
				bestfrom = static_cast<int64_t>(next);
			}
			next++;
		}
		*in = o == 0 ? 0 : best - range;
		*from = o == 0 ? -1 : bestfrom;
		if (next < c.size() && c[next].at + rec == o && c[next].score >= *in) {
			*in = c[next].score;
			*from = static_cast<int64_t>(next);
		}
	};
	static unsigned char rise[65536 + sizeof(structura)], ok[65536];
	for (size_t from = 0; from + sizeof(structura) <= n; from += sizeof ok) {
		size_t to = n - sizeof(structura) + 1;
		if (to - from > sizeof ok)
			to = from + sizeof ok;
		shapes(b, from, to, rise, ok);
		for (size_t o = from; o < to; o++) {
			if (!ok[o - from])
				continue;
			int64_t s = score(b + o, enc);
			if (s == none)
				continue;
			int64_t in, prev;
			reach(static_cast<int64_t>(o), &in, &prev);
			c.push_back({static_cast<int64_t>(o), in + s, prev});
		}
	}
	int64_t total, last;
	reach(static_cast<int64_t>(n), &total, &last);
	if (n == 0)
		last = -1;

	out->records.clear();
	out->gaps.clear();
	out->doubts.clear();
	for (int64_t k = last; k >= 0; k = c[static_cast<size_t>(k)].from)
		out->records.push_back(c[static_cast<size_t>(k)].at);
	for (size_t i = 0, j = out->records.size(); i < j / 2; i++)
		std::swap(out->records[i], out->records[j - 1 - i]);

	// The ranges between, and where a range shorter than a record could
	// as well stand on the other side of its neighbour.
	auto likeas = [&](int64_t alt, int64_t written) {
		return shaped(b + alt) && score(b + alt, enc) != none &&
		       score(b + alt, enc) + zerorecord >= score(b + written, enc);
	};
	int64_t at = 0;
	for (size_t i = 0; i <= out->records.size(); i++) {
		int64_t to = i < out->records.size() ? out->records[i] : static_cast<int64_t>(n);
		if (to > at) {
			out->gaps.push_back({at, to - at});
			int64_t len = to - at;
			if (len < rec && i < out->records.size() && likeas(at, to))
				out->doubts.push_back({to, at});
			if (len < rec && i > 0 && likeas(at - rec + len, at - rec))
				out->doubts.push_back({at - rec, at - rec + len});
		}
		at = to + rec;
	}
}
