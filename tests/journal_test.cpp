// The import's rollback journal: an import that dies outright, killed or
// by a power cut, is taken back whole by the next writer, and until then
// readers see none of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "harness.h"
#include "powercut.h"

namespace {

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";
const std::string full = "A\nB\nC\nD\nE\nF\nG\n7 8\n";
const std::string ag = record({"A", "B", "C", "D", "E", "F", "G"}, 7, 8);
const std::string old = record({"Old", "One", "", "", "", "", ""}, 1, 1) +
			record({"Old", "Two", "", "", "", "", ""}, 2, 2);
const std::string agline = "A,B,C,D,E,F,G,7,8\n";
const std::string oldcsv = header + "Old,One,,,,,,1,1\nOld,Two,,,,,,2,2\n";

// The journal of an import that began on a file of 560 bytes, byte by
// byte as baza.txt(5) gives it.
const std::string journal560("carnetjl\x01\0\0\0\0\0\0\0\x30\x02\0\0\0\0\0\0\x74\xa3\xb8\xf0\0\0\0\0", 32);

std::string journal(const scratch &s)
{
	return s.data() + "-journal";
}

std::string csvof(int n, int from = 0)
{
	std::string csv = header;
	for (int i = from; i < from + n; i++)
		csv += "Ion,Popescu,Strada Morii " + std::to_string(i) + ",Sat,Comuna,Judet,Romania," +
		       std::to_string(i) + "," + std::to_string(-i) + "\n";
	return csv;
}

std::string recordsof(int n, int from = 0)
{
	std::string r;
	for (int i = from; i < from + n; i++)
		r += record({"Ion", "Popescu", "Strada Morii " + std::to_string(i), "Sat", "Comuna", "Judet",
			     "Romania"},
			    i, -i);
	return r;
}

// What the next writer finds, and what it does about it.
struct hot {
	const char *name;
	std::string data;    // baza.txt before
	std::string journal; // baza.txt-journal before
	std::string says;    // after the program's name
	std::string after;   // baza.txt after, before the run's own records
	// Where what is left ends in a partial record: the refusal to append
	// after it, after the program's name.  Nothing is appended then.
	std::string refused = "";
};

const std::string partial = ": baza.txt: ends in a partial record of 140 bytes at offset 840; a record "
			    "appended after it could never be read, so nothing was appended "
			    "(carnet-edit --salvage mends the file; carnet-export --salvage writes out "
			    "every whole record it holds)\n";

const std::string dead = std::string(420, 'x'); // a record and a half

const hot hots[] = {
	// The dead import's bytes end in half a record: taken back first, they
	// leave a file of whole records to append to.
	{"dead import is taken back", old + dead, journal560,
	 ": baza.txt: took back an unfinished import of 420 bytes at offset 560\n", old},
	// Another writer cut it back and died before removing the journal.
	{"dead import that wrote nothing is removed quietly", old, journal560, "", old},
	{"torn journal is removed", old, journal560.substr(0, 20),
	 ": baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n", old},
	{"empty journal is removed", old, "",
	 ": baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n", old},
	// A journal that proves nothing takes nothing back: the bytes after the
	// records stay, and end in half a record.
	{"foreign file is removed", old + dead, "hello, world\n",
	 ": baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n", old + dead, partial},
	{"journal with a wrong checksum is removed", old + dead,
	 journal560.substr(0, 24) + "\x75" + journal560.substr(25),
	 ": baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n", old + dead, partial},
	{"journal longer than a journal is removed", old + dead, journal560 + "\n",
	 ": baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n", old + dead, partial},
	{"journal that proves nothing leaves whole records", old + dead.substr(0, 280), "hello, world\n",
	 ": baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n",
	 old + dead.substr(0, 280)},
	{"journal noting more than the file holds is removed", record({}, 0, 0), journal560,
	 ": baza.txt-journal: noted 560 bytes, more than baza.txt holds (280); removed it, baza.txt "
	 "unchanged\n",
	 record({}, 0, 0)},
};

void PrintTo(const hot &h, std::ostream *os) { *os << h.name; }

class hot_test : public testing::TestWithParam<hot> {};

TEST_P(hot_test, carnet_recovers_then_appends)
{
	const hot &c = GetParam();
	scratch s;
	spit(s.data(), c.data);
	spit(journal(s), c.journal);
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(c.refused.empty() ? 0 : 1)) << r.err;
	EXPECT_EQ(r.err, (c.says.empty() ? "" : "carnet" + c.says) +
				 (c.refused.empty() ? "" : "carnet" + c.refused));
	EXPECT_EQ(slurp(s.data()), c.refused.empty() ? c.after + ag : c.after);
	EXPECT_FALSE(exists(journal(s)));
}

TEST_P(hot_test, carnet_import_recovers_then_imports)
{
	const hot &c = GetParam();
	scratch s;
	spit(s.data(), c.data);
	spit(journal(s), c.journal);
	outcome r = run(s, header + agline, importer());
	EXPECT_TRUE(r.exited(c.refused.empty() ? 0 : 1)) << r.err;
	EXPECT_EQ(r.err, (c.says.empty() ? "" : "carnet-import" + c.says) +
				 (c.refused.empty() ? "" : "carnet-import" + c.refused));
	EXPECT_EQ(slurp(s.data()), c.refused.empty() ? c.after + ag : c.after);
	EXPECT_FALSE(exists(journal(s)));
}

INSTANTIATE_TEST_SUITE_P(journal, hot_test, testing::ValuesIn(hots),
			 [](const auto &p) { return casename(p.param.name); });

TEST(journal, hot_journal_in_a_folder_the_writer_may_not_change)
{
	for (const options &o : {options(), importer()}) {
		scratch s;
		spit(s.data(), old + dead);
		spit(journal(s), journal560);
		chmod(s.data().c_str(), 0666);
		chmod(s.cwd().c_str(), 0555);
		options ro = o;
		ro.nodac = true;
		outcome r = run(s, o.prog == CARNET_BIN ? full : header + agline, ro);
		chmod(s.cwd().c_str(), 0755);
		if (r.exited(refused))
			GTEST_SKIP() << "cannot give up root's permissions here";
		std::string prog = o.prog == CARNET_BIN ? "carnet" : "carnet-import";
		EXPECT_TRUE(r.exited(1)) << r.err;
		EXPECT_EQ(r.err, prog + ": baza.txt-journal: " + strerror(EACCES) +
					 "; the unfinished import it notes stays until a run that may "
					 "remove it takes it back\n");
		EXPECT_EQ(slurp(s.data()), old + dead);
		EXPECT_EQ(slurp(journal(s)), journal560);
	}
}

// Readers need no write access and change nothing: they stop where the
// journal says the committed records end.
TEST(journal, readers_stop_at_the_noted_length)
{
	scratch s;
	spit(s.data(), old + dead);
	spit(journal(s), journal560);
	chmod(s.cwd().c_str(), 0555);
	options o = exporter();
	o.nodac = true;
	outcome e = run(s, "", o);
	options c = exporter({"--check"});
	c.nodac = true;
	outcome k = run(s, "", c);
	chmod(s.cwd().c_str(), 0755);
	if (e.exited(refused))
		GTEST_SKIP() << "cannot give up root's permissions here";
	EXPECT_TRUE(e.exited(0)) << e.err;
	EXPECT_EQ(e.out, oldcsv);
	EXPECT_TRUE(k.exited(0)) << k.err;
	EXPECT_EQ(k.out, "baza.txt: note: 420 bytes at offset 560 belong to an import not yet "
			 "committed; they are not counted, and if that import has died, the next run "
			 "of carnet or carnet-import takes them back\n"
			 "baza.txt: 2 records, 0 problems\n");
	EXPECT_EQ(slurp(s.data()), old + dead);
	EXPECT_EQ(slurp(journal(s)), journal560);
}

TEST(journal, a_named_file_has_its_journal_beside_it)
{
	scratch s;
	spit(s.dir + "/other", old + dead);
	spit(s.dir + "/other-journal", journal560);
	outcome e = run(s, "", exporter({"../other"}));
	EXPECT_TRUE(e.exited(0)) << e.err;
	EXPECT_EQ(e.out, oldcsv);
	// A torn journal was torn before any record followed it.
	spit(s.dir + "/other-journal", "torn");
	e = run(s, "", exporter({"../other"}));
	EXPECT_TRUE(e.exited(1)); // the dead bytes are a partial record
	EXPECT_EQ(e.out.substr(0, oldcsv.size()), oldcsv);
}

// A pipe named as the file is read to its end, as standard input is.
TEST(journal, a_named_pipe_is_read_whole)
{
	if (wine())
		GTEST_SKIP() << "/dev/stdin is Linux's";
	scratch s;
	options o = exporter({"/dev/stdin"});
	o.pipe = true;
	outcome e = run(s, old, o);
	EXPECT_TRUE(e.exited(0)) << e.err;
	EXPECT_EQ(e.out, oldcsv);
}

// An import fed through a pipe that stays open, and one that has met a
// bad row and reads on to report every problem: what they have written
// is not shown.
TEST(journal, readers_see_none_of_an_unfinished_import)
{
	for (bool bad : {false, true}) {
		scratch s;
		spit(s.data(), old);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		pid_t pid = spawn(s, p[0], importer());
		close(p[0]);
		std::string csv = csvof(5000);
		if (bad)
			csv += "Ion,Popescu,,,,,,x,1\n";
		size_t first = bad ? csv.size() : csv.find("Ion,Popescu,Strada Morii 4500,");
		ASSERT_EQ(write(p[1], csv.data(), first), static_cast<ssize_t>(first));
		ASSERT_TRUE(grows(s.data(), old.size() + 4096 * 280)) << "the import never wrote";
		outcome e = run(s, "", exporter());
		EXPECT_TRUE(e.exited(0)) << e.err;
		EXPECT_EQ(e.out, oldcsv);
		outcome k = run(s, "", exporter({"--check"}));
		EXPECT_TRUE(k.exited(0)) << k.err;
		EXPECT_NE(k.out.find("baza.txt: note: 1146880 bytes at offset 560 belong to an import "
				     "not yet committed"),
			  std::string::npos)
			<< k.out;
		EXPECT_NE(k.out.find("baza.txt: 2 records, 0 problems\n"), std::string::npos) << k.out;
		ASSERT_EQ(write(p[1], csv.data() + first, csv.size() - first),
			  static_cast<ssize_t>(csv.size() - first));
		close(p[1]);
		outcome r = finish(s, pid);
		EXPECT_TRUE(r.exited(bad ? 1 : 0)) << r.err;
		EXPECT_EQ(slurp(s.data()), bad ? old : old + recordsof(5000));
		EXPECT_FALSE(exists(journal(s)));
	}
}

#if defined(__x86_64__)

// A small import: two whole batches of records and part of a third, so
// that a kill falls between records and in the middle of a write.
const int small = 2 * 4096 + 100;

// Where the data file is: baza.txt itself, or the file a symbolic link
// named baza.txt leads to, in a folder of its own, whose journal must be
// beside it and not beside the link.
struct place {
	const scratch &s;
	bool linked;
	std::string real;
	place(const scratch &sc, bool link)
		: s(sc), linked(link), real(link ? sc.dir + "/real/baza.txt" : sc.data())
	{
		if (!linked)
			return;
		mkdir((s.dir + "/real").c_str(), 0755);
		EXPECT_EQ(symlink(real.c_str(), s.data().c_str()), 0);
	}
	std::string folder() const { return linked ? s.dir + "/real" : s.cwd(); }
	std::string journal() const { return real + "-journal"; }
	const char *says() const { return linked ? " (through a link)" : ""; }
};

// What the folder must come to after a writer has been killed or the
// power cut: the old records, or the old and all of the import; and then
// one carnet run leaves that and its record, with nothing to report.
void settles(const place &p, const std::string &before, const std::string &imported,
	     const std::string &at)
{
	const scratch &s = p.s;
	std::string oldout = before.empty() ? header : oldcsv;
	outcome e;
	if (exists(p.real))
		e = run(s, "", exporter());
	else
		e.status = 0, e.out = oldout; // a new file whose name did not last
	ASSERT_TRUE(e.exited(0)) << at << ": " << e.err;
	bool none = e.out == oldout, all = e.out == oldout + csvof(small).substr(header.size());
	ASSERT_TRUE(none || all) << at << ": export shows " << e.out.size() << " bytes";
	outcome r = run(s, full);
	ASSERT_TRUE(r.exited(0)) << at << ": " << r.err;
	ASSERT_EQ(slurp(p.real), before + (all ? imported : "") + ag) << at;
	outcome k = run(s, "", exporter({"--check"}));
	ASSERT_TRUE(k.exited(0)) << at << ": " << k.out;
	ASSERT_FALSE(exists(p.journal())) << at;
	ASSERT_FALSE(exists(journal(s))) << at;
	if (p.linked) {
		ASSERT_EQ(std::filesystem::read_symlink(s.data()).string(), p.real) << at;
	}
}

// The run's system calls, counted.
int syscalls(const scratch &s, const std::string &csv)
{
	int n = 0;
	outcome r = trace(s, csv, [&](pid_t, user_regs_struct &, bool entry) {
		n += entry;
		return false;
	}, importer());
	if (r.exited(refused))
		return -1;
	EXPECT_TRUE(r.exited(0)) << r.err;
	return n;
}

// Killed at each of its system calls in turn, on entry; a write to the
// data file gets half its bytes through first, and the kill comes after.
TEST(journal, import_killed_at_every_system_call)
{
	std::string csv = csvof(small), imported = recordsof(small);
	for (int shape = 0; shape < 4; shape++) {
		bool linked = shape >= 2;
		const std::string before = shape % 2 == 0 ? old : std::string();
		int total;
		{
			scratch s;
			place p(s, linked);
			if (!before.empty())
				spit(p.real, before);
			total = syscalls(s, csv);
		}
		if (total < 0)
			GTEST_SKIP() << "ptrace is not allowed here";
		ASSERT_GT(total, 20);
		for (int n = 1; n <= total; n++) {
			scratch s;
			place p(s, linked);
			if (!before.empty())
				spit(p.real, before);
			int seen = 0;
			bool halved = false;
			outcome r = trace(s, csv, [&](pid_t pid, user_regs_struct &regs, bool entry) {
				if (halved && !entry) {
					kill(pid, SIGKILL);
					return false;
				}
				if (!entry || ++seen != n)
					return false;
				if (regs.orig_rax == SYS_write && regs.rdi > 2 && regs.rdx > 1) {
					regs.rdx /= 2;
					halved = true;
					return true;
				}
				kill(pid, SIGKILL);
				return false;
			}, importer());
			std::string at = "killed at system call " + std::to_string(n) + " of " +
					 std::to_string(total) + (before.empty() ? " (new file)" : "") +
					 p.says();
			if (!r.killedby(SIGKILL)) {
				// Killed after its last system call: it had ended.
				ASSERT_TRUE(r.exited(0)) << at;
			}
			settles(p, before, imported, at);
		}
	}
}

// Power cut at every point of a small import, several times each: the
// disk keeps any mix of what was not yet synced.
TEST(journal, power_cut_at_every_point_of_an_import)
{
	std::string csv = csvof(small), imported = recordsof(small);
	std::mt19937 rng(12);
	int states = 0;
	for (int shape = 0; shape < 4; shape++) {
		bool linked = shape >= 2;
		const std::string before = shape % 2 == 0 ? old : std::string();
		scratch s;
		place p(s, linked);
		disklog log;
		if (!before.empty()) {
			spit(p.real, before);
			log.initial["baza.txt"] = before;
		}
		// Through a link, the files that matter are in the link's
		// target folder, which the program reaches by absolute names.
		outcome r = trace(s, csv, logdisk(p.folder(), log), importer());
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		ASSERT_TRUE(r.exited(0)) << r.err;
		ASSERT_EQ(slurp(p.real), before + imported);
		for (size_t n = 0; n <= log.ops.size(); n++) {
			for (int variant = 0; variant < 16; variant++) {
				lay(p.folder(), crashstate(log, n, rng));
				std::string at = "power cut after operation " + std::to_string(n) + " of " +
						 std::to_string(log.ops.size()) + ", variant " +
						 std::to_string(variant) + (before.empty() ? " (new file)" : "") +
						 p.says();
				settles(p, before, imported, at);
				states++;
			}
		}
	}
	EXPECT_GT(states, 200);
}

// Power cut at every point of the run that takes a dead import back: the
// cut must be on disk before the journal's removal is, or the dead bytes
// would come back as records with nothing to say they are not.
TEST(journal, power_cut_at_every_point_of_a_recovery)
{
	std::mt19937 rng(25);
	scratch s;
	const std::string deadbytes = recordsof(3) + std::string(100, 'x');
	disklog log;
	log.initial["baza.txt"] = old + deadbytes;
	log.initial["baza.txt-journal"] = journal560;
	lay(s.cwd(), log.initial);
	outcome r = trace(s, full, logdisk(s.cwd(), log));
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	ASSERT_TRUE(r.exited(0)) << r.err;
	ASSERT_EQ(slurp(s.data()), old + ag);
	// Up to the run's own record, which goes without a journal.
	size_t recovery = 0;
	while (recovery < log.ops.size() && log.ops[recovery].what != diskop::write)
		recovery++;
	ASSERT_LT(recovery, log.ops.size());
	ASSERT_GE(recovery, 4u); // the cut, its sync, the removal and the folder's sync
	int states = 0;
	for (size_t n = 0; n <= recovery; n++) {
		for (int variant = 0; variant < 16; variant++) {
			lay(s.cwd(), crashstate(log, n, rng));
			std::string at = "power cut after operation " + std::to_string(n) + " of " +
					 std::to_string(log.ops.size()) + ", variant " + std::to_string(variant);
			// The dead import is gone, or still named by its journal:
			// either way readers see the old records, and the next
			// writer leaves those and its own.
			outcome e = run(s, "", exporter());
			ASSERT_TRUE(e.exited(0)) << at << ": " << e.err;
			ASSERT_EQ(e.out, oldcsv) << at;
			outcome w = run(s, full);
			ASSERT_TRUE(w.exited(0)) << at << ": " << w.err;
			ASSERT_EQ(slurp(s.data()), old + ag) << at;
			ASSERT_FALSE(exists(journal(s))) << at;
			states++;
		}
	}
	EXPECT_GT(states, 50);
}

// A journal left by a killed import is exactly as baza.txt(5) has it.
TEST(journal, the_journal_on_disk)
{
	scratch s;
	spit(s.data(), old);
	bool synced = false;
	outcome r = trace(s, csvof(small), [&](pid_t pid, user_regs_struct &regs, bool entry) {
		// The first write to the data file comes after the journal's sync.
		if (entry && regs.orig_rax == SYS_write && regs.rdi > 2 && regs.rdx > 1000) {
			synced = true;
			kill(pid, SIGKILL);
		}
		return false;
	}, importer());
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	EXPECT_TRUE(synced);
	EXPECT_EQ(slurp(journal(s)), journal560);
	struct stat st;
	ASSERT_EQ(stat(journal(s).c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u); // as the umask of the tests leaves it
}

// An interrupt at each step of the commit: before the journal's removal
// it takes the import back, and says so; from the removal on, the commit
// point, the records are the file's, and the import ends as one that
// stored them.  Sent as the step's system call starts, the interrupt
// comes as it returns, in the gap before the run has noted what it did.
TEST(journal, interrupt_at_the_commit)
{
	enum step { datasync, removal, foldersync };
	const struct {
		const char *name;
		step at;
		bool stays;
	} cases[] = {
		{"at the data's sync, before the commit point", datasync, false},
		{"at the journal's removal", removal, true},
		{"at the folder's sync after the removal", foldersync, true},
	};
	std::string csv = csvof(3), imported = recordsof(3);
	for (const auto &c : cases) {
		scratch s;
		spit(s.data(), old);
		long datafile = -1;
		bool removed = false, sent = false;
		outcome r = trace(s, csv, [&](pid_t pid, user_regs_struct &regs, bool entry) {
			if (!entry || sent)
				return false;
			long nr = static_cast<long>(regs.orig_rax), fd = static_cast<long>(regs.rdi);
			if (nr == SYS_write && fd > 2 && regs.rdx >= 280 && datafile < 0)
				datafile = fd; // the journal's write is 32 bytes
			bool journalgoes = nr == SYS_unlinkat && peekname(pid, regs.rsi) == "baza.txt-journal";
			if ((c.at == datasync && nr == SYS_fdatasync && fd == datafile) ||
			    (c.at == removal && journalgoes) || (c.at == foldersync && removed && nr == SYS_fsync)) {
				kill(pid, SIGINT);
				sent = true;
			}
			removed = removed || journalgoes;
			return false;
		}, importer());
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		ASSERT_TRUE(sent) << c.name;
		if (c.stays) {
			EXPECT_TRUE(r.exited(0)) << c.name << ": status " << r.status << "\n" << r.err;
			EXPECT_EQ(r.err, "") << c.name;
		} else {
			EXPECT_TRUE(r.killedby(SIGINT)) << c.name << ": status " << r.status;
			EXPECT_EQ(r.err, "carnet-import: interrupted; nothing was imported\n") << c.name;
		}
		std::string data = slurp(s.data());
		EXPECT_EQ(data.size(), old.size() + (c.stays ? imported.size() : 0)) << c.name;
		EXPECT_TRUE(data == old + (c.stays ? imported : "")) << c.name;
		EXPECT_FALSE(exists(journal(s))) << c.name;
	}
}

#endif

} // namespace
