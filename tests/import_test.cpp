// carnet-import: CSV comes back as the records it was written from, every
// problem is named by its line, and a failed import leaves the data file
// exactly as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "harness.h"

namespace {

using namespace std::string_literals;

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";
const texts letters = {"A", "B", "C", "D", "E", "F", "G"};
// Two records' length of bytes that are no records: a writer looks at the
// register's length, not at what its records hold.
const std::string old = std::string(560, 'o');

// Random records of every kind the file may hold: any byte but NUL in the
// texts, the separator, quotes, CR and LF among them, every length up to
// the field's, and the integers' limits.
std::string randomfile(std::mt19937 &rng, int n)
{
	static const size_t cap[7] = {50, 20, 100, 25, 25, 25, 25};
	static const char tricky[] = ",\";\t\r\n ";
	std::string data;
	for (int i = 0; i < n; i++) {
		texts t;
		for (int f = 0; f < 7; f++) {
			size_t len = rng() % cap[f];
			if (rng() % 4 == 0)
				len = cap[f] - 1;
			for (size_t k = 0; k < len; k++)
				t[f] += rng() % 3 == 0 ? tricky[rng() % (sizeof tricky - 1)]
						       : static_cast<char>(1 + rng() % 255);
		}
		static const int32_t ends[] = {INT32_MIN, INT32_MAX, 0, -1};
		int32_t cod = rng() % 5 == 0 ? ends[rng() % 4] : static_cast<int32_t>(rng());
		int32_t v = rng() % 5 == 0 ? ends[rng() % 4] : static_cast<int32_t>(rng());
		data += record(t, cod, v);
	}
	return data;
}

TEST(import_, export_then_import_gives_the_same_file)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 4; round++) {
		scratch s;
		std::string a = randomfile(rng, 500);
		spit(s.data(), a);
		outcome e = run(s, "", exporter());
		ASSERT_TRUE(e.exited(0)) << e.err;
		unlink(s.data().c_str());
		outcome i = run(s, e.out, importer());
		ASSERT_TRUE(i.exited(0)) << i.err;
		// Random bytes are rarely UTF-8, and many are control
		// characters: one line says each, and they are stored all the
		// same.
		EXPECT_EQ(i.err.rfind("carnet-import: standard input: ", 0), 0u) << i.err;
		EXPECT_NE(i.err.find(" not UTF-8, the first "), std::string::npos) << i.err;
		EXPECT_NE(i.err.find("\ncarnet-import: standard input: note: "), std::string::npos) << i.err;
		EXPECT_NE(i.err.find(" hold control characters, the first "), std::string::npos) << i.err;
		EXPECT_EQ(std::count(i.err.begin(), i.err.end(), '\n'), 2) << i.err;
		EXPECT_EQ(i.out, "");
		ASSERT_EQ(slurp(s.data()), a) << "round " << round;
	}
}

// The note on control characters in the rows of standard input.
std::string controlnote(int n, const std::string &first, int line, const std::string &byte)
{
	std::string tail = ", which a sheet saved in another character set may have written; the format takes "
			   "any byte, so ";
	if (n == 1)
		return "carnet-import: standard input: note: 1 field holds a control character, the first " + first +
		       " on line " + std::to_string(line) + " (" + byte + ")" + tail + "it is not refused\n";
	return "carnet-import: standard input: note: " + std::to_string(n) + " fields hold control characters, "
	       "the first " + first + " on line " + std::to_string(line) + " (" + byte + ")" + tail +
	       "they are not refused\n";
}

// What a spreadsheet, or a person with an editor, may save.
struct sheet {
	const char *name;
	std::string csv;
	std::string records; // what baza.txt must hold afterwards
	std::string note = "";  // what it says
};

const std::string ag = record(letters, 7, 8);

const sheet sheets[] = {
	{"what carnet-export writes", header + "A,B,C,D,E,F,G,7,8\n", ag},
	// What a sheet saves: a header in capitals, a separator at the end of
	// every row, blank rows of separators (skipped, with a note).
	{"a header in any case", "Prenume,NUME,Adresa,Sat,Comuna,Judet,Tara,Cod,V\nA,B,C,D,E,F,G,7,8\n", ag},
	{"an empty last column", "prenume;nume;adresa;sat;comuna;judet;tara;cod;v;\r\nA;B;C;D;E;F;G;7;8;\r\n", ag},
	{"blank rows of a sheet", header + ",,,,,,,,\nA,B,C,D,E,F,G,7,8\n,,,,,,,,\n", ag,
	 "carnet-import: standard input: note: 2 rows of only separators (a sheet's blank rows) skipped\n"},
	{"no line end at the end", header + "A,B,C,D,E,F,G,7,8", ag},
	{"empty lines at the end are ignored", header + "A,B,C,D,E,F,G,7,8\n\n\r\n\n", ag},
	{"CR LF line ends", "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\r\nA,B,C,D,E,F,G,7,8\r\n", ag},
	{"byte-order mark", "\xef\xbb\xbf" + header + "A,B,C,D,E,F,G,7,8\n", ag},
	{"semicolons", "prenume;nume;adresa;sat;comuna;judet;tara;cod;v\r\nA;B, b;C;D;E;F;G;7;8\r\n",
	 record({"A", "B, b", "C", "D", "E", "F", "G"}, 7, 8)},
	{"tabs", "prenume\tnume\tadresa\tsat\tcomuna\tjudet\ttara\tcod\tv\nA\tB;b\tC\tD\tE\tF\tG\t7\t8\n",
	 record({"A", "B;b", "C", "D", "E", "F", "G"}, 7, 8)},
	{"quoted fields and doubled quotes", header + "\"A\",\"B \"\"b\"\"\",\"\",D,E,F,G,\"7\",8\n",
	 record({"A", "B \"b\"", "", "D", "E", "F", "G"}, 7, 8)},
	// A line break is a control character, which is noted.
	{"line breaks in quotes are kept as they are",
	 header + "\"two\nlines\",\"cr\r\nlf\",\"a,b\",D,E,F,G,1,2\r\n",
	 record({"two\nlines", "cr\r\nlf", "a,b", "D", "E", "F", "G"}, 1, 2), controlnote(2, "prenume", 2, "0x0a")},
	{"lone CR is a byte of the field", header + "A\rB,B,C,D,E,F,G,7,8\n",
	 record({"A\rB", "B", "C", "D", "E", "F", "G"}, 7, 8), controlnote(1, "prenume", 2, "0x0d")},
	{"spaces and high bytes are kept", header + " \xc8\x99tefan ,B,C,D,E,F,G,+7,-0\n",
	 record({" \xc8\x99tefan ", "B", "C", "D", "E", "F", "G"}, 7, 0)},
	{"empty texts, leading zeros, the limits",
	 header + ",,,,,,,-2147483648,002147483647\n",
	 record({"", "", "", "", "", "", ""}, INT32_MIN, INT32_MAX)},
	{"texts at their limits",
	 header + std::string(49, 'a') + "," + std::string(19, 'b') + "," + std::string(99, 'c') +
		 "," + std::string(24, 'd') + ",E,F," + std::string(24, 'g') + ",0,0\n",
	 record({std::string(49, 'a'), std::string(19, 'b'), std::string(99, 'c'), std::string(24, 'd'),
		 "E", "F", std::string(24, 'g')},
		0, 0)},
	{"header alone", header, ""},
	{"several rows in order", header + "A,B,C,D,E,F,G,7,8\nx,,,,,,,1,2\nA,B,C,D,E,F,G,7,8\n",
	 ag + record({"x", "", "", "", "", "", ""}, 1, 2) + ag},
};

void PrintTo(const sheet &c, std::ostream *os) { *os << c.name; }

class sheet_test : public testing::TestWithParam<sheet> {};

TEST_P(sheet_test, appends_the_records)
{
	for (bool pipe : {false, true}) {
		scratch s;
		spit(s.data(), old);
		options o = importer();
		o.pipe = pipe;
		outcome r = run(s, GetParam().csv, o);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, GetParam().note);
		EXPECT_EQ(slurp(s.data()), old + GetParam().records) << (pipe ? "pipe" : "file");
	}
}

INSTANTIATE_TEST_SUITE_P(import_, sheet_test, testing::ValuesIn(sheets),
			 [](const auto &p) { return casename(p.param.name); });

// A CSV imported a second time: its rows are added all the same, and the
// run notes how many were there already, and the first, the check too.
TEST(import_, rows_already_in_the_register_are_noted)
{
	scratch s;
	const std::string csv = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n"
				"Ana,Pop,,,,,,1,1\nIon,Pop,,,,,,2,2\nDan,Pop,,,,,,3,3\n";
	spit(s.data(), record({"Eva", "", "", "", "", "", ""}, 0, 0) + record({"Ion", "Pop", "", "", "", "", ""}, 2, 2) +
			       record({"Dan", "Pop", "", "", "", "", ""}, 3, 3));
	const std::string note = "carnet-import: standard input: note: 2 rows are already in baza.txt, the first "
				 "row 2 as its record 1: is this CSV imported a second time?\n";
	outcome check = run(s, csv, importer({"--check"}));
	EXPECT_TRUE(check.exited(0)) << check.err;
	EXPECT_EQ(check.err, note);
	outcome r = run(s, csv, importer());
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, note);
	EXPECT_EQ(slurp(s.data()).size(), 6u * 280);
	// Into a register of none of them: nothing to note.
	scratch fresh;
	outcome first = run(fresh, csv, importer());
	EXPECT_TRUE(first.exited(0)) << first.err;
	EXPECT_EQ(first.err, "");
}

TEST(import_, no_records_leave_no_file_behind)
{
	scratch s;
	outcome r = run(s, header, importer());
	EXPECT_TRUE(r.exited(0));
	EXPECT_FALSE(exists(s.data()));
}

// Input that must be refused, with the line the message names.
struct bad {
	const char *name;
	std::string csv;
	unsigned line;
	std::string what; // the message after "FILE:LINE: "
};

const std::string row = "A,B,C,D,E,F,G,7,8\n";
const std::string the = "expected the header \"prenume,nume,adresa,sat,comuna,judet,tara,cod,v\", found ";

std::string withint(const std::string &cod)
{
	return header + row + "A,B,C,D,E,F,G," + cod + ",8\n";
}

const bad bads[] = {
	{"empty input", "", 1, the + "\"\""},
	{"no header", row, 1, the + "\"A,B,C,D,E,F,G,7,8\""},
	{"header in another order", "nume,prenume,adresa,sat,comuna,judet,tara,cod,v\n" + row, 1,
	 the + "\"nume,prenume,adresa,sat,comuna,judet,tara,cod,v\""},
	{"header with a column too many", "prenume,nume,adresa,sat,comuna,judet,tara,cod,v,w\n" + row, 1,
	 the + "\"prenume,nume,adresa,sat,comuna,judet,tara,cod,v,w\""},
	{"header with control bytes", "pre\x01nume\n", 1, the + "\"pre\\x01nume\""},
	{"too few fields", header + row + "A,B,C\n", 3, "3 fields, not 9"},
	{"too many fields", header + "A,B,C,D,E,F,G,7,8,9\n", 2, "10 fields, not 9"},
	{"semicolons in a comma file", header + "A;B;C;D;E;F;G;7;8\n", 2, "1 field, not 9"},
	{"empty line between rows", header + row + "\n" + row, 3, "empty line"},
	{"unterminated quote", header + row + "\"A,B,C,D,E,F,G,7,8\n" + row, 3, "unterminated quote"},
	{"quote inside an unquoted field", header + "A\"b,B,C,D,E,F,G,7,8\n", 2,
	 "quote inside an unquoted field"},
	{"text after a closing quote", header + "\"A\"b,B,C,D,E,F,G,7,8\n", 2, "text after a closing quote"},
	{"line counted past a quoted line break", header + "\"a\nb\nc\",B,C,D,E,F,G,7,8\nA,B\n", 5,
	 "2 fields, not 9"},
	// A sheet's "sep=" line is the file's first line.
	{"line counted past a sep= line", "sep=,\n" + header + row + "A,B\n", 4, "2 fields, not 9"},
	{"empty lines past a sep= line", "sep=,\r\n" + header + "\n\r\n" + row, 3, "empty line"},
	{"an empty line between sep= and the header", "sep=,\n\n" + header + row, 2, the + "\"\""},
	{"a sep= line that names another separator", "sep=;\n" + header + row, 2,
	 "the header's separator is \",\", but the line before it says \"sep=;\""},
	{"a sep= line over a header in another order", "sep=,\nnume,prenume,adresa,sat,comuna,judet,tara,cod,v\n",
	 2, the + "\"nume,prenume,adresa,sat,comuna,judet,tara,cod,v\""},
	{"given name of 50 bytes", header + std::string(50, 'a') + ",B,C,D,E,F,G,7,8\n", 2,
	 "prenume is 50 bytes long, more than the 49 bytes it holds"},
	{"family name of 20 bytes", header + "A," + std::string(20, 'b') + ",C,D,E,F,G,7,8\n", 2,
	 "nume is 20 bytes long, more than the 19 bytes it holds"},
	{"address of 100 bytes", header + "A,B," + std::string(100, 'c') + ",D,E,F,G,7,8\n", 2,
	 "adresa is 100 bytes long, more than the 99 bytes it holds"},
	{"country of 25 bytes", header + "A,B,C,D,E,F," + std::string(25, 'g') + ",7,8\n", 2,
	 "tara is 25 bytes long, more than the 24 bytes it holds"},
	// A clerk counts letters: the message gives both.
	{"family name of 24 letters in 26 bytes",
	 header + "A,Constantinescu-B\xc4\x83l\xc4\x83nescu,C,D,E,F,G,7,8\n", 2,
	 "nume is 26 bytes (24 letters) long, more than the 19 bytes it holds"},
	{"quoted, with line breaks inside",
	 header + "\"\xc8\x98tefan\n\xc8\x98tefan\n\xc8\x98tefan\n\xc8\x98tefan\n\xc8\x98tefan\n\xc8\x98tefan\n\xc8\x98tefan\",B,C,D,E,F,G,7,8\n", 2,
	 "prenume is 55 bytes (48 letters) long, more than the 49 bytes it holds"},
	{"NUL byte in a text", header + "A,B\0b,C,D,E,F,G,7,8\n"s, 2, "nume holds a NUL byte"},
	{"empty integer", withint(""), 3,
	 "cod is not a decimal integer from -2147483648 to 2147483647: \"\""},
	{"integer with spaces", withint(" 7"), 3,
	 "cod is not a decimal integer from -2147483648 to 2147483647: \" 7\""},
	{"hexadecimal", withint("0x10"), 3,
	 "cod is not a decimal integer from -2147483648 to 2147483647: \"0x10\""},
	{"exponent", withint("1e3"), 3, "cod is not a decimal integer from -2147483648 to 2147483647: \"1e3\""},
	{"fraction", withint("7.5"), 3, "cod is not a decimal integer from -2147483648 to 2147483647: \"7.5\""},
	{"sign alone", withint("-"), 3, "cod is not a decimal integer from -2147483648 to 2147483647: \"-\""},
	{"just past the top", withint("2147483648"), 3,
	 "cod is not a decimal integer from -2147483648 to 2147483647: \"2147483648\""},
	{"just past the bottom", withint("-2147483649"), 3,
	 "cod is not a decimal integer from -2147483648 to 2147483647: \"-2147483649\""},
	{"far past the top", withint(std::string(40, '9')), 3,
	 "cod is not a decimal integer from -2147483648 to 2147483647: \"99999999999999999999999...\""},
};

void PrintTo(const bad &c, std::ostream *os) { *os << c.name; }

class bad_test : public testing::TestWithParam<bad> {};

TEST_P(bad_test, is_named_and_changes_nothing)
{
	scratch s;
	spit(s.data(), old);
	outcome r = run(s, GetParam().csv, importer());
	EXPECT_TRUE(r.exited(1)) << "status " << r.status;
	EXPECT_EQ(r.err, "carnet-import: standard input:" + std::to_string(GetParam().line) + ": " +
				 GetParam().what + "\n");
	EXPECT_EQ(slurp(s.data()), old);

	outcome c = run(s, GetParam().csv, importer({"--check"}));
	EXPECT_TRUE(c.exited(1)) << "status " << c.status;
	EXPECT_EQ(c.err, r.err) << "--check finds what an import finds";
	EXPECT_NE(c.out.find(", 1 problem\n"), std::string::npos) << c.out;
	EXPECT_EQ(slurp(s.data()), old);

	// Where there was no file, a refused import leaves none, not an
	// empty one.
	scratch none;
	r = run(none, GetParam().csv, importer());
	EXPECT_TRUE(r.exited(1)) << "status " << r.status;
	EXPECT_FALSE(exists(none.data()));
}

INSTANTIATE_TEST_SUITE_P(import_, bad_test, testing::ValuesIn(bads),
			 [](const auto &p) { return casename(p.param.name); });

// What the register may be when an import comes: each refusal, and each
// thing the import does first, foretold by --check in the same words
// (only a note where the import acts), with the same status.  The check
// runs first, and leaves the folder as it found it.
std::string crc32of(const std::string &b)
{
	uint32_t c = 0xFFFFFFFFu;
	for (unsigned char x : b) {
		c ^= x;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
	}
	c = ~c;
	return std::string{static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
			   static_cast<char>(c >> 24)};
}

// The journal of an import that began on a file of len bytes.
std::string journalat(uint64_t len)
{
	std::string j = "carnetjl\x01\0\0\0\0\0\0\0"s;
	for (int i = 0; i < 8; i++)
		j += static_cast<char>(len >> (8 * i));
	return j + crc32of(j) + "\0\0\0\0"s;
}

const std::string cp1250reg = record({"Ion", "Bac\xe3u", "", "", "", "", ""}, 1, 2);
const std::string utf8reg = record({"Ion", "Bac\xc4\x83u", "", "", "", "", ""}, 1, 2);
const std::string utf8row = "Ana,Bac\xc4\x83u,,,,,,3,4\n";
const std::string nothing = "; nothing was imported\n";
const std::string pagereg = "carnet-import: baza.txt: its text is not UTF-8 (record 0, nume), and line 2's nume "
			    "is: a register keeps one encoding; name the register's code page, as --encoding=CP1250 "
			    "or --encoding=CP852 does" + nothing;
const std::string utf8csv = "carnet-import: standard input: line 2's nume is not UTF-8, and baza.txt's text is "
			    "UTF-8 (record 0, nume): a register keeps one encoding; name the CSV's own code page, as ";

struct registercase {
	const char *name;
	std::function<void(const scratch &)> make;
	std::vector<std::string> args;
	std::string row;       // after the header
	int status;
	std::string err;       // the import's
	std::string checkerr = ""; // --check's, where it is not err
	bool nodac = false;        // run as root without its power over file modes
	int syserr = 0;            // err ends in this error's text, the system's own
};

const std::string denied = "carnet-import: baza.txt: "s + strerror(EACCES) + "\n";

// Sets or clears the attribute that refuses a write to everyone, root as
// well; false where the file system or this process cannot.
bool immutable(const std::string &path, bool on)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
	int flags = 0;
	bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (ok && ((flags & FS_IMMUTABLE_FL) != 0) != on) {
		flags ^= FS_IMMUTABLE_FL;
		ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	if (fd >= 0)
		close(fd);
	return ok;
}

const registercase registercases[] = {
	{"CP1250 bytes into a UTF-8 register", [](const scratch &s) { spit(s.data(), utf8reg); }, {},
	 "Ana,Bac\xe3u,,,,,,3,4\n", 1, utf8csv + "--csv-encoding=CP1250 does" + nothing},
	{"CP852 bytes into a UTF-8 register are told of CP852", [](const scratch &s) { spit(s.data(), utf8reg); },
	 {}, "Ana,Bac\xc7u,,,,,,3,4\n", 1, utf8csv + "--csv-encoding=CP852 does" + nothing},
	{"UTF-8 into a CP1250 register", [](const scratch &s) { spit(s.data(), cp1250reg); }, {}, utf8row, 1,
	 pagereg},
	{"CP1250 named for a UTF-8 register", [](const scratch &s) { spit(s.data(), utf8reg); },
	 {"--encoding=CP1250"}, utf8row, 1,
	 "carnet-import: baza.txt: its text is UTF-8 (record 0, nume), not CP1250: a register keeps one "
	 "encoding; leave --encoding out, or name UTF-8" + nothing},
	{"UTF-8 into a register of BĂŞESCU in CP1250",
	 [](const scratch &s) { spit(s.data(), record({"Ion", "B\xc3\xaa" "ESCU", "", "", "", "", ""}, 1, 2)); }, {},
	 utf8row, 1, pagereg},
	{"the data file is a folder", [](const scratch &s) { mkdir(s.data().c_str(), 0755); }, {}, utf8row, 1,
	 "carnet-import: baza.txt: "s + strerror(EISDIR) + "\n", "", false, EISDIR},
	{"the data file is a device", [](const scratch &s) { ASSERT_EQ(symlink("/dev/null", s.data().c_str()), 0); }, {},
	 utf8row, 1, "carnet-import: baza.txt: not a regular file\n", "", false, notafile},
	{"the data file is a FIFO", [](const scratch &s) { mkfifo(s.data().c_str(), 0644); }, {}, utf8row, 1,
	 "carnet-import: baza.txt: not a regular file\n", "", false, notafile},
	{"the data file has two names",
	 [](const scratch &s) {
		 spit(s.data(), utf8reg);
		 ASSERT_EQ(link(s.data().c_str(), (s.dir + "/other").c_str()), 0);
	 },
	 {}, utf8row, 1,
	 "carnet-import: baza.txt: the file has 2 names (hard links); an import's journal or an edit's new file "
	 "would sit beside one of them only, so nothing was changed: give it one name\n"},
	// The dead import's UTF-8 record goes first: the register is CP1250's.
	{"a dead import's UTF-8 over a CP1250 register",
	 [](const scratch &s) {
		 spit(s.data(), cp1250reg + utf8reg);
		 spit(s.data() + "-journal", journalat(280));
	 },
	 {}, utf8row, 1, "carnet-import: baza.txt: took back an unfinished import of 280 bytes at offset 280\n" + pagereg,
	 "carnet-import: baza.txt: note: 280 bytes at offset 280 belong to an import not yet committed; if that "
	 "import has died, the import takes them back first\n" + pagereg},
	{"a dead import taken back first", [](const scratch &s) {
		 spit(s.data(), utf8reg + cp1250reg);
		 spit(s.data() + "-journal", journalat(280));
	 },
	 {}, utf8row, 0, "carnet-import: baza.txt: took back an unfinished import of 280 bytes at offset 280\n",
	 "carnet-import: baza.txt: note: 280 bytes at offset 280 belong to an import not yet committed; if that "
	 "import has died, the import takes them back first\n"},
	// Appended after a record cut short, the rows would lie shifted, stored
	// and never read in their place.
	{"a register that ends in a partial record",
	 [](const scratch &s) { spit(s.data(), utf8reg + utf8reg.substr(0, 100)); }, {}, utf8row, 1,
	 "carnet-import: baza.txt: ends in a partial record of 100 bytes at offset 280; a record appended after "
	 "it could never be read, so nothing was appended (carnet-edit --salvage mends the file; carnet-export "
	 "--salvage writes out every whole record it holds)\n"},
	// A dead import's bytes, which its journal proves, are no tear: they
	// are taken back first, and what is left is whole records.
	{"a dead import's partial record taken back first", [](const scratch &s) {
		 spit(s.data(), utf8reg + utf8reg.substr(0, 100));
		 spit(s.data() + "-journal", journalat(280));
	 },
	 {}, utf8row, 0, "carnet-import: baza.txt: took back an unfinished import of 100 bytes at offset 280\n",
	 "carnet-import: baza.txt: note: 100 bytes at offset 280 belong to an import not yet committed; if that "
	 "import has died, the import takes them back first\n"},
	{"a journal that notes more than the file holds",
	 [](const scratch &s) {
		 spit(s.data(), utf8reg);
		 spit(s.data() + "-journal", journalat(560));
	 },
	 {}, utf8row, 0, "carnet-import: baza.txt-journal: noted 560 bytes, more than baza.txt holds (280); removed it, "
	 "baza.txt unchanged\n", "carnet-import: baza.txt-journal: note: it notes 560 bytes, more than baza.txt holds "
	 "(280); the import removes it, baza.txt unchanged\n"},
	{"a torn journal", [](const scratch &s) {
		 spit(s.data(), utf8reg);
		 spit(s.data() + "-journal", "carnetjl");
	 },
	 {}, utf8row, 0, "carnet-import: baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n",
	 "carnet-import: baza.txt-journal: note: not a whole journal; the import removes it, baza.txt unchanged\n"},
	{"a journal that is a link", [](const scratch &s) {
		 // To Wine a link that leads nowhere is no file, yet a name it
		 // cannot make the journal under; Windows' own links it lacks.
		 if (wine())
			 GTEST_SKIP() << "Wine shows no Windows link";
		 spit(s.data(), utf8reg);
		 ASSERT_EQ(symlink("/nowhere", (s.data() + "-journal").c_str()), 0);
	 },
	 {}, utf8row, 0, "carnet-import: baza.txt-journal: not a regular file, so not a journal of this file's; "
	 "removed the name, not what it leads to, baza.txt unchanged\n",
	 "carnet-import: baza.txt-journal: note: not a regular file, so not a journal of this file's; the import "
	 "removes the name, not what it leads to, baza.txt unchanged\n"},
	{"a CSV's cedilla turned to the comma below", [](const scratch &s) { spit(s.data(), utf8reg); },
	 {"--csv-encoding=CP1250"}, "\xaatefan,Pop,,,,,,3,4\n", 0,
	 "carnet-import: standard input: 1 letter with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) stored "
	 "with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), which CP1250 has no form for, in prenume on "
	 "line 2; --keep-cedilla keeps it as written\n",
	 "carnet-import: standard input: 1 letter with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) is kept by "
	 "the import with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), which CP1250 has no form for, "
	 "in prenume on line 2; --keep-cedilla keeps it as written\n"},
	{"the data file may not be written",
	 [](const scratch &s) {
		 spit(s.data(), utf8reg);
		 chmod(s.data().c_str(), 0444);
	 },
	 {}, utf8row, 1, denied, "", true, EACCES},
	{"the data file is immutable",
	 [](const scratch &s) {
		 spit(s.data(), utf8reg);
		 if (!immutable(s.data(), true))
			 GTEST_SKIP() << "no immutable files here";
	 },
	 {}, utf8row, 1, "carnet-import: baza.txt: "s + strerror(EPERM) + "\n", "", false, EPERM},
	{"a folder the data file cannot be made in", [](const scratch &s) { chmod(s.cwd().c_str(), 0555); }, {},
	 utf8row, 1, denied, "", true, EACCES},
	{"a folder the journal cannot be made in",
	 [](const scratch &s) {
		 spit(s.data(), utf8reg);
		 chmod(s.cwd().c_str(), 0555);
	 },
	 {}, utf8row, 1, "carnet-import: baza.txt-journal: "s + strerror(EACCES) + "\n", "", true, EACCES},
	// The import makes the data file, finds the journal and removes it.
	{"a journal without its data file", [](const scratch &s) { spit(s.data() + "-journal", journalat(280)); },
	 {}, utf8row, 0, "carnet-import: baza.txt-journal: noted 280 bytes, more than baza.txt holds (0); removed it, "
	 "baza.txt unchanged\n", "carnet-import: baza.txt-journal: note: it notes 280 bytes, more than baza.txt holds "
	 "(0); the import removes it, baza.txt unchanged\n"},
	{"a torn journal without its data file", [](const scratch &s) { spit(s.data() + "-journal", "carnetjl"); },
	 {}, utf8row, 0, "carnet-import: baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n",
	 "carnet-import: baza.txt-journal: note: not a whole journal; the import removes it, baza.txt unchanged\n"},
};

void PrintTo(const registercase &c, std::ostream *os) { *os << c.name; }

class register_test : public testing::TestWithParam<registercase> {};

TEST_P(register_test, check_foretells_the_import)
{
	const registercase &c = GetParam();
	// Wine's server opens the files for the programs, and as root it is
	// refused by no file's mode: the immutable file shows the refusal
	// there.
	if (wine() && c.nodac)
		GTEST_SKIP() << "Wine's server is not refused by a file's mode";
	scratch s;
	c.make(s);
	if (IsSkipped())
		return;
	auto state = [&] {
		std::string all;
		for (const char *f : {"/baza.txt", "/baza.txt-journal"}) {
			struct stat st;
			all += lstat((s.cwd() + f).c_str(), &st) == 0 ? std::to_string(st.st_mode) : "none";
			all += S_ISREG(st.st_mode) ? slurp(s.cwd() + f) : "";
		}
		return all;
	};
	std::string before = state();
	std::vector<std::string> args = c.args;
	args.push_back("--check");
	options ko = importer(args), ro = importer(c.args);
	ko.nodac = ro.nodac = c.nodac;
	outcome k = run(s, header + c.row, ko);
	EXPECT_EQ(state(), before) << "--check changed the folder";
	outcome r = run(s, header + c.row, ro);
	chmod(s.cwd().c_str(), 0755);
	immutable(s.data(), false);
	if (r.exited(refused))
		GTEST_SKIP() << "cannot give up root's permissions here";
	EXPECT_TRUE(r.exited(c.status)) << "status " << r.status << ": " << r.err;
	EXPECT_TRUE(k.exited(c.status)) << "--check's status " << k.status << ": " << k.err;
	// Windows words the system's errors its own way: the check is held to
	// the import's words, and both to the row's up to the system's text.
	if (wine() && c.syserr) {
		EXPECT_EQ(k.err, r.err);
		std::string text = c.syserr == notafile ? "not a regular file" : strerror(c.syserr);
		expectrefusal(r.err, c.err.substr(0, c.err.size() - text.size() - 1), c.syserr);
		return;
	}
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(k.err, c.checkerr.empty() ? c.err : c.checkerr);
	EXPECT_EQ(k.err.find("stored"), std::string::npos) << k.err;
	EXPECT_EQ(k.out, c.status == 0 ? "standard input: 1 record, 0 problems\n"
				       : k.out.empty() ? "" : "standard input: 1 record, 1 problem\n");
}

INSTANTIATE_TEST_SUITE_P(import_, register_test, testing::ValuesIn(registercases),
			 [](const auto &p) { return casename(p.param.name); });

// A register is judged by what its bytes read as.  Two Romanian letters in
// a code page may make a letter of UTF-8 (Ă Ş in CP1250 is C3 AA, ê): every
// such pair of the four code pages, generated from their letters, is the
// code page's, and a register holding one refuses UTF-8 and takes the
// page's text.  The letters' bytes: CP1250, ISO-8859-2 and ISO-8859-16
// agree on them (the cedilla in the first two, the comma in the third).
TEST(import_, a_pair_of_code_page_letters_that_is_utf8_is_the_code_pages)
{
	struct page {
		const char *name;
		std::string letters; // ă Ă â Â î Î ș/ş Ș/Ş ț/ţ Ț/Ţ
	};
	const page pages[] = {{"CP1250", "\xe3\xc3\xe2\xc2\xee\xce\xba\xaa\xfe\xde"},
			      {"CP852", "\xc7\xc6\x83\xb6\x8c\xd7\xad\xb8\xee\xdd"}};
	int pairs = 0;
	for (const page &p : pages)
		for (unsigned char a : p.letters)
			for (unsigned char b : p.letters) {
				// Only a lead byte and a follower make a letter of UTF-8.
				if (a < 0xc2 || a > 0xdf || b < 0x80 || b > 0xbf)
					continue;
				pairs++;
				std::string name = "B";
				name += static_cast<char>(a);
				name += static_cast<char>(b);
				name += "ESCU";
				scratch s;
				spit(s.data(), record({"Ion", name, "", "", "", "", ""}, 1, 2));
				// Built a piece at a time: g++ 12 warns wrongly of "a" + ... (-Wrestrict).
				std::string at = p.name;
				at += ' ';
				at += std::to_string(a);
				at += ',';
				at += std::to_string(b);
				std::string named = "--encoding=";
				named += p.name;
				outcome u = run(s, header + utf8row, importer({"--check"}));
				EXPECT_TRUE(u.exited(1)) << at << ": " << u.err;
				EXPECT_EQ(u.err, pagereg) << at;
				outcome c = run(s, header + utf8row, importer({"--check", named}));
				EXPECT_TRUE(c.exited(0)) << at << ": " << c.err;
			}
	EXPECT_EQ(pairs, 28) << "the pairs the code pages make";
	// Through the programs: BĂŞESCU stored in CP1250 keeps the register CP1250's.
	scratch s;
	outcome b = run(s, header + "Ion,B\xc4\x82\xc5\x9e" "ESCU,,,,,,1,2\n", importer({"--encoding=CP1250"}));
	ASSERT_TRUE(b.exited(0)) << b.err;
	ASSERT_EQ(slurp(s.data()), record({"Ion", "B\xc3\xaa" "ESCU", "", "", "", "", ""}, 1, 2));
	outcome u = run(s, header + utf8row, importer());
	EXPECT_TRUE(u.exited(1)) << u.err;
	EXPECT_EQ(u.err, pagereg);
	outcome again = run(s, header + "Ana,\xc3\x8e\xc5\x9e,,,,,,3,4\n", importer({"--encoding=CP1250"}));
	EXPECT_TRUE(again.exited(0)) << again.err;
}

// What is UTF-8 stays so: Romanian letters, and a letter Romanian does not
// write whose bytes are no code page's Romanian (Müller: Ă ľ in CP1250).
TEST(import_, utf8_letters_keep_a_register_utf8)
{
	for (const char *name : {"Bac\xc4\x83u", "\xc8\x98tef\xc4\x83nescu", "M\xc3\xbcller", "\xc3\x8e\xc8\x9b"}) {
		scratch s;
		spit(s.data(), record({"Ion", name, "", "", "", "", ""}, 1, 2));
		outcome c = run(s, header + "Ana,Bac\xe3u,,,,,,3,4\n", importer({"--check"}));
		EXPECT_TRUE(c.exited(1)) << name << ": " << c.err;
		EXPECT_EQ(c.err, utf8csv + "--csv-encoding=CP1250 does" + nothing) << name;
		outcome u = run(s, header + utf8row, importer({"--check"}));
		EXPECT_TRUE(u.exited(0)) << name << ": " << u.err;
	}
}

// The register is weighed over its newest fields, not its newest one: the
// reading that makes more Romanian letters wins.  A long UTF-8 line cut
// inside a letter at its field's bytes is UTF-8.
TEST(import_, a_register_is_judged_by_its_newest_fields_weighed)
{
	struct weighed {
		const char *name;
		std::string reg;
		bool utf8; // judged UTF-8
	};
	auto many = [](const std::string &text, int n) {
		std::string r;
		for (int i = 0; i < n; i++)
			r += record({text, text, text, text, text, text, text}, i, i);
		return r;
	};
	std::string cut; // 49 bytes: 24 letters Ș and the first byte of a 25th
	for (int i = 0; i < 24; i++)
		cut += "\xc8\x98";
	cut += "\xc8";
	const weighed cases[] = {
		{"three UTF-8 fields outweigh a newer code page field",
		 many("Bac\xc4\x83u", 1) + record({"Ion", "Bac\xe3u", "", "", "", "", ""}, 1, 2), true},
		{"three code page fields outweigh a newer UTF-8 one",
		 record({"Bac\xe3u", "Bac\xe3u", "Bac\xe3u", "", "", "", ""}, 1, 2) + utf8reg, false},
		// The judge reads from the end, and stops at its fields: the older
		// code page records, in the same stretch of the file as the newer,
		// are not reached.
		{"the newest thousands of fields, not the oldest",
		 many("Bac\xe3u", 600) + many("Bac\xc4\x83u", 600), true},
		{"the oldest records weigh nothing past them",
		 many("Bac\xc4\x83u", 600) + many("Bac\xe3u", 600), false},
		{"a long UTF-8 line cut at its field's bytes", record({cut, "", "", "", "", "", ""}, 1, 2), true},
	};
	for (const weighed &c : cases) {
		scratch s;
		spit(s.data(), c.reg);
		outcome u = run(s, header + utf8row, importer({"--check"}));
		EXPECT_TRUE(u.exited(c.utf8 ? 0 : 1)) << c.name << ": " << u.err;
		outcome p = run(s, header + "Ana,Bac\xe3u,,,,,,3,4\n", importer({"--check"}));
		EXPECT_TRUE(p.exited(c.utf8 ? 1 : 0)) << c.name << ": " << p.err;
	}
}

// Under --check the fields kept as they are are not said to be stored.
TEST(import_, check_says_what_the_import_would_keep)
{
	scratch s;
	outcome k = run(s, header + "Ana,Bac\xe3u,,,,,,3,4\n", importer({"--check"}));
	EXPECT_TRUE(k.exited(0)) << k.err;
	EXPECT_EQ(k.err, "carnet-import: standard input: 1 field is not UTF-8, the first nume on line 2; the import "
			 "keeps its bytes as they are (a CSV saved in an older code page is read as its own, "
			 "named as --csv-encoding=CP1250 does)\n");
	EXPECT_FALSE(exists(s.data()));
	// In a register of a code page, the register's --encoding is the
	// option that fits, with the CSV's.
	spit(s.data(), cp1250reg);
	outcome r = run(s, header + "Ana,Bac\xe3u,,,,,,3,4\n", importer());
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet-import: standard input: 1 field is not UTF-8, the first nume on line 2; stored as "
			 "it is, bytes unchanged (as baza.txt's own text is not UTF-8 either; to have them "
			 "checked as its code page's, name it for both, as --encoding=CP1250 "
			 "--csv-encoding=CP1250 does)\n");
}

TEST(import_, every_problem_of_a_row_is_named)
{
	scratch s;
	outcome r = run(s, header + std::string(60, 'a') + ",B,C,D,E,F,G,x,\n", importer());
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err,
		  "carnet-import: standard input:2: prenume is 60 bytes long, more than the 49 bytes it holds\n"
		  "carnet-import: standard input:2: cod is not a decimal integer from -2147483648 to 2147483647: \"x\"\n"
		  "carnet-import: standard input:2: v is not a decimal integer from -2147483648 to 2147483647: \"\"\n");
	EXPECT_FALSE(exists(s.data()));
}

TEST(import_, after_ten_problems_only_their_count)
{
	scratch s;
	spit(s.data(), old);
	std::string csv = header;
	for (int i = 0; i < 1000; i++)
		csv += i % 2 ? row : "A,B\n";
	spit(s.dir + "/in.csv", csv);
	outcome r = run(s, "", importer({s.dir + "/in.csv"}));
	EXPECT_TRUE(r.exited(1));
	std::string first = "carnet-import: " + s.dir + "/in.csv:2: 2 fields, not 9\n";
	EXPECT_EQ(r.err.substr(0, first.size()), first);
	EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 11);
	EXPECT_NE(r.err.find(":20: 2 fields, not 9\n"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("in.csv: 500 problems in all\n"), std::string::npos) << r.err;
	EXPECT_EQ(slurp(s.data()), old);
}

TEST(import_, check_counts_and_appends_nothing)
{
	scratch s;
	spit(s.dir + "/in.csv", header + row + row + row);
	outcome r = run(s, "", importer({"--check", s.dir + "/in.csv"}));
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, s.dir + "/in.csv: 3 records, 0 problems\n");
	EXPECT_EQ(r.err, "");
	EXPECT_FALSE(exists(s.data()));
	outcome one = run(s, header + row, importer({"-", "--check"}));
	EXPECT_TRUE(one.exited(0));
	EXPECT_EQ(one.out, "standard input: 1 record, 0 problems\n");
}

// A control character in a text is stored, as carnet stores any byte, and
// noted by the line and field of the first; --check notes the same.
struct controlcase {
	const char *name;
	std::string rows;   // after the header
	std::string stored; // baza.txt after
	std::string note;   // "" for none
};

const controlcase controlcases[] = {
	{"ESC in a name", "Ion\x1b,Pop,,,,,,1,2\n", record({"Ion\x1b", "Pop", "", "", "", "", ""}, 1, 2),
	 controlnote(1, "prenume", 2, "0x1b")},
	{"a line break in quotes, and DEL", "Ion,\"Po\np\",Str\x7f,,,,,1,2\n",
	 record({"Ion", "Po\np", "Str\x7f", "", "", "", ""}, 1, 2), controlnote(2, "nume", 2, "0x0a")},
	{"ETX and CAN on a later line", "Ana,Pop,,,,,,1,2\nIon,P\x03,,,,\x18,,1,2\n",
	 record({"Ana", "Pop", "", "", "", "", ""}, 1, 2) + record({"Ion", "P\x03", "", "", "", "\x18", ""}, 1, 2),
	 controlnote(2, "nume", 3, "0x03")},
	{"a tab is no control character", "Ion\tMihai,Pop,,,,,,1,2\n",
	 record({"Ion\tMihai", "Pop", "", "", "", "", ""}, 1, 2), ""},
};

TEST(import_, control_characters_are_stored_and_noted)
{
	for (const controlcase &c : controlcases) {
		scratch s;
		outcome k = run(s, header + c.rows, importer({"--check"}));
		EXPECT_TRUE(k.exited(0)) << c.name << ": " << k.err;
		EXPECT_EQ(k.err, c.note) << c.name;
		outcome r = run(s, header + c.rows, importer());
		EXPECT_TRUE(r.exited(0)) << c.name << ": " << r.err;
		EXPECT_EQ(r.err, c.note) << c.name;
		EXPECT_EQ(slurp(s.data()), c.stored) << c.name;
	}
}

struct misuse {
	const char *name;
	std::vector<std::string> args;
	int status;
	std::string err;
};

const std::string usage = "usage: carnet-import [OPTION]... [FILE]\n";

const misuse misuses[] = {
	// (--csv is short for --csv-encoding.)
	{"unknown option", {"--json"}, 2, "carnet-import: unknown option --json\n" + usage},
	{"unknown short option", {"-c"}, 2, "carnet-import: unknown option -c\n" + usage},
	{"option in a cluster", {"-xy"}, 2, "carnet-import: unknown option -x\n" + usage},
	{"extra argument", {"a", "b"}, 2, "carnet-import: extra argument b\n" + usage},
	{"missing file", {"nope"}, 1, "carnet-import: nope: No such file or directory\n"},
	{"folder", {"."}, 1, "carnet-import: .: Is a directory\n"},
};

void PrintTo(const misuse &m, std::ostream *os) { *os << m.name; }

class import_misuse_test : public testing::TestWithParam<misuse> {};

TEST_P(import_misuse_test, fails_with_one_message)
{
	scratch s;
	spit(s.data(), old);
	outcome r = run(s, header + row, importer(GetParam().args));
	EXPECT_TRUE(r.exited(GetParam().status)) << "status " << r.status;
	EXPECT_EQ(r.err, GetParam().err);
	EXPECT_EQ(slurp(s.data()), old);
}

INSTANTIATE_TEST_SUITE_P(import_, import_misuse_test, testing::ValuesIn(misuses),
			 [](const auto &p) { return casename(p.param.name); });

TEST(import_, options_go_anywhere_and_double_dash_ends_them)
{
	scratch s;
	spit(s.cwd() + "/-in.csv", header + row);
	outcome check = run(s, "", importer({"-in.csv", "--check"}));
	// "-in.csv" before "--" is an option cluster, which is refused.
	EXPECT_TRUE(check.exited(2));
	outcome dashed = run(s, "", importer({"--check", "--", "-in.csv"}));
	EXPECT_TRUE(dashed.exited(0)) << dashed.err;
	EXPECT_EQ(dashed.out, "-in.csv: 1 record, 0 problems\n");
	spit(s.cwd() + "/in.csv", header + row);
	outcome after = run(s, "", importer({"in.csv", "--check"}));
	EXPECT_TRUE(after.exited(0)) << after.err;
	EXPECT_EQ(after.out, "in.csv: 1 record, 0 problems\n");
	outcome abbreviated = run(s, "", importer({"--ch", "in.csv"}));
	EXPECT_TRUE(abbreviated.exited(0)) << abbreviated.err;
	EXPECT_FALSE(exists(s.data()));
}

TEST(import_, help_and_version)
{
	scratch s;
	outcome help = run(s, "", importer({"--help"}));
	EXPECT_TRUE(help.exited(0));
	EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
	outcome version = run(s, "", importer({"--version"}));
	EXPECT_TRUE(version.exited(0));
	EXPECT_EQ(version.out, "carnet-import " CARNET_VERSION "\n");
}

// Failures of the data file: the import says why and takes back all it
// wrote, however much that was.
std::string bigcsv(int n)
{
	std::string csv = header;
	for (int i = 0; i < n; i++)
		csv += "Ion,Popescu,Strada Morii " + std::to_string(i) + ",Sat,Comuna,Judet,Romania," +
		       std::to_string(i) + ",-" + std::to_string(i) + "\n";
	return csv;
}

TEST(import_, file_size_limit_part_way_takes_everything_back)
{
	scratch s;
	spit(s.data(), old);
	options o = importer();
	o.fsize = 3 * 1024 * 1024 + 100; // past several batches, within one
	outcome r = run(s, bigcsv(20000), o);
	EXPECT_TRUE(r.exited(1));
	expectrefusal(r.err, "carnet-import: baza.txt: ", EFBIG);
	EXPECT_EQ(slurp(s.data()), old);
}

TEST(import_, data_file_that_is_a_device_is_refused)
{
	scratch s;
	ASSERT_EQ(symlink("/dev/full", s.data().c_str()), 0);
	outcome r = run(s, bigcsv(10), importer());
	EXPECT_TRUE(r.exited(1));
	expectrefusal(r.err, "carnet-import: baza.txt: ", notafile);
}

TEST(import_, data_file_that_is_a_folder_is_reported)
{
	scratch s;
	mkdir(s.data().c_str(), 0755);
	outcome r = run(s, bigcsv(10), importer());
	EXPECT_TRUE(r.exited(1));
	expectrefusal(r.err, "carnet-import: baza.txt: ", EISDIR);
}

// The import has written several batches and now waits on a pipe that
// stays open; each signal must take every one of them back.
TEST(import_, signal_during_a_long_import_takes_everything_back)
{
	for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
		scratch s;
		spit(s.data(), old);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		pid_t pid = spawn(s, p[0], importer());
		close(p[0]);
		std::string csv = bigcsv(20000);
		ASSERT_EQ(write(p[1], csv.data(), csv.size()), static_cast<ssize_t>(csv.size()));
		EXPECT_TRUE(grows(s.data(), old.size() + 4096 * 280)) << "the import never wrote";
		kill(pid, sig);
		outcome r = finish(s, pid);
		close(p[1]);
		EXPECT_TRUE(r.killedby(sig)) << strsignal(sig) << ": status " << r.status;
		EXPECT_EQ(r.err, "carnet-import: interrupted; nothing was imported\n");
		EXPECT_EQ(slurp(s.data()), old) << strsignal(sig);
	}
}

// Readers never wait for the lock: carnet-export reads the records an
// import has written so far while the import holds it.
TEST(import_, readers_are_not_blocked_while_an_import_holds_the_lock)
{
	scratch s;
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t pid = spawn(s, p[0], importer());
	close(p[0]);
	std::string csv = bigcsv(5000);
	size_t first = csv.find("Ion,Popescu,Strada Morii 4500,");
	ASSERT_EQ(write(p[1], csv.data(), first), static_cast<ssize_t>(first));
	ASSERT_TRUE(grows(s.data(), 4096 * 280)) << "the import never wrote";
	// The import has not committed: readers show none of it.
	outcome e = run(s, "", exporter());
	EXPECT_TRUE(e.exited(0)) << "status " << e.status << ": " << e.err;
	EXPECT_EQ(e.out, header);
	ASSERT_EQ(write(p[1], csv.data() + first, csv.size() - first),
		  static_cast<ssize_t>(csv.size() - first));
	close(p[1]);
	outcome r = finish(s, pid);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()).size(), 5000u * 280);
}

// (The test reads the file only when it holds no lock: closing any
// descriptor of a file drops all the POSIX locks a process has on it.)
TEST(import_, waits_for_the_lock_and_an_interrupt_there_changes_nothing)
{
	scratch s;
	spit(s.data(), old);
	auto h = std::make_unique<holder>(s.data());
	pid_t pid = launch(s, header + row, importer());
	EXPECT_TRUE(blockedin(pid, SYS_fcntl));
	kill(pid, SIGTERM);
	outcome killed = finish(s, pid);
	EXPECT_TRUE(killed.killedby(SIGTERM));
	EXPECT_EQ(killed.err, "carnet-import: interrupted; nothing was imported\n");
	h.reset();
	EXPECT_EQ(slurp(s.data()), old);

	h = std::make_unique<holder>(s.data());
	pid = launch(s, header + row, importer());
	EXPECT_TRUE(blockedin(pid, SYS_fcntl));
	struct stat st;
	ASSERT_EQ(stat(s.data().c_str(), &st), 0);
	EXPECT_EQ(static_cast<size_t>(st.st_size), old.size()) << "wrote while another held the lock";
	h.reset();
	outcome later = finish(s, pid);
	EXPECT_TRUE(later.exited(0)) << later.err;
	EXPECT_EQ(slurp(s.data()), old + ag);
}

// carnet runs that overlap an import wait for it: every record is whole and
// the import's records stand together, in their order.  The overlap is
// made sure of: some runs end before the import starts, and the rest start
// while it holds the lock (its input stalls half-way) and wait for it.
TEST(import_, overlapping_carnet_runs_keep_the_import_together)
{
	const int n = 30000, runs = 40, early = 5;
	scratch s;
	// Each run reads a file of its own.
	auto start = [&](int i) {
		std::string name = s.dir + "/run" + std::to_string(i);
		// Built a piece at a time: g++ 12 warns wrongly of "R" + ... (-Wrestrict).
		std::string in = "R";
		in += std::to_string(i) + "\nB\nC\nD\nE\nF\nG\n-1 " + std::to_string(i) + "\n";
		spit(name, in);
		int fd = open(name.c_str(), O_RDONLY);
		pid_t pid = spawn(s, fd);
		close(fd);
		return pid;
	};
	for (int i = 0; i < early; i++)
		ASSERT_TRUE(finish(s, start(i)).exited(0));
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t imp = spawn(s, p[0], importer());
	close(p[0]);
	std::string csv = bigcsv(n);
	auto put = [&](size_t from, size_t to) {
		for (size_t at = from; at < to;) {
			ssize_t w = write(p[1], csv.data() + at, to - at);
			ASSERT_GT(w, 0);
			at += static_cast<size_t>(w);
		}
	};
	put(0, csv.size() / 2);
	// The first batch is written, so the import holds the lock.
	ASSERT_TRUE(grows(s.data(), 280u * (early + 4096)));
	std::vector<pid_t> pids;
	for (int i = early; i < runs; i++) {
		pids.push_back(start(i));
		EXPECT_TRUE(blockedin(pids.back(), SYS_fcntl)) << "run " << i << " did not wait";
	}
	put(csv.size() / 2, csv.size());
	close(p[1]);
	outcome i = finish(s, imp);
	EXPECT_TRUE(i.exited(0)) << i.err;
	for (pid_t pid : pids)
		EXPECT_TRUE(finish(s, pid).exited(0));
	std::string data = slurp(s.data());
	ASSERT_EQ(data.size(), 280u * (n + runs));
	std::vector<bool> seen(runs, false);
	size_t off = 0, before = 0;
	while (off < data.size()) {
		int32_t cod, v;
		memcpy(&cod, data.data() + off + 272, 4);
		memcpy(&v, data.data() + off + 276, 4);
		if (cod == -1) {
			ASSERT_TRUE(v >= 0 && v < runs && !seen[v]) << "record at " << off;
			seen[v] = true;
			std::string name = "R";
			name += std::to_string(v);
			ASSERT_EQ(data.substr(off, 280), record({name, "B", "C", "D", "E", "F", "G"}, -1, v));
			off += 280;
			continue;
		}
		ASSERT_EQ(cod, 0) << "the import starts with its first record, at " << off;
		before = off / 280;
		for (int i = 0; i < n; i++, off += 280)
			ASSERT_EQ(data.substr(off, 280),
				  record({"Ion", "Popescu", "Strada Morii " + std::to_string(i), "Sat", "Comuna",
					  "Judet", "Romania"},
					 i, -i))
				<< "import record " << i << " at " << off;
	}
	for (int i = 0; i < runs; i++)
		EXPECT_TRUE(seen[i]) << "run " << i;
	EXPECT_EQ(before, static_cast<size_t>(early)) << "runs before the import";
}

TEST(export_, options_after_the_file)
{
	scratch s;
	spit(s.data(), ag);
	outcome r = run(s, "", exporter({"baza.txt", "--check"}));
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out, "baza.txt: 1 record, 0 problems\n");
}

} // namespace
