// What one run stores for a given standard input: the whole 280-byte
// record, for each reading rule.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace std::string_literals;

// Feeds exact bytes to the program's standard input and compares the data file it leaves with the
// record expected. The table-driven cases pair an input with seven texts and two integers; each
// goes through a fresh scratch folder twice, once from a file and once from a pipe, and `record`
// builds the bytes to compare. Separate tests cover inputs too long for the table, the raw bytes
// of the integers, and a run given arguments and an environment variable.
struct entry {
	const char *name;
	std::string input;
	texts fields;
	// Both are 0 when reading stops before them. A first number that clamps also ends the reading,
	// so "99999999999 5" expects INT32_MAX and 0, not 5.
	int32_t cod, v;
};

// The longest text the first field holds. This, `bytes` and `ag` must stay above `entries`, whose
// initializers copy from them as the program starts.
const std::string l49(49, 'x');
// Positions count from 1 and both ends are included, so bytes(51, 60) is exactly the tail of
// bytes(1, 60), starting at 'y' (50 % 26 = 24).
std::string bytes(int from, int to)
{
	std::string s;
	for (int i = from; i <= to; i++)
		s += static_cast<char>('a' + (i - 1) % 26);
	return s;
}

const texts ag = {"A", "B", "C", "D", "E", "F", "G"};

// An overlong line shifts what follows. Of 60 bytes, 1 to 49 fill the first field, byte 50 is lost
// and 51 to 60 become the second; "G" then stands where a number belongs, so both integers are 0.
// With exactly 50 bytes nothing is left for the second field, which counts as an empty line and
// stops the rest.
const entry entries[] = {
	{"seven letters and two integers", "A\nB\nC\nD\nE\nF\nG\n7 8\n", ag, 7, 8},
	{"integers on separate lines", "A\nB\nC\nD\nE\nF\nG\n7\n8\n", ag, 7, 8},
	{"integers after blank lines", "A\nB\nC\nD\nE\nF\nG\n\n\n7\n\n8\n", ag, 7, 8},
	{"any whitespace before integers", "A\nB\nC\nD\nE\nF\nG\n \t\v\f\r\n7\r\n\t8", ag, 7, 8},
	{"CR LF line ends read as newlines", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\n7 8\r\n", ag, 7, 8},
	{"lone CR is stored as text", "A\rB\nB\nC\nD\nE\nF\nG\n7 8\n",
	 {"A\rB", "B", "C", "D", "E", "F", "G"}, 7, 8},
	{"CR at the very end is text", "A\nB\nC\nD\nE\nF\nG\r",
	 {"A", "B", "C", "D", "E", "F", "G\r"}, 0, 0},
	{"leading spaces and tabs are kept", "  A\n\tB\nC \nD\nE\nF\nG\n1 2\n",
	 {"  A", "\tB", "C ", "D", "E", "F", "G"}, 1, 2},
	{"high bytes, NUL and 0x1A stored unchanged",
	 "\xc8\x99\0z\x1a\xff\nB\nC\nD\nE\nF\nG\n1 2\n"s,
	 {"\xc8\x99\0z\x1a\xff"s, "B", "C", "D", "E", "F", "G"}, 1, 2},
	{"empty second line stops the rest", "A\n\nC\nD\nE\nF\nG\n7 8\n",
	 {"A", "", "", "", "", "", ""}, 0, 0},
	{"49-byte first line is stored whole", l49 + "\nB\nC\nD\nE\nF\nG\n7 8\n",
	 {l49, "B", "C", "D", "E", "F", "G"}, 7, 8},
	{"49-byte first line then CR LF", l49 + "\r\nB\r\nC\nD\nE\nF\nG\n7 8\n",
	 {l49, "B", "C", "D", "E", "F", "G"}, 7, 8},
	{"50-byte first line drops the 50th byte", l49 + "y\nB\nC\nD\nE\nF\nG\n7 8\n",
	 {l49, "", "", "", "", "", ""}, 0, 0},
	{"60-byte first line spills into the second field",
	 bytes(1, 60) + "\nB\nC\nD\nE\nF\nG\n7 8\n",
	 {bytes(1, 49), bytes(51, 60), "B", "C", "D", "E", "F"}, 0, 0},
	{"20-byte second line drops its 20th byte", "A\n" + bytes(1, 19) + "Z\n" + "C\n",
	 {"A", bytes(1, 19), "", "", "", "", ""}, 0, 0},
	{"99-byte address is stored whole", "A\nB\n" + bytes(1, 99) + "\nD\nE\nF\nG\n7 8\n",
	 {"A", "B", bytes(1, 99), "D", "E", "F", "G"}, 7, 8},
	{"input ending after three lines", "A\nB\nC\n", {"A", "B", "C", "", "", "", ""}, 0, 0},
	{"input ending inside a line", "A\nB\nCC", {"A", "B", "CC", "", "", "", ""}, 0, 0},
	{"last line without a line end", "A\nB\nC\nD\nE\nF\nG", ag, 0, 0},
	{"empty input", "", {"", "", "", "", "", "", ""}, 0, 0},
	{"digits then letters", "A\nB\nC\nD\nE\nF\nG\n12abc 5\n", ag, 12, 0},
	{"number ends the input", "A\nB\nC\nD\nE\nF\nG\n7 8", ag, 7, 8},
	{"only one number", "A\nB\nC\nD\nE\nF\nG\n7\n", ag, 7, 0},
	{"eleven nines clamp to the top", "A\nB\nC\nD\nE\nF\nG\n99999999999 5\n", ag, INT32_MAX, 0},
	{"minus eleven nines clamp to the bottom", "A\nB\nC\nD\nE\nF\nG\n-99999999999 5\n", ag, INT32_MIN, 0},
	{"a hundred digits clamp", "A\nB\nC\nD\nE\nF\nG\n1" + std::string(100, '0') + " 5\n", ag, INT32_MAX, 0},
	{"second number clamps too", "A\nB\nC\nD\nE\nF\nG\n1 2147483648\n", ag, 1, INT32_MAX},
	{"the limits themselves", "A\nB\nC\nD\nE\nF\nG\n2147483647 -2147483648\n", ag, INT32_MAX, INT32_MIN},
	{"leading zeros", "A\nB\nC\nD\nE\nF\nG\n007 -000000000000008\n", ag, 7, -8},
	{"plus sign", "A\nB\nC\nD\nE\nF\nG\n+5 +6\n", ag, 5, 6},
	{"sign alone reads as no digit", "A\nB\nC\nD\nE\nF\nG\n- 5\n", ag, 0, 0},
	{"sign at the end of input", "A\nB\nC\nD\nE\nF\nG\n7 -", ag, 7, 0},
	{"hex prefix reads as 0", "A\nB\nC\nD\nE\nF\nG\n0x10 5\n", ag, 0, 0},
	{"letters where a number belongs", "A\nB\nC\nD\nE\nF\nG\nH\n7 8\n", ag, 0, 0},
	{"-1 and 258", "A\nB\nC\nD\nE\nF\nG\n-1 258\n", ag, -1, 258},
};

// googletest finds this by argument type, so it must share the namespace of `entry`; failures then
// show the case's name.
void PrintTo(const entry &e, std::ostream *os) { *os << e.name; }

class entries_test : public testing::TestWithParam<entry> {};

TEST_P(entries_test, stores_the_record)
{
	const entry &e = GetParam();
	for (bool pipe : {false, true}) {
		// A new folder for each pass: runs in one folder add to the same file, and the comparison
		// below expects a single record.
		scratch s;
		options o;
		o.pipe = pipe;
		outcome r = run(s, e.input, o);
		EXPECT_TRUE(r.exited(0)) << "status " << r.status << ": " << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(slurp(s.data()), record(e.fields, e.cod, e.v))
			<< (pipe ? "from a pipe" : "from a file");
	}
}

// googletest allows only letters, digits and underscores in these names and wants them unique, so
// the phrases go through `casename`.
INSTANTIATE_TEST_SUITE_P(rules, entries_test, testing::ValuesIn(entries),
			 [](const auto &p) { return casename(p.param.name); });

// Numbers after tens of megabytes of whitespace, and a number tens of
// megabytes long: read to the end, through a pipe, in a fixed buffer.
TEST(huge, long_runs_before_and_inside_the_numbers)
{
	const std::string lines = "A\nB\nC\nD\nE\nF\nG\n";
	struct {
		std::string input;
		int32_t cod, v;
	} cases[] = {
		{lines + std::string(32 << 20, ' ') + "\n\t7 8\n", 7, 8},
		{lines + "-" + std::string(32 << 20, '9') + " 8\n", INT32_MIN, 0},
		{lines + "1 " + std::string(32 << 20, '0') + "42", 1, 42},
	};
	for (const auto &c : cases) {
		scratch s;
		options o;
		o.pipe = true;
		outcome r = run(s, c.input, o);
		EXPECT_TRUE(r.exited(0));
		EXPECT_EQ(slurp(s.data()), record(ag, c.cod, c.v));
	}
}

// The integers' bytes written out, not derived from the record builder.
TEST(layout, integers_are_little_endian_twos_complement)
{
	scratch s;
	ASSERT_TRUE(run(s, "A\nB\nC\nD\nE\nF\nG\n-1 258\n").exited(0));
	std::string r = slurp(s.data());
	// Must stop the test on a mismatch, as `substr` throws when the string is shorter than 270
	// bytes.
	ASSERT_EQ(r.size(), 280u);
	// Two filler bytes, then -1 as four 0xff, then 258 = 0x0102 with its low byte first. The `s`
	// suffix keeps the literal from ending at its first NUL.
	EXPECT_EQ(r.substr(270, 10), "\0\0\xff\xff\xff\xff\x02\x01\0\0"s);
}

TEST(layout, arguments_and_environment_are_ignored)
{
	scratch s;
	options o;
	o.args = {"--help", "-x", "baza.txt"};
	setenv("POSIXLY_CORRECT", "1", 1);
	outcome r = run(s, "A\nB\nC\nD\nE\nF\nG\n7 8\n", o);
	// Unset before the checks, so the variable does not reach later tests in this process.
	unsetenv("POSIXLY_CORRECT");
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(slurp(s.data()), record(ag, 7, 8));
}

} // namespace
