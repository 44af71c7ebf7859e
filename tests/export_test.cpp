// carnet-export: records written by carnet come back out of a real CSV
// parser as they went in; partial and damaged files are reported.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "csv.h"
#include "harness.h"
#include "record.h"

namespace {

using namespace std::string_literals;
using row = std::vector<std::string>;

bool havepython()
{
	return system("python3 -c 'import csv' >/dev/null 2>&1") == 0;
}

// Python's csv module reads the file back; each field comes out in hex,
// so no byte is lost on the way.
std::vector<row> parse(const scratch &s, const std::string &csv)
{
	std::string path = s.dir + "/out.csv";
	spit(path, csv);
	std::string cmd = "python3 -c '"
			  "import csv, sys\n"
			  "with open(sys.argv[1], newline=\"\", encoding=\"latin-1\") as f:\n"
			  "    for r in csv.reader(f, strict=True):\n"
			  "        print(\" \".join(x.encode(\"latin-1\").hex() + \".\" for x in r))\n"
			  "' " + path;
	FILE *p = popen(cmd.c_str(), "r");
	std::vector<row> rows;
	char line[8192];
	while (p && fgets(line, sizeof line, p)) {
		row r;
		std::string field;
		for (const char *c = line; *c && *c != '\n'; c++) {
			if (*c == '.') {
				r.push_back(field);
				field.clear();
			} else if (*c != ' ') {
				field += static_cast<char>(std::stoi(std::string(c, 2), nullptr, 16));
				c++;
			}
		}
		rows.push_back(r);
	}
	EXPECT_EQ(p ? pclose(p) : -1, 0) << "the CSV did not parse";
	return rows;
}

struct person {
	const char *name;
	std::string input; // what carnet reads
	row fields;        // what a CSV reader must find
};

const std::string rest = "B\nC\nD\nE\nF\nG\n1 2\n";

const person people[] = {
	{"plain fields", "Ion\nPopescu\nStrada Morii 12\nSat\nComuna\nJudet\nRomania\n600123 42\n",
	 {"Ion", "Popescu", "Strada Morii 12", "Sat", "Comuna", "Judet", "Romania", "600123", "42"}},
	{"comma", "Ion, Jr\n" + rest, {"Ion, Jr", "B", "C", "D", "E", "F", "G", "1", "2"}},
	{"quotes", "Ana \"Ani\"\n" + rest, {"Ana \"Ani\"", "B", "C", "D", "E", "F", "G", "1", "2"}},
	{"quote and comma", "\"a,b\"\n" + rest, {"\"a,b\"", "B", "C", "D", "E", "F", "G", "1", "2"}},
	{"lone CR", "Str\rX\n" + rest, {"Str\rX", "B", "C", "D", "E", "F", "G", "1", "2"}},
	{"high bytes", "\xc8\x99tefan\n\xff\xfe\n" "C\nD\nE\nF\nG\n1 2\n",
	 {"\xc8\x99tefan", "\xff\xfe", "C", "D", "E", "F", "G", "1", "2"}},
	{"NUL inside a line ends the field", "Ab\0cd\n"s + rest, {"Ab", "B", "C", "D", "E", "F", "G", "1", "2"}},
	{"empty input", "", {"", "", "", "", "", "", "", "0", "0"}},
	{"empty fields after a failed read", "A\n\n", {"A", "", "", "", "", "", "", "0", "0"}},
	{"integer limits", "A\nB\nC\nD\nE\nF\nG\n-2147483648 2147483647\n",
	 {"A", "B", "C", "D", "E", "F", "G", "-2147483648", "2147483647"}},
};

TEST(export_, round_trip_through_a_csv_parser)
{
	if (!havepython())
		GTEST_SKIP() << "python3 is needed as the CSV reader";
	scratch s;
	std::vector<row> expected = {{"prenume", "nume", "adresa", "sat", "comuna", "judet", "tara", "cod", "v"}};
	for (const person &p : people) {
		ASSERT_TRUE(run(s, p.input).exited(0)) << p.name;
		expected.push_back(p.fields);
	}
	outcome r = run(s, "", exporter());
	EXPECT_TRUE(r.exited(0));
	// The person with the bytes 0xff 0xfe is told of once; the bytes go out.
	EXPECT_EQ(r.err, "carnet-export: baza.txt: 1 field is not UTF-8, the first nume of record 5; written "
			 "as it is, bytes unchanged (for a file from an older Windows program, name its code "
			 "page: --encoding=CP852 or --encoding=CP1250)\n");
	std::vector<row> rows = parse(s, r.out);
	ASSERT_EQ(rows.size(), expected.size());
	for (size_t i = 0; i < rows.size(); i++)
		EXPECT_EQ(rows[i], expected[i]) << (i ? people[i - 1].name : "header");
}

// carnet never stores a line end, but a file from elsewhere may hold one.
TEST(export_, line_ends_inside_a_field_are_quoted)
{
	if (!havepython())
		GTEST_SKIP() << "python3 is needed as the CSV reader";
	scratch s;
	spit(s.data(), record({"two\nlines", "cr\r\nlf", "", "", "", "", ""}, 5, -5));
	outcome r = run(s, "", exporter());
	EXPECT_TRUE(r.exited(0));
	std::vector<row> rows = parse(s, r.out);
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[1], (row{"two\nlines", "cr\r\nlf", "", "", "", "", "", "5", "-5"}));
}

TEST(export_, exact_bytes_of_a_line)
{
	scratch s;
	spit(s.data(), record({"Ion, \"Jr\"", "Pop", "", "x", "", "", "T"}, -7, 0));
	outcome r = run(s, "", exporter());
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n"
			 "\"Ion, \"\"Jr\"\"\",Pop,,x,,,T,-7,0\n");
}

TEST(export_, reads_a_named_file_or_standard_input)
{
	scratch s;
	std::string other = s.dir + "/other.dat";
	spit(other, record({"A", "", "", "", "", "", ""}, 1, 2));
	std::string expected = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nA,,,,,,,1,2\n";
	outcome named = run(s, "", exporter({other}));
	EXPECT_TRUE(named.exited(0));
	EXPECT_EQ(named.out, expected);
	outcome piped = run(s, slurp(other), exporter({"-"}));
	EXPECT_TRUE(piped.exited(0));
	EXPECT_EQ(piped.out, expected);
	spit(s.cwd() + "/-x", slurp(other));
	outcome dashed = run(s, "", exporter({"--", "-x"}));
	EXPECT_TRUE(dashed.exited(0));
	EXPECT_EQ(dashed.out, expected);
}

TEST(export_, partial_tail_is_reported_and_the_whole_records_exported)
{
	scratch s;
	std::string a = record({"A", "", "", "", "", "", ""}, 1, 2);
	spit(s.data(), a + a + std::string(100, 'z'));
	outcome r = run(s, "", exporter());
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.out, "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nA,,,,,,,1,2\nA,,,,,,,1,2\n");
	EXPECT_EQ(r.err, "carnet-export: baza.txt: partial record at offset 560, 100 bytes, not exported\n");
}

TEST(export_, many_records_across_buffer_refills)
{
	scratch s;
	std::string a = record({"Ion", "Pop", "Str", "S", "C", "J", "T"}, 1, 2);
	std::string data;
	for (int i = 0; i < 20000; i++)
		data += a;
	spit(s.data(), data);
	outcome r = run(s, "", exporter());
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out.size(), 48 + 20000 * std::string("Ion,Pop,Str,S,C,J,T,1,2\n").size());
}

// --check: the count, and one line for each problem.
struct checkcase {
	const char *name;
	std::function<std::string()> file;
	int status;
	std::string out;
};

std::string good(int32_t i) { return record({"A", "B", "", "", "", "", ""}, i, i); }
std::string poke(std::string r, size_t at, char c)
{
	r.replace(at, 1, 1, c);
	return r;
}

const checkcase checks[] = {
	{"clean file", [] { return good(0) + good(1); }, 0, "baza.txt: 2 records, 0 problems\n"},
	{"empty file", [] { return std::string(); }, 0, "baza.txt: 0 records, 0 problems\n"},
	{"partial tail", [] { return good(0) + "xyz"; }, 1,
	 "baza.txt: record 1 at offset 280: partial record, 3 bytes\n"
	 "baza.txt: 1 record, 1 problem\n"},
	{"unterminated given name", [] { return good(0) + poke(good(1), 49, 'x'); }, 1,
	 "baza.txt: record 1 at offset 280: byte 49 (last byte of prenume) is 0x78, not 0\n"
	 "baza.txt: 2 records, 1 problem\n"},
	{"filler and country", [] { return poke(poke(good(0), 271, 1), 269, '\xff') + good(1); }, 1,
	 "baza.txt: record 0 at offset 0: byte 269 (last byte of tara) is 0xff, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 271 (filler) is 0x01, not 0\n"
	 "baza.txt: 2 records, 2 problems\n"},
	{"every last byte", [] {
		 std::string r = good(0);
		 for (size_t at : {49, 69, 169, 194, 219, 244, 269, 270})
			 r = poke(r, at, 'q');
		 return r;
	 },
	 1,
	 "baza.txt: record 0 at offset 0: byte 49 (last byte of prenume) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 69 (last byte of nume) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 169 (last byte of adresa) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 194 (last byte of sat) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 219 (last byte of comuna) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 244 (last byte of judet) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 269 (last byte of tara) is 0x71, not 0\n"
	 "baza.txt: record 0 at offset 0: byte 270 (filler) is 0x71, not 0\n"
	 "baza.txt: 1 record, 8 problems\n"},
	// A record cut short shifts every record after it: told once, where
	// it starts, not by each later record's filler.
	{"a record cut short", [] { return good(0) + good(1) + good(2).substr(0, 100) + good(3) + good(4); }, 1,
	 "baza.txt: records after offset 560 are shifted by 100 bytes: a record there was cut short "
	 "(carnet-edit --salvage mends the file; carnet-export --salvage writes out every whole record it holds)\n"
	 "baza.txt: record 4 at offset 1120: partial record, 100 bytes\n"
	 "baza.txt: 4 records, 2 problems\n"},
	// A second tear of 180 bytes puts the records after it back in place.
	{"two records cut short, the second putting them back", [] {
		 return good(0) + good(1).substr(0, 100) + good(2) + good(3).substr(0, 180) + good(4) +
			poke(good(5), 270, 'q');
	 },
	 1,
	 "baza.txt: records after offset 280 are shifted by 100 bytes: a record there was cut short "
	 "(carnet-edit --salvage mends the file; carnet-export --salvage writes out every whole record it holds)\n"
	 "baza.txt: record 4 at offset 1120: byte 270 (filler) is 0x71, not 0\n"
	 "baza.txt: 5 records, 2 problems\n"},
	// Text that is not UTF-8 is noted, not counted: a field is bytes.
	{"Romanian letters in UTF-8", [] {
		 return record({"\xc8\x98tefan", "\xc8\x9aurcanu", "", "Bac\xc4\x83u", "", "", "Rom\xc3\xa2nia"}, 1, 1);
	 },
	 0, "baza.txt: 1 record, 0 problems\n"},
	{"a letter cut at the field's capacity", [] {
		 return good(0) + record({"A", "ABCDEFGHIJKLMNOPQR\xc8", "", "", "", "", ""}, 1, 1);
	 },
	 0,
	 "baza.txt: note: record 1 at offset 280: nume ends in a letter cut short at its 19 bytes\n"
	 "baza.txt: 2 records, 0 problems\n"},
	{"text in an older code page", [] {
		 return record({"\xb8tefan", "B", "", "", "", "", "Rom\x83nia"}, 1, 1); // CP852
	 },
	 0,
	 "baza.txt: note: record 0 at offset 0: prenume is not UTF-8 (byte 1 of it is 0xb8)\n"
	 "baza.txt: note: record 0 at offset 0: tara is not UTF-8 (byte 4 of it is 0x83)\n"
	 "baza.txt: note: 2 of those 2 bytes read as Romanian letters in CP852: name it, as "
	 "--encoding=CP852 does\n"
	 "baza.txt: 1 record, 0 problems\n"},
	{"a letter begun but not finished inside the text", [] {
		 return record({"AB\xc8" "C", "", "", "", "", "", ""}, 1, 1);
	 },
	 0,
	 "baza.txt: note: record 0 at offset 0: prenume is not UTF-8 (byte 3 of it is 0xc8)\n"
	 "baza.txt: 1 record, 0 problems\n"},
	{"overlong, surrogate and past U+10FFFF", [] {
		 return record({"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "", "", "", ""}, 1, 1);
	 },
	 0,
	 "baza.txt: note: record 0 at offset 0: prenume is not UTF-8 (byte 1 of it is 0xc0)\n"
	 "baza.txt: note: record 0 at offset 0: nume is not UTF-8 (byte 1 of it is 0xed)\n"
	 "baza.txt: note: record 0 at offset 0: adresa is not UTF-8 (byte 1 of it is 0xf4)\n"
	 "baza.txt: 1 record, 0 problems\n"},
	// What no one types, noted: the format takes any byte.
	{"control characters, not a tab nor the bytes past a NUL", [] {
		 return record({"Ion\x1b", "Po\tp", "Str\x7f", std::string("S\0\x03", 3), "", "A\nB", ""}, 1, 1);
	 },
	 0,
	 "baza.txt: note: record 0 at offset 0: prenume holds a control character (byte 4 of it is 0x1b)\n"
	 "baza.txt: note: record 0 at offset 0: adresa holds a control character (byte 4 of it is 0x7f)\n"
	 "baza.txt: note: record 0 at offset 0: judet holds a control character (byte 2 of it is 0x0a)\n"
	 "baza.txt: 1 record, 0 problems\n"},
	{"past ten control characters, their number", [] {
		 std::string f;
		 for (int i = 0; i < 12; i++)
			 f += record({"Ion", "Pop\x18", "", "", "", "", ""}, 1, 1);
		 return f;
	 },
	 0,
	 [] {
		 std::string out;
		 for (int i = 0; i < 10; i++)
			 out += "baza.txt: note: record " + std::to_string(i) + " at offset " + std::to_string(i * 280) +
				": nume holds a control character (byte 4 of it is 0x18)\n";
		 return out + "baza.txt: note: 2 more fields hold a control character\n"
			      "baza.txt: 12 records, 0 problems\n";
	 }()},
	{"a byte-order mark at a field's start, not inside it", [] {
		 return record({"\xef\xbb\xbfIon", "Po\xef\xbb\xbfp", "", "", "", "", "\xef\xbb\xbfRom"}, 1, 1);
	 },
	 0,
	 "baza.txt: note: record 0 at offset 0: prenume starts with a byte-order mark (U+FEFF, the bytes EF BB "
	 "BF), which is no letter\n"
	 "baza.txt: note: record 0 at offset 0: tara starts with a byte-order mark (U+FEFF, the bytes EF BB BF), "
	 "which is no letter\n"
	 "baza.txt: 1 record, 0 problems\n"},
};

void PrintTo(const checkcase &c, std::ostream *os) { *os << c.name; }

class check_test : public testing::TestWithParam<checkcase> {};

TEST_P(check_test, reports_every_problem)
{
	scratch s;
	spit(s.data(), GetParam().file());
	outcome r = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(r.exited(GetParam().status)) << "status " << r.status;
	EXPECT_EQ(r.out, GetParam().out);
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(check, check_test, testing::ValuesIn(checks),
			 [](const auto &p) { return casename(p.param.name); });

// The look at a record's bytes sixteen at a time sees each control byte
// (C0 but tab, and DEL) wherever it lies, and no other but a tab, which
// the look at the field passes over.
TEST(export_, every_control_byte_is_seen_wherever_it_lies)
{
	for (int b = 1; b < 256; b++)
		for (size_t at = 0; at < fillerat; at++) {
			structura r;
			memset(&r, 0, sizeof r);
			reinterpret_cast<unsigned char *>(&r)[at] = static_cast<unsigned char>(b);
			ASSERT_EQ(csvmaycontrol(r), b < 0x20 || b == 0x7f) << b << " at " << at;
		}
}

TEST(export_, records_carnet_wrote_pass_the_check)
{
	scratch s;
	for (const person &p : people)
		ASSERT_TRUE(run(s, p.input).exited(0));
	ASSERT_TRUE(run(s, std::string(500, 'x') + "\n" + std::string(500, 'y')).exited(0));
	outcome r = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(r.exited(0));
	// One of the people has a lone CR in a name, and one a byte 0xff:
	// notes, no problem; and as the others' names are UTF-8, the mix is
	// noted too.
	EXPECT_EQ(r.out, "baza.txt: note: record 4 at offset 1120: prenume holds a control character (byte 4 of "
			 "it is 0x0d)\n"
			 "baza.txt: note: record 5 at offset 1400: nume is not UTF-8 (byte 1 of it is 0xff)\n"
			 "baza.txt: note: 1 field is UTF-8 (the first record 5's prenume) and 1 is not (the "
			 "first record 5's nume): a register keeps one encoding, and the programs that write "
			 "it refuse to add to the mix\n"
			 "baza.txt: note: as many are UTF-8 as are not; those that are not are in record 5 (1 "
			 "record in all): find them with carnet-export --find, and mend them with carnet-edit "
			 "--find, typing their letters anew\n"
			 "baza.txt: 11 records, 0 problems\n");
}

// A register of two encodings: the check says which side is larger, names
// the records of the smaller (ten, and their number) and the way to mend
// them; the code page is advised only where it is the larger side, as
// naming it would make problems of every UTF-8 field.
TEST(export_, check_of_a_mixed_register_names_the_smaller_side)
{
	const std::string u8 = record({"Ion", "Bac\xc4\x83u", "", "", "", "", ""}, 1, 2);
	const std::string cp = record({"Ion", "Bac\xe3u", "", "", "", "", ""}, 1, 2);
	const std::string advice = "read as Romanian letters in CP1250 (and in ISO-8859-2 and ISO-8859-16, which "
				   "agree on them): name it, as --encoding=CP1250 does\n";
	std::string mostly8;
	for (int i = 0; i < 30; i++)
		mostly8 += u8;
	for (int i = 0; i < 12; i++)
		mostly8 += cp;
	scratch s;
	spit(s.data(), mostly8);
	outcome r = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(r.exited(0)) << r.out;
	EXPECT_NE(r.out.find("baza.txt: note: most are UTF-8; those that are not are in records 30, 31, 32, 33, "
			     "34, 35, 36, 37, 38, 39, ... (12 records in all): find them with carnet-export "
			     "--find, and mend them with carnet-edit --find, typing their letters anew\n"),
		  std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("--encoding="), std::string::npos) << r.out;
	spit(s.data(), cp + cp + cp + u8 + cp + u8);
	outcome p = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(p.exited(0)) << p.out;
	EXPECT_NE(p.out.find("baza.txt: note: most are not UTF-8; the UTF-8 ones are in records 3, 5 (2 records in "
			     "all): mend them with carnet-edit --encoding=CP1250 --find, which shows them as that "
			     "code page reads them, typing their letters anew\n"),
		  std::string::npos) << p.out;
	EXPECT_NE(p.out.find(advice), std::string::npos) << p.out;
}

struct misuse {
	const char *name;
	std::vector<std::string> args;
	std::string output; // standard output, if not the usual file
	int status;
	std::string err;
};

const std::string usage = "usage: carnet-export [OPTION]... [FILE]\n";

const misuse misuses[] = {
	// (--csv is short for --csv-encoding.)
	{"unknown option", {"--json"}, "", 2, "carnet-export: unknown option --json\n" + usage},
	{"unknown short option", {"-c"}, "", 2, "carnet-export: unknown option -c\n" + usage},
	{"extra argument", {"a", "b"}, "", 2, "carnet-export: extra argument b\n" + usage},
	{"missing file", {"nope"}, "", 1, "carnet-export: nope: No such file or directory\n"},
	{"folder", {"."}, "", 1, "carnet-export: .: Is a directory\n"},
	{"full standard output", {}, "/dev/full", 1, "carnet-export: standard output: No space left on device\n"},
	{"full standard output with --check", {"--check"}, "/dev/full", 1,
	 "carnet-export: standard output: No space left on device\n"},
	{"a separator spreadsheets do not use", {"--separator=|"}, "", 2,
	 "carnet-export: --separator takes ',', ';' or a tab, not \"|\"\n" + usage},
	{"a separator of two bytes", {"--separator=;;"}, "", 2,
	 "carnet-export: --separator takes ',', ';' or a tab, not \";;\"\n" + usage},
	{"a separator without its value", {"--separator"}, "", 2,
	 "carnet-export: --separator needs a value\n" + usage},
};

void PrintTo(const misuse &m, std::ostream *os) { *os << m.name; }

class misuse_test : public testing::TestWithParam<misuse> {};

TEST_P(misuse_test, fails_with_one_message)
{
	scratch s;
	spit(s.data(), good(0));
	options o = exporter(GetParam().args);
	o.output = GetParam().output;
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(GetParam().status)) << "status " << r.status;
	EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(errors, misuse_test, testing::ValuesIn(misuses),
			 [](const auto &p) { return casename(p.param.name); });

TEST(export_, help_and_version)
{
	scratch s;
	outcome help = run(s, "", exporter({"--help"}));
	EXPECT_TRUE(help.exited(0));
	EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
	EXPECT_EQ(help.err, "");
	outcome version = run(s, "", exporter({"--version"}));
	EXPECT_TRUE(version.exited(0));
	EXPECT_EQ(version.out, "carnet-export " CARNET_VERSION "\n");
}

} // namespace

namespace {

// carnet-export into a pipe whose reader has gone, with SIGPIPE as the
// parent left it: ignored, the write fails and the run ends with one
// message; not ignored, the signal ends it.  Either way at once, whatever
// the formatting thread is doing.
TEST(export_, into_a_pipe_closed_early_ends_at_once)
{
	scratch s;
	std::string many;
	for (int i = 0; i < 20000; i++)
		many += record({"Ion", "Popescu", "Strada Morii " + std::to_string(i), "", "", "", ""}, i, i);
	spit(s.data(), many);
	for (bool ignored : {true, false}) {
		for (int attempt = 0; attempt < 5; attempt++) {
			int p[2];
			ASSERT_EQ(pipe(p), 0);
			std::string err = s.dir + "/err";
			pid_t pid = fork();
			if (pid == 0) {
				signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
				int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
				if (e < 0 || chdir(s.cwd().c_str()) < 0)
					_exit(126);
				dup2(p[1], 1);
				dup2(e, 2);
				close(p[0]);
				execl(EXPORT_BIN, EXPORT_BIN, static_cast<char *>(nullptr));
				_exit(127);
			}
			close(p[1]);
			// The reader takes the header and a little more, then goes.
			char buf[100];
			ASSERT_GT(read(p[0], buf, sizeof buf), 0);
			close(p[0]);
			int st = 0;
			if (!endsby(pid, &st))
				FAIL() << "still running ten seconds after its reader went"
				       << (ignored ? ", SIGPIPE ignored" : "");
			if (ignored) {
				EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
				EXPECT_EQ(slurp(err), "carnet-export: standard output: Broken pipe\n");
			} else {
				EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << st;
				EXPECT_EQ(slurp(err), "");
			}
		}
	}
}

} // namespace

namespace {

// The dialects spreadsheets want: a byte-order mark for Excel to read
// UTF-8, ';' where the comma is the decimal mark (Romanian Windows), a
// tab.  A field is quoted when it holds the separator in use, and each
// comes back through carnet-import as the very same file.
struct dialect {
	const char *name;
	std::vector<std::string> args;
	std::string csv; // what carnet-export writes
};

const std::string twolines = record({"Ana", "Pop, Jr", "Str. Mare; 1", "Sat\tNou", "", "", ""}, -1, 7) +
			     record({"\xc8\x98tefan", "\xc8\x9aurcanu", "", "Bac\xc4\x83u", "", "", ""}, 2, 3);

const dialect dialects[] = {
	{"commas", {},
	 "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n"
	 "Ana,\"Pop, Jr\",Str. Mare; 1,Sat\tNou,,,,-1,7\n"
	 "\xc8\x98tefan,\xc8\x9aurcanu,,Bac\xc4\x83u,,,,2,3\n"},
	{"semicolons with a byte-order mark", {"--bom", "--separator=;"},
	 "\xef\xbb\xbfprenume;nume;adresa;sat;comuna;judet;tara;cod;v\n"
	 "Ana;Pop, Jr;\"Str. Mare; 1\";Sat\tNou;;;;-1;7\n"
	 "\xc8\x98tefan;\xc8\x9aurcanu;;Bac\xc4\x83u;;;;2;3\n"},
	{"tabs", {"--separator=\t"},
	 "prenume\tnume\tadresa\tsat\tcomuna\tjudet\ttara\tcod\tv\n"
	 "Ana\tPop, Jr\tStr. Mare; 1\t\"Sat\tNou\"\t\t\t\t-1\t7\n"
	 "\xc8\x98tefan\t\xc8\x9aurcanu\t\tBac\xc4\x83u\t\t\t\t2\t3\n"},
	{"a comma named", {"--separator=,"},
	 "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n"
	 "Ana,\"Pop, Jr\",Str. Mare; 1,Sat\tNou,,,,-1,7\n"
	 "\xc8\x98tefan,\xc8\x9aurcanu,,Bac\xc4\x83u,,,,2,3\n"},
};

void PrintTo(const dialect &d, std::ostream *os) { *os << d.name; }

class dialect_test : public testing::TestWithParam<dialect> {};

TEST_P(dialect_test, writes_the_dialect_and_comes_back_the_same)
{
	const dialect &c = GetParam();
	scratch s;
	spit(s.data(), twolines);
	outcome e = run(s, "", exporter(c.args));
	ASSERT_TRUE(e.exited(0)) << e.err;
	EXPECT_EQ(e.out, c.csv);
	// Many records, so that both formatting threads write some.
	std::string many;
	for (int i = 0; i < 3000; i++)
		many += twolines;
	spit(s.data(), many);
	e = run(s, "", exporter(c.args));
	ASSERT_TRUE(e.exited(0)) << e.err;
	spit(s.dir + "/back.csv", e.out);
	std::filesystem::remove(s.data());
	outcome i = run(s, "", importer({"../back.csv"}));
	EXPECT_TRUE(i.exited(0)) << i.err;
	EXPECT_TRUE(slurp(s.data()) == many) << "the file did not come back the same";
}

INSTANTIATE_TEST_SUITE_P(export_, dialect_test, testing::ValuesIn(dialects),
			 [](const auto &p) { return casename(p.param.name); });

} // namespace

namespace {

// Text that is not text in the named encoding ends the export at its
// record, wherever it is: the records before it, on both threads, are all
// written, and the message names that record.
TEST(export_, text_not_in_the_encoding_is_told_at_its_own_record)
{
	scratch s;
	// This thread's stretches slow, every letter turned; the helper's
	// quick, so that it is well ahead when it meets the bad record.
	const std::string a(24, '\xe3'); // ă in CP1250
	const std::string slow = record({a + a, a.substr(0, 19), a + a + a + a, a, a, a, a}, 1, 1);
	const std::string quick = record({"Ion", "Pop", "", "", "", "", ""}, 1, 1);
	const size_t bad = 3 * 2048 + 5; // in the helper's second stretch
	std::string data;
	for (size_t i = 0; i < 4 * 2048; i++)
		data += i == bad ? record({"Ion", "P\x81p", "", "", "", "", ""}, 1, 1) : i / 2048 % 2 ? quick : slow;
	spit(s.data(), data);
	outcome r = run(s, "", exporter({"--encoding=CP1250"}));
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err.rfind("carnet-export: baza.txt: record " + std::to_string(bad) + " at offset ", 0), 0u)
		<< r.err;
	EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), 1 + bad);
}

} // namespace

namespace {

// What spreadsheets need: every text quoted (so that 00123 stays text),
// and the separators by name.
TEST(export_, quote_all_and_separators_by_name)
{
	scratch s;
	spit(s.data(), record({"Ion", "", "Str, 1", "", "00123", "", ""}, 1, -2));
	outcome r = run(s, "", exporter({"--quote=all", "--separator=semicolon"}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, "prenume;nume;adresa;sat;comuna;judet;tara;cod;v\n"
			 "\"Ion\";\"\";\"Str, 1\";\"\";\"00123\";\"\";\"\";1;-2\n");
	scratch t;
	EXPECT_TRUE(run(t, r.out, importer()).exited(0));
	EXPECT_EQ(slurp(t.data()), slurp(s.data()));
	for (const char *name : {"tab", "comma"}) {
		outcome n = run(s, "", exporter({std::string("--separator=") + name}));
		EXPECT_TRUE(n.exited(0)) << name;
		EXPECT_EQ(n.out.substr(7, 1), name[0] == 't' ? "\t" : ",") << name;
	}
	outcome bad = run(s, "", exporter({"--quote=some"}));
	EXPECT_TRUE(bad.exited(2));
}

} // namespace
