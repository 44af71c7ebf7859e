// Signals and waiting: a run that is stopped while it waits, for input or
// for another run's lock, appends nothing; overlapping runs take turns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "harness.h"

namespace {

const std::string csvheader = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";

const std::string full = "A\nB\nC\nD\nE\nF\nG\n7 8\n";
const texts letters = {"A", "B", "C", "D", "E", "F", "G"};

TEST(signals, while_waiting_for_input_nothing_is_appended)
{
	for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
		scratch s;
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		ASSERT_EQ(write(p[1], "A\nB\n", 4), 4);
		pid_t pid = spawn(s, p[0]);
		close(p[0]);
		EXPECT_TRUE(blockedin(pid, SYS_read));
		kill(pid, sig);
		outcome r = finish(s, pid);
		close(p[1]);
		EXPECT_TRUE(r.killedby(sig)) << strsignal(sig) << ": status " << r.status;
		EXPECT_FALSE(exists(s.data())) << strsignal(sig);
	}
}

// A record stored before the run.
const std::string earlier = record({"Earlier", "", "", "", "", "", ""}, 1, 1);

TEST(signals, while_waiting_for_the_lock_nothing_is_appended)
{
	scratch s;
	spit(s.data(), earlier);
	holder h(s.data());
	pid_t pid = launch(s, full);
	EXPECT_TRUE(blockedin(pid, SYS_fcntl));
	kill(pid, SIGTERM);
	outcome r = finish(s, pid);
	EXPECT_TRUE(r.killedby(SIGTERM)) << "status " << r.status;
	EXPECT_EQ(slurp(s.data()), earlier);
}

TEST(lock, run_waits_for_the_lock_then_appends)
{
	scratch s;
	spit(s.data(), earlier);
	auto h = std::make_unique<holder>(s.data());
	pid_t pid = launch(s, full);
	EXPECT_TRUE(blockedin(pid, SYS_fcntl));
	// stat, not a read: closing a descriptor of the file would drop the
	// lock this process holds on it.
	struct stat st;
	ASSERT_EQ(stat(s.data().c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 280) << "wrote while another held the lock";
	h.reset();
	outcome r = finish(s, pid);
	EXPECT_TRUE(r.exited(0));
	EXPECT_EQ(slurp(s.data()), earlier + record(letters, 7, 8));
}

// A file put in baza.txt's place while a run waits for the lock (as
// carnet-edit saves): the run appends to the file the name leads to, not
// to the old one that it opened, which no name leads to any more.
TEST(lock, run_that_waited_through_a_replacement_appends_to_the_new_file)
{
	for (const options &o : {options(), importer()}) {
		scratch s;
		spit(s.data(), earlier);
		auto h = std::make_unique<holder>(s.data());
		pid_t pid = launch(s, o.prog == CARNET_BIN ? full : csvheader + "A,B,C,D,E,F,G,7,8\n", o);
		EXPECT_TRUE(blockedin(pid, SYS_fcntl));
		std::string replaced = earlier + earlier;
		spit(s.dir + "/new", replaced);
		ASSERT_EQ(rename((s.dir + "/new").c_str(), s.data().c_str()), 0);
		h.reset();
		outcome r = finish(s, pid);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(slurp(s.data()), replaced + record(letters, 7, 8));
	}
}

// Many runs at once, each appending distinct records: afterwards every
// record is whole, none is missing or twice, and each writer's records
// stand in the order it wrote them.
std::string writer(int w)
{
	std::string name = "w";
	name += std::to_string(w);
	return name;
}

TEST(lock, concurrent_runs_append_every_record_whole)
{
	// Under Wine each run starts a whole Windows process: fewer of them.
	const int writers = wine() ? 6 : 12, runs = wine() ? 8 : 40;
	scratch s;
	std::vector<pid_t> pids;
	for (int w = 0; w < writers; w++) {
		pid_t pid = appender(s, writer(w), w, runs);
		ASSERT_GE(pid, 0);
		pids.push_back(pid);
	}
	for (pid_t pid : pids) {
		int status;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	std::string data = slurp(s.data());
	ASSERT_EQ(data.size(), 280u * writers * runs);
	std::vector<int> next(writers, 0);
	for (size_t off = 0; off < data.size(); off += 280) {
		std::string rec = data.substr(off, 280);
		int32_t w, i;
		memcpy(&w, rec.data() + 272, 4);
		memcpy(&i, rec.data() + 276, 4);
		ASSERT_TRUE(w >= 0 && w < writers) << "record at " << off;
		ASSERT_EQ(i, next[w]) << "writer " << w << " at offset " << off;
		next[w]++;
		ASSERT_EQ(rec, record({writer(w), "B", "C", "D", "E", "F", "G"}, w, i))
			<< "record at " << off;
	}
	for (int w = 0; w < writers; w++)
		EXPECT_EQ(next[w], runs) << "writer " << w;
}

} // namespace
