// Faults no filesystem here produces on demand (an I/O error, a failed
// sync, a signal in the middle of the write), injected by tracing the
// run's system calls.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "harness.h"

namespace {

#if defined(__x86_64__)

const std::string full = "A\nB\nC\nD\nE\nF\nG\n7 8\n";
const texts letters = {"A", "B", "C", "D", "E", "F", "G"};
const std::string old = std::string(560, 'o');

bool datafd(const user_regs_struct &r)
{
	return static_cast<long>(r.rdi) > 2;
}

// Makes the nth call of `nr` on the data file fail with `err`, without
// running it.
syscallhook failing(long nr, int err, int nth = 1)
{
	int seen = 0;
	return refusing([=](const user_regs_struct &r) mutable {
		return static_cast<long>(r.orig_rax) == nr && datafd(r) && ++seen == nth ? err : 0;
	});
}

// Lets only `bytes` of the first write through; `then` sees the calls after it.
syscallhook shortwrite(unsigned long long bytes, syscallhook then)
{
	bool cut = false;
	return [=](pid_t pid, user_regs_struct &r, bool entry) mutable {
		if (!cut && entry && r.orig_rax == SYS_write && datafd(r)) {
			cut = true;
			r.rdx = bytes;
			return true;
		}
		return then ? then(pid, r, entry) : false;
	};
}

// Lets `bytes` of the first write reach the file but has it fail with
// `err`, as a Windows WriteFile() can: the bytes are there, uncounted.
syscallhook uncounted(unsigned long long bytes, int err)
{
	bool cut = false, done = false;
	return [=](pid_t, user_regs_struct &r, bool entry) mutable {
		if (!cut && entry && r.orig_rax == SYS_write && datafd(r)) {
			cut = true;
			r.rdx = bytes;
			return true;
		}
		if (cut && !done && !entry) {
			done = true;
			r.rax = static_cast<unsigned long long>(-err);
			return true;
		}
		return false;
	};
}

struct injection {
	const char *name;
	std::function<syscallhook()> hook;
	int status;           // exit status
	std::string err;      // what it prints
	size_t remains;       // bytes of the data file afterwards
};

std::string says(int err, const std::string &tail = "")
{
	return "carnet: baza.txt: " + std::string(strerror(err)) + tail + "\n";
}

const injection injections[] = {
	{"I/O error on the write", [] { return failing(SYS_write, EIO); }, 1, says(EIO), 560},
	{"I/O error after part of the record",
	 [] { return shortwrite(100, failing(SYS_write, EIO)); }, 1, says(EIO), 560},
	{"failed write that left part of the record uncounted", [] { return uncounted(100, EIO); }, 1,
	 says(EIO), 560},
	{"failed sync removes the record", [] { return failing(SYS_fdatasync, EIO); }, 1, says(EIO), 560},
	{"clean-up fails too",
	 [] { return shortwrite(100, [f = failing(SYS_write, EIO), t = failing(SYS_ftruncate, EIO)](
					     pid_t p, user_regs_struct &r, bool e) mutable {
			 return f(p, r, e) || t(p, r, e);
		 }); },
	 1, says(EIO, "; a partial record may remain at offset 560"), 660},
	{"lock refused", [] { return failing(SYS_fcntl, ENOLCK); }, 1, says(ENOLCK), 560},
	{"interrupted write is retried", [] { return failing(SYS_write, EINTR); }, 0, "", 840},
	{"short write is continued", [] { return shortwrite(100, nullptr); }, 0, "", 840},
};

void PrintTo(const injection &i, std::ostream *os) { *os << i.name; }

class injection_test : public testing::TestWithParam<injection> {};

TEST_P(injection_test, ends_whole_or_not_at_all)
{
	const injection &c = GetParam();
	scratch s;
	spit(s.data(), old);
	outcome r = trace(s, full, c.hook());
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	EXPECT_TRUE(r.exited(c.status)) << "status " << r.status;
	EXPECT_EQ(r.err, c.err);
	std::string data = slurp(s.data());
	ASSERT_EQ(data.size(), c.remains);
	EXPECT_EQ(data.substr(0, 560), old);
	if (c.status == 0) {
		EXPECT_EQ(data.substr(560), record(letters, 7, 8));
	}
}

INSTANTIATE_TEST_SUITE_P(traced, injection_test, testing::ValuesIn(injections),
			 [](const auto &p) { return casename(p.param.name); });

TEST(traced, failed_folder_sync_on_a_new_file_leaves_no_record)
{
	scratch s;
	outcome r = trace(s, full, failing(SYS_fsync, EIO));
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, says(EIO));
	EXPECT_EQ(slurp(s.data()), "");
}

// A dead import's bytes that cannot be taken back: the message tells the
// cut that failed from the sync that failed, and the journal stays for
// the next run, which finishes the job.
TEST(traced, failed_take_back_names_the_cut_or_the_sync)
{
	const std::string journal560("carnetjl\x01\0\0\0\0\0\0\0\x30\x02\0\0\0\0\0\0\x74\xa3\xb8\xf0\0\0\0\0", 32);
	const std::string dead(420, 'x');
	const struct {
		const char *name;
		long nr;
		std::string says;
		size_t remains;
	} cases[] = {
		{"cut", SYS_ftruncate,
		 "carnet: baza.txt: cutting back an unfinished import of 420 bytes at offset 560: " +
			 std::string(strerror(EIO)) + "; its journal stays for the next run\n",
		 980},
		{"sync", SYS_fdatasync,
		 "carnet: baza.txt: syncing the cut-back of an unfinished import at offset 560: " +
			 std::string(strerror(EIO)) + "; its journal stays for the next run\n",
		 560},
	};
	for (const auto &c : cases) {
		scratch s;
		spit(s.data(), old + dead);
		spit(s.data() + "-journal", journal560);
		outcome r = trace(s, full, failing(c.nr, EIO));
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		EXPECT_TRUE(r.exited(1)) << c.name << ": status " << r.status;
		EXPECT_EQ(r.err, c.says) << c.name;
		EXPECT_EQ(slurp(s.data()).size(), c.remains) << c.name;
		EXPECT_EQ(slurp(s.data() + "-journal"), journal560) << c.name;
		// The next run finds the file cut back already, perhaps not on
		// the disk: it syncs the cut before the journal goes, or a power
		// cut could bring the dead import's bytes back with no journal.
		bool synced = false, syncedfirst = false;
		outcome next = trace(s, full, [&](pid_t, user_regs_struct &regs, bool entry) {
			if (entry && regs.orig_rax == SYS_fdatasync && datafd(regs))
				synced = true;
			if (entry && regs.orig_rax == SYS_unlinkat && !syncedfirst)
				syncedfirst = synced;
			return false;
		});
		EXPECT_TRUE(next.exited(0)) << c.name << ": " << next.err;
		EXPECT_TRUE(syncedfirst) << c.name << ": the journal removed before the cut was synced";
		EXPECT_EQ(slurp(s.data()), old + record(letters, 7, 8)) << c.name;
		EXPECT_FALSE(exists(s.data() + "-journal")) << c.name;
	}
}

// A signal sent while the record is being written is held until the
// record is whole and synced, and then ends the run as usual.  The write
// it arrives in is cut short, so a run that died at once would leave part
// of a record.
TEST(traced, signal_during_the_write_waits_for_the_whole_record)
{
	for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
		scratch s;
		spit(s.data(), old);
		bool sent = false;
		outcome r = trace(s, full, [&](pid_t pid, user_regs_struct &regs, bool entry) {
			if (!sent && entry && regs.orig_rax == SYS_write && datafd(regs)) {
				kill(pid, sig);
				sent = true;
				regs.rdx = 100;
				return true;
			}
			return false;
		});
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		EXPECT_TRUE(sent);
		EXPECT_TRUE(r.killedby(sig)) << strsignal(sig) << ": status " << r.status;
		EXPECT_EQ(slurp(s.data()), old + record(letters, 7, 8)) << strsignal(sig);
	}
}

// An import interrupted while it makes its journal: the interrupt takes
// the journal's name back too, and the next run finds nothing to remove.
TEST(traced, an_import_interrupted_as_its_journal_is_made_leaves_none)
{
	for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
		scratch s;
		spit(s.data(), old);
		bool sent = false;
		outcome r = trace(s, "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nA,B,C,D,E,F,G,7,8\n", [&](pid_t pid, user_regs_struct &regs, bool entry) {
			// At the call's return, as a signal that came during it is
			// delivered: the name is made, its handle not yet noted.
			if (!sent && !entry && regs.orig_rax == SYS_openat &&
			    peekname(pid, regs.rsi).find("-journal") != std::string::npos &&
			    static_cast<long>(regs.rax) >= 0) {
				kill(pid, sig);
				sent = true;
			}
			return false;
		}, importer({"-"}));
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		EXPECT_TRUE(sent) << strsignal(sig);
		EXPECT_FALSE(exists(s.data() + "-journal")) << strsignal(sig) << ": " << r.err;
		EXPECT_EQ(slurp(s.data()), old) << strsignal(sig);
	}
}

// The import's data sync fails, and the folder's after its journal is
// removed as well: what was written is gone, the journal too, and the
// message says so, not that it stays for the next run.
TEST(traced, a_failed_sync_says_what_is_on_the_disk)
{
	scratch s;
	spit(s.data(), old);
	int datasyncs = 0;
	bool removed = false;
	outcome r = trace(s, "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nA,B,C,D,E,F,G,7,8\n", refusing([&](const user_regs_struct &regs) {
		long nr = static_cast<long>(regs.orig_rax);
		if (nr == SYS_unlinkat)
			removed = true;
		if (nr == SYS_fdatasync && datafd(regs) && ++datasyncs == 2)
			return EIO; // the data's, after the journal's own
		return removed && nr == SYS_fsync ? EIO : 0;
	}), importer({"-"}));
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err, "carnet-import: baza.txt: " + std::string(strerror(EIO)) +
				 "; what was written was taken back\n");
	EXPECT_EQ(slurp(s.data()), old);
	EXPECT_FALSE(exists(s.data() + "-journal"));
}

#else

TEST(traced, needs_x86_64)
{
	GTEST_SKIP() << "the system-call tracing tests know only x86_64 registers";
}

#endif

} // namespace
