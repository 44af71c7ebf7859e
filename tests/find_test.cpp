// Finding a person: folded without case and diacritics, in any register's
// encoding, word by word, as grep's exit status says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "encoding.h"
#include "fold.h"
#include "harness.h"
#include "record.h"

namespace {

using namespace std::string_literals;

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";

struct folding {
	const char *name;
	std::vector<std::string> args; // the register's encoding
	std::vector<std::string> names; // prenume and nume of each record, in the file's bytes
	std::string find;
	std::vector<int> found; // the records it finds
};

const folding foldings[] = {
	{"both forms and both cases of S", {},
	 {"\xc8\x98tefan", "\xc5\x9etefan", "STEFAN", "stefan", "Stela"}, "stefan", {0, 1, 2, 3}},
	{"both forms of T", {}, {"\xc8\x9aurcanu", "\xc5\xa2urcanu", "Turcan", "Ion"}, "turcanu", {0, 1}},
	{"every diacritic of a town", {}, {"M\xc4\x83r\xc4\x83\xc8\x99" "e\xc8\x99" "ti", "Marasesti", "Mara"},
	 "marasesti", {0, 1}},
	{"folded letters are found by their own", {}, {"\xc8\x98tefan", "Stefan"}, "\xc5\x9etefan", {0, 1}},
	{"in a CP1250 register", {"--encoding=CP1250"}, {"\xaatefan", "M\xe3r\xe3\xba" "e\xba" "ti", "Ion"}, "stefan",
	 {0}},
	{"a CP1250 town", {"--encoding=CP1250"}, {"\xaatefan", "M\xe3r\xe3\xba" "e\xba" "ti", "Ion"}, "marasesti", {1}},
	{"in a CP852 register", {"--encoding=CP852"}, {"\xb8tefan", "\xddurcanu", "Ion"}, "turcanu", {1}},
	{"at the start of a word only", {}, {"Ion-Stefan", "Constefan"}, "stefan", {0}},
	{"anywhere with a star", {}, {"Ion-Stefan", "Constefan"}, "*stefan", {0, 1}},
	{"every word, in any field", {}, {"Ion", "Popa"}, "ana ion", {0}},
	{"a field named", {}, {"Ion", "Ana"}, "nume:ana", {1}},
	{"a field named, where it is not", {}, {"Ion", "Popa"}, "prenume:ion", {}},
	{"ss for sharp s", {}, {"Stra\xc3\x9f" "e", "Strasse"}, "strasse", {0, 1}},
	// Old bytes another program left after a text's end are not shown,
	// and not found, whichever way the record is searched.
	{"past an ASCII text's end", {}, {"Ion\0Stefan"s, "Stefan"}, "stefan", {1}},
	{"past a text's end, a letter beyond ASCII", {}, {"Ion\0\xc8\x98tefan"s, "\xc8\x98tefan"}, "stefan",
	 {1}},
	{"past the end of a field named", {}, {"Ion\0Stefan"s, "Stefan"}, "nume:*tefan", {1}},
	// Notepad's byte-order mark at the start of a field is no letter.
	{"after a byte-order mark", {}, {"\xef\xbb\xbfIon", "Ion", "Simion"}, "ion", {0, 1}},
	{"after a byte-order mark, in a CP1250 register", {"--encoding=CP1250"}, {"\xef\xbb\xbfIon", "Ion"},
	 "ion", {0, 1}},
};

void PrintTo(const folding &f, std::ostream *os) { *os << f.name; }

class find_test : public testing::TestWithParam<folding> {};

TEST_P(find_test, finds_the_records_it_should)
{
	const folding &c = GetParam();
	scratch s;
	std::string data;
	for (size_t i = 0; i < c.names.size(); i++)
		data += record({"Ana", c.names[i], "", "", "", "Bacau", ""}, static_cast<int32_t>(i), 0);
	spit(s.data(), data);
	std::vector<std::string> args = c.args;
	args.push_back("--find=" + c.find);
	args.push_back("--number");
	args.push_back("--no-header");
	outcome r = run(s, "", exporter(args));
	EXPECT_TRUE(r.exited(c.found.empty() ? 1 : 0)) << r.err;
	std::string want;
	for (int i : c.found)
		want += std::to_string(i) + ",";
	std::string got;
	for (size_t at = 0; at < r.out.size();) {
		size_t comma = r.out.find(',', at), end = r.out.find('\n', at);
		got += r.out.substr(at, comma - at) + ",";
		at = end + 1;
	}
	EXPECT_EQ(got, want) << r.out;
}

INSTANTIATE_TEST_SUITE_P(find, find_test, testing::ValuesIn(foldings),
			 [](const auto &p) { return casename(p.param.name); });

// A person as a clerk asks for them.  Each query is held to the records
// it must find, and so to those it must not, in a register of UTF-8, in
// one of CP1250 (named), and in two that mix the two (every other record
// in CP1250, with no --encoding): each field is read as its bytes are.
struct person {
	texts t;
	int32_t cod, v;
};

const person people[] = {
	/* 0 */ {{"\xc8\x98tefan", "Popescu", "Strada Morii 12", "Valea Seac\xc4\x83", "Bogd\xc4\x83ne\xc8\x99ti",
		  "Bac\xc4\x83u", "Rom\xc3\xa2nia"}, 700123, 1},
	/* 1 */ {{"Ana-Maria", "P\xc3\xaervu", "Str. Mare 7, bl. A", "", "C\xc3\xaempina", "Prahova", "Rom\xc3\xaenia"},
		  105600, 2},
	/* 2 */ {{"Ion", "P\xc3\xa2rvu", "Bd. Unirii 120", "", "C\xc3\xa2mpina", "Prahova", "Rom\xc3\xa2nia"}, 105601, 12},
	/* 3 */ {{"Maria", "\xc8\x9aurcanu", "Strada P\xc4\x83" "cii 3", "", "", "Ia\xc8\x99i", "Rom\xc3\xa2nia"}, 700500, 7},
	/* 4 */ {{"Ilie", "Pirvu", "Aleea Florilor 12", "", "", "Arge\xc8\x99", "Rom\xc3\xa2nia"}, 110000, 700123},
	/* 5 */ {{"Stela", "Constefan", "\xe2\x80\x9e" "Casa Alb\xc4\x83\xe2\x80\x9d 5", "", "", "Cluj", "Rom\xc3\xa2nia"},
		  400001, 3},
};

struct asked {
	const char *name;
	std::vector<std::string> args; // besides --find=find
	std::string find;
	std::vector<int> found;
};

const asked askings[] = {
	{"a comma between the words", {}, "Popescu, \xc8\x98tefan", {0}},
	{"an initial and a full stop", {}, "\xc8\x98. Popescu", {0}},
	{"in quotes", {}, "\"\xc8\x98tefan Popescu\"", {0}},
	{"a comma and no blank", {}, "stefan,popescu", {0}},
	{"a quote beyond ASCII", {}, "\xe2\x80\x9e" "casa alba\xe2\x80\x9d", {5}},
	{"a hyphenated name by its second part", {}, "maria", {1, 3}},
	{"a hyphenated name by its first part", {}, "ana", {1}},
	{"a hyphenated name whole", {}, "ana-maria", {1}},
	{"a word's start only", {}, "tefan", {}},
	{"a star, anywhere", {}, "*tefan", {0, 5}},
	{"a star after a quote", {}, "\"*tefan\"", {0, 5}},
	{"a number is cod or v", {}, "700123", {0, 4}},
	{"a number is a house number, at a word's start", {}, "12", {0, 2, 4}},
	{"a number inside a word is not found", {}, "23", {}},
	{"cod named", {}, "cod:700123", {0}},
	{"v named", {}, "v:700123", {4}},
	{"a range of cod", {}, "cod:105000-109999", {1, 2}},
	{"a range, the other way round", {}, "cod:109999-105000", {1, 2}},
	{"a range and a name", {}, "cod:100000-199999 ion", {2}},
	{"the field spelled with its diacritic", {}, "jude\xc8\x9b:bac\xc4\x83u", {0}},
	{"the field spelled with capitals and its diacritic", {}, "Jude\xc8\x9b:Bacau", {0}},
	{"the field in capitals", {}, "JUDET:bacau", {0}},
	{"tara with its diacritic, and the old spelling's Romînia", {}, "\xc8\x9b" "ara:romania", {0, 1, 2, 3, 4, 5}},
	{"the start of a field's name", {}, "pren:ion", {2}},
	{"jud", {}, "jud:prahova", {1, 2}},
	{"the old spelling's \xc3\xae for a", {}, "parvu", {1, 2}},
	{"the old spelling's \xc3\xa2 for i", {}, "pirvu", {1, 2, 4}},
	{"a town either way", {}, "cimpina", {1, 2}},
	{"the other letters stay strict", {}, "pervu", {}},
	{"--exact: a is no \xc3\xae", {"--exact"}, "parvu", {2}},
	{"--exact: i is no \xc3\xa2", {"--exact"}, "pirvu", {1, 4}},
	{"--exact: Romînia is not romania", {"--exact"}, "tara:romania", {0, 2, 3, 4, 5}},
	{"a mended letter in either form", {}, "turcanu", {3}},
};

void PrintTo(const asked &a, std::ostream *os) { *os << a.name; }

// UTF-8 text as CP1250 writes it: Ș ș Ț ț with the cedilla.
std::string cp1250(const std::string &utf8)
{
	encoding e;
	EXPECT_EQ(encodingfind("CP1250", &e), 0);
	fromutf8 s;
	fromutf8start(s, e);
	char out[4096];
	size_t n = fromutf8feed(s, utf8.data(), utf8.size(), out);
	n += fromutf8end(s, out + n);
	EXPECT_EQ(s.lost, 0u) << utf8;
	return std::string(out, n);
}

class asking_test : public testing::TestWithParam<asked> {};

TEST_P(asking_test, finds_what_it_must_and_nothing_else)
{
	const asked &c = GetParam();
	std::string want;
	for (int i : c.found)
		want += std::to_string(i) + ",";
	// 0: UTF-8; 1: CP1250, named; 2 and 3: every other record CP1250.
	for (int reg = 0; reg < 4; reg++) {
		scratch s;
		std::string data;
		for (size_t i = 0; i < std::size(people); i++) {
			texts t = people[i].t;
			if (reg == 1 || (reg >= 2 && i % 2 == static_cast<size_t>(reg - 2)))
				for (std::string &x : t)
					x = cp1250(x);
			data += record(t, people[i].cod, people[i].v);
		}
		spit(s.data(), data);
		std::vector<std::string> args = c.args;
		if (reg == 1)
			args.push_back("--encoding=CP1250");
		args.push_back("--find=" + c.find);
		args.push_back("--number");
		args.push_back("--no-header");
		outcome r = run(s, "", exporter(args));
		EXPECT_TRUE(r.exited(c.found.empty() ? 1 : 0)) << "register " << reg << ": " << r.err;
		std::string got;
		for (size_t at = 0; at < r.out.size();) {
			size_t comma = r.out.find(',', at), end = r.out.find('\n', at);
			got += r.out.substr(at, comma - at) + ",";
			at = end + 1;
		}
		EXPECT_EQ(got, want) << "register " << reg << ":\n" << r.out;
	}
}

INSTANTIATE_TEST_SUITE_P(find, asking_test, testing::ValuesIn(askings),
			 [](const auto &p) { return casename(p.param.name); });

// What a query cannot be: each refused with 2 and its reason.
TEST(find, a_query_that_asks_for_no_field_is_2_and_says_why)
{
	const struct {
		const char *find, *says;
	} bad[] = {
		{"oras:bacau", "\"oras\" is not a field (prenume, nume, adresa, sat, comuna, judet, tara, cod or v)"},
		{"c:1", "\"c\" starts more than one field's name (comuna, cod): give more of it"},
		{"co:1", "\"co\" starts more than one field's name (comuna, cod): give more of it"},
		{"cod:70o", "cod takes a number, or a range such as cod:600000-609999, not \"70o\""},
		{"v:1-", "v takes a number, or a range such as v:600000-609999, not \"1-\""},
		{"cod:1-2-3", "cod takes a number, or a range such as cod:600000-609999, not \"1-2-3\""},
	};
	scratch s;
	spit(s.data(), record(people[0].t, 1, 2));
	for (const auto &c : bad) {
		outcome r = run(s, "", exporter({std::string("--find=") + c.find}));
		EXPECT_TRUE(r.exited(2)) << c.find << ": " << r.err;
		EXPECT_NE(r.err.find(c.says), std::string::npos) << c.find << ": " << r.err;
	}
	// A colon after digits or punctuation is none of a name's.
	for (const char *fine : {"12:30", "Str.:Mare", "cod:", "v:-5--1"}) {
		outcome r = run(s, "", exporter({std::string("--find=") + fine}));
		EXPECT_TRUE(r.exited(0) || r.exited(1)) << fine << ": " << r.err;
	}
}

TEST(find, what_it_writes_imports_back_and_misuse_is_2)
{
	scratch s;
	spit(s.data(), record({"Ion", "Popescu", "", "", "", "Bac\xc4\x83u", ""}, 1, 2) +
			       record({"Ana", "Ionescu", "", "", "", "Ia\xc8\x99i", ""}, 3, 4));
	outcome r = run(s, "", exporter({"--find=judet:bacau"}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, header + "Ion,Popescu,,,,Bac\xc4\x83u,,1,2\n");
	scratch t;
	EXPECT_TRUE(run(t, r.out, importer()).exited(0));
	EXPECT_EQ(slurp(t.data()), slurp(s.data()).substr(0, 280));
	// Two searches: either.
	r = run(s, "", exporter({"--find=popescu", "--find=iasi", "--number"}));
	EXPECT_EQ(r.out, "nr," + header + "0,Ion,Popescu,,,,Bac\xc4\x83u,,1,2\n1,Ana,Ionescu,,,,Ia\xc8\x99i,,3,4\n");
	for (const char *bad : {"--find=oras:bacau", "--find=x"}) {
		outcome m = run(s, "", exporter({bad, "--check"}));
		EXPECT_TRUE(m.exited(2)) << bad << ": " << m.err;
	}
}

// --find's statuses, as grep's: 0 found, 1 none found, and 2 for anything
// that went wrong, found or not; without --find such a run is 1.
struct findstatus {
	const char *name;
	std::vector<std::string> args; // besides --find=ion
	std::string data;              // baza.txt's bytes, or a folder where there are none
	std::string output;            // standard output's file, where not a pipe
	int status, without;
};

const std::string ion = record({"Ion", "Pop", "", "", "", "", ""}, 1, 2);

const findstatus findstatuses[] = {
	{"found", {}, ion, "", 0, 0},
	{"none found", {}, record({"Ana", "Pop", "", "", "", "", ""}, 1, 2), "", 1, 0},
	{"a word that is no field's", {"--find=oras:x"}, ion, "", 2, 2},
	{"a file that is not there", {"nosuch"}, ion, "", 2, 1},
	{"a folder", {}, "", "", 2, 1},
	{"a partial record after one found", {}, ion + "xx", "", 2, 1},
	{"a failed write", {}, ion, "/dev/full", 2, 1},
	{"a text that is not UTF-8 where UTF-8 is named", {"--encoding=UTF-8"},
	 ion + record({"Ion", "\xff", "", "", "", "", ""}, 0, 0), "", 2, 1},
	{"a letter the CSV's code page has no form for", {"--csv-encoding=CP1250"},
	 ion + record({"Ion", "\xd0\x96", "", "", "", "", ""}, 0, 0), "", 2, 1},
};

TEST(find, is_2_for_any_failure_and_1_only_for_none_found)
{
	for (const findstatus &c : findstatuses)
		for (bool find : {true, false}) {
			scratch s;
			if (c.data.empty())
				mkdir(s.data().c_str(), 0755);
			else
				spit(s.data(), c.data);
			std::vector<std::string> args = c.args;
			if (find)
				args.insert(args.begin(), "--find=ion");
			options o = exporter(args);
			o.output = c.output;
			outcome r = run(s, "", o);
			EXPECT_TRUE(r.exited(find ? c.status : c.without))
				<< c.name << (find ? " with --find: " : ": ") << r.status << " " << r.err;
		}
}

// ASCII records are searched sixteen bytes at a time, the rest letter by
// letter once folded: both ways agree, on records and words drawn from a
// few letters, digits, a hyphen, a comma, a full stop, a quote and a
// space, which start and end words, on the old bytes another program may
// have left after a text's NUL, and on cod and v, by a number or a range.
TEST(find, an_ascii_record_is_searched_as_any_other)
{
	std::mt19937 rng(7);
	const char pool[] = "abAB01-,.\" ";
	auto fill = [&](size_t n) {
		std::string t(n, ' ');
		for (char &ch : t)
			ch = pool[rng() % (sizeof pool - 1)];
		return t;
	};
	auto draw = [&](size_t most) { return fill(rng() % (most + 1)); };
	for (int n = 0; n < 20000; n++) {
		structura r;
		memset(&r, 0, sizeof r);
		// Now and then a record of few bytes, where a number's digits
		// may be in cod or v and nowhere in the texts.
		bool sparse = rng() % 4 == 0;
		for (int i = 0; i < ntexts; i++) {
			// A field full to its last byte now and then.
			std::string t = rng() % 8 == 0 ? std::string(fields[i].size - 1, 'a') : draw(12);
			if (sparse) {
				memcpy(fieldat(r, fields[i]), t.data(), std::min<size_t>(t.size(), 2));
				continue;
			}
			// Now and then bytes after the NUL, up to the field's
			// last, which is set as carnet never sets it; or no NUL
			// at all, the text running up to the next field.
			if (rng() % 32 == 0)
				t = fill(fields[i].size);
			else if (t.size() + 1 < fields[i].size && rng() % 3 == 0) {
				t += '\0';
				t += draw(fields[i].size - t.size());
			}
			memcpy(fieldat(r, fields[i]), t.data(), t.size());
		}
		// cod and v from a few numbers, which the words' digits make.
		const int32_t numbers[] = {0, 1, 10, 11, 101, -1};
		r.cod = numbers[rng() % 6];
		r.v = numbers[rng() % 6];
		std::string word = draw(3);
		word.erase(std::remove(word.begin(), word.end(), ' '), word.end());
		if (word.empty())
			continue;
		int field = static_cast<int>(rng() % (nfields + 1)) - 1;
		std::string text = (rng() % 4 == 0 ? "*" : "") + word;
		if (field >= ntexts) {
			text = std::to_string(numbers[rng() % 6]);
			if (rng() % 2)
				text.append("-").append(std::to_string(numbers[rng() % 6]));
		}
		if (field >= 0)
			text = std::string(fields[field].name) + ":" + text;
		findquery q;
		const char *why;
		ASSERT_EQ(findparse(text.c_str(), &q, &why), 0) << text;
		// The same record with a letter beyond ASCII, a word of its own
		// at the end of a field that is not full, and a NUL after it,
		// takes the other way.
		structura u = r;
		int last = ntexts - 1;
		char *tara = fieldat(u, fields[last]);
		size_t len = strnlen(tara, fields[last].size);
		if (len + 3 >= fields[last].size)
			continue;
		memcpy(tara + len, " \xc8\x9b", 4);
		ASSERT_EQ(findmatch(q, r, nullptr), findmatch(q, u, nullptr))
			<< text << " in " << std::string(reinterpret_cast<const char *>(&r), fillerat);
	}
}

// A text is folded sixteen bytes at a time where it is ASCII and by a
// table of the pair where a letter has two bytes: a whole text folds as
// its letters do one by one, whatever their order, case, length and the
// bytes that are not UTF-8 among them; and the pairs fold as the letters
// they are.
TEST(find, a_text_folds_as_its_letters_do_one_by_one)
{
	const struct {
		const char *letter, *folded;
	} pairs[] = {
		{"\xc8\x98", "s"},     {"\xc8\x99", "s"}, {"\xc5\x9e", "s"},    {"\xc5\x9f", "s"},
		{"\xc8\x9a", "t"},     {"\xc5\xa3", "t"}, {"\xc4\x82", "a"},    {"\xc3\xa2", "a"},
		{"\xc3\x8e", "i"},     {"\xc3\x9f", "ss"}, {"\xc3\x86", "ae"},  {"\xc2\xab", " "},
		{"\xc3\x97", " "},     {"\xc2\xa0", " "}, {"\xc2\xb5", "\xc2\xb5"}, {"\xc2\xaa", "\xc2\xaa"},
		{"\xdf\xbf", "\xdf\xbf"}, {"\xd0\x96", "\xd0\x96"},
	};
	for (const auto &p : pairs) {
		char out[8];
		size_t n = foldutf8(p.letter, 2, out);
		EXPECT_EQ(std::string(out, n), p.folded) << p.letter;
	}
	const char *const letters[] = {
		"a", "Z", "m", "Q", "0", " ", "-", ",", "\xc8\x98", "\xc8\x99", "\xc5\x9f", "\xc4\x83", "\xc3\x82",
		"\xc3\xae", "\xc3\x9f", "\xc2\xab", "\xe2\x80\x9e", "\xe1\xba\xa0", "\xf0\x9f\x98\x80",
		"\x80", "\xff", "\xc0",
	};
	std::mt19937 rng(11);
	for (int n = 0; n < 5000; n++) {
		std::string text, each;
		for (size_t k = rng() % 70; k > 0; k--) {
			// Runs of ASCII long enough to fill blocks, now and then.
			const char *l = letters[rng() % 4 == 0 ? rng() % (sizeof letters / sizeof *letters) : rng() % 8];
			char out[8];
			text += l;
			each.append(out, foldutf8(l, strlen(l), out));
		}
		std::string out(text.size(), '\0');
		out.resize(foldutf8(text.data(), text.size(), &out[0]));
		ASSERT_EQ(out, each) << text;
	}
}

} // namespace
