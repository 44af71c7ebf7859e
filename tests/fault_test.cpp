// Runs that cannot store their record: each says why in one line, exits 1,
// and leaves the folder exactly as it found it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "harness.h"

namespace {

const std::string full = "A\nB\nC\nD\nE\nF\nG\n7 8\n";
const texts letters = {"A", "B", "C", "D", "E", "F", "G"};

// Every entry of the folder with its content (or link target).
std::map<std::string, std::string> snapshot(const std::string &dir)
{
	std::map<std::string, std::string> m;
	for (const auto &e : std::filesystem::directory_iterator(dir)) {
		std::string p = e.path().string();
		if (e.is_symlink())
			m[p] = "-> " + std::filesystem::read_symlink(e.path()).string();
		else if (e.is_directory())
			m[p] = "dir";
		else if (!e.is_regular_file())
			m[p] = "special"; // a FIFO: reading it would wait for a writer
		else
			m[p] = slurp(p);
	}
	return m;
}

struct refusal {
	const char *name;
	std::function<void(const scratch &, options &)> setup;
	int err;
};

// Four records' length of bytes that are no records: a writer looks at the
// register's length, not at what its records hold.
const std::string old(1120, 'o');

const refusal refusals[] = {
	{"folder named baza_txt",
	 [](const scratch &s, options &) { mkdir(s.data().c_str(), 0755); }, EISDIR},
	{"name leads into a missing folder",
	 [](const scratch &s, options &) { EXPECT_EQ(symlink("missing/baza.txt", s.data().c_str()), 0); }, ENOENT},
	{"file without write permission",
	 [](const scratch &s, options &o) {
		 spit(s.data(), old);
		 chmod(s.data().c_str(), 0444);
		 o.nodac = true;
	 },
	 EACCES},
	{"folder without write permission",
	 [](const scratch &s, options &o) {
		 chmod(s.cwd().c_str(), 0555);
		 o.nodac = true;
	 },
	 EACCES},
	// A name that leads to anything but a regular file is refused at once:
	// a FIFO would otherwise block the run for ever.
	{"link to a device",
	 [](const scratch &s, options &) { EXPECT_EQ(symlink("/dev/full", s.data().c_str()), 0); }, notafile},
	{"FIFO named baza_txt",
	 [](const scratch &s, options &) { EXPECT_EQ(mkfifo(s.data().c_str(), 0644), 0); }, notafile},
	{"file-size limit cuts the write off part-way",
	 [](const scratch &s, options &o) {
		 spit(s.data(), old);
		 o.fsize = old.size() + 100;
	 },
	 EFBIG},
	{"file already at the file-size limit",
	 [](const scratch &s, options &o) {
		 spit(s.data(), old);
		 o.fsize = old.size();
	 },
	 EFBIG},
	{"new file over the file-size limit",
	 [](const scratch &, options &o) { o.fsize = 100; }, EFBIG},
};

void PrintTo(const refusal &e, std::ostream *os) { *os << e.name; }

class refusal_test : public testing::TestWithParam<refusal> {};

TEST_P(refusal_test, reports_and_changes_nothing)
{
	scratch s;
	options o;
	GetParam().setup(s, o);
	auto before = snapshot(s.cwd());
	outcome r = run(s, full, o);
	if (r.exited(refused))
		GTEST_SKIP() << "cannot give up root's file access here";
	EXPECT_TRUE(r.exited(1)) << "status " << r.status;
	expectrefusal(r.err, "carnet: baza.txt: ", GetParam().err);
	EXPECT_EQ(r.out, "");
	auto after = snapshot(s.cwd());
	// A run that created the file and then could not fill it leaves it
	// empty: no record, and no bytes of one.
	if (!before.count(s.data()) && after.count(s.data()) && after[s.data()].empty())
		after.erase(s.data());
	// Windows writers take turns on a lock file of their own, which stays.
	if (wine())
		after.erase(s.data() + "-lock");
	EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(faults, refusal_test, testing::ValuesIn(refusals),
			 [](const auto &p) { return casename(p.param.name); });

// A folder that is there and cannot be opened is named, not the file,
// whose own permissions are not what refused; a folder that is not there
// is the name's own failure (above).
// A program run as it is named, with its input.
struct program {
	const char *name;
	options o;
	std::string input;
};
const std::string onerow = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nA,B,C,D,E,F,G,7,8\n";

TEST(faults, a_folder_that_cannot_be_opened_is_named)
{
	const std::string &csv = onerow;
	const program cases[] = {
		{"carnet", {}, full},
		{"carnet-import", importer(), csv},
		{"carnet-import --check", importer({"--check"}), csv},
		{"carnet-export", exporter(), ""},
	};
	for (const auto &c : cases) {
		scratch s;
		// Searched and written, never listed: the file could be
		// opened by its name, the folder cannot be opened to reach it.
		ASSERT_EQ(mkdir((s.cwd() + "/sub").c_str(), 0755), 0);
		spit(s.cwd() + "/sub/baza.txt", old);
		ASSERT_EQ(chmod((s.cwd() + "/sub").c_str(), 0311), 0);
		ASSERT_EQ(symlink("sub/baza.txt", s.data().c_str()), 0);
		options o = c.o;
		o.nodac = true;
		outcome r = run(s, c.input, o);
		chmod((s.cwd() + "/sub").c_str(), 0755);
		if (r.exited(refused))
			GTEST_SKIP() << "cannot give up root's file access here";
		EXPECT_TRUE(r.exited(1)) << c.name << ": status " << r.status;
		expectrefusal(r.err, std::string(c.name).substr(0, std::string(c.name).find(' ')) + ": sub: ",
			      EACCES);
		EXPECT_EQ(slurp(s.cwd() + "/sub/baza.txt"), old) << c.name;
	}
}

// Windows writers take turns on a file of their own beside the data file:
// where that one cannot be opened (a folder has its name), it is named.
TEST(faults, a_lock_file_that_cannot_be_opened_is_named)
{
	if (!wine())
		GTEST_SKIP() << "POSIX writers lock the data file itself";
	const program cases[] = {
		{"carnet", {}, full},
		{"carnet-import", importer(), onerow},
	};
	for (const auto &c : cases) {
		scratch s;
		spit(s.data(), old);
		ASSERT_EQ(mkdir((s.data() + "-lock").c_str(), 0755), 0);
		outcome r = run(s, c.input, c.o);
		EXPECT_TRUE(r.exited(1)) << c.name << ": status " << r.status;
		expectrefusal(r.err, std::string(c.name) + ": baza.txt-lock: ", EACCES);
		EXPECT_EQ(slurp(s.data()), old) << c.name;
	}
}

// Started with standard error closed, the data file gets descriptor 2: a
// message written there would land inside the data.
TEST(closed, message_never_reaches_the_data_file)
{
	scratch s;
	spit(s.data(), old);
	options o;
	o.noerror = true;
	o.fsize = old.size() + 100;
	outcome r = run(s, full, o);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(slurp(s.data()), old);
}

TEST(closed, each_standard_stream_closed_still_stores_the_record)
{
	struct {
		bool in, out, err;
	} cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
	for (auto c : cases) {
		scratch s;
		options o;
		o.noinput = c.in;
		o.nooutput = c.out;
		o.noerror = c.err;
		outcome r = run(s, full, o);
		EXPECT_TRUE(r.exited(0));
		EXPECT_EQ(slurp(s.data()), c.in ? std::string(280, '\0') : record(letters, 7, 8))
			<< "closed: in " << c.in << " out " << c.out << " err " << c.err;
	}
}

// A small tmpfs mounted for the test; skipped where mounting is refused.
struct tmpfs {
	std::string dir;
	bool mounted = false;
	tmpfs(const std::string &d, const char *opts) : dir(d)
	{
		mounted = mount("carnet-test", dir.c_str(), "tmpfs", 0, opts) == 0;
	}
	~tmpfs()
	{
		if (mounted)
			umount2(dir.c_str(), MNT_DETACH);
	}
};

TEST(filesystem, nearly_full_cuts_the_write_and_the_record_is_removed)
{
	scratch s;
	tmpfs fs(s.cwd(), "size=16k,mode=0755");
	if (!fs.mounted)
		GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
	// Four pages in all: three for the filler, one for the data file,
	// with 176 bytes free at its end.
	spit(s.cwd() + "/filler", std::string(3 * 4096, 'f'));
	std::string before(14 * 280, 'o');
	spit(s.data(), before);
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(1)) << "status " << r.status;
	expectrefusal(r.err, "carnet: baza.txt: ", ENOSPC);
	EXPECT_EQ(slurp(s.data()), before);
}

TEST(filesystem, read_only_is_reported)
{
	scratch s;
	tmpfs fs(s.cwd(), "size=64k,mode=0755");
	if (!fs.mounted)
		GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
	spit(s.data(), old);
	ASSERT_EQ(mount("carnet-test", s.cwd().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
		<< strerror(errno);
	outcome r = run(s, full);
	EXPECT_TRUE(r.exited(1));
	expectrefusal(r.err, "carnet: baza.txt: ", EROFS);
	EXPECT_EQ(slurp(s.data()), old);
}

} // namespace
