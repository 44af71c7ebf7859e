// The data file is the file, whatever its name: a symbolic link leads every
// program to the same file and the same journal, a file with two names is
// refused where its names would come apart, a planted name is never
// written through, and a name that leads to a FIFO or a folder is refused
// at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "harness.h"

namespace {

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";
const std::string full = "A\nB\nC\nD\nE\nF\nG\n7 8\n";
const std::string ag = record({"A", "B", "C", "D", "E", "F", "G"}, 7, 8);
const std::string ana = record({"Ana", "Pop", "", "", "", "", ""}, 1, 1);
const std::string ion = record({"Ion", "Pop", "", "", "", "", ""}, 2, 2);

std::string rows(int n)
{
	std::string csv = header;
	for (int i = 0; i < n; i++)
		csv += "Eve,Pop,,,,,," + std::to_string(i) + ",0\n";
	return csv;
}

std::string records(int n)
{
	std::string r;
	for (int i = 0; i < n; i++)
		r += record({"Eve", "Pop", "", "", "", "", ""}, i, 0);
	return r;
}

// Folder A's baza.txt is a symbolic link to ../B/baza.txt, as a user might
// share one register between two folders.
struct linked : scratch {
	std::string b = dir + "/B", real = b + "/baza.txt";
	linked()
	{
		std::filesystem::create_directory(b);
		spit(real, ana + ion);
		EXPECT_EQ(symlink("../B/baza.txt", data().c_str()), 0);
	}
	// Nothing beside the link but the link.
	void onlythelink() const
	{
		std::vector<std::string> v;
		for (const auto &e : std::filesystem::directory_iterator(cwd()))
			v.push_back(e.path().filename().string());
		EXPECT_EQ(v, std::vector<std::string>{"baza.txt"});
		EXPECT_TRUE(std::filesystem::is_symlink(data()));
		EXPECT_EQ(std::filesystem::read_symlink(data()).string(), "../B/baza.txt");
	}
};

// A run in folder B, where the real file is.
outcome inb(const linked &s, const std::string &input, options o = {})
{
	std::string cmd = "cd '" + s.b + "' && exec \"$0\" \"$@\"";
	std::vector<std::string> args = {"-c", cmd, o.prog};
	args.insert(args.end(), o.args.begin(), o.args.end());
	o.prog = "/bin/sh";
	o.args = args;
	return run(s, input, o);
}

TEST(link, carnet_appends_to_the_file_the_link_leads_to)
{
	linked s;
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.real), ana + ion + ag);
	s.onlythelink();
}

TEST(link, an_edit_replaces_the_real_file_and_keeps_the_link)
{
	linked s;
	options o = editor("sed -i /^Ana,/d");
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.real), ion);
	s.onlythelink();
	EXPECT_FALSE(exists(s.real + "-edit"));
	// Later appends, through either name, go to the one file.
	EXPECT_TRUE(run(s, full).exited(0));
	EXPECT_TRUE(inb(s, full).exited(0));
	EXPECT_EQ(slurp(s.real), ion + ag + ag);
}

// An import through the link, killed after its first records: its journal
// is beside the real file, so readers and writers in B see it too.
TEST(link, a_dead_import_through_the_link_is_seen_from_both_folders)
{
	linked s;
	bool killed = false, halved = false;
	// The first batch of records gets half its bytes through, then the
	// import is killed.
	outcome r = trace(s, rows(5000), [&](pid_t pid, user_regs_struct &regs, bool entry) {
		if (halved && !entry) {
			killed = true;
			kill(pid, SIGKILL);
		} else if (entry && !halved && regs.orig_rax == SYS_write && regs.rdi > 2 &&
			   regs.rdx > 100000) {
			regs.rdx /= 2;
			halved = true;
			return true;
		}
		return false;
	}, importer());
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	ASSERT_TRUE(killed);
	ASSERT_TRUE(exists(s.real + "-journal"));
	s.onlythelink();
	// carnet-export in B shows none of the import.
	outcome e = inb(s, "", exporter());
	EXPECT_TRUE(e.exited(0)) << e.err;
	EXPECT_EQ(e.out, header + "Ana,Pop,,,,,,1,1\nIon,Pop,,,,,,2,2\n");
	// carnet in B takes it back and appends after the old records.
	outcome c = inb(s, full);
	EXPECT_TRUE(c.exited(0)) << c.err;
	EXPECT_EQ(c.err.rfind("carnet: baza.txt: took back an unfinished import of ", 0), 0u) << c.err;
	EXPECT_EQ(slurp(s.real), ana + ion + ag);
	EXPECT_FALSE(exists(s.real + "-journal"));
	// And carnet in A finds nothing left to take back.
	outcome a = run(s, full);
	EXPECT_TRUE(a.exited(0)) << a.err;
	EXPECT_EQ(a.err, "");
	EXPECT_EQ(slurp(s.real), ana + ion + ag + ag);
}

TEST(link, an_import_through_the_link_commits_beside_the_real_file)
{
	linked s;
	outcome r = run(s, rows(3), importer());
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.real), ana + ion + records(3));
	EXPECT_FALSE(exists(s.real + "-journal"));
	s.onlythelink();
}

TEST(link, a_dangling_link_creates_its_target)
{
	scratch s;
	std::filesystem::create_directory(s.dir + "/B");
	ASSERT_EQ(symlink("../B/baza.txt", s.data().c_str()), 0);
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.dir + "/B/baza.txt"), ag);
	EXPECT_TRUE(std::filesystem::is_symlink(s.data()));
}

TEST(link, a_loop_of_links_is_refused)
{
	scratch s;
	ASSERT_EQ(symlink("baza.txt", s.data().c_str()), 0);
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(1));
	expectrefusal(r.err, "carnet: baza.txt: ", ELOOP);
}

// One file with two names: a journal or an edit's new file beside one of
// them is not seen through the other, so every writer refuses it, under
// its lock, and changes nothing.
struct hardcase {
	const char *name;
	options o;
	std::string input;
};

const std::string twonames =
	": baza.txt: the file has 2 names (hard links); an import's journal or an edit's new file "
	"would sit beside one of them only, so nothing was changed: give it one name\n";

TEST(hardlink, every_writer_refuses_a_file_with_two_names)
{
	for (const hardcase &c : {hardcase{"carnet", {}, full},
				  hardcase{"carnet-import", importer(), rows(2)},
				  hardcase{"carnet-edit", editor("sed -i 2d"), ""}}) {
		scratch s;
		spit(s.data(), ana + ion);
		std::string other = s.dir + "/other.txt";
		ASSERT_EQ(link(s.data().c_str(), other.c_str()), 0);
		options o = c.o;
		o.env.push_back("TMPDIR=" + s.dir);
		outcome r = run(s, c.input, o);
		EXPECT_TRUE(r.exited(1)) << c.name << ": " << r.err;
		EXPECT_EQ(r.err, c.name + twonames);
		EXPECT_EQ(slurp(s.data()), ana + ion) << c.name;
		EXPECT_FALSE(exists(s.data() + "-journal"));
		EXPECT_FALSE(exists(s.data() + "-edit"));
		struct stat a, b;
		ASSERT_EQ(stat(s.data().c_str(), &a), 0);
		ASSERT_EQ(stat(other.c_str(), &b), 0);
		EXPECT_EQ(a.st_ino, b.st_ino) << c.name << ": the names came apart";
		// The edit's text is not left behind either.
		for (const auto &e : std::filesystem::directory_iterator(s.dir))
			EXPECT_NE(e.path().extension(), ".csv") << e.path();
	}
}

// A second name made while an import ran (cp -al, a snapshot tool), and
// the import then killed: its journal sits beside the first name only.
// A record stored through the second name would be cut off with the dead
// import's bytes by the next writer through the first; so nothing is
// stored through either until the second name is gone, and then the dead
// import is taken back and nothing else.
TEST(hardlink, a_name_made_during_an_import_loses_no_stored_record)
{
	scratch first, second;
	const std::string dead(420, 'x');
	spit(first.data(), ana + ion + dead);
	spit(first.data() + "-journal", std::string("carnetjl\x01\0\0\0\0\0\0\0\x30\x02\0\0\0\0\0\0"
						     "\x74\xa3\xb8\xf0\0\0\0\0", 32));
	ASSERT_EQ(link(first.data().c_str(), second.data().c_str()), 0);
	for (const scratch *s : {&second, &first}) {
		outcome r = run(*s, full);
		EXPECT_TRUE(r.exited(1)) << r.err;
		EXPECT_EQ(r.err, "carnet" + twonames);
	}
	EXPECT_EQ(slurp(first.data()), ana + ion + dead);
	ASSERT_EQ(unlink(second.data().c_str()), 0);
	outcome r = run(first, full);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet: baza.txt: took back an unfinished import of 420 bytes at offset 560\n");
	EXPECT_EQ(slurp(first.data()), ana + ion + ag);
}

// A name planted where a program creates a file of its own: a symbolic
// link to someone else's file is never opened, a FIFO never waited on.
struct planted {
	const char *name;
	std::string as;    // beside baza.txt: "-edit" or "-journal"
	bool dangling;     // the link leads nowhere
	options o;
	std::string input;
	int status;
	std::string err;   // the first line
};

const std::string strayjournal =
	"carnet-import: baza.txt-journal: not a regular file, so not a journal of this file's; "
	"removed the name, not what it leads to, baza.txt unchanged\n";

const planted plantings[] = {
	{"a link as the edit's new file", "-edit", false, editor("sed -i 2d"), "", 1,
	 "carnet-edit: baza.txt-edit: not a regular file; nothing changed, the edited text is kept in "},
	{"a dangling link as the edit's new file", "-edit", true, editor("sed -i 2d"), "", 1,
	 "carnet-edit: baza.txt-edit: not a regular file; nothing changed, the edited text is kept in "},
	// A journal's name that is a link is never followed, whatever it
	// leads to: the link goes, its target stays, and the import goes on.
	{"a dangling link as the journal", "-journal", true, importer(), rows(2), 0, strayjournal},
	{"a link to a file as the journal", "-journal", false, importer(), rows(2), 0, strayjournal},
};

void PrintTo(const planted &p, std::ostream *os) { *os << p.name; }

class planted_test : public testing::TestWithParam<planted> {};

TEST_P(planted_test, is_never_written_through)
{
	const planted &c = GetParam();
	scratch s;
	spit(s.data(), ana + ion);
	std::string victim = s.dir + "/victim";
	if (!c.dangling)
		spit(victim, "someone else's file\n");
	std::string name = s.data() + c.as;
	ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
	options o = c.o;
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, c.input, o);
	EXPECT_TRUE(r.exited(c.status)) << r.err;
	EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
	if (c.dangling)
		EXPECT_FALSE(exists(victim));
	else
		EXPECT_EQ(slurp(victim), "someone else's file\n");
	EXPECT_EQ(slurp(s.data()), ana + ion + (c.status == 0 ? records(2) : ""));
}

INSTANTIATE_TEST_SUITE_P(name, planted_test, testing::ValuesIn(plantings),
			 [](const auto &p) { return casename(p.param.name); });

// What a save killed part-way leaves is the programs' own: the next save
// removes it and starts afresh.
TEST(planted, a_leftover_new_file_is_removed_and_the_save_goes_on)
{
	scratch s;
	spit(s.data(), ana + ion);
	spit(s.data() + "-edit", std::string(1000, 'x'));
	// An editor that adds a row: sh's printf, or cmd's echo.
	options o = editor(wine() ? "echo A,B,C,D,E,F,G,7,8>>" : "sh -c 'echo A,B,C,D,E,F,G,7,8 >>\"$0\"'");
	if (!wine())
		o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()), ana + ion + ag);
	EXPECT_FALSE(exists(s.data() + "-edit"));
}

// A journal's name that is a link left by a copy (cp -rs) to another
// folder's journal, one of an import that died there, is not this file's
// journal: nothing of this file is cut.
TEST(planted, a_link_to_another_folders_dead_journal_cuts_nothing)
{
	if (wine())
		GTEST_SKIP() << "Wine follows a POSIX link as the file it leads to";
	scratch s;
	std::string there = s.dir + "/there";
	ASSERT_EQ(mkdir(there.c_str(), 0755), 0);
	const std::string journal560("carnetjl\x01\0\0\0\0\0\0\0\x30\x02\0\0\0\0\0\0"
				     "\x74\xa3\xb8\xf0\0\0\0\0", 32);
	spit(there + "/baza.txt-journal", journal560);
	spit(s.data(), ana + ion + ag + ag);
	ASSERT_EQ(symlink((there + "/baza.txt-journal").c_str(), (s.data() + "-journal").c_str()), 0);
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet: baza.txt-journal: not a regular file, so not a journal of this file's; "
			 "removed the name, not what it leads to, baza.txt unchanged\n");
	EXPECT_EQ(slurp(s.data()), ana + ion + ag + ag + ag);
	EXPECT_EQ(slurp(there + "/baza.txt-journal"), journal560);
	struct stat st;
	EXPECT_NE(lstat((s.data() + "-journal").c_str(), &st), 0);
	// Readers never follow it either.
	ASSERT_EQ(symlink((there + "/baza.txt-journal").c_str(), (s.data() + "-journal").c_str()), 0);
	r = run(s, "", exporter());
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet-export: baza.txt-journal: note: not a regular file, so not a journal of "
			 "this file's; ignored\n");
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
}

#if defined(__x86_64__)

// baza.txt -> ../d/baza.txt, and d -> one, re-pointed to two while a
// writer creates the file it keeps beside the data file (held there by
// the tracer, a window of microseconds without it).  Everything the run
// does after it has found the folder stays in that folder.
struct flipped {
	scratch s;
	std::string one = s.dir + "/one", two = s.dir + "/two", d = s.dir + "/d";
	static void must(int r)
	{
		if (r != 0)
			throw std::runtime_error(strerror(errno));
	}
	flipped()
	{
		must(mkdir(one.c_str(), 0755));
		must(mkdir(two.c_str(), 0755));
		must(symlink("one", d.c_str()));
		must(symlink("../d/baza.txt", s.data().c_str()));
	}
	void flip()
	{
		std::string tmp = d + ".new";
		must(symlink("two", tmp.c_str()));
		must(rename(tmp.c_str(), d.c_str()));
	}
	// Flips d when the run opens a name that ends in suffix.
	syscallhook at(const std::string &suffix, bool *done)
	{
		return [this, suffix, done](pid_t pid, user_regs_struct &r, bool entry) {
			if (entry && !*done && r.orig_rax == SYS_openat) {
				std::string name = peekname(pid, r.rsi);
				if (name.size() >= suffix.size() &&
				    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
					flip();
					*done = true;
				}
			}
			return false;
		};
	}
};

TEST(flip, an_import_journals_and_commits_in_the_folder_it_locked)
{
	flipped f;
	spit(f.one + "/baza.txt", ana);
	spit(f.two + "/baza.txt", ion + ion + ion + ion);
	bool done = false;
	outcome r = trace(f.s, rows(2), f.at("-journal", &done), importer());
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	ASSERT_TRUE(done);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(f.one + "/baza.txt"), ana + records(2));
	EXPECT_EQ(slurp(f.two + "/baza.txt"), ion + ion + ion + ion);
	EXPECT_FALSE(exists(f.two + "/baza.txt-journal"));
	// The next writer, now in two, finds nothing to take back.
	r = run(f.s, full);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(slurp(f.two + "/baza.txt"), ion + ion + ion + ion + ag);
}

TEST(flip, an_edit_replaces_the_file_of_the_folder_it_locked)
{
	flipped f;
	spit(f.one + "/baza.txt", ana + ion);
	spit(f.two + "/baza.txt", ion + ion + ion);
	bool done = false;
	options o = editor("sed -i 2d");
	o.env.push_back("TMPDIR=" + f.s.dir);
	outcome r = trace(f.s, "", f.at("-edit", &done), o);
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	ASSERT_TRUE(done);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(f.one + "/baza.txt"), ion);
	EXPECT_EQ(slurp(f.two + "/baza.txt"), ion + ion + ion);
	EXPECT_FALSE(exists(f.two + "/baza.txt-edit"));
}

#endif

// Each program refuses a data file that is not a regular file, at once
// and without waiting on it, and changes nothing.
struct notfile {
	const char *name;
	bool fifo; // or a folder
	options o;
	std::string input;
	std::string err;
};

const notfile notfiles[] = {
	{"carnet and a FIFO", true, {}, full, "carnet: baza.txt: not a regular file\n"},
	{"carnet-export and a FIFO", true, exporter(), "", "carnet-export: baza.txt: not a regular file\n"},
	{"carnet-export --check and a FIFO", true, exporter({"--check"}), "",
	 "carnet-export: baza.txt: not a regular file\n"},
	{"carnet-import and a FIFO", true, importer(), rows(2),
	 "carnet-import: baza.txt: not a regular file\n"},
	{"carnet-edit and a FIFO", true, editor("sed -i 2d"), "",
	 "carnet-edit: baza.txt: not a regular file\n"},
	{"carnet and a folder", false, {}, full, "carnet: baza.txt: Is a directory\n"},
	{"carnet-export and a folder", false, exporter(), "", "carnet-export: baza.txt: Is a directory\n"},
	{"carnet-import and a folder", false, importer(), rows(2),
	 "carnet-import: baza.txt: Is a directory\n"},
	{"carnet-edit and a folder", false, editor("sed -i 2d"), "",
	 "carnet-edit: baza.txt: Is a directory\n"},
};

void PrintTo(const notfile &n, std::ostream *os) { *os << n.name; }

class notfile_test : public testing::TestWithParam<notfile> {};

TEST_P(notfile_test, is_refused_at_once)
{
	const notfile &c = GetParam();
	scratch s;
	if (c.fifo)
		ASSERT_EQ(mkfifo(s.data().c_str(), 0644), 0);
	else
		ASSERT_EQ(mkdir(s.data().c_str(), 0755), 0);
	options o = c.o;
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, c.input, o);
	EXPECT_TRUE(r.exited(1)) << r.status;
	if (wine()) // Windows' own words for a folder: "Access denied."
		expectrefusal(r.err, c.err.substr(0, c.err.find("baza.txt: ") + 10), 0);
	else
		EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.out, "");
	struct stat st;
	ASSERT_EQ(lstat(s.data().c_str(), &st), 0);
	EXPECT_EQ(c.fifo, S_ISFIFO(st.st_mode));
	EXPECT_FALSE(exists(s.data() + "-journal"));
	for (const auto &e : std::filesystem::directory_iterator(s.dir))
		EXPECT_NE(e.path().extension(), ".csv") << e.path();
}

INSTANTIATE_TEST_SUITE_P(name, notfile_test, testing::ValuesIn(notfiles),
			 [](const auto &p) { return casename(p.param.name); });

// Named on the command line, a pipe is input like any other.
TEST(notfile, a_pipe_named_as_the_input_is_read)
{
	scratch s;
	spit(s.data(), ag);
	std::string fifo = s.dir + "/pipe";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	pid_t writer = fork();
	if (writer == 0) {
		int f = open(fifo.c_str(), O_WRONLY);
		std::string csv = rows(2);
		ssize_t n = write(f, csv.data(), csv.size());
		_exit(n == static_cast<ssize_t>(csv.size()) ? 0 : 1);
	}
	outcome r = run(s, "", importer({fifo}));
	int status;
	waitpid(writer, &status, 0);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()), ag + records(2));
}

} // namespace
