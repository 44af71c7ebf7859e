// What runs do to "baza.txt" and to the standard input they share with
// whoever reads it next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace {

const std::string ag = "A\nB\nC\nD\nE\nF\nG\n";
const texts letters = {"A", "B", "C", "D", "E", "F", "G"};

TEST(datafile, first_run_creates_it_with_one_record)
{
	scratch s;
	ASSERT_FALSE(exists(s.data()));
	mode_t old = umask(022);
	outcome r = run(s, ag + "7 8\n");
	umask(old);
	ASSERT_TRUE(r.exited(0));
	EXPECT_EQ(slurp(s.data()), record(letters, 7, 8));
	struct stat st;
	ASSERT_EQ(stat(s.data().c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u) << "created 0666 less the umask";
}

TEST(datafile, each_run_appends_280_bytes_and_keeps_the_rest)
{
	scratch s;
	std::string expected;
	for (int i = 0; i < 5; i++) {
		std::string name = "run" + std::to_string(i);
		ASSERT_TRUE(run(s, name + "\nB\nC\nD\nE\nF\nG\n" + std::to_string(i) + " -" +
					   std::to_string(i) + "\n")
				    .exited(0));
		expected += record({name, "B", "C", "D", "E", "F", "G"}, i, -i);
		ASSERT_EQ(slurp(s.data()), expected) << "after run " << i;
	}
}

// A file that ends in a record cut short (a program killed mid-write, a
// full disk) takes no record after it: stored there, it would lie
// shifted, synced and reported whole, and never be read in its place.
struct oddlength {
	const char *name;
	std::string data;
	std::string says; // after "carnet: baza.txt: ends in a partial record of "
};

const std::string refused = "; a record appended after it could never be read, so nothing was "
			    "appended (carnet-edit --salvage mends the file; carnet-export --salvage "
			    "writes out every whole record it holds)\n";

const oddlength oddlengths[] = {
	{"a record cut short after whole ones", record(letters, 1, 2) + record(letters, 3, 4).substr(0, 100),
	 "100 bytes at offset 280"},
	{"one byte after a record", record(letters, 1, 2) + "x", "1 byte at offset 280"},
	{"bytes that are no record at all", "not a record\n\x01\x02 and some more", "29 bytes at offset 0"},
};

class oddlength_test : public testing::TestWithParam<oddlength> {};

TEST_P(oddlength_test, refuses_to_append_after_the_tail)
{
	scratch s;
	spit(s.data(), GetParam().data);
	outcome r = run(s, ag + "7 8\n");
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err, "carnet: baza.txt: ends in a partial record of " + GetParam().says + refused);
	EXPECT_EQ(slurp(s.data()), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(datafile, oddlength_test, testing::ValuesIn(oddlengths),
			 [](const auto &p) { return casename(p.param.name); });

TEST(datafile, empty_input_appends_a_zero_record)
{
	scratch s;
	spit(s.data(), record(letters, 1, 2));
	ASSERT_TRUE(run(s, "").exited(0));
	EXPECT_EQ(slurp(s.data()), record(letters, 1, 2) + std::string(280, '\0'));
}

// Where a seekable standard input is left: right after the last byte the
// reads took, so `{ carnet; cat; } < file` gives cat the rest.
struct handback {
	const char *name;
	std::string input;
	off_t offset;
};

const handback handbacks[] = {
	{"line end after the numbers stays", ag + "7 8\nrest\n", 17},
	{"CR LF after the numbers stays", ag + "7 8\r\nrest\n", 17},
	{"trailing letters stay", ag + "12abc\n", 16},
	{"a letter instead of a number stays", ag + "X\n", 14},
	{"early end leaves nothing", "A\nB\n", 4},
	{"field cut short: the rest of the line stays",
	 std::string(49, 'x') + "y\nB\nC\n", 50},
	{"long input beyond one buffer", ag + "7 8\n" + std::string(200000, 'z'), 17},
};

void PrintTo(const handback &e, std::ostream *os) { *os << e.name; }

class handback_test : public testing::TestWithParam<handback> {};

TEST_P(handback_test, leaves_the_offset_after_what_was_read)
{
	scratch s;
	std::string path = s.dir + "/in";
	spit(path, GetParam().input);
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	outcome r = finish(s, spawn(s, fd));
	EXPECT_TRUE(r.exited(0));
	// The child's descriptor shared this one's file offset.
	EXPECT_EQ(lseek(fd, 0, SEEK_CUR), GetParam().offset);
	close(fd);
}

INSTANTIATE_TEST_SUITE_P(seekable, handback_test, testing::ValuesIn(handbacks),
			 [](const auto &p) { return casename(p.param.name); });

// Waits up to ten seconds for pid to end; false if it is still running.
bool ends(pid_t pid, int *status)
{
	for (int i = 0; i < 1000; i++) {
		if (waitpid(pid, status, WNOHANG) == pid)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

// A pipe whose writer stays open: the run must finish on what it has.
TEST(datafile, pipe_is_not_waited_on_past_the_record)
{
	for (std::string tail : {"7 8\n", "7 8\r\n", "7\n8 more"}) {
		scratch s;
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		std::string input = ag + tail;
		ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
		pid_t pid = spawn(s, p[0]);
		close(p[0]);
		int status = 0;
		bool ended = ends(pid, &status);
		close(p[1]);
		if (!ended)
			waitpid(pid, &status, 0);
		EXPECT_TRUE(ended) << "still waiting for input after " << tail;
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		EXPECT_EQ(slurp(s.data()), record(letters, 7, 8));
	}
}

// Typed at a terminal, line by line: the run ends with the line that
// holds the second number, without waiting for an end of input.
TEST(datafile, terminal_is_not_waited_on_past_the_record)
{
	scratch s;
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(slave, 0);
	pid_t pid = spawn(s, slave);
	close(slave);
	std::string input = ag + "7 8\n";
	ASSERT_EQ(write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
	int status = 0;
	bool ended = ends(pid, &status);
	close(master);
	if (!ended)
		waitpid(pid, &status, 0);
	EXPECT_TRUE(ended) << "still waiting for input at the terminal";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(slurp(s.data()), record(letters, 7, 8));
}

} // namespace
