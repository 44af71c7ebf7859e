// carnet-add at a terminal: each field asked for, checked before the
// next, the record shown and stored as carnet stores it, and every way to
// end a run, through a pseudo-terminal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "harness.h"

namespace {

// carnet-add on a terminal of its own, in s.cwd(), answered step by step.
struct session {
	pid_t pid = -1;
	int master = -1;
	std::string seen;

	// bin: the program; env: NAME=value, set for the run.
	explicit session(const scratch &s, std::vector<std::string> args = {}, std::string bin = ADD_BIN,
			 std::vector<std::string> env = {})
	{
		pid = forkpty(&master, nullptr, nullptr, nullptr);
		if (pid == 0) {
			if (chdir(s.cwd().c_str()) < 0)
				_exit(126);
			for (auto &e : env)
				putenv(e.data());
			std::vector<char *> argv = {bin.data()};
			for (auto &a : args)
				argv.push_back(a.data());
			argv.push_back(nullptr);
			execv(bin.c_str(), argv.data());
			_exit(127);
		}
	}
	~session()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (master >= 0)
			close(master);
	}
	// Reads until the terminal has shown text since the last thing shown,
	// its line ends as the terminal shows them (CR LF); false if it never
	// does within ten seconds.
	bool shows(const std::string &text)
	{
		std::string want;
		for (char c : text)
			want += c == '\n' ? std::string("\r\n") : std::string(1, c);
		size_t from = mark;
		while (seen.find(want, from) == std::string::npos)
			if (!ptyread(master, seen))
				return false;
		mark = seen.find(want, from) + want.size();
		return true;
	}
	void type(const std::string &keys)
	{
		ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
	}
	// Waits for the run to end and gives its status as waitpid does.
	int end()
	{
		int st = 0;
		// What is left on the terminal, until it closes.
		char buf[4096];
		for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
			seen.append(buf, static_cast<size_t>(n));
		EXPECT_TRUE(endsby(pid, &st)) << seen;
		pid = -1;
		return st;
	}
	size_t mark = 0;
};

const char *const prompts[] = {
	"prenume (given name, up to 49 bytes): ", "nume (family name, up to 19 bytes): ",
	"adresa (address, up to 99 bytes): ",     "sat (village, up to 24 bytes): ",
	"comuna (commune, up to 24 bytes): ",     "judet (county, up to 24 bytes): ",
	"tara (country, up to 24 bytes): ",       "cod: ",
	"v: ",
};
const char store[] = "Store it? (y)es, (e)dit a field, (q)uit: ";
const char another[] = "Another? (y/n): ";

const texts ion = {"Ion", "Popescu", "Strada Morii 12", "Valea Seaca", "Bogdanesti", "Bacau", "Romania"};

// Control characters as a line editor takes them literally, each after
// Ctrl-V; the terminal's own line takes them as they are.
std::string literally(const std::string &keys)
{
	if (!CARNET_EDITLINE)
		return keys;
	std::string quoted;
	for (char c : keys) {
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			quoted += '\x16';
		quoted += c;
	}
	return quoted;
}

// Whether the terminal is back as a shell wants it: whole lines, echoed.
bool cooked(int master)
{
	termios tm;
	return tcgetattr(master, &tm) == 0 && (tm.c_lflag & ICANON) && (tm.c_lflag & ECHO);
}

// Answers every prompt of a record with its field; with known, the names
// are those of a person already there, and the run is told to go on.
void typerecord(session &t, const texts &f, const std::string &cod, const std::string &v, bool known = false)
{
	for (int i = 0; i < 7; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type(f[i] + "\n");
		if (known && i == 1) {
			ASSERT_TRUE(t.shows("Go on with this record? (y/n): ")) << t.seen;
			t.type("y\n");
		}
	}
	ASSERT_TRUE(t.shows(prompts[7])) << t.seen;
	t.type(cod + "\n");
	ASSERT_TRUE(t.shows(prompts[8])) << t.seen;
	t.type(v + "\n");
}

// Stores the record typed, and asks for no other.
void storeonly(session &t)
{
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("y\n");
	ASSERT_TRUE(t.shows(another)) << t.seen;
	t.type("n\n");
}

TEST(add, a_whole_record_is_stored_as_carnet_stores_it)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	session t(s);
	typerecord(t, ion, "600123", "42");
	ASSERT_TRUE(t.shows("1 prenume  Ion\n")) << t.seen;
	ASSERT_TRUE(t.shows("9 v        42\n")) << t.seen;
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	EXPECT_TRUE(WIFEXITED(t.end()) && true);
	std::string added = slurp(s.data());
	// carnet, given the same fields, writes the same bytes.
	scratch c;
	ASSERT_TRUE(run(c, "Ion\nPopescu\nStrada Morii 12\nValea Seaca\nBogdanesti\nBacau\nRomania\n600123 42\n")
			    .exited(0));
	EXPECT_EQ(added, slurp(c.data()));
	EXPECT_EQ(added, record(ion, 600123, 42));
}

// A register that ends in a record cut short takes no record after it:
// there it would lie shifted, never read in its place.
TEST(add, refuses_a_register_that_ends_in_a_partial_record)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	const texts ana = {"Ana", "Pop", "S", "S", "", "", ""};
	std::string torn = record(ana, 1, 1) + record(ana, 2, 2).substr(0, 100);
	spit(s.data(), torn);
	// Refused before the first prompt: nothing is typed for nothing.
	session t(s);
	ASSERT_TRUE(t.shows("carnet-add: baza.txt: ends in a partial record of 100 bytes at offset 280; a record "
			    "appended after it could never be read, so nothing was appended (carnet-edit "
			    "--salvage mends the file; carnet-export --salvage writes out every whole "
			    "record it holds)\n"))
		<< t.seen;
	EXPECT_EQ(t.seen.rfind("carnet-add: ", 0), 0u) << t.seen;
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
	EXPECT_EQ(slurp(s.data()), torn);
}

// What is refused is said, and the same field is asked for again.
struct retype {
	const char *name;
	int field;          // asked for again
	std::string typed;  // the wrong value
	std::string says;
};

const retype retypes[] = {
	{"a family name one byte too long", 1, std::string(20, 'b'),
	 "nume: it is 20 bytes, more than the 19 bytes nume holds; type it again\n"},
	{"a family name of 24 letters in 26 bytes", 1, "Constantinescu-B\xc4\x83l\xc4\x83nescu",
	 "nume: it is 26 bytes (24 letters), more than the 19 bytes nume holds; type it again\n"},
	{"a control character", 2, "Strada\tMorii",
	 "adresa: it holds a control character; type it again\n"},
	{"bytes that are not UTF-8", 3, "Bac\xe3u", "sat: it is not UTF-8; type it again\n"},
	// Ctrl-@ types a NUL, which would end the text stored short.
	{"a NUL byte", 0, std::string("Ion\0garbage", 11),
	 "prenume: it holds a control character; type it again\n"},
	{"a NUL byte in an integer", 7, std::string("7\0" "8", 3),
	 "cod: it holds a control character; type it again\n"},
	{"a byte-order mark at the start", 0, "\xef\xbb\xbfIon",
	 "prenume: it begins with a byte-order mark (U+FEFF), which is no letter; type it again\n"},
	{"a code that is not a number", 7, "12a",
	 "cod: it is not a decimal integer from -2147483648 to 2147483647; type it again\n"},
	{"a code past 32 bits", 7, "2147483648",
	 "cod: it is not a decimal integer from -2147483648 to 2147483647; type it again\n"},
	{"a second integer in hexadecimal", 8, "0x10",
	 "v: it is not a decimal integer from -2147483648 to 2147483647; type it again\n"},
};

void PrintTo(const retype &r, std::ostream *os) { *os << r.name; }

class retype_test : public testing::TestWithParam<retype> {};

TEST_P(retype_test, asks_for_the_same_field_again)
{
	const retype &c = GetParam();
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	if (CARNET_EDITLINE && c.typed.find('\0') != std::string::npos)
		GTEST_SKIP() << "libedit puts no NUL on a line (lines_are_edited_where_they_stand)";
	scratch s;
	session t(s);
	const std::string good[9] = {"Ion", "Popescu", "Str", "Sat", "Com", "Jud", "Ro", "1", "2"};
	for (int i = 0; i < 9; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		if (i == c.field) {
			t.type(literally(c.typed) + "\n");
			ASSERT_TRUE(t.shows(c.says)) << t.seen;
			ASSERT_TRUE(t.shows(prompts[i])) << "not asked again: " << t.seen;
		}
		t.type(good[i] + "\n");
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	EXPECT_EQ(slurp(s.data()), record({"Ion", "Popescu", "Str", "Sat", "Com", "Jud", "Ro"}, 1, 2));
}

INSTANTIATE_TEST_SUITE_P(add, retype_test, testing::ValuesIn(retypes),
			 [](const auto &p) { return casename(p.param.name); });

TEST(add, a_question_mark_says_more_and_empty_fields_are_zero)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	session t(s);
	for (int i = 0; i < 5; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type(i == 0 ? "Ana\n" : "\n");
	}
	ASSERT_TRUE(t.shows(prompts[5])) << t.seen;
	t.type("?\n");
	ASSERT_TRUE(t.shows("judet: the county, such as Bac\xc4\x83u\n")) << t.seen;
	ASSERT_TRUE(t.shows(prompts[5])) << t.seen;
	for (int i = 5; i < 9; i++) {
		if (i > 5) {
			ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		}
		t.type("\n");
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	t.end();
	EXPECT_EQ(slurp(s.data()), record({"Ana", "", "", "", "", "", ""}, 0, 0));
}

TEST(add, a_field_edited_at_the_confirmation)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	session t(s);
	typerecord(t, ion, "1", "2");
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("e\n");
	ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
	t.type("judet\n");
	ASSERT_TRUE(t.shows(prompts[5])) << t.seen;
	// Ctrl-U first: a line editor starts the line with the value.
	t.type("\x15Ia\xc8\x99i\n");
	ASSERT_TRUE(t.shows("6 judet    Ia\xc8\x99i\n")) << t.seen;
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("e\n");
	ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
	t.type("8\n");
	ASSERT_TRUE(t.shows(prompts[7])) << t.seen;
	t.type("\x15-7\n");
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	t.end();
	texts f = ion;
	f[5] = "Ia\xc8\x99i";
	EXPECT_EQ(slurp(s.data()), record(f, -7, 2));
}

// "Which field?" takes a name as --find does: with its diacritic, in
// capitals, or its start; the start of two names says which.
TEST(add, a_field_named_as_people_write_it)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	const struct {
		const char *name, *says; // what is typed, and the prompt or answer it brings
	} names[] = {
		{"Jude\xc8\x9b", prompts[5]},
		{"\xc8\x9a" "ARA", prompts[6]},
		{"pren", prompts[0]},
		{"c", "\"c\" starts more than one field's name (comuna, cod): give more of it.\n"},
		{"co", "\"co\" starts more than one field's name (comuna, cod): give more of it.\n"},
		{"oras", "No such field: give its number, 1 to 9, or its name"},
	};
	scratch s;
	session t(s);
	typerecord(t, ion, "1", "2");
	for (const auto &n : names) {
		ASSERT_TRUE(t.shows(store)) << t.seen;
		t.type("e\n");
		ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
		t.type(std::string(n.name) + "\n");
		ASSERT_TRUE(t.shows(n.says)) << n.name << ": " << t.seen;
		if (n.says == prompts[5] || n.says == prompts[6] || n.says == prompts[0])
			t.type("\n"); // kept
		else {
			ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
			t.type("\n"); // back
		}
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	t.end();
	EXPECT_EQ(slurp(s.data()), record(ion, 1, 2));
}

// Every way to end: nothing of the record being typed is stored, what was
// stored stays, and the status says how it ended.
struct ending {
	const char *name;
	std::string at;   // the prompt where the run is ended
	std::string keys; // what ends it
	bool signal;      // by SIGINT: 130 at a shell
	std::string says = ""; // what it says then, where the case shows it
};

const ending endings[] = {
	{"q at the confirmation", store, "q\n", false, "The record was not stored.\n"},
	{"Ctrl-D at a text prompt", prompts[2], "\x04", false},
	{"Ctrl-D at an integer prompt", prompts[8], "\x04", false},
	{"Ctrl-D at the confirmation", store, "\x04", false},
	{"Ctrl-D at the question which field", "Which field? (1 to 9, or its name): ", "\x04", false},
	{"Ctrl-C at a text prompt", prompts[2], "\x03", true},
	{"Ctrl-C at an integer prompt", prompts[8], "\x03", true},
	{"Ctrl-C at the confirmation", store, "\x03", true},
	{"Ctrl-C at Another", another, "\x03", true},
};

void PrintTo(const ending &e, std::ostream *os) { *os << e.name; }

class end_test : public testing::TestWithParam<ending> {};

TEST_P(end_test, stores_nothing_of_the_unfinished_record)
{
	const ending &c = GetParam();
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	session t(s);
	// One record stored first, then the second ended at the prompt.
	typerecord(t, ion, "1", "1");
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("y\n");
	ASSERT_TRUE(t.shows(another)) << t.seen;
	bool second = c.at != another;
	if (second) {
		t.type("y\n");
		const std::string two[9] = {"Ana", "Pop", "Str", "Sat", "Com", "Jud", "Ro", "2", "2"};
		for (int i = 0; i < 9; i++) {
			ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
			if (c.at == prompts[i])
				break;
			t.type(two[i] + "\n");
		}
		if (c.at == store || c.at[0] == 'W') {
			ASSERT_TRUE(t.shows(store)) << t.seen;
		}
		if (c.at[0] == 'W') {
			t.type("e\n");
			ASSERT_TRUE(t.shows(c.at)) << t.seen;
		}
	}
	t.type(c.keys);
	if (!c.says.empty()) {
		EXPECT_TRUE(t.shows(c.says)) << t.seen;
	}
	int st = t.end();
	EXPECT_TRUE(cooked(t.master)) << "the terminal is left as the run had it";
	if (c.signal)
		EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st << " " << t.seen;
	else
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << " " << t.seen;
	EXPECT_EQ(slurp(s.data()), record(ion, 1, 1));
}

INSTANTIATE_TEST_SUITE_P(add, end_test, testing::ValuesIn(endings),
			 [](const auto &p) { return casename(p.param.name); });

// Two records in one session while another writer appends: the lock is
// taken only to store, and every record is whole.
TEST(add, two_records_while_another_writer_appends)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	session t(s);
	pid_t w = appender(s, "W", 9, 20);
	typerecord(t, ion, "1", "1");
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("y\n");
	ASSERT_TRUE(t.shows(another)) << t.seen;
	t.type("y\n");
	typerecord(t, {"Ana", "B", "C", "D", "E", "F", "G"}, "2", "2");
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	t.end();
	int ws;
	waitpid(w, &ws, 0);
	EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
	std::string data = slurp(s.data());
	ASSERT_EQ(data.size(), 280u * 22);
	int ours = 0, theirs = 0;
	for (size_t at = 0; at < data.size(); at += 280) {
		std::string r = data.substr(at, 280);
		if (r == record(ion, 1, 1) || r == record({"Ana", "B", "C", "D", "E", "F", "G"}, 2, 2))
			ours++;
		else if (r.compare(0, 2, "W\0", 2) == 0)
			theirs++;
	}
	EXPECT_EQ(ours, 2);
	EXPECT_EQ(theirs, 20);
}

TEST(add, refuses_at_once_without_a_terminal)
{
	scratch s;
	options o;
	o.prog = ADD_BIN;
	outcome r = run(s, "Ion\n", o);
	EXPECT_TRUE(r.exited(2));
	EXPECT_EQ(r.err, "carnet-add: standard input is not a terminal; from a script, give the record to "
			 "carnet, or CSV to carnet-import\n");
	EXPECT_FALSE(exists(s.data()));
}

TEST(add, with_an_encoding_the_limit_counts_its_bytes)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	session t(s, {"--encoding=CP1250"});
	std::string a19;
	for (int i = 0; i < 19; i++)
		a19 += "\xc4\x83";
	const std::string typed[9] = {"A", a19, "", "", "", "", "\xd0\x96", "1", "2"}; // Ж: none in CP1250
	for (int i = 0; i < 9; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type(typed[i] + "\n");
		if (i == 6) {
			ASSERT_TRUE(t.shows("tara: \"\xd0\x96\" (U+0416) has no form in CP1250; type it again\n"))
				<< t.seen;
			ASSERT_TRUE(t.shows(prompts[6])) << t.seen;
			t.type("Rom\xc3\xa2nia\n");
		}
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	t.end();
	EXPECT_EQ(slurp(s.data()), record({"A", std::string(19, '\xe3'), "", "", "", "", "Rom\xe2nia"}, 1, 2));
}

} // namespace

namespace {

// A record already in the register, every field the same in another
// spelling, is shown before "Store it?", and stored again only if the
// clerk says so; "n" leaves it, says so, and asks for another.  The look
// after the names has shown it first.
TEST(add, a_person_already_there_is_shown_before_storing)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	const std::string there = record({"\xc8\x98tefan", "\xc8\x9aurcanu", "Str. Mare 1", "Bac\xc4\x83u", "", "", ""}, 1, 2);
	const texts typed = {"\xc5\x9etefan", "\xc5\xa2URCANU", "str. mare 1", "BACAU", "", "", ""};
	// Ctrl-D, the end of the input, ends the run as at any prompt.
	for (const char *answer : {"n", "y", "\x04"}) {
		scratch s;
		spit(s.data(), there);
		session t(s);
		ASSERT_NO_FATAL_FAILURE(typerecord(t, typed, "1", "2", true));
		ASSERT_TRUE(t.shows("The register has this person already, as record 0:\n1 prenume  \xc8\x98tefan\n"))
			<< t.seen;
		ASSERT_TRUE(t.shows("Store another record for this person? (y/n): ")) << t.seen;
		t.type(std::string(answer) + (answer[0] == '\x04' ? "" : "\n"));
		if (answer[0] == '\x04') {
			ASSERT_TRUE(t.shows("\nThe record was not stored.\n")) << t.seen;
		} else if (answer[0] == 'y') {
			ASSERT_TRUE(t.shows(store)) << t.seen;
			t.type("y\n");
			ASSERT_TRUE(t.shows(another)) << t.seen;
			t.type("n\n");
		} else {
			ASSERT_TRUE(t.shows("The record was left; nothing was stored. Type another.\n")) << t.seen;
			ASSERT_TRUE(t.shows(prompts[0])) << t.seen;
			t.type("\x04");
		}
		int st = t.end();
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
		EXPECT_EQ(slurp(s.data()).size(), answer[0] == 'y' ? 560u : 280u) << answer;
	}
	// The spelling before 1993, î for â, is the same person, as --find
	// finds one from the other.
	{
		scratch s;
		spit(s.data(), record({"ION", "P\xc3\x8eRVU", "C\xc3\xaempina", "", "", "", "Rom\xc3\xaenia"}, 1, 2));
		session t(s);
		ASSERT_NO_FATAL_FAILURE(typerecord(t, {"Ion", "P\xc3\xa2rvu", "C\xc3\xa2mpina", "", "", "",
							"Rom\xc3\xa2nia"}, "1", "2", true));
		ASSERT_TRUE(t.shows("The register has this person already, as record 0:\n")) << t.seen;
		ASSERT_TRUE(t.shows("Store another record for this person? (y/n): ")) << t.seen;
		t.type("\x04");
		t.end();
	}
	// Another address, cod or v is another record: stored as it is.
	scratch s;
	spit(s.data(), there);
	session t(s);
	ASSERT_NO_FATAL_FAILURE(typerecord(t, typed, "1", "3", true));
	ASSERT_TRUE(t.shows(store)) << t.seen;
	EXPECT_EQ(t.seen.find("The register has this person already"), std::string::npos) << t.seen;
	t.type("y\n");
	ASSERT_TRUE(t.shows(another)) << t.seen;
	t.type("n\n");
	t.end();
	EXPECT_EQ(slurp(s.data()).size(), 560u);
}

// Once the names are typed, the records of that name are shown, found as
// --find finds them (the old spelling's Pîrvu for Pârvu, capitals, one
// part of a hyphenated name), up to five; "nu" leaves the record and asks
// for another, "da" goes on to the address.
TEST(add, the_names_typed_are_looked_for_before_the_rest)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	const std::string there =
		record({"Ion", "P\xc3\xa2rvu", "Strada Mare 1", "", "C\xc3\xa2mpina", "Prahova", ""}, 1, 1) +
		record({"Ana", "P\xc3\xa2rvu", "Strada Mare 1", "", "", "", ""}, 2, 2) +
		record({"ION", "P\xc3\xaeRVU", "", "Sat", "", "", ""}, 3, 3) +
		record({"Ion-Mihai", "Pirvu", "", "", "", "", ""}, 4, 4);
	const std::string shown = "The register has 2 records with this name:\n"
				  "  nr 0 Ion P\xc3\xa2rvu, Strada Mare 1, C\xc3\xa2mpina, Prahova\n"
				  "  nr 2 ION P\xc3\xaeRVU, Sat\n"
				  "Go on with this record? (y/n): ";
	for (const char *answer : {"nu", "da"}) {
		scratch s;
		spit(s.data(), there);
		session t(s);
		ASSERT_TRUE(t.shows(prompts[0])) << t.seen;
		t.type("ion\n");
		ASSERT_TRUE(t.shows(prompts[1])) << t.seen;
		t.type("Parvu\n");
		ASSERT_TRUE(t.shows(shown)) << t.seen;
		t.type(std::string(answer) + "\n");
		if (answer[0] == 'n') {
			ASSERT_TRUE(t.shows("The record was left; nothing was stored. Type another.\n")) << t.seen;
			typerecord(t, {"Ana", "Pop", "", "", "", "", ""}, "5", "5");
		} else {
			for (int i = 2; i < 9; i++) {
				ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
				t.type("\n");
			}
		}
		ASSERT_NO_FATAL_FAILURE(storeonly(t));
		int st = t.end();
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
		EXPECT_EQ(slurp(s.data()), there + (answer[0] == 'n' ? record({"Ana", "Pop", "", "", "", "", ""}, 5, 5)
								     : record({"ion", "Parvu", "", "", "", "", ""}, 0, 0)))
			<< answer;
	}
	// Of more than five, five are shown and the rest counted.
	std::string many;
	for (int i = 0; i < 7; i++)
		many += record({"Ion", "Pop", "Strada " + std::to_string(i), "", "", "", ""}, i, i);
	scratch s;
	spit(s.data(), many);
	session t(s);
	ASSERT_TRUE(t.shows(prompts[0])) << t.seen;
	t.type("Ion\n");
	ASSERT_TRUE(t.shows(prompts[1])) << t.seen;
	t.type("Pop\n");
	ASSERT_TRUE(t.shows("The register has 7 records with this name:\n  nr 0 Ion Pop, Strada 0\n")) << t.seen;
	ASSERT_TRUE(t.shows("  nr 4 Ion Pop, Strada 4\n  (and 2 more)\nGo on with this record? (y/n): ")) << t.seen;
	t.type("\x04");
	ASSERT_TRUE(t.shows("The record was not stored.\n")) << t.seen;
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	EXPECT_EQ(slurp(s.data()), many);
}

} // namespace

namespace {

// The clerk's answers: the words in either language and any case, a field
// named with blanks around it, Enter that goes back or keeps a value, and
// what is said after a store and at Ctrl-D.
TEST(add, answers_as_a_clerk_gives_them)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	scratch s;
	spit(s.data(), record({"Ana", "Pop", "", "Sat", "", "", ""}, 1, 2));
	session t(s);
	const std::string typed[9] = {"  Ion ", "Popescu", "", "", "", "", "", " 7 ", "8"};
	for (int i = 0; i < 9; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type(typed[i] + "\n");
		if (i == 0) {
			ASSERT_TRUE(t.shows("(Blanks at the start and the end are left out.)\n")) << t.seen;
		}
	}
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("maybe\n");
	ASSERT_TRUE(t.shows("Answer y to store it, e to edit a field, or q to quit.\n")) << t.seen;
	t.type("E\n");
	ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
	t.type("\n"); // back to the question
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("edit\n");
	ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
	t.type("  NUME \n");
	ASSERT_TRUE(t.shows("nume is now \"Popescu\"; Enter keeps it.\n")) << t.seen;
	ASSERT_TRUE(t.shows(prompts[1])) << t.seen;
	t.type("\n");
	ASSERT_TRUE(t.shows("2 nume     Popescu\n")) << t.seen;
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("DA\n");
	ASSERT_TRUE(t.shows("Stored as record 1 of baza.txt.\n")) << t.seen;
	ASSERT_TRUE(t.shows(another)) << t.seen;
	t.type("Da\n");
	ASSERT_TRUE(t.shows(prompts[0])) << t.seen;
	t.type("Maria\n");
	ASSERT_TRUE(t.shows(prompts[1])) << t.seen;
	t.type("\x04"); // Ctrl-D part-way through
	ASSERT_TRUE(t.shows("The record was not stored.\n")) << t.seen;
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	EXPECT_EQ(slurp(s.data()), record({"Ana", "Pop", "", "Sat", "", "", ""}, 1, 2) +
				   record({"Ion", "Popescu", "", "", "", "", ""}, 7, 8));
}

// In Romanian: the questions, a refusal that counts bytes, the answers in
// Romanian's own words, and the record stored.
TEST(add, asks_in_romanian)
{
	if (installed().empty())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	scratch s;
	session t(s, {}, installed() + "/carnet-add", {"LANG=C.UTF-8", "LANGUAGE=ro"});
	ASSERT_TRUE(t.shows("prenume (prenumele, cel mult 49 de octe\xc8\x9bi): ")) << t.seen;
	t.type("Ana\n");
	ASSERT_TRUE(t.shows("nume (numele de familie, cel mult 19 octe\xc8\x9bi): ")) << t.seen;
	t.type("B\xc4\x83l\xc4\x83nescu-\xc8\x9a\xc4\x83ranu\n"); // Bălănescu-Țăranu: 16 letters, 20 bytes
	ASSERT_TRUE(t.shows("nume: are 20 de octe\xc8\x9bi (16 litere), mai mult dec\xc3\xa2t cei 19 octe\xc8\x9bi "
			    "ai c\xc3\xa2mpului nume; scrie\xc8\x9bi-l din nou\n(O liter\xc4\x83 cu diacritice "
			    "ocup\xc4\x83 doi octe\xc8\x9bi \xc3\xaen UTF-8.)\n"))
		<< t.seen;
	t.type("Pop\n");
	// Each field's name, then what it holds in other words than the name.
	for (const char *prompt : {"adresa (strada \xc8\x99i num\xc4\x83rul, cel mult 99 de octe\xc8\x9bi): ",
				   "sat (satul, cel mult 24 de octe\xc8\x9bi): ",
				   "comuna (numele comunei, cel mult 24 de octe\xc8\x9bi): ",
				   "judet (jude\xc8\x9bul, cel mult 24 de octe\xc8\x9bi): ",
				   "tara (\xc8\x9b" "ara, cel mult 24 de octe\xc8\x9bi): ", "cod: ", "v: "}) {
		ASSERT_TRUE(t.shows(prompt)) << t.seen;
		t.type("\n");
	}
	ASSERT_TRUE(t.shows("O p\xc4\x83strez? (d)a, (e)ditez un c\xc3\xa2mp, (i)e\xc8\x99ire: ")) << t.seen;
	t.type("poate\n");
	ASSERT_TRUE(t.shows("R\xc4\x83spunde\xc8\x9bi d pentru a o p\xc4\x83stra")) << t.seen;
	t.type("da\n");
	ASSERT_TRUE(t.shows("P\xc4\x83strat\xc4\x83 ca \xc3\xaenregistrarea 0 din baza.txt.\n")) << t.seen;
	ASSERT_TRUE(t.shows("\xc3\x8enc\xc4\x83 una? (d/n): ")) << t.seen;
	t.type("nu\n");
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	EXPECT_EQ(slurp(s.data()), record({"Ana", "Pop", "", "", "", "", ""}, 0, 0));
}

} // namespace

namespace {

// Line editing at the prompts, where the build has libedit: keys typed at
// the given name, and what is stored.  Each row is a record of one run.
struct edit {
	const char *name;
	std::string keys;
	std::string stored;
};

const edit edits[] = {
	{"left twice, then a letter inserted", "Ian\x1b[D\x1b[Do", "Ioan"},
	{"Home, right, a letter", "Rdu\x1b[H\x1b[Ca", "Radu"},
	{"Home and End as the Linux console sends them", "ria\x1b[1~Ma\x1b[4~ Ioana", "Maria Ioana"},
	{"Home and End in application mode", "b\x1bOHa\x1bOF" "c", "abc"},
	{"Ctrl-A and Ctrl-E", "e\x01" "d\x05" "f", "def"},
	{"Ctrl-W deletes the word before the cursor", "Ana Mraia\x17Maria", "Ana Maria"},
	{"Alt-Backspace does too", "Ioana Mraia\x1b\x7fMaria", "Ioana Maria"},
	{"Ctrl-Left goes back a word", "Ana Maria\x1b[1;5DIoana ", "Ana Ioana Maria"},
	{"Delete takes the letter under the cursor", "Anna\x1b[D\x1b[D\x1b[3~", "Ana"},
	{"a letter with a diacritic is one step left", "\xc8\x98" "efan\x1b[D\x1b[D\x1b[D\x1b[Dt",
	 "\xc8\x98tefan"},
	// Ctrl-@ sets libedit's mark: no NUL cuts the text stored short.
	{"Ctrl-@ puts no NUL on the line", std::string("Ion\0escu", 8), "Ionescu"},
};

TEST(add, lines_are_edited_where_they_stand)
{
	if (!CARNET_EDITLINE)
		GTEST_SKIP() << "built without libedit: the terminal edits the line";
	scratch s;
	session t(s);
	std::string want;
	for (const edit &e : edits) {
		ASSERT_TRUE(t.shows(prompts[0])) << e.name << ": " << t.seen;
		t.type(e.keys + "\n");
		for (int i = 1; i < 9; i++) {
			ASSERT_TRUE(t.shows(prompts[i])) << e.name << ": " << t.seen;
			t.type("\n");
		}
		ASSERT_TRUE(t.shows(store)) << t.seen;
		t.type("y\n");
		ASSERT_TRUE(t.shows(another)) << t.seen;
		t.type(&e == &edits[std::size(edits) - 1] ? "n\n" : "y\n");
		want += record({e.stored, "", "", "", "", "", ""}, 0, 0);
	}
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	std::string got = slurp(s.data());
	ASSERT_EQ(got.size(), want.size()) << t.seen;
	for (size_t k = 0; k < std::size(edits); k++)
		EXPECT_EQ(got.substr(k * 280, 280), want.substr(k * 280, 280)) << edits[k].name;
}

// The up arrow goes back through what was typed at the same prompt in the
// run, and nothing of it is written anywhere: no history file beside the
// register or in the home folder.
TEST(add, the_up_arrow_gives_earlier_answers_to_the_same_prompt)
{
	if (!CARNET_EDITLINE)
		GTEST_SKIP() << "built without libedit: the terminal edits the line";
	scratch s;
	session t(s, {}, ADD_BIN, {"HOME=" + s.cwd()});
	const std::string up = "\x1b[A";
	typerecord(t, ion, "1", "2");
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("y\n");
	ASSERT_TRUE(t.shows(another)) << t.seen;
	t.type("y\n");
	// The second: the first's answers, one changed at its end.
	const std::string second[9] = {"Ana", up, up + "\x17" "14", up, up, up, up, up, ""};
	for (int i = 0; i < 9; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type(second[i] + "\n");
	}
	ASSERT_TRUE(t.shows(store)) << t.seen;
	t.type("y\n");
	ASSERT_TRUE(t.shows(another)) << t.seen;
	t.type("y\n");
	// The third: two back at the given name is the first's.
	ASSERT_TRUE(t.shows(prompts[0])) << t.seen;
	t.type(up + up + "\n");
	for (int i = 1; i < 9; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type("\n");
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	EXPECT_EQ(slurp(s.data()),
		  record(ion, 1, 2) +
			  record({"Ana", "Popescu", "Strada Morii 14", "Valea Seaca", "Bogdanesti", "Bacau", "Romania"},
				 1, 0) +
			  record({"Ion", "", "", "", "", "", ""}, 0, 0));
	std::vector<std::string> names;
	DIR *d = opendir(s.cwd().c_str());
	ASSERT_NE(d, nullptr);
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			names.push_back(e->d_name);
	closedir(d);
	EXPECT_EQ(names, std::vector<std::string>{"baza.txt"});
}

// A signal that cuts a read short (the window resized, the run stopped
// and continued) leaves the line as it stood, the cursor where it was.
TEST(add, a_line_outlasts_a_resized_window)
{
	if (!CARNET_EDITLINE)
		GTEST_SKIP() << "built without libedit: the terminal edits the line";
	scratch s;
	session t(s);
	ASSERT_TRUE(t.shows(prompts[0])) << t.seen;
	t.type("Ion\x1b[D");
	ASSERT_TRUE(t.shows("Ion\b")) << t.seen;
	usleep(50 * 1000); // for the program to wait in its read again
	winsize ws = {30, 100, 0, 0};
	ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &ws), 0);
	// The line drawn again where it starts, before anything more is typed.
	ASSERT_TRUE(t.shows(std::string("\r") + prompts[0] + "Ion")) << t.seen;
	t.type("a\n");
	for (int i = 1; i < 9; i++) {
		ASSERT_TRUE(t.shows(prompts[i])) << t.seen;
		t.type("\n");
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	EXPECT_EQ(slurp(s.data()), record({"Ioan", "", "", "", "", "", ""}, 0, 0)) << t.seen;
}

// A field edited at the confirmation starts with its value on the line,
// to correct where it is wrong; Enter as it stands keeps it.
TEST(add, a_field_edited_starts_with_its_value)
{
	if (!CARNET_EDITLINE)
		GTEST_SKIP() << "built without libedit: the value is told, and Enter keeps it";
	scratch s;
	session t(s);
	typerecord(t, ion, "1", "2");
	const struct {
		std::string field, shown, keys;
	} steps[] = {
		{"sat", prompts[3] + std::string("Valea Seaca"), "\x7f\xc4\x83"},  // a letter mended at the end
		{"1", prompts[0] + std::string("Ion"), "\x01Vasile-"},            // one put before it
		{"cod", prompts[7] + std::string("1"), "0"},                       // a digit after it
		{"nume", prompts[1] + std::string("Popescu"), ""},                 // Enter keeps it
	};
	for (const auto &step : steps) {
		ASSERT_TRUE(t.shows(store)) << t.seen;
		t.type("e\n");
		ASSERT_TRUE(t.shows("Which field? (1 to 9, or its name): ")) << t.seen;
		t.type(step.field + "\n");
		ASSERT_TRUE(t.shows(step.shown)) << step.field << ": " << t.seen;
		t.type(step.keys + "\n");
	}
	ASSERT_NO_FATAL_FAILURE(storeonly(t));
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t.seen;
	texts f = ion;
	f[0] = "Vasile-Ion";
	f[3] = "Valea Seac\xc4\x83";
	EXPECT_EQ(slurp(s.data()), record(f, 10, 2));
}

} // namespace
