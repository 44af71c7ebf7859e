// carnet-export --salvage: a generator tears registers the way programs
// with no cut-back tore them (a run killed mid-write leaves a record's
// first bytes, and the records after lie shifted), and salvage() must find
// every whole record again, invent none outside the places it reports
// uncertain, and report every byte it leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>

#include "harness.h"
#include "salvage.h"

namespace {

// A register as torn, and the offsets of its whole records.
struct torn {
	std::string bytes;
	std::vector<int64_t> whole;
	std::vector<leftout> pieces; // the torn pieces, adjacent ones as one
};

// How the generator tears: how many records and tears, and which of the
// hard places it makes sure of.
struct tearing {
	int records;
	int tears;         // at random records
	bool atstart;      // the first record torn
	bool atend;        // the last record torn: the file ends in a piece
	bool pair;         // two records torn in a row
	bool sparse;       // a torn record whose later fields are zero, torn after its text
	bool zeros;        // all-zero records among the rest, next to a tear or not
};

const char *const given[] = {"Ion", "Maria", "Ștefan", "Ana-Maria", "Gheorghe", "Ioana", "Țică",
			     "Mădălina", "Vasile", "Irina-Ștefania"};
const char *const family[] = {"Popescu", "Ionescu", "Țurcanu", "Bălănescu", "Dumitrașcu", "Pop",
			      "Munteanu", "Lăzărescu"};
const char *const street[] = {"Strada Morii 12", "Bd. Ștefan cel Mare nr. 3",
			      "Str. Mihai Viteazu bl. A4 sc. 2 ap. 14", "Aleea Teilor 7", "Calea Moșilor 211"};
const char *const place[] = {"Valea Seacă", "Bogdănești", "Bacău", "Iași", "Suceava", "Argeș",
			     "Târgu Frumos", "Poiana Țapului"};

std::string pick(std::mt19937 &g, const char *const *from, size_t n)
{
	return from[std::uniform_int_distribution<size_t>(0, n - 1)(g)];
}
#define PICK(g, a) pick(g, a, sizeof a / sizeof a[0])

// A Romanian record in one of the shapes registers hold: every field, some
// empty, one full to its capacity, an empty line part-way that leaves the
// rest zero (*textends is where its text ends then), and integers small,
// large and negative.
std::string person(std::mt19937 &g, bool sparse, size_t *textends)
{
	const size_t cap[7] = {50, 20, 100, 25, 25, 25, 25};
	const size_t at[7] = {0, 50, 70, 170, 195, 220, 245};
	texts t = {PICK(g, given), PICK(g, family), PICK(g, street), PICK(g, place), PICK(g, place),
		   PICK(g, place), "România"};
	int shape = std::uniform_int_distribution<int>(0, 9)(g);
	if (shape == 0) // some fields empty
		for (std::string &f : t)
			if (g() % 3 == 0)
				f.clear();
	if (shape == 1) { // one field full: its capacity less its zero
		int k = static_cast<int>(g() % 7);
		t[k] = std::string(cap[k] - 1, static_cast<char>('a' + g() % 26));
	}
	int32_t cod = static_cast<int32_t>(g() % 1000000), v = static_cast<int32_t>(g() % 100);
	if (shape == 2)
		cod = INT32_MAX, v = INT32_MIN;
	if (shape == 3)
		cod = -static_cast<int32_t>(g() % 100000), v = -1;
	*textends = 280;
	if (sparse || shape == 4) { // an empty line part-way: the rest zero
		int from = 1 + static_cast<int>(g() % 6);
		for (int k = from; k < 7; k++)
			t[k].clear();
		cod = v = 0;
		*textends = at[from - 1] + t[from - 1].size();
	}
	return record(t, cod, v);
}

torn tear(unsigned seed, const tearing &how)
{
	std::mt19937 g(seed);
	int n = how.records;
	std::vector<int> cut(n, 0); // the bytes of a torn record kept, 0 for whole
	std::vector<bool> sparse(n, false), zero(n, false);
	auto tearat = [&](int i) { cut[i] = 1 + static_cast<int>(g() % 279); };
	for (int k = 0; k < how.tears; k++)
		tearat(static_cast<int>(g() % n));
	if (how.atstart)
		tearat(0);
	if (how.atend)
		tearat(n - 1);
	if (how.pair) {
		int i = 1 + static_cast<int>(g() % (n - 3));
		tearat(i);
		tearat(i + 1);
	}
	if (how.sparse) {
		int i = 1 + static_cast<int>(g() % (n - 2));
		sparse[i] = true;
		cut[i] = -1; // torn after its text, below
	}
	if (how.zeros)
		for (int i = 0; i < n; i++)
			zero[i] = g() % 200 == 0 && !sparse[i];
	torn r;
	for (int i = 0; i < n; i++) {
		size_t textends = 0;
		std::string p = zero[i] ? std::string(280, '\0') : person(g, sparse[i], &textends);
		if (cut[i] < 0)
			cut[i] = static_cast<int>(textends) +
				 static_cast<int>(g() % (279 - textends + 1));
		int64_t at = static_cast<int64_t>(r.bytes.size());
		if (cut[i] == 0) {
			r.whole.push_back(at);
			r.bytes += p;
			continue;
		}
		r.bytes += p.substr(0, static_cast<size_t>(cut[i]));
		if (!r.pieces.empty() && r.pieces.back().at + r.pieces.back().len == at)
			r.pieces.back().len += cut[i];
		else
			r.pieces.push_back({at, cut[i]});
	}
	return r;
}

salvaged salvageof(const torn &t)
{
	salvaged s;
	salvage(reinterpret_cast<const unsigned char *>(t.bytes.data()), t.bytes.size(), nullptr, &s);
	return s;
}

// What every salvage must be, whatever it found: the records in order, of
// a record's shape, and the ranges left out exactly the bytes between
// them.
void expectaccounted(const torn &t, const salvaged &s)
{
	int64_t at = 0;
	size_t g = 0;
	auto gapto = [&](int64_t to) {
		if (to == at)
			return;
		ASSERT_LT(g, s.gaps.size()) << "bytes at " << at << " left out unreported";
		EXPECT_EQ(s.gaps[g].at, at);
		EXPECT_EQ(s.gaps[g].len, to - at);
		g++;
	};
	for (int64_t r : s.records) {
		ASSERT_GE(r, at) << "records overlap or run backwards";
		EXPECT_TRUE(shaped(reinterpret_cast<const unsigned char *>(t.bytes.data()) + r)) << r;
		gapto(r);
		at = r + 280;
	}
	ASSERT_LE(at, static_cast<int64_t>(t.bytes.size()));
	gapto(static_cast<int64_t>(t.bytes.size()));
	EXPECT_EQ(g, s.gaps.size()) << "a range reported that is not left out";
}

std::string offsets(const std::vector<int64_t> &v)
{
	std::string s;
	for (int64_t x : v)
		s += std::to_string(x) + " ";
	return s;
}

// The slow twin's records: the division worked out over the whole file.
std::string slowly(const torn &t)
{
	return offsets(salvageslowly(reinterpret_cast<const unsigned char *>(t.bytes.data()), t.bytes.size(),
				     nullptr));
}

struct exact {
	const char *name;
	unsigned seed;
	tearing how;
};

// Each a fixed seed: every whole record found, at its offset, and the
// pieces exactly what is left out.  No all-zero record stands here, so
// nothing can read two ways.
const exact exacts[] = {
	{"no tear: every record in place", 1, {200, 0, false, false, false, false, false}},
	{"one tear at a random record", 2, {200, 1, false, false, false, false, false}},
	{"twenty tears", 3, {1000, 20, false, false, false, false, false}},
	{"the first record torn", 4, {200, 0, true, false, false, false, false}},
	{"the last record torn: the file ends in a piece", 5, {200, 0, false, true, false, false, false}},
	{"two tears in a row", 6, {200, 0, false, false, true, false, false}},
	{"a tear after a record's text, its later fields zero", 7, {200, 0, false, false, false, true, false}},
	{"every hard place at once", 8, {1000, 10, true, true, true, true, false}},
};

class salvageexact : public testing::TestWithParam<exact> {};

TEST_P(salvageexact, finds_every_whole_record)
{
	for (unsigned k = 0; k < 10; k++) {
		torn t = tear(GetParam().seed * 100 + k, GetParam().how);
		salvaged s = salvageof(t);
		EXPECT_EQ(offsets(s.records), offsets(t.whole)) << "seed " << GetParam().seed * 100 + k;
		ASSERT_EQ(s.gaps.size(), t.pieces.size());
		for (size_t i = 0; i < t.pieces.size(); i++) {
			EXPECT_EQ(s.gaps[i].at, t.pieces[i].at);
			EXPECT_EQ(s.gaps[i].len, t.pieces[i].len);
		}
		EXPECT_TRUE(s.doubts.empty());
		expectaccounted(t, s);
	}
}

INSTANTIATE_TEST_SUITE_P(corpus, salvageexact, testing::ValuesIn(exacts),
			 [](const testing::TestParamInfo<exact> &i) { return casename(i.param.name); });

// A hundred registers of a thousand records, 1 to 20 tears each, all-zero
// records anywhere: at least 99.9% of the whole records found, the places
// reported uncertain at most 0.02% of the records, and every record not
// in the register as written among them.
TEST(salvage, a_hundred_torn_registers)
{
	size_t wholes = 0, foundwhole = 0, doubts = 0, records = 0, madeup = 0;
	for (unsigned seed = 0; seed < 100; seed++) {
		std::mt19937 g(seed);
		tearing how = {1000, 1 + static_cast<int>(g() % 20), seed % 4 == 0, seed % 4 == 1,
			       seed % 3 == 0, seed % 2 == 0, true};
		torn t = tear(1000 + seed, how);
		salvaged s = salvageof(t);
		expectaccounted(t, s);
		EXPECT_EQ(offsets(s.records), slowly(t)) << "seed " << seed;
		std::set<int64_t> truth(t.whole.begin(), t.whole.end()), doubted;
		for (const uncertain &u : s.doubts)
			doubted.insert(u.written);
		for (int64_t r : s.records) {
			if (truth.count(r))
				foundwhole++;
			else if (!doubted.count(r))
				madeup++;
		}
		wholes += t.whole.size();
		doubts += s.doubts.size();
		records += static_cast<size_t>(how.records);
	}
	EXPECT_GE(foundwhole * 1000, wholes * 999) << foundwhole << " of " << wholes;
	EXPECT_LE(doubts * 10000, records * 2) << doubts << " uncertain places";
	EXPECT_EQ(madeup, 0u) << "records made up, unreported";
}

// The last records a register may hold before a tear or a tail, each in
// its place: what none of them holds may cost it its place.
struct kindofrecord {
	const char *name;
	std::string bytes;
};
std::vector<kindofrecord> kindsofrecord()
{
	std::string cutname = std::string(48, 'a') + "\xc8"; // "aa…ș" of 50 bytes, cut at 49
	return {
		{"a full person", record({"Ion", "Popescu", "Strada Morii 12", "Valea Seacă", "Bogdănești",
					  "Bacău", "România"}, 600123, 42)},
		{"later fields empty", record({"Ana", "Pop", "S", "S", "", "", ""}, 0, 0)},
		{"numbers only", record({"", "", "", "", "", "", ""}, 271862, 10001)},
		{"negative integers", record({"Dan", "Vasile", "Str. Lungă 3", "", "", "Iași", "România"},
					     -5, -1)},
		{"a capital inside the name", record({"John", "McDonald", "Str. Unirii 4", "", "", "Cluj",
						      "România"}, 700000, -5)},
		{"a name cut inside a letter", record({cutname, "Pop", "Str. Lungă 3", "", "", "", ""}, 1, 2)},
	};
}

// What the file ends in after its whole records: zeros, as a crash leaves
// them when a file's length reached the disk and its data did not, or a
// torn record's first bytes.
std::string tailof(bool zeros, size_t len)
{
	if (zeros)
		return std::string(len, '\0');
	return record({"Eva", "Ionescu", "Bd. Unirii", "", "", "Cluj", "România"}, 700000, 7).substr(0, len);
}

// Three whole records in their places, then a tail of 1 to 279 bytes: the
// three are written, at 0, 280 and 560, and the tail is what is left out,
// whichever kind of record stands last and whether an encoding is named.
TEST(salvage, a_tail_never_costs_a_record_its_place)
{
	encoding utf8;
	ASSERT_EQ(encodingfind("UTF-8", &utf8), 0);
	std::string first = kindsofrecord()[0].bytes;
	int lost = 0;
	for (const kindofrecord &k : kindsofrecord())
		for (bool zeros : {true, false})
			for (const encoding *enc : std::vector<const encoding *>{nullptr, &utf8})
				for (size_t len = 1; len < 280; len++) {
					torn t;
					t.bytes = first + first + k.bytes + tailof(zeros, len);
					salvaged s;
					salvage(reinterpret_cast<const unsigned char *>(t.bytes.data()),
						t.bytes.size(), enc, &s);
					expectaccounted(t, s);
					EXPECT_EQ(offsets(s.records),
						  offsets(salvageslowly(reinterpret_cast<const unsigned char *>(t.bytes.data()),
									t.bytes.size(), enc)))
						<< k.name << " " << len;
					bool right = offsets(s.records) == "0 280 560 ";
					EXPECT_TRUE(right) << k.name << (zeros ? ", zero tail of " : ", torn tail of ")
							   << len << (enc ? " bytes, UTF-8 named: " : " bytes: ")
							   << offsets(s.records);
					lost += !right;
				}
	EXPECT_EQ(lost, 0);
}

// A record of each kind, then a tear of 1 to 279 bytes (a record's first
// bytes, or zeros), then two more: every whole record is found where it
// stands, the one before the tear in its place.
TEST(salvage, a_tear_never_costs_the_record_before_it)
{
	std::string first = kindsofrecord()[0].bytes;
	std::string after = record({"Maria", "Țurcanu", "Calea Moșilor 211", "Iași", "Iași", "Iași", "România"},
				   55, 3);
	int lost = 0;
	for (const kindofrecord &k : kindsofrecord())
		for (bool zeros : {true, false})
			for (size_t len = 1; len < 280; len++) {
				torn t;
				t.bytes = first + k.bytes + tailof(zeros, len) + after + first;
				salvaged s = salvageof(t);
				expectaccounted(t, s);
				EXPECT_EQ(offsets(s.records), slowly(t)) << k.name << " " << len;
				std::string want = "0 280 " + std::to_string(560 + len) + " " +
						   std::to_string(840 + len) + " ";
				bool right = offsets(s.records) == want;
				EXPECT_TRUE(right) << k.name << (zeros ? ", zeros of " : ", a piece of ") << len
						   << " bytes: " << offsets(s.records);
				lost += !right;
			}
	EXPECT_EQ(lost, 0);
}

// Records of numbers only, their texts all zeros, read as well a few
// bytes on: after zeros of 5 to 279 bytes, each is found where it stands,
// and no integer's bytes are read as a name.  Below 5 the shape cannot
// tell: the records read in their places end in the last integer's zero
// bytes, as short as the zeros before them.
TEST(salvage, records_of_numbers_only_are_found_where_they_stand)
{
	int wrong = 0;
	for (size_t len = 5; len < 280; len++) {
		torn t;
		std::string want;
		for (int i = 0; i < 6; i++) {
			if (i == 1)
				t.bytes += std::string(len, '\0');
			want += std::to_string(t.bytes.size()) + " ";
			t.bytes += record({"", "", "", "", "", "", ""}, 271862 + i * 111111, 10001 + i * 7);
		}
		salvaged s = salvageof(t);
		expectaccounted(t, s);
		EXPECT_EQ(offsets(s.records), slowly(t)) << "zeros of " << len << " bytes";
		EXPECT_EQ(offsets(s.records), want) << "zeros of " << len << " bytes";
		wrong += offsets(s.records) != want;
	}
	EXPECT_EQ(wrong, 0);
}

// A record whose every text reads as misread (a control byte in each, as
// an old program may have stored): its marks weigh no more than two
// pieces together, so that after a tear it is still found where it stands.
TEST(salvage, a_record_of_many_marks_after_a_tear_is_found)
{
	std::string ion = record({"Ion", "Popescu", "Strada Morii 12", "Valea", "Bogd", "Bacau", "Romania"}, 1, 2);
	std::string odd = record({"I\x01on", "P\x01op", "S\x01tr", "V\x01a", "B\x01o", "B\x01a", "R\x01o"}, 3, 4);
	torn t;
	t.bytes = ion + ion.substr(0, 100) + odd + ion + ion;
	salvaged s = salvageof(t);
	EXPECT_EQ(offsets(s.records), "0 380 660 940 ");
	EXPECT_EQ(offsets(s.records), slowly(t));
}

// A register kept in a code page that holds a record typed in UTF-8, and
// the code page named: the record is no less a record, and stays.
TEST(salvage, a_record_the_named_code_page_misreads_stays)
{
	encoding cp1250;
	ASSERT_EQ(encodingfind("CP1250", &cp1250), 0);
	std::string ion = record({"Ion", "Popescu", "Strada Morii 12", "", "", "", ""}, 1, 2);
	std::string maria = record({"Mărioara", "Pop", "Str. Lungă 3", "", "", "", ""}, 3, 4);
	torn t;
	t.bytes = ion + maria + ion;
	salvaged s;
	salvage(reinterpret_cast<const unsigned char *>(t.bytes.data()), t.bytes.size(), &cp1250, &s);
	EXPECT_EQ(offsets(s.records), "0 280 560 ");
	EXPECT_TRUE(s.gaps.empty());
}

// shaped() looks at sixteen bytes at a time; here a byte at a time, as the
// format says: each text's zeros run to its field's end, the filler zero.
bool shapedslowly(const std::string &r)
{
	const size_t at[8] = {0, 50, 70, 170, 195, 220, 245, 270};
	for (int k = 0; k < 7; k++) {
		size_t i = at[k];
		while (i < at[k + 1] && r[i] != 0)
			i++;
		for (; i < at[k + 1]; i++)
			if (r[i] != 0)
				return false;
		if (r[at[k + 1] - 1] != 0)
			return false;
	}
	return r[270] == 0 && r[271] == 0;
}

// Every byte of a record set in turn, to a letter and to a zero, on a
// record with every field, one with empty fields and one of zeros: the
// two ways agree, at the edges of every field and of every vector.
TEST(salvage, shape_read_sixteen_bytes_at_a_time_as_one_at_a_time)
{
	const std::string base[] = {
		record({"Ion", "Popescu", "Strada Morii 12", "Valea Seacă", "Bogdănești", "Bacău", "România"}, -1, 7),
		record({"Ana", "", "S", "", "", "", ""}, 0, 0),
		std::string(280, '\0'),
		record({std::string(49, 'a'), std::string(19, 'b'), std::string(99, 'c'), std::string(24, 'd'),
			std::string(24, 'e'), std::string(24, 'f'), std::string(24, 'g')}, 1, 2),
	};
	int disagree = 0;
	bool wideless = false;
	for (bool wide : {false, true})
		for (const std::string &b : base)
			for (size_t i = 0; i < 280; i++)
				for (char c : {'\0', 'x'}) {
					std::string r = b;
					r[i] = c;
					bool done;
					bool fast = shapedas(reinterpret_cast<const unsigned char *>(r.data()), wide, &done);
					if (!done) {
						wideless = true;
						continue;
					}
					EXPECT_EQ(fast, shapedslowly(r))
						<< (wide ? "wide: " : "") << "byte " << i << " set to " << int(c);
					disagree += fast != shapedslowly(r);
				}
	EXPECT_EQ(disagree, 0);
	if (wideless)
		std::cout << "note: this processor has no AVX2; only the sixteen-byte way was held\n";
}

// Where --check says records lie shifted: at each torn piece after which
// the records stand at another shift than before, by that shift, over
// two hundred torn registers with no all-zero record to read two ways.
TEST(salvage, the_shifts_told_are_the_tears)
{
	int wrong = 0, told = 0;
	for (unsigned seed = 0; seed < 200; seed++) {
		torn t = tear(9000 + seed, {300, 1 + static_cast<int>(seed % 4), seed % 5 == 0, seed % 3 == 0,
					   seed % 7 == 0, seed % 2 == 0, false});
		salvaged s = salvageof(t);
		std::vector<shift> got = shifts(s, static_cast<int64_t>(t.bytes.size()));
		// The truth: after each piece, the next whole record's offset
		// modulo 280, where it changes and is not 0 (none lies shifted
		// after a piece that ends the file).
		std::vector<std::pair<int64_t, int64_t>> want;
		int64_t now = 0;
		for (const leftout &p : t.pieces) {
			int64_t next = p.at + p.len;
			if (next >= static_cast<int64_t>(t.bytes.size()))
				continue;
			int64_t by = next % 280;
			if (by != now && by != 0)
				want.push_back({p.at, by});
			now = by;
		}
		bool same = got.size() == want.size();
		for (size_t i = 0; same && i < got.size(); i++)
			same = got[i].at == want[i].first && got[i].by == want[i].second;
		told += static_cast<int>(want.size());
		wrong += !same;
		EXPECT_TRUE(same) << "seed " << seed;
	}
	EXPECT_EQ(wrong, 0) << "of 200 registers, " << told << " shifts";
}

// The one place the shape cannot tell: a piece, then an all-zero record,
// where the piece and the zeros read as a whole record too.  The reading
// in its place is written (the piece's name, not a record of nothing),
// and the place reported with the other reading.
TEST(salvage, a_piece_before_an_all_zero_record_is_uncertain)
{
	std::string a = record({"Ana", "Pop", "Str. Lungă 3", "", "", "", ""}, 5, 6);
	std::string b = record({"Ion", "Popescu", "Strada Morii 12", "Valea", "Bogd", "Bacău", "România"},
			       600123, 42);
	torn t;
	t.bytes = b + a.substr(0, 90) + std::string(280, '\0') + b;
	salvaged s = salvageof(t);
	EXPECT_EQ(offsets(s.records), "0 280 650 ");
	ASSERT_EQ(s.doubts.size(), 1u);
	EXPECT_EQ(s.doubts[0].written, 280);
	EXPECT_EQ(s.doubts[0].other, 370);
	ASSERT_EQ(s.gaps.size(), 1u);
	EXPECT_EQ(s.gaps[0].at, 560);
	EXPECT_EQ(s.gaps[0].len, 90);
}

// Bytes that hold no record at all: left out whole, and reported.
TEST(salvage, bytes_with_no_record_are_all_left_out)
{
	torn t;
	t.bytes = std::string(1000, '\x55');
	salvaged s = salvageof(t);
	EXPECT_TRUE(s.records.empty());
	ASSERT_EQ(s.gaps.size(), 1u);
	EXPECT_EQ(s.gaps[0].len, 1000);
	t.bytes = "short";
	s = salvageof(t);
	EXPECT_TRUE(s.records.empty());
	ASSERT_EQ(s.gaps.size(), 1u);
	EXPECT_EQ(s.gaps[0].len, 5);
	t.bytes.clear();
	s = salvageof(t);
	EXPECT_TRUE(s.records.empty() && s.gaps.empty());
}

// The plain readers on torn registers: they stop where the records lie
// shifted, and every row they write, the export's and --find's alike, is
// one that --salvage writes, where the records stood before the tear.
// The rows a run wrote, each with its line end.
std::vector<std::string> rowsof(const std::string &out)
{
	std::vector<std::string> rows;
	for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
		rows.push_back(out.substr(at, nl - at + 1));
	return rows;
}

// Holds every plain way of reading to a salvage of t: each row written is
// one the salvage writes, none from the torn record on, and the run says
// where the tear is.  A run in stretches, with --find, and a record at a
// time (the CSV turned into a code page).
void expectstopped(scratch &s, const torn &t, const std::string &name)
{
	spit(s.data(), t.bytes);
	const std::vector<std::string> ways[] = {{}, {"--find", "a"}, {"--csv-encoding=CP1250"}};
	for (const std::vector<std::string> &way : ways) {
		std::vector<std::string> plain = way, salvaging = way;
		plain.push_back("--no-header");
		salvaging.insert(salvaging.end(), {"--salvage", "--no-header"});
		if (way.size() == 2)
			salvaging.erase(salvaging.begin(), salvaging.begin() + 2);
		std::vector<std::string> all = rowsof(run(s, "", exporter(salvaging)).out);
		std::set<std::string> rows(all.begin(), all.end());
		outcome r = run(s, "", exporter(plain));
		std::vector<std::string> written = rowsof(r.out);
		const std::string what = name + (way.empty() ? "" : " " + way[0]);
		for (const std::string &row : written)
			EXPECT_TRUE(rows.count(row)) << what << ": a row no salvage writes: " << row;
		EXPECT_LE(written.size(), static_cast<size_t>(t.pieces[0].at / 280)) << what;
		bool tail = t.pieces.size() == 1 && t.pieces[0].at + t.pieces[0].len == static_cast<int64_t>(t.bytes.size());
		if (tail)
			continue; // only a partial record at the end: no record after it lies shifted
		EXPECT_TRUE(r.exited(way.size() == 2 ? 2 : 1)) << what << " " << r.err;
		EXPECT_NE(r.err.find("records after offset " + std::to_string(t.pieces[0].at) + " are shifted by "),
			  std::string::npos) << what << " " << r.err;
		EXPECT_NE(r.err.find("--salvage"), std::string::npos) << r.err;
	}
}

// The plain readers on torn registers: they stop where the records lie
// shifted, and every row they write is one that --salvage writes.
TEST(salvage, the_plain_readers_stop_at_a_tear)
{
	scratch s;
	for (unsigned seed = 0; seed < 12; seed++)
		expectstopped(s, tear(7000 + seed, {300, 1 + static_cast<int>(seed % 3), false, seed % 2 == 0, false,
						     seed % 4 == 1, false}),
			      "seed " + std::to_string(seed));
	// A tear at the edge of the stretches the export reads on two
	// threads, a record of 2048: in the last record of one, or the first
	// of the next, or the one after.
	for (int at : {2046, 2047, 2048, 2049}) {
		torn t;
		for (int i = 0; i < 5000; i++) {
			std::string r = record({"Ana" + std::to_string(i), "Pop", "Str. Mare 1", "", "", "Iași", "România"},
					       i, 1);
			if (i == at) {
				t.pieces.push_back({static_cast<int64_t>(t.bytes.size()), 100});
				r = r.substr(0, 100);
			}
			t.bytes += r;
		}
		expectstopped(s, t, "torn at record " + std::to_string(at));
	}
}

// A file read a window of some megabytes at a time is salvaged as the
// same bytes in memory are, across its windows' edges, and garbage of
// megabytes, divided a part at a time, costs no record beside it.
TEST(salvage, a_file_read_a_window_at_a_time_as_in_memory)
{
	scratch s;
	torn t = tear(4242, {40000, 12, false, true, true, true, true});
	std::mt19937 g(7);
	std::string garbage(3 << 20, '\0');
	for (char &c : garbage)
		c = static_cast<char>(g());
	size_t cut = 280 * 20000 + 77; // inside a record: a tear, then garbage
	torn whole = t;
	whole.bytes = t.bytes.substr(0, cut) + garbage + t.bytes.substr(cut);
	spit(s.data(), whole.bytes);
	salvaged inmemory = salvageof(whole);
	oshandle h;
	ASSERT_EQ(osopenread(s.data().c_str(), &h), 0);
	salvagesource src;
	salvagefrom(src, h, static_cast<int64_t>(whole.bytes.size()));
	salvaged fromfile;
	EXPECT_EQ(salvage(src, nullptr, &fromfile), 0);
	osclose(h);
	EXPECT_EQ(offsets(fromfile.records), offsets(inmemory.records));
	ASSERT_EQ(fromfile.gaps.size(), inmemory.gaps.size());
	for (size_t i = 0; i < fromfile.gaps.size(); i++) {
		EXPECT_EQ(fromfile.gaps[i].at, inmemory.gaps[i].at);
		EXPECT_EQ(fromfile.gaps[i].len, inmemory.gaps[i].len);
	}
	EXPECT_EQ(fromfile.doubts.size(), inmemory.doubts.size());
	// Every whole record of the register found, on both sides of the garbage.
	std::set<int64_t> found(inmemory.records.begin(), inmemory.records.end());
	size_t missing = 0;
	for (int64_t r : t.whole) {
		int64_t at = r < static_cast<int64_t>(cut) ? r : r + static_cast<int64_t>(garbage.size());
		if (r + 280 > static_cast<int64_t>(cut) && r < static_cast<int64_t>(cut))
			continue; // the record the garbage was put inside
		missing += !found.count(at);
	}
	EXPECT_EQ(missing, 0u) << missing << " of " << t.whole.size() << " missing";
}

// Zeros put between records, as a crash leaves them where a file's length
// reached the disk and its data did not: told as zeros, with the records'
// places they lie in, by every reader, never as a record cut short.
TEST(salvage, zeros_between_records_are_told_as_zeros)
{
	scratch s;
	std::string ion = record({"Ion", "Popescu", "Strada Morii 12", "Valea", "Bogd", "Bacau", "Romania"},
				 600123, 42);
	spit(s.data(), ion + ion + std::string(100, '\0') + ion + ion);
	const std::string rows = "Ion,Popescu,Strada Morii 12,Valea,Bogd,Bacau,Romania,600123,42\n";
	outcome check = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(check.exited(1));
	EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1),
		  "baza.txt: 100 zero bytes at offset 560, in the place of record 2, and the records after "
		  "them lie on from their places (carnet-edit --salvage mends the file; carnet-export --salvage "
		  "writes out every whole record it holds)\n");
	outcome plain = run(s, "", exporter({"--no-header"}));
	EXPECT_TRUE(plain.exited(1));
	EXPECT_EQ(plain.out, rows + rows);
	EXPECT_EQ(plain.err, "carnet-export: baza.txt: 100 zero bytes at offset 560, and the records after them "
			     "lie on from their places: only the records before them were written (carnet-export "
			     "--salvage writes out every whole record it holds)\n");
	outcome salvaged = run(s, "", exporter({"--salvage", "--no-header"}));
	EXPECT_TRUE(salvaged.exited(1));
	EXPECT_EQ(salvaged.out, rows + rows + rows + rows);
	EXPECT_EQ(salvaged.err, "carnet-export: baza.txt: 100 zero bytes at offset 560 left out, in the place of "
				"record 2\n"
				"carnet-export: baza.txt: salvaged 4 records; 0 uncertain places; 100 bytes left out\n");
}

// The program itself: two records, 100 bytes of a cut-short third, then
// two more stored after it.
TEST(salvage, carnet_export_writes_the_shifted_records_by_offset)
{
	scratch s;
	std::string ana = record({"Ana", "Pop", "S", "S", "", "", ""}, 0, 0);
	std::string ion = record({"Ion", "Popescu", "Strada Morii 12", "Valea", "Bogd", "Bacau", "Romania"},
				 600123, 42);
	std::string dan = record({"Dan", "Vasile", "Str. Lungă 3", "Sat", "Com", "Iași", "România"}, 1, -5);
	std::string eva = record({"Eva", "Ionescu", "Bd. Unirii", "", "", "Cluj", "România"}, 700000, 7);
	spit(s.data(), ana + ion + ion.substr(0, 100) + dan + eva);
	outcome r = run(s, "", exporter({"--salvage", "--number", "--no-header"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, "0,Ana,Pop,S,S,,,,0,0\n"
			 "280,Ion,Popescu,Strada Morii 12,Valea,Bogd,Bacau,Romania,600123,42\n"
			 "660,Dan,Vasile,Str. Lungă 3,Sat,Com,Iași,România,1,-5\n"
			 "940,Eva,Ionescu,Bd. Unirii,,,Cluj,România,700000,7\n");
	EXPECT_EQ(r.err, "carnet-export: baza.txt: 100 bytes at offset 560 left out: no whole record there\n"
			 "carnet-export: baza.txt: the bytes at offset 560 read: Ion,Popescu,Strada Morii 12\n"
			 "carnet-export: baza.txt: salvaged 4 records; 0 uncertain places; 100 bytes left out\n");
	spit(s.data(), ana + ion);
	r = run(s, "", exporter({"--salvage"}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet-export: baza.txt: salvaged 2 records; 0 uncertain places; 0 bytes left out\n");
}

// A salvage's CSV in a code page is turned as the plain export's is: the
// cedilla's note, a letter the page lacks named with its field, and the
// summary after it all; with --find it exits as --find does.
TEST(salvage, a_salvage_writes_a_code_page_and_finds_as_the_export_does)
{
	scratch s;
	std::string stefan = record({"Ștefan", "Țurcanu", "Str. Lungă 3", "", "", "Bacău", "România"}, 1, 2);
	std::string ion = record({"Ion", "Pop", "", "", "", "", ""}, 3, 4);
	std::string olga = record({"Ολγα", "Pop", "", "", "", "", ""}, 5, 6);
	const std::string left = "carnet-export: baza.txt: 100 bytes at offset 280 left out: no whole record there\n"
				 "carnet-export: baza.txt: the bytes at offset 280 read: ";
	const std::string summary = "carnet-export: baza.txt: salvaged 3 records; 0 uncertain places; 100 bytes left out\n";
	spit(s.data(), stefan + ion.substr(0, 100) + ion + stefan);
	outcome r = run(s, "", exporter({"--salvage", "--csv-encoding=CP1250", "--no-header"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, "\xaatefan,\xdeurcanu,Str. Lung\xe3 3,,,Bac\xe3u,Rom\xe2nia,1,2\n"
			 "Ion,Pop,,,,,,3,4\n"
			 "\xaatefan,\xdeurcanu,Str. Lung\xe3 3,,,Bac\xe3u,Rom\xe2nia,1,2\n");
	EXPECT_EQ(r.err, "carnet-export: baza.txt: 4 letters with the comma below (Ș ș Ț ț) written with the "
			 "cedilla (Ş ş Ţ ţ), as CP1250 has them (the first record at offset 0's prenume); "
			 "carnet-import --csv-encoding=CP1250 turns them back\n" + left + "Ion,Pop,\n" + summary);

	spit(s.data(), stefan + olga.substr(0, 100) + olga + stefan);
	r = run(s, "", exporter({"--salvage", "--csv-encoding=CP1250", "--no-header"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, "\xaatefan,\xdeurcanu,Str. Lung\xe3 3,,,Bac\xe3u,Rom\xe2nia,1,2\n");
	EXPECT_EQ(r.err, "carnet-export: baza.txt: the record at offset 380: prenume: \"Ο\" (U+039F) has no form "
			 "in CP1250, the first of 4 such in 1 record; nothing from that record on was written\n" +
				 left + "Ολγα,Pop,\n" + summary);

	spit(s.data(), stefan + ion.substr(0, 100) + ion + stefan);
	EXPECT_TRUE(run(s, "", exporter({"--salvage", "--find", "Ion"})).exited(0));
	EXPECT_TRUE(run(s, "", exporter({"--salvage", "--find", "Nimeni"})).exited(1));
}

} // namespace
