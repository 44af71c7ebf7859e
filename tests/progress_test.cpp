// The progress line of a long run: on a terminal it appears after about a
// second, is redrawn in place and is erased at the end; elsewhere nothing
// changes, unless --progress asks for lines in a log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";

std::string rows(int n)
{
	std::string csv;
	for (int i = 0; i < n; i++)
		csv += "Ion,Popescu,Strada Morii " + std::to_string(i) + ",Sat,Comuna,Judet,Romania," +
		       std::to_string(i) + ",7\n";
	return csv;
}

// A data file of n records, as carnet-import writes it from rows(n).
void data(const scratch &s, int n)
{
	outcome r = run(s, header + rows(n), importer());
	ASSERT_TRUE(r.exited(0)) << r.err;
}

bool exited(int status, int code)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// The line as a terminal shows it after the last redraw: what follows the
// last carriage return.
std::string last(const std::string &seen)
{
	size_t cr = seen.rfind('\r');
	return cr == std::string::npos ? seen : seen.substr(cr + 1);
}

// Waits for the file ../go, or ten seconds at most, so that a test that
// fails does not hang.
const std::string untilgo = "i=0; while [ ! -e ../go ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; ";

// Input that slows to a byte at a time part-way, until the test says go:
// a slow pipe.  The reader goes on reading, and so has its line drawn
// once it has run for a second, whenever it started.
const std::string dribble(const std::string &until)
{
	return "{ i=0; while ! " + until + " && [ $i -lt 1000 ]; do dd bs=1 count=1 2>/dev/null; "
	       "sleep 0.01; i=$((i+1)); done; cat; }";
}
const std::string slow = "(cat ../a; " + dribble("[ -e ../go ]") + " <../b)";

// Says go once the terminal has shown what.
std::function<void(const std::string &)> goonce(const scratch &s, const std::string &what)
{
	return [&s, what](const std::string &seen) {
		if (seen.find(what) != std::string::npos && !exists(s.dir + "/go"))
			spit(s.dir + "/go", "");
	};
}

void halves(const scratch &s, int n)
{
	std::string csv = rows(n);
	spit(s.dir + "/a", header + csv.substr(0, csv.size() / 2));
	spit(s.dir + "/b", csv.substr(csv.size() / 2));
}

TEST(progress, an_import_from_a_slow_pipe_shows_records_then_erases_the_line)
{
	scratch s;
	halves(s, 20000);
	int st;
	std::string seen = onterminal(s, slow + " | carnet-import", &st, goonce(s, " MB/s"));
	EXPECT_TRUE(exited(st, 0)) << seen;
	EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
	ASSERT_NE(seen.find("\rcarnet-import: "), std::string::npos) << seen;
	EXPECT_NE(seen.find(" records, "), std::string::npos) << seen;
	EXPECT_NE(seen.find(" MB/s"), std::string::npos) << seen;
	EXPECT_EQ(seen.find('%'), std::string::npos) << "no total is known of a pipe: " << seen;
	// Erased: the terminal's line ends as blanks.
	EXPECT_EQ(last(seen), "");
	EXPECT_EQ(seen.find_first_not_of(' ', seen.rfind('\r', seen.size() - 2) + 1), seen.size() - 1)
		<< seen;
	EXPECT_EQ(slurp(s.data()).size(), 20000u * 280);
}

// An export of a file to a reader that takes its time: the file's size is
// known, so the share done and the time left are shown.
TEST(progress, an_export_of_a_file_shows_a_percentage)
{
	scratch s;
	data(s, 20000);
	int st;
	std::string seen = onterminal(s, "carnet-export | { i=0; while [ ! -e ../go ] && [ $i -lt 1000 ]; "
					"do dd bs=4096 count=1 >/dev/null 2>&1; sleep 0.01; i=$((i+1)); done; "
					"cat >/dev/null; }", &st, goonce(s, " left"));
	EXPECT_TRUE(exited(st, 0)) << seen;
	ASSERT_NE(seen.find("\rcarnet-export: "), std::string::npos) << seen;
	EXPECT_NE(seen.find("%, "), std::string::npos) << seen;
	EXPECT_NE(seen.find(" left"), std::string::npos) << seen;
	EXPECT_EQ(last(seen), "");
}

TEST(progress, short_runs_show_nothing)
{
	scratch s;
	halves(s, 200);
	int st;
	std::string seen = onterminal(s, "cat ../a ../b | carnet-import && carnet-export >/dev/null", &st);
	EXPECT_TRUE(exited(st, 0)) << seen;
	EXPECT_EQ(seen, "");
}

struct elsewhere {
	const char *name;
	std::string cmd; // standard error goes to the file err
	bool lines;      // progress lines in it
};

// Where nothing is to be shown, the input dribbles for two seconds, twice
// the time after which a line would be, and only once the reader has
// taken most of the first half (a pipe holds far less): the run lasts that
// long whenever it started.  Where a log is to get lines, until one is there.
const std::string stall = "(cat ../a; " + dribble("[ $i -ge 200 ]") + " <../b)";
const std::string logged = "(cat ../a; " + dribble("grep -q records ../err 2>/dev/null") + " <../b)";

const elsewhere elsewheres[] = {
	{"standard error a file", stall + " | carnet-import 2>../err", false},
	{"standard error a pipe", stall + " | carnet-import 2>&1 >/dev/null | cat >../err", false},
	{"quiet on a terminal", stall + " | carnet-import -q; : >../err", false},
	{"quiet, long form", stall + " | carnet-import --quiet; : >../err", false},
	{"progress in a log", logged + " | carnet-import --progress 2>../err", true},
};

void PrintTo(const elsewhere &e, std::ostream *os) { *os << e.name; }

class elsewhere_test : public testing::TestWithParam<elsewhere> {};

TEST_P(elsewhere_test, standard_error_holds_only_what_was_asked_for)
{
	const elsewhere &c = GetParam();
	scratch s;
	halves(s, 20000);
	int st;
	std::string seen = onterminal(s, c.cmd, &st);
	EXPECT_TRUE(exited(st, 0)) << seen;
	EXPECT_EQ(seen, "");
	std::string err = slurp(s.dir + "/err");
	if (!c.lines) {
		EXPECT_EQ(err, "");
		return;
	}
	EXPECT_EQ(err.find('\r'), std::string::npos) << err;
	EXPECT_EQ(err.rfind("carnet-import: ", 0), 0u) << err;
	EXPECT_EQ(err.back(), '\n') << err;
	EXPECT_NE(err.find(" records, "), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(progress, elsewhere_test, testing::ValuesIn(elsewheres),
			 [](const auto &p) { return casename(p.param.name); });

// The lines a terminal shows at the end: a carriage return goes back to the
// line's start, and what follows overwrites it.
std::vector<std::string> screen(const std::string &seen)
{
	std::vector<std::string> lines(1);
	size_t col = 0;
	for (char ch : seen) {
		if (ch == '\r') {
			col = 0;
		} else if (ch == '\n') {
			lines.emplace_back();
			col = 0;
		} else {
			std::string &l = lines.back();
			if (col < l.size())
				l[col] = ch;
			else
				l += ch;
			col++;
		}
	}
	for (std::string &l : lines)
		l.erase(l.find_last_not_of(' ') + 1);
	return lines;
}

// A run that fails after its line was shown: the message stands on a line
// of its own, the progress line erased before it, and no line is left
// below it, whenever the reading thread last drew one.
TEST(progress, a_failed_run_leaves_its_message_alone)
{
	scratch s;
	halves(s, 20000);
	spit(s.dir + "/b", slurp(s.dir + "/b") + "Ion,Pop,,,,,,x,1\n");
	int st;
	std::string seen = onterminal(s, slow + " | carnet-import", &st, goonce(s, " MB/s"));
	EXPECT_TRUE(exited(st, 1)) << seen;
	ASSERT_NE(seen.find(" MB/s"), std::string::npos) << "the line was never shown: " << seen;
	std::vector<std::string> lines = screen(seen);
	ASSERT_GE(lines.size(), 2u) << seen;
	EXPECT_EQ(lines[lines.size() - 2], "carnet-import: standard input:20002: cod is not a decimal "
					   "integer from -2147483648 to 2147483647: \"x\"")
		<< seen;
	EXPECT_EQ(lines.back(), "") << seen;
	EXPECT_EQ(slurp(s.data()), ""); // what was written is taken back
}

// The save waits for the lock that an import holds while its input
// stalls, and shows how it goes once it has it; the import's records stay.
TEST(progress, an_edit_shows_its_save)
{
	scratch s;
	data(s, 20000);
	halves(s, 20000);
	spit(s.dir + "/ed", "#!/bin/sh\nsed -i 2d \"$1\"\n");
	chmod((s.dir + "/ed").c_str(), 0755);
	int st;
	// The import holds the lock (its journal is there) and stalls; once
	// the save waits for the lock (in fcntl, system call 72), it waits a
	// second and a half more, and its progress, begun before the wait,
	// is due as soon as it reads.
	std::string seen = onterminal(s, "(cat ../a; " + untilgo + "cat ../b) | carnet-import -q & "
					"while [ ! -e baza.txt-journal ]; do sleep 0.01; done; "
					"EDITOR=../ed carnet-edit & e=$!; "
					"until grep -q '^72 ' /proc/$e/syscall 2>/dev/null; do sleep 0.01; done; "
					"sleep 1.5; : >../go; wait", &st);
	EXPECT_TRUE(exited(st, 0)) << seen;
	ASSERT_NE(seen.find("\rcarnet-edit: "), std::string::npos) << seen;
	EXPECT_NE(seen.find("%, "), std::string::npos) << seen;
	// The line erased, and what the save did told after it.
	EXPECT_EQ(last(seen), "\n") << seen;
	EXPECT_NE(seen.find("carnet-edit: baza.txt: 0 corrected, 1 erased, 0 added\r\n"), std::string::npos) << seen;
	EXPECT_EQ(slurp(s.data()).size(), (19999u + 20000u) * 280);
}

} // namespace
