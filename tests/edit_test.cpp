// carnet-edit: what each outcome of the editor does to baza.txt and to the
// edited text, saves while others append, two edits at once, a save
// killed anywhere, and the prompt on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "editsheet.h"
#include "harness.h"
#include "powercut.h"

namespace {

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";
const std::string full = "A\nB\nC\nD\nE\nF\nG\n7 8\n";
const std::string ag = record({"A", "B", "C", "D", "E", "F", "G"}, 7, 8);

std::string person(int i, const std::string &judet = "Bacu")
{
	return record({"Ion" + std::to_string(i), "Popescu", "Str. Lunga 5, bl. A", "Sat", "Comuna",
		       judet, "Romania"},
		      i, -i);
}

std::string people(int n, int skip = -1)
{
	std::string r;
	for (int i = 0; i < n; i++)
		if (i != skip)
			r += person(i);
	return r;
}

// Each run gets a temporary folder of its own, to see what it leaves.
struct edit : scratch {
	std::string tmp = dir + "/tmp";
	edit() { std::filesystem::create_directory(tmp); }
	// Windows reads TMP and TEMP; Debian's Wine would take TMPDIR as
	// the place of its server's socket, and start a second server.
	options with(const std::string &cmd)
	{
		options o = editor(cmd);
		if (wine()) {
			o.env.push_back("TMP=" + tmp);
			o.env.push_back("TEMP=" + tmp);
		} else {
			o.env.push_back("TMPDIR=" + tmp);
		}
		return o;
	}
	// The CSV files left in the temporary folder.
	std::vector<std::string> left() const
	{
		std::vector<std::string> v;
		for (const auto &e : std::filesystem::directory_iterator(tmp))
			v.push_back(e.path().string());
		return v;
	}
	// An editor of our own: a shell script, given the file as $1.
	std::string script(const std::string &name, const std::string &body)
	{
		std::string path = dir + "/" + name;
		spit(path, "#!/bin/sh\n" + body);
		chmod(path.c_str(), 0755);
		return path;
	}
};

struct outcomecase {
	const char *name;
	std::string before;      // baza.txt, or none
	bool missing;            // no baza.txt at all
	std::string editor;      // with $1 the file
	int status;
	std::string err;         // what it says; KEPT stands for the kept file's path
	std::string after;       // baza.txt afterwards
	bool kept;               // the edited text stays in the temporary folder
};

const std::string damaged = people(2) + std::string(100, 'x');
// Record 1 cut short after 100 bytes, and four stored after it.
const std::string tornfile = people(2).substr(0, 380) + people(4);

std::string withfiller(std::string r)
{
	r[270] = 'z';
	return r;
}

// What an editor that returns at once with nothing changed is told.
const std::string quick = "carnet-edit: no changes (the editor returned at once: one that runs in "
			  "the background must be told to wait, as with code --wait, gedit -s or "
			  "subl -w)\n";

const std::string problem = "cod is not a decimal integer from -2147483648 to 2147483647: \"x\"";

// The line a save ends with, of what it did.
std::string saved(int corrected, int erased, int added)
{
	return "carnet-edit: baza.txt: " + std::to_string(corrected) + " corrected, " + std::to_string(erased) +
	       " erased, " + std::to_string(added) + " added\n";
}

const outcomecase outcomes[] = {
	{"a deleted row erases that person", people(3), false, "sed -i /^Ion1,/d", 0, saved(0, 1, 0),
	 people(3, 1), false},
	{"a corrected field is saved", people(2), false, "sed -i s/Bacu/Bacau/", 0, saved(2, 0, 0),
	 person(0, "Bacau") + person(1, "Bacau"), false},
	{"saved unchanged", people(2), false, "sleep 1.2; true", 0, "carnet-edit: no changes\n", people(2),
	 false},
	{"an editor back at once with no change gets the hint", people(2), false, "true", 0, quick,
	 people(2), false},
	{"quoted anew but the same records", people(2), false, "sed -i s/^Ion0,/\\\"Ion0\\\",/", 0,
	 quick, people(2), false},
	{"every row deleted empties the file", people(2), false, "sed -i 2,3d", 0, saved(0, 2, 0), "", false},
	{"missing file opens an empty list", "", true, "true", 0, quick, "", false},
	{"missing file and a saved row create it", "", true,
	 "sh -c 'printf \"A,B,C,D,E,F,G,7,8\\n\" >>\"$0\"'", 0, saved(0, 0, 1), ag, false},
	{"editor fails", people(2), false, "false", 1,
	 "carnet-edit: the editor failed (exit status 1); nothing changed, the edited text is kept "
	 "in KEPT\n",
	 people(2), true},
	{"editor killed by a signal", people(2), false, "sh -c 'kill -TERM $PPID'", 1,
	 "carnet-edit: the editor failed (exit status 143); nothing changed, the edited text is "
	 "kept in KEPT\n",
	 people(2), true},
	{"problems without a terminal", people(2), false, "sed -i s/,0,/,x,/", 1,
	 "carnet-edit: KEPT:2: " + problem +
		 "\ncarnet-edit: the edited text has problems; nothing changed, the edited text is "
		 "kept in KEPT\n",
	 people(2), true},
	{"partial record is refused", damaged, false, "sed -i 2d", 1,
	 "carnet-edit: baza.txt: a partial record at its end, 100 bytes; nothing changed "
	 "(carnet-edit --salvage opens every whole record it holds)\n",
	 damaged, false},
	{"a torn register is refused, the tear named", tornfile, false, "sed -i 2d", 1,
	 "carnet-edit: baza.txt: torn: records after offset 280 are shifted by 100 bytes, a record "
	 "there cut short; nothing changed (carnet-edit --salvage opens every whole record it holds)\n",
	 tornfile, false},
	{"filler that is not zero is refused", withfiller(person(0)), false, "sed -i 2d", 1,
	 "carnet-edit: baza.txt: damaged: it holds bytes carnet cannot have written "
	 "(carnet-export --check shows where); nothing changed\n",
	 withfiller(person(0)), false},
};

void PrintTo(const outcomecase &c, std::ostream *os) { *os << c.name; }

class outcome_test : public testing::TestWithParam<outcomecase> {};

TEST_P(outcome_test, leaves_the_file_and_the_text_as_it_says)
{
	const outcomecase &c = GetParam();
	edit s;
	if (!c.missing)
		spit(s.data(), c.before);
	struct stat before = {};
	stat(s.data().c_str(), &before);
	outcome r = run(s, "", s.with(c.editor));
	EXPECT_TRUE(r.exited(c.status)) << r.err;
	std::vector<std::string> left = s.left();
	ASSERT_EQ(left.size(), c.kept ? 1u : 0u);
	std::string err = c.err;
	for (size_t at = err.find("KEPT"); c.kept && at != std::string::npos; at = err.find("KEPT"))
		err = err.substr(0, at) + left[0] + err.substr(at + 4);
	EXPECT_EQ(r.err, err);
	if (c.missing && c.after.empty())
		EXPECT_FALSE(exists(s.data()));
	else
		EXPECT_EQ(slurp(s.data()), c.after);
	if (c.kept) {
		struct stat st;
		ASSERT_EQ(stat(left[0].c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0600u);
		EXPECT_EQ(left[0].substr(left[0].size() - 4), ".csv");
	}
	// Nothing saved: the very same file, not a copy of it.
	struct stat after = {};
	if (!c.missing && c.before == c.after && stat(s.data().c_str(), &after) == 0) {
		EXPECT_EQ(after.st_ino, before.st_ino);
	}
	EXPECT_FALSE(exists(s.data() + "-edit"));
}

INSTANTIATE_TEST_SUITE_P(edit, outcome_test, testing::ValuesIn(outcomes),
			 [](const auto &p) { return casename(p.param.name); });

TEST(edit, the_editor_sees_exactly_what_carnet_export_writes)
{
	edit s;
	spit(s.data(), people(3) + record({"Ana", "Pop, Jr", "Str. \"Mare\" 1", "", "", "", ""}, -1, 7));
	std::string seen = s.dir + "/seen";
	outcome r = run(s, "", s.with("cp -p \"$1\" " + seen + "; true"));
	EXPECT_TRUE(r.exited(0)) << r.err;
	outcome e = run(s, "", exporter());
	EXPECT_EQ(slurp(seen), e.out);
	struct stat st;
	ASSERT_EQ(stat(seen.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(edit, the_new_file_keeps_the_mode_of_the_old)
{
	edit s;
	spit(s.data(), people(2));
	chmod(s.data().c_str(), 0640);
	outcome r = run(s, "", s.with("sed -i 2d"));
	EXPECT_TRUE(r.exited(0)) << r.err;
	struct stat st;
	ASSERT_EQ(stat(s.data().c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	EXPECT_EQ(slurp(s.data()), people(2, 0));
}

// The file's name goes to the editor as an argument, never as part of the
// command, whatever the temporary folder is called.
TEST(edit, a_temporary_folder_with_shell_characters_in_its_name)
{
	edit s;
	spit(s.data(), people(2));
	std::string odd = s.dir + "/it's a $(touch pwned); folder";
	std::filesystem::create_directory(odd);
	options o = s.with("sed -i 2d");
	o.env.back() = "TMPDIR=" + odd;
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()), people(2, 0));
	EXPECT_FALSE(exists(s.cwd() + "/pwned"));
	EXPECT_TRUE(std::filesystem::is_empty(odd));
}

TEST(edit, visual_comes_before_editor)
{
	edit s;
	spit(s.data(), people(2));
	options o = s.with("false");
	o.env.push_back("VISUAL=sed -i 2d");
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()), people(2, 0));
}

TEST(edit, an_unfinished_import_is_not_shown_and_is_taken_back_on_saving)
{
	edit s;
	spit(s.data(), people(2) + std::string(420, 'x'));
	std::string j("carnetjl\x01\0\0\0\0\0\0\0\x30\x02\0\0\0\0\0\0\x74\xa3\xb8\xf0\0\0\0\0", 32);
	spit(s.data() + "-journal", j);
	outcome r = run(s, "", s.with("sed -i 2d"));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet-edit: baza.txt: took back an unfinished import of 420 bytes at "
			 "offset 560\n" + saved(0, 1, 0));
	EXPECT_EQ(slurp(s.data()), person(1));
	EXPECT_FALSE(exists(s.data() + "-journal"));
}

TEST(edit, options)
{
	edit s;
	outcome h = run(s, "", editor("true", {"--help"}));
	EXPECT_TRUE(h.exited(0));
	EXPECT_EQ(h.out.rfind("usage: carnet-edit [OPTION]...\n", 0), 0u) << h.out;
	outcome v = run(s, "", editor("true", {"--version"}));
	EXPECT_EQ(v.out, "carnet-edit " CARNET_VERSION "\n");
	outcome c = run(s, "", editor("true", {"--check"}));
	EXPECT_TRUE(c.exited(2));
	EXPECT_EQ(c.err, "carnet-edit: unknown option --check\nusage: carnet-edit [OPTION]...\n");
	outcome f = run(s, "", editor("true", {"baza.txt"}));
	EXPECT_TRUE(f.exited(2));
	EXPECT_EQ(f.err, "carnet-edit: extra argument baza.txt\nusage: carnet-edit [OPTION]...\n");
	EXPECT_FALSE(exists(s.data()));
}

// Waits until path exists.
bool appears(const std::string &path)
{
	for (int i = 0; i < 1000 && !exists(path); i++)
		usleep(10 * 1000);
	return exists(path);
}

// A path as the programs under test see it: under Wine, on drive Z:.
std::string native(const std::string &path)
{
	if (!wine())
		return path;
	std::string p = "Z:" + path;
	std::replace(p.begin(), p.end(), '/', '\\');
	return p;
}

// An editor that says it has started, waits for the word to go on, and
// then runs `then` on the file: a shell script, or under Wine a batch
// file, whose `then` is cmd's.
std::string waiting(edit &s, const std::string &name, const std::string &then)
{
	std::string started = s.dir + "/" + name + ".started", go = s.dir + "/" + name + ".go";
	if (wine()) {
		std::string path = s.dir + "/" + name + ".bat";
		spit(path, "@echo off\r\necho.>\"" + native(started) + "\"\r\n:wait\r\nif not exist \"" +
				   native(go) + "\" goto wait\r\n" + then + "\r\n");
		return native(path);
	}
	return s.script(name, "touch " + started + "\nwhile [ ! -e " + go +
				      " ]; do sleep 0.01; done\n" + then + "\n");
}

// Appends a row to the edited text: sh's printf, or cmd's echo (whose
// line ends in CR LF, which the reader takes as well).
std::string appending(const std::string &row)
{
	if (wine())
		return "echo " + row + ">>";
	return "sh -c 'printf \"" + row + "\\n\" >>\"$0\"'";
}

// The editors every system has, as the user would name them.
TEST(edit, portable_editors)
{
	edit s;
	spit(s.data(), people(2));
	outcome r = run(s, "", s.with(appending("A,B,C,D,E,F,G,7,8")));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, saved(0, 0, 1));
	EXPECT_EQ(slurp(s.data()), people(2) + ag);
	outcome f = run(s, "", s.with(wine() ? "exit 3 & rem" : "sh -c 'exit 3'"));
	EXPECT_TRUE(f.exited(1)) << f.err;
	EXPECT_NE(f.err.find("carnet-edit: the editor failed (exit status 3); nothing changed, the "
			     "edited text is kept in "),
		  std::string::npos)
		<< f.err;
	EXPECT_EQ(slurp(s.data()), people(2) + ag);
}

// An editor named in Romanian letters, in a folder of its own and with
// arguments, as a clerk's Documente\Țară\editor.bat is: each letter reaches
// the editor as it is (on Windows through the UTF-16 environment and
// command line; the ANSI code page's would give cmd "?ar?"), and the
// correction it makes is saved.  The editor puts the corrected text in
// place from a file that its arguments name.
TEST(edit, an_editor_in_romanian_letters_saves_its_correction)
{
	edit s;
	spit(s.data(), people(2));
	std::string folder = s.dir + "/Țară";
	std::filesystem::create_directory(folder);
	spit(folder + "/Bacău Ș ț.csv", header +
		"Ion0,Popescu,\"Str. Lunga 5, bl. A\",Sat,Comuna,Bacău,Romania,0,0\n"
		"Ion1,Popescu,\"Str. Lunga 5, bl. A\",Sat,Comuna,Bacu,Romania,1,-1\n");
	std::string ed = folder + "/editor";
	if (wine()) {
		ed += ".bat";
		spit(ed, "@copy /y \"%~dp0%~1 %~2 %~3.csv\" \"%~4\" >nul\r\n");
		ed = native(ed);
	} else {
		spit(ed, "#!/bin/sh\ncp \"${0%/*}/$1 $2 $3.csv\" \"$4\"\n");
		chmod(ed.c_str(), 0755);
	}
	options o = s.with(ed + " Bacău Ș ț");
	// Wine reads the Unix environment in the locale's character set,
	// which for the tests' own C locale has no letters beyond ASCII.
	if (wine())
		o.env.push_back("LC_ALL=C.UTF-8");
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, saved(1, 0, 0));
	EXPECT_EQ(slurp(s.data()), person(0, "Bacău") + person(1));
}

std::string csvrow(int w, int i)
{
	std::string r = "W";
	r += std::to_string(w);
	r += ",B,C,D,E,F,G,";
	r += std::to_string(w);
	r += ",";
	r += std::to_string(i);
	r += "\n";
	return r;
}

// carnet runs and an import go on while the editor is open and while the
// edit saves: every record they stored is there afterwards, once, after
// the edited ones and in the order each writer stored them.
TEST(edit, others_append_while_the_editor_is_open_and_while_it_saves)
{
	const int writers = wine() ? 3 : 4, runs = wine() ? 4 : 10;
	edit s;
	spit(s.data(), people(5));
	// Under Wine the editor adds a row: cmd has no sed.
	const std::string added = "Z,B,C,D,E,F,G,1,2";
	pid_t ed = spawn(s, -1, s.with(waiting(s, "ed", wine() ? "echo " + added + ">>\"%~1\""
								: "sed -i /^Ion2,/d \"$1\"")));
	ASSERT_TRUE(appears(s.dir + "/ed.started"));
	// An import while the editor is open.
	std::string csv = header;
	for (int i = 0; i < 100; i++)
		csv += csvrow(9, i);
	outcome imp = run(s, csv, importer());
	EXPECT_TRUE(imp.exited(0)) << imp.err;
	// carnet runs, some before the edit saves and the rest while it does.
	std::vector<pid_t> pids;
	for (int w = 0; w < writers; w++) {
		std::string name = "W";
		name += std::to_string(w);
		pid_t pid = appender(s, name, w, runs, [&](int i) {
			if (i == runs / 2 && w == 0)
				spit(s.dir + "/ed.go", "");
		});
		ASSERT_GE(pid, 0);
		pids.push_back(pid);
	}
	for (pid_t pid : pids) {
		int st;
		waitpid(pid, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a carnet run failed";
	}
	outcome r = finish(s, ed);
	EXPECT_TRUE(r.exited(0)) << r.err;
	std::string data = slurp(s.data());
	ASSERT_EQ(data.size() % 280, 0u);
	std::string head = wine() ? people(5) + record({"Z", "B", "C", "D", "E", "F", "G"}, 1, 2)
				  : people(5, 2);
	ASSERT_EQ(data.substr(0, head.size()), head);
	std::string rest = data.substr(head.size());
	EXPECT_EQ(rest.size(), (100 + writers * runs) * 280u);
	std::vector<int> next(10, 0);
	for (size_t at = 0; at < rest.size(); at += 280) {
		std::string r = rest.substr(at, 280);
		int w = r[1] - '0';
		ASSERT_EQ(r[0], 'W');
		ASSERT_TRUE(w >= 0 && w <= 9);
		int32_t i;
		memcpy(&i, r.data() + 276, 4);
		EXPECT_EQ(i, next[w]++) << "writer " << w << " out of order";
	}
	EXPECT_EQ(next[9], 100);
	for (int w = 0; w < writers; w++)
		EXPECT_EQ(next[w], runs) << "writer " << w;
}

TEST(edit, two_edits_at_once_the_second_to_save_saves_nothing)
{
	edit s;
	spit(s.data(), people(3));
	pid_t first = spawn(s, -1, s.with(waiting(s, "first", "sed -i /^Ion0,/d \"$1\"")));
	ASSERT_TRUE(appears(s.dir + "/first.started"));
	outcome second = run(s, "", s.with("sed -i /^Ion1,/d"));
	EXPECT_TRUE(second.exited(0)) << second.err;
	spit(s.dir + "/first.go", "");
	outcome r = finish(s, first);
	EXPECT_TRUE(r.exited(1));
	std::vector<std::string> left = s.left();
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(r.err, "carnet-edit: baza.txt: replaced by another edit since it was read; nothing "
			 "changed, the edited text is kept in " + left[0] + ": run carnet-edit again\n");
	EXPECT_EQ(slurp(s.data()), people(3, 1));
	EXPECT_EQ(slurp(left[0]).find("Ion0,"), std::string::npos) << "the edit itself is kept";
}

// carnet-edit --salvage: person 2 of five cut short after 100 bytes, the
// records after it shifted, and what salvage finds there, aligned.
const std::string torn = people(2) + person(2).substr(0, 100) + person(3) + person(4);
const std::string mended = person(0) + person(1) + person(3) + person(4);
const std::string found = "carnet-edit: baza.txt: 100 bytes at offset 560 left out: no whole record there\n"
			  "carnet-edit: baza.txt: the bytes at offset 560 read: Ion2,Popescu,\"Str. Lunga 5, bl. A\"\n"
			  "carnet-edit: baza.txt: salvaged 4 records; 0 uncertain places; 100 bytes left out\n";
const std::string keptas = "carnet-edit: baza.txt: saved whole; the torn file it replaced is kept as ";
// The same in CP1250 (0xE3 is its ă), and a row of UTF-8 letters added.
const std::string tornpage = person(0, "Bac\xe3u") + person(1, "Bac\xe3u") + person(2, "Bac\xe3u").substr(0, 100) +
			     person(3, "Bac\xe3u") + person(4, "Bac\xe3u");
const std::string mendedpage = person(0, "Bac\xe3u") + person(1, "Bac\xe3u") + person(3, "Bac\xe3u") +
			       person(4, "Bac\xe3u");
const std::string addiasi = "sh -c 'printf \"Ana,Pop,,,,Iași,,1,1\\n\" >>\"$0\"'";

struct salvagecase {
	const char *name;
	std::string before;   // baza.txt, or none where empty
	std::string earlier;  // a baza.txt-torn there before, or none where empty
	std::vector<std::string> args;
	std::string editor;
	int status;
	std::string err;      // KEPT stands for the kept text's path
	std::string after;    // baza.txt afterwards
	std::string keptat;   // the name the torn file is kept as, or none
};

const salvagecase salvages[] = {
	{"saved as it was opened, the register is mended", torn, "", {"--salvage"}, "true", 0,
	 found + keptas + "baza.txt-torn\n" + saved(0, 0, 0), mended, "baza.txt-torn"},
	{"a row deleted is erased from the mended register", torn, "", {"--salvage"}, "sed -i /^Ion3,/d", 0,
	 found + keptas + "baza.txt-torn\n" + saved(0, 1, 0), person(0) + person(1) + person(4), "baza.txt-torn"},
	{"a torn file kept before is never written over", torn, "earlier", {"--salvage"}, "true", 0,
	 found + keptas + "baza.txt-torn.1\n" + saved(0, 0, 0), mended, "baza.txt-torn.1"},
	{"a record cut short at the very end", people(3) + person(3).substr(0, 50), "", {"--salvage"},
	 "true", 0,
	 "carnet-edit: baza.txt: 50 bytes at offset 840 left out: no whole record there\n"
	 "carnet-edit: baza.txt: the bytes at offset 840 read: Ion3\n"
	 "carnet-edit: baza.txt: salvaged 3 records; 0 uncertain places; 50 bytes left out\n" +
		 keptas + "baza.txt-torn\n" + saved(0, 0, 0),
	 people(3), "baza.txt-torn"},
	{"the editor fails: nothing changed, nothing kept", torn, "", {"--salvage"}, "false", 1,
	 found + "carnet-edit: the editor failed (exit status 1); nothing changed, the edited text is kept "
		 "in KEPT\n",
	 torn, ""},
	{"problems: nothing changed, nothing kept", torn, "", {"--salvage"}, "sed -i s/,3,/,x,/", 1,
	 found + "carnet-edit: KEPT:4: " + problem +
		 "\ncarnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 torn, ""},
	{"a register of a code page takes no row of UTF-8 letters", tornpage, "", {"--salvage"}, addiasi, 1,
	 found + "carnet-edit: baza.txt: 4 records hold text that is not UTF-8, the first record 0 (judet); "
		 "your editor may misread the whole text for them: if the file is in an older code page, name "
		 "it, as with --encoding=CP852 or --encoding=CP1250\n"
		 "carnet-edit: KEPT:6: judet holds UTF-8 letters, and baza.txt's text is not UTF-8 (record 3, "
		 "judet): a register keeps one encoding; name its code page, as --encoding=CP1250 does\n"
		 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 tornpage, ""},
	{"its code page named, the row is stored in it", tornpage, "", {"--salvage", "--encoding=CP1250"},
	 addiasi, 0,
	 found + "carnet-edit: baza.txt: 1 letter with the comma below (Ș ș Ț ț) written with the cedilla "
		 "(Ş ş Ţ ţ), as CP1250 has them\n" + keptas + "baza.txt-torn\n" + saved(0, 0, 1),
	 mendedpage + record({"Ana", "Pop", "", "", "", "Ia\xbai", ""}, 1, 1), "baza.txt-torn"},
	{"a register that is not torn is not opened", people(3), "", {"--salvage"}, "false", 1,
	 "carnet-edit: baza.txt: not torn: every record stands whole in its place, so there is nothing to "
	 "salvage and nothing was opened (carnet-edit without --salvage edits it)\n",
	 people(3), ""},
	{"no register to salvage", "", "", {"--salvage"}, "false", 1,
	 "carnet-edit: baza.txt: " + std::string(strerror(ENOENT)) + "\n", "", ""},
	{"--find with --salvage", torn, "", {"--salvage", "--find=ion"}, "false", 2,
	 "carnet-edit: --find and --salvage are two ways to open the file: take one\n"
	 "usage: carnet-edit [OPTION]...\n",
	 torn, ""},
};

void PrintTo(const salvagecase &c, std::ostream *os) { *os << c.name; }

class salvage_test : public testing::TestWithParam<salvagecase> {};

TEST_P(salvage_test, mends_the_register_and_keeps_the_torn_file)
{
	const salvagecase &c = GetParam();
	edit s;
	if (!c.before.empty())
		spit(s.data(), c.before);
	if (!c.earlier.empty())
		spit(s.data() + "-torn", c.earlier);
	chmod(s.data().c_str(), 0640);
	options o = s.with(c.editor);
	o.args = c.args;
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(c.status)) << r.err;
	std::vector<std::string> left = s.left();
	bool kept = c.err.find("KEPT") != std::string::npos;
	ASSERT_EQ(left.size(), kept ? 1u : 0u);
	std::string err = c.err;
	for (size_t at = err.find("KEPT"); kept && at != std::string::npos; at = err.find("KEPT"))
		err = err.substr(0, at) + left[0] + err.substr(at + 4);
	EXPECT_EQ(r.err, err);
	EXPECT_EQ(slurp(s.data()), c.after);
	EXPECT_EQ(exists(s.data()), !c.before.empty());
	EXPECT_FALSE(exists(s.data() + "-edit"));
	// The torn file kept whole, with its mode, and nothing else beside.
	std::set<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(s.cwd()))
		names.insert(e.path().filename().string());
	std::set<std::string> want;
	if (!c.before.empty())
		want.insert("baza.txt");
	if (!c.earlier.empty())
		want.insert("baza.txt-torn");
	if (!c.keptat.empty())
		want.insert(c.keptat);
	EXPECT_EQ(names, want);
	if (!c.earlier.empty()) {
		EXPECT_EQ(slurp(s.data() + "-torn"), c.earlier);
	}
	if (c.keptat.empty())
		return;
	EXPECT_EQ(slurp(s.cwd() + "/" + c.keptat), c.before);
	struct stat st;
	ASSERT_EQ(stat((s.cwd() + "/" + c.keptat).c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	// The mended register is one carnet-export --check finds whole, and
	// one carnet appends to again.
	std::vector<std::string> check = {"--check"};
	for (const std::string &a : c.args)
		if (a.rfind("--encoding=", 0) == 0)
			check.push_back(a);
	outcome k = run(s, "", exporter(check));
	EXPECT_TRUE(k.exited(0)) << k.out;
	EXPECT_EQ(k.out, "baza.txt: " + std::to_string(c.after.size() / 280) + " records, 0 problems\n");
	outcome a = run(s, full);
	EXPECT_TRUE(a.exited(0)) << a.err;
	EXPECT_EQ(slurp(s.data()), c.after + ag);
}

INSTANTIATE_TEST_SUITE_P(edit, salvage_test, testing::ValuesIn(salvages),
			 [](const auto &p) { return casename(p.param.name); });

// The same with an editor every system has: the register mapped and the
// torn file created and copied as Windows does it.
TEST(edit, a_torn_register_salvaged_with_a_portable_editor)
{
	edit s;
	spit(s.data(), torn);
	options o = s.with(appending("A,B,C,D,E,F,G,7,8"));
	o.args = {"--salvage"};
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, found + keptas + "baza.txt-torn\n" + saved(0, 0, 1));
	EXPECT_EQ(slurp(s.data()), mended + ag);
	EXPECT_EQ(slurp(s.data() + "-torn"), torn);
	EXPECT_TRUE(s.left().empty());
}

// What others do to the torn file while the editor is open: a save goes
// ahead only where the file is the one read, its partial record at the
// end included, and keeps what was appended only where that is whole
// records after whole ones.
TEST(edit, a_torn_register_changed_while_the_editor_is_open)
{
	if (wine())
		GTEST_SKIP() << "sh and dd";
	// Torn twice, by 100 and 180 bytes: the records after the second lie
	// in place again, and carnet appends after them.
	const std::string twice = person(0) + person(1).substr(0, 100) + person(2) + person(3).substr(0, 180) +
				  person(4);
	const std::string changed = "carnet-edit: baza.txt was changed by another edit; nothing changed, "
				    "the edited text is kept in KEPT: run carnet-edit again\n";
	const struct {
		const char *name;
		std::string before;
		std::function<void(const scratch &)> meanwhile;
		int status;
		std::string err; // after what the salvage found
		std::string after;
	} cases[] = {
		{"a byte of a record written over", torn,
		 [](const scratch &s) {
			 std::string d = slurp(s.data());
			 d[300] = 'X';
			 spit(s.data(), d);
		 },
		 1, changed, ""},
		{"a byte of the partial record at the end written over", people(3) + person(3).substr(0, 50),
		 [](const scratch &s) {
			 std::string d = slurp(s.data());
			 d[850] = 'X';
			 spit(s.data(), d);
		 },
		 1, changed, ""},
		{"bytes appended after the partial record", people(3) + person(3).substr(0, 50),
		 [](const scratch &s) { spit(s.data(), slurp(s.data()) + person(3).substr(50)); }, 1,
		 "carnet-edit: baza.txt: 230 bytes were appended since it was read, which would leave records out "
		 "of place; nothing changed, the edited text is kept in KEPT: run carnet-edit --salvage again\n",
		 ""},
		{"a record carnet appends after whole ones is kept", twice,
		 [](const scratch &s) {
			 outcome a = run(s, full);
			 EXPECT_TRUE(a.exited(0)) << a.err;
		 },
		 0, keptas + "baza.txt-torn\n" + saved(0, 0, 0), person(0) + person(2) + person(4) + ag},
	};
	for (const auto &c : cases) {
		edit s;
		spit(s.data(), c.before);
		options o = s.with(waiting(s, "ed", "true"));
		o.args = {"--salvage"};
		pid_t ed = spawn(s, -1, o);
		ASSERT_TRUE(appears(s.dir + "/ed.started")) << c.name;
		c.meanwhile(s);
		std::string during = slurp(s.data());
		spit(s.dir + "/ed.go", "");
		outcome r = finish(s, ed);
		EXPECT_TRUE(r.exited(c.status)) << c.name << ": " << r.err;
		std::vector<std::string> left = s.left();
		std::string err = c.err;
		if (size_t at = err.find("KEPT"); at != std::string::npos && left.size() == 1)
			err = err.substr(0, at) + left[0] + err.substr(at + 4);
		size_t said = r.err.find("salvaged ");
		said = said == std::string::npos ? 0 : r.err.find('\n', said) + 1;
		EXPECT_EQ(r.err.substr(said), err) << c.name;
		EXPECT_EQ(slurp(s.data()), c.after.empty() ? during : c.after) << c.name;
		EXPECT_EQ(exists(s.data() + "-torn"), c.status == 0) << c.name;
		if (c.status == 0) {
			EXPECT_EQ(slurp(s.data() + "-torn"), during) << c.name;
		}
	}
}

#if defined(__x86_64__)

// Whether a copy of the torn file, whole, is kept beside baza.txt under
// one of the names a salvage keeps it as.
bool tornkept(const scratch &s, const std::string &old)
{
	for (const auto &e : std::filesystem::directory_iterator(s.cwd())) {
		std::string name = e.path().filename().string();
		if (name.rfind("baza.txt-torn", 0) == 0 && slurp(e.path().string()) == old)
			return true;
	}
	return false;
}

// What the folder must come to after a save was killed or the power cut:
// the old file or the new one, and the next carnet run and carnet-export
// agree with it.  A salvage's new file is there only with the torn file
// kept whole beside it; the torn file itself takes no record.
void settles(const scratch &s, const std::string &old, const std::string &edited,
	     const std::string &at, bool torn = false)
{
	std::string data = slurp(s.data());
	ASSERT_TRUE(data == old || data == edited) << at << ": " << data.size() << " bytes";
	if (torn && data == old)
		return;
	if (torn) {
		ASSERT_TRUE(tornkept(s, old)) << at << ": the mended file is in place, and no whole copy of the torn one";
	}
	outcome r = run(s, full);
	ASSERT_TRUE(r.exited(0)) << at << ": " << r.err;
	ASSERT_EQ(slurp(s.data()), data + ag) << at;
	outcome k = run(s, "", exporter({"--check"}));
	ASSERT_TRUE(k.exited(0)) << at << ": " << k.out;
	ASSERT_EQ(k.out, "baza.txt: " + std::to_string(data.size() / 280 + 1) + " records, 0 problems\n")
		<< at;
}

// A save, whole or of the records found, or of the records a salvage
// found in a register torn at person 20: the same erasure each way.
struct savecase {
	const char *name;
	std::vector<std::string> args;
	std::string ed;
	bool torn;
};

const savecase saves[] = {
	{"the whole file", {}, "sed -i /^Ion7,/d", false},
	{"the records found", {"--find=ion7"}, "sed -i /^7,Ion7,/d", false},
	{"a torn register salvaged", {"--salvage"}, "sed -i /^Ion7,/d", true},
};

// Forty people, person 20 cut short after 100 bytes where torn, and what
// the save of person 7's erasure leaves.
std::string fortyold(bool torn)
{
	return torn ? people(20) + person(20).substr(0, 100) + people(40).substr(21 * 280) : people(40);
}

std::string fortyedited(bool torn)
{
	std::string r;
	for (int i = 0; i < 40; i++)
		if (i != 7 && !(torn && i == 20))
			r += person(i);
	return r;
}

void PrintTo(const savecase &c, std::ostream *os) { *os << c.name; }

class save_test : public testing::TestWithParam<savecase> {
protected:
	options with(edit &s) const
	{
		options o = s.with(GetParam().ed);
		o.args = GetParam().args;
		return o;
	}
};

TEST_P(save_test, killed_at_every_system_call)
{
	const bool torn = GetParam().torn;
	const std::string old = fortyold(torn), edited = fortyedited(torn);
	int total = 0;
	{
		edit s;
		spit(s.data(), old);
		outcome r = trace(s, "", [&](pid_t, user_regs_struct &, bool entry) {
			total += entry;
			return false;
		}, with(s));
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		ASSERT_TRUE(r.exited(0)) << r.err;
		ASSERT_EQ(slurp(s.data()), edited);
	}
	for (int n = 1; n <= total; n++) {
		edit s;
		spit(s.data(), old);
		int seen = 0;
		outcome r = trace(s, "", [&](pid_t pid, user_regs_struct &, bool entry) {
			if (entry && ++seen == n)
				kill(pid, SIGKILL);
			return false;
		}, with(s));
		std::string at = "killed at system call " + std::to_string(n) + " of " + std::to_string(total);
		if (!r.killedby(SIGKILL)) {
			ASSERT_TRUE(r.exited(0)) << at << ": " << r.err;
		}
		bool mended = slurp(s.data()) == edited;
		settles(s, old, edited, at, torn);
		// A new file left by the killed save is no trouble to the next,
		// nor a torn file's copy, whole or not, to the next salvage.
		options o = s.with("sed -i /^Ion8,/d");
		if (torn && !mended)
			o.args = {"--salvage"};
		outcome again = run(s, "", o);
		ASSERT_TRUE(again.exited(0)) << at << ": " << again.err;
		ASSERT_FALSE(exists(s.data() + "-edit")) << at;
		if (torn && !mended) {
			ASSERT_TRUE(tornkept(s, old)) << at;
			outcome k = run(s, "", exporter({"--check"}));
			ASSERT_TRUE(k.exited(0)) << at << ": " << k.out;
		}
	}
}

TEST_P(save_test, power_cut_at_every_point)
{
	const bool torn = GetParam().torn;
	const std::string old = fortyold(torn), edited = fortyedited(torn);
	edit s;
	spit(s.data(), old);
	disklog log;
	log.initial["baza.txt"] = old;
	outcome r = trace(s, "", logdisk(s.cwd(), log), with(s));
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	ASSERT_TRUE(r.exited(0)) << r.err;
	std::mt19937 rng(13);
	for (size_t n = 0; n <= log.ops.size(); n++)
		for (int variant = 0; variant < 16; variant++) {
			lay(s.cwd(), crashstate(log, n, rng));
			settles(s, old, edited,
				"power cut after operation " + std::to_string(n) + " of " +
					std::to_string(log.ops.size()) + ", variant " + std::to_string(variant),
				torn);
		}
}

INSTANTIATE_TEST_SUITE_P(edit, save_test, testing::ValuesIn(saves),
			 [](const auto &p) { return casename(p.param.name); });

// A copy of the file's records into the new file that fails: the kernel's
// copy, or, where it cannot copy between the two, the read of baza.txt
// that stands in for it.  Either may be a fault of reading baza.txt as
// much as of writing the new file, so the copy and both its files are
// named, and nothing changes.
struct copyfault {
	const char *name;
	long fails;    // the call that fails with EIO
	long fallback; // where not 0, copy_file_range fails first with EXDEV
};

const copyfault copyfaults[] = {
	{"the copy fails", SYS_copy_file_range, 0},
	{"the read standing in for the copy fails", SYS_pread64, SYS_copy_file_range},
};

syscallhook copyfails(const copyfault &c)
{
	bool copying = c.fallback == 0;
	return refusing([=](const user_regs_struct &r) mutable {
		long nr = static_cast<long>(r.orig_rax);
		if (!(copying ? nr == c.fails : nr == c.fallback))
			return 0;
		int err = copying ? EIO : EXDEV;
		copying = true;
		return err;
	});
}

// A record out of shape for bytes after its text's end, as other
// programs leave them, and a tear after it: the tear is found all the
// same, and nothing is saved.
TEST(edit_, a_tear_after_a_record_merely_out_of_shape_is_refused)
{
	edit s;
	std::string before;
	for (int i = 0; i < 20; i++) {
		std::string r = person(i);
		if (i == 3)
			r.replace(70 + 20, 10, "garbagexyz"); // after the address's text
		if (i == 10)
			r = r.substr(0, 60);
		if (i == 15)
			r = r.substr(0, 220);
		before += r;
	}
	ASSERT_EQ(before.size() % 280, 0u);
	spit(s.data(), before);
	outcome r = run(s, "", s.with("sed -i 2d"));
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err, "carnet-edit: baza.txt: torn: records after offset 2800 are shifted by 60 bytes, a record "
			 "there cut short; nothing changed (carnet-edit --salvage opens every whole record it holds)\n");
	EXPECT_EQ(slurp(s.data()), before);
}

// What a spreadsheet does to a text on its own, told from what a clerk
// types: each conversion, and the changes that are none.
TEST(edit_, a_spreadsheets_conversions_are_told_from_a_clerks_changes)
{
	const struct {
		const char *was, *now, *why; // why: nullptr for a clerk's change
	} cases[] = {
		{"00123", "123", "leading zeros dropped"},
		{"000", "0", "leading zeros dropped"},
		{"=SUM(A1:A2)", "0", "a formula replaced by its value"},
		{"1e3", "1000", "a number written in another form"},
		{"1,50", "1.5", "a number written in another form"},
		{"1-2", "02.01.2027", "a date written in another form"},
		{"12/3", "2027-03-12", "a date written in another form"},
		{"00123", "124", nullptr},
		{"0123", "0124", nullptr},
		{"Popescu", "Pop", nullptr},
		{"1e3", "1001", nullptr},
		{"Bl. 1-2", "Bl. 1", nullptr},
		{"nan", "0", nullptr},
		{"0x10", "16", nullptr},
		{"", "0", nullptr},
		{"2", "02", nullptr},
		{"1.5", "1.50", nullptr},
		{"1-2", "1-3", nullptr},
	};
	for (const auto &c : cases) {
		const char *why = sheetconversion(c.was, strlen(c.was), c.now, strlen(c.now));
		EXPECT_EQ(why ? std::string(why) : "a clerk's", c.why ? std::string(c.why) : "a clerk's")
			<< c.was << " to " << c.now;
	}
}

// A save that changes a record only as a spreadsheet does on its own
// stores nothing off a terminal and names the record and field; a change
// of the clerk's beside it is a change like any other.
TEST(edit_, a_save_of_a_spreadsheets_conversions_is_refused)
{
	const std::string sheet = record({"Ion", "Popescu", "Str. Mare 1", "00123", "=SUM(A1:A2)", "1e3", "1-2"}, 1, 2);
	const struct {
		const char *name;
		std::vector<std::string> args;
		std::string sed;
		int status;
		std::string says;
	} cases[] = {
		{"leading zeros", {}, "s/,00123,/,123,/", 1,
		 "carnet-edit: baza.txt: record 1's sat: \"00123\" came back as \"123\" (leading zeros dropped), as a "
		 "spreadsheet changes a text on its own\n"},
		{"a formula, with --find", {"--find=ion"}, "s/=SUM(A1:A2)/0/", 2,
		 "carnet-edit: baza.txt: record 1's comuna: \"=SUM(A1:A2)\" came back as \"0\" (a formula replaced by its "
		 "value), as a spreadsheet changes a text on its own\n"},
		{"a number and a date", {}, "s/,1e3,1-2,/,1000,02.01.2027,/", 1,
		 "carnet-edit: baza.txt: record 1's judet: \"1e3\" came back as \"1000\" (a number written in another "
		 "form), as a spreadsheet changes a text on its own\n"},
		{"the clerk's own change beside it", {}, "s/,00123,Popescu/,123,Pop/;s/Ion,Popescu,/Ion,Pop,/", 0,
		 "carnet-edit: baza.txt: 1 corrected, 0 erased, 0 added\n"},
	};
	for (const auto &c : cases) {
		edit s;
		spit(s.data(), person(0) + sheet + person(2));
		options o = s.with("sed -i '" + c.sed + "'");
		o.args = c.args;
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(c.status)) << c.name << ": " << r.err;
		EXPECT_EQ(r.err.substr(0, c.says.size()), c.says) << c.name;
		if (c.status != 0) {
			EXPECT_NE(r.err.find("the edited text holds a spreadsheet's conversions; nothing changed"),
				  std::string::npos) << r.err;
			EXPECT_EQ(slurp(s.data()), person(0) + sheet + person(2)) << c.name;
		}
	}
}

// More rows changed than are kept as they are read: the text is read
// again for them, and every one is still found.
TEST(edit_, a_spreadsheets_conversions_in_thousands_of_records_are_all_found)
{
	edit s;
	std::string before;
	for (int i = 0; i < 5000; i++)
		before += record({"Ion" + std::to_string(i), "Pop", "", "00123", "", "", ""}, i, 0);
	spit(s.data(), before);
	outcome r = run(s, "", s.with("sed -i s/,00123,/,123,/"));
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_NE(r.err.find("carnet-edit: baza.txt: record 0's sat: \"00123\" came back as \"123\""), std::string::npos)
		<< r.err;
	EXPECT_NE(r.err.find("carnet-edit: baza.txt: and 4995 records more\n"), std::string::npos) << r.err;
	EXPECT_EQ(slurp(s.data()), before);
}

// --quote=all quotes every text, as a spreadsheet keeps a quoted field
// as text (00123 stays 00123); a cell changed changes only its record.
TEST(edit_, quote_all_quotes_every_text_and_a_cell_changed_saves_only_it)
{
	edit s;
	spit(s.data(), people(3));
	options o = s.with("sed -i -e s/\\\"Ion1\\\"/\\\"Ioan1\\\"/ -e w" + s.dir + "/seen.csv");
	o.args = {"--quote=all"};
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.dir + "/seen.csv"),
		  header + "\"Ion0\",\"Popescu\",\"Str. Lunga 5, bl. A\",\"Sat\",\"Comuna\",\"Bacu\",\"Romania\",0,0\n"
			   "\"Ioan1\",\"Popescu\",\"Str. Lunga 5, bl. A\",\"Sat\",\"Comuna\",\"Bacu\",\"Romania\",1,-1\n"
			   "\"Ion2\",\"Popescu\",\"Str. Lunga 5, bl. A\",\"Sat\",\"Comuna\",\"Bacu\",\"Romania\",2,-2\n");
	EXPECT_EQ(slurp(s.data()), person(0) +
					   record({"Ioan1", "Popescu", "Str. Lunga 5, bl. A", "Sat", "Comuna", "Bacu", "Romania"},
						  1, -1) +
					   person(2));
}

// The folder's sync after the rename fails: the file was replaced, but
// the change may not survive a crash, and the run does not say saved.
TEST(edit_, a_failed_sync_of_the_folder_after_the_rename_fails_the_run)
{
	edit s;
	spit(s.data(), people(3));
	bool renamed = false;
	syscallhook hook = refusing([renamed](const user_regs_struct &r) mutable {
		long nr = static_cast<long>(r.orig_rax);
		if (nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2)
			renamed = true;
		return renamed && nr == SYS_fsync ? EIO : 0;
	});
	outcome r = trace(s, "", hook, s.with("sed -i /^Ion1,/d"));
	if (r.exited(refused))
		GTEST_SKIP() << "ptrace is not allowed here";
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err, std::string("carnet-edit: baza.txt: ") + strerror(EIO) +
				 "; it was replaced, but the change may not survive a crash\n" + saved(0, 1, 0));
	EXPECT_EQ(slurp(s.data()), people(3, 1));
}

TEST(edit_, a_failed_copy_names_the_copy_and_both_files)
{
	for (const copyfault &c : copyfaults) {
		edit s;
		const std::string old = people(40);
		spit(s.data(), old);
		options o = s.with("sed -i /^7,Ion7,/d");
		o.args = {"--find=ion7"};
		outcome r = trace(s, "", copyfails(c), o);
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		EXPECT_TRUE(r.exited(2)) << c.name << ": " << r.err;
		std::vector<std::string> left = s.left();
		ASSERT_EQ(left.size(), 1u) << c.name;
		EXPECT_EQ(r.err, std::string("carnet-edit: copying baza.txt's records into baza.txt-edit: ") +
					 strerror(EIO) + "; nothing changed, the edited text is kept in " + left[0] +
					 "\n") << c.name;
		EXPECT_EQ(slurp(s.data()), old) << c.name;
		EXPECT_FALSE(exists(s.data() + "-edit")) << c.name;
	}
}

#endif

// The prompt on a terminal.  The editor breaks a row the first time and
// mends it the second; the answers typed decide the rest.
struct prompted {
	const char *name;
	std::string typed;     // each answer, with its line end
	int status;
	std::string after;     // baza.txt
	size_t prompts;        // how many times it asked
	bool kept;
};

const prompted prompts[] = {
	{"edit again and save", "e\n", 0,
	 person(0) + record({"Ioan1", "Popescu", "Str. Lunga 5, bl. A", "Sat", "Comuna", "Bacu", "Romania"}, 1, -1) +
		 person(2),
	 1, false},
	{"quit without saving", "q\n", 1, people(3), 1, false},
	{"asked again after a wrong answer", "x\nq\n", 1, people(3), 2, false},
	{"end of input keeps the text", "\x04", 1, people(3), 1, true},
};

void PrintTo(const prompted &p, std::ostream *os) { *os << p.name; }

class prompt_test : public testing::TestWithParam<prompted> {};

// Starts carnet-edit with the editor ed on a pseudo-terminal of its own,
// whose master side goes to *master.
pid_t onaterminal(edit &s, const std::string &ed, int *master)
{
	pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
	if (pid == 0) {
		if (chdir(s.cwd().c_str()) < 0)
			_exit(126);
		setenv("EDITOR", ed.c_str(), 1);
		setenv("TMPDIR", s.tmp.c_str(), 1);
		unsetenv("VISUAL");
		execl(EDIT_BIN, EDIT_BIN, static_cast<char *>(nullptr));
		_exit(127);
	}
	return pid;
}

// Reads from the terminal's master side until the text has shown `want`
// `times` times, or the child has closed it.
bool await(int master, std::string &seen, const std::string &want, size_t times)
{
	auto count = [&] {
		size_t n = 0;
		for (size_t at = seen.find(want); at != std::string::npos; at = seen.find(want, at + 1))
			n++;
		return n;
	};
	while (count() < times)
		if (!ptyread(master, seen))
			return false;
	return true;
}

TEST_P(prompt_test, answers_on_a_terminal)
{
	const prompted &c = GetParam();
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	edit s;
	spit(s.data(), people(3));
	std::string count = s.dir + "/count";
	std::string ed = s.script("ed", "if [ -e " + count + " ]; then sed -i -e s/,x,/,1,/ -e s/^Ion1,/Ioan1,/ \"$1\"; "
					"else touch " + count + "; sed -i s/,1,/,x,/ \"$1\"; fi\n");
	int master;
	pid_t pid = onaterminal(s, ed, &master);
	ASSERT_GE(pid, 0);
	std::string seen;
	const std::string ask = "What now? (e)dit again, (q)uit without saving: ";
	size_t asked = 0;
	for (size_t at = 0; at < c.typed.size();) {
		ASSERT_TRUE(await(master, seen, ask, ++asked)) << seen;
		size_t end = c.typed.find('\n', at);
		end = end == std::string::npos ? c.typed.size() : end + 1;
		std::string answer = c.typed.substr(at, end - at);
		ASSERT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
		at = end;
	}
	// The rest, until it closes the terminal; one still running ten
	// seconds later (waiting for an answer) has failed, and is ended.
	await(master, seen, "\x01never", 1);
	int st = 0;
	if (!endsby(pid, &st))
		ADD_FAILURE() << "still running: " << seen;
	close(master);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == c.status) << seen;
	EXPECT_NE(seen.find(":3: " + problem), std::string::npos) << seen;
	size_t n = 0;
	for (size_t at = seen.find(ask); at != std::string::npos; at = seen.find(ask, at + 1))
		n++;
	EXPECT_EQ(n, c.prompts) << seen;
	EXPECT_EQ(slurp(s.data()), c.after);
	EXPECT_EQ(s.left().size(), c.kept ? 1u : 0u);
	if (c.kept) {
		EXPECT_NE(seen.find("the edited text is kept in " + s.left()[0]), std::string::npos) << seen;
	}
}

INSTANTIATE_TEST_SUITE_P(edit, prompt_test, testing::ValuesIn(prompts),
			 [](const auto &p) { return casename(p.param.name); });

// At a terminal a spreadsheet's conversions are asked about: y stores
// them as they are, q changes nothing.
TEST(edit_, a_spreadsheets_conversions_are_asked_about_at_a_terminal)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	const std::string sheet = record({"Ion", "Popescu", "Str. Mare 1", "00123", "", "", ""}, 1, 2);
	const std::string stored = record({"Ion", "Popescu", "Str. Mare 1", "123", "", "", ""}, 1, 2);
	for (const char *answer : {"y\n", "q\n"}) {
		edit s;
		spit(s.data(), sheet);
		int master;
		pid_t pid = onaterminal(s, s.script("ed", "sed -i s/,00123,/,123,/ \"$1\"\n"), &master);
		ASSERT_GE(pid, 0);
		std::string seen;
		ASSERT_TRUE(await(master, seen, "Store them as they are? (y)es, (e)dit again, (q)uit without saving: ", 1))
			<< seen;
		EXPECT_NE(seen.find("record 0's sat: \"00123\" came back as \"123\" (leading zeros dropped)"),
			  std::string::npos) << seen;
		ASSERT_EQ(write(master, answer, 2), 2);
		await(master, seen, "\x01never", 1);
		int st = 0;
		if (!endsby(pid, &st))
			ADD_FAILURE() << "still running: " << seen;
		close(master);
		bool yes = answer[0] == 'y';
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == (yes ? 0 : 1)) << seen;
		EXPECT_EQ(slurp(s.data()), yes ? stored : sheet);
	}
}

// A save that erases records is asked about at a terminal first: how
// many, the first of them, and, where the text lacks every record from
// one on, that it may be a sheet made before they were stored.
TEST(edit_, an_erasure_is_asked_about_at_a_terminal)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	const std::string question = "Save it? (y)es, (e)dit again, (q)uit without saving: ";
	const std::string three = "This save erases 3 records:\r\n"
				  "  1: Ion1 Popescu, Str. Lunga 5, bl. A\r\n"
				  "  2: Ion2 Popescu, Str. Lunga 5, bl. A\r\n"
				  "  3: Ion3 Popescu, Str. Lunga 5, bl. A\r\n";
	const struct {
		const char *name;
		std::string sed, typed;
		int status;
		std::string shows, after;
	} cases[] = {
		{"quit: nothing changed", "3,5d", "q\n", 1, three, people(10)},
		{"yes: erased", "3,5d", "y\n", 0, three,
		 person(0) + person(4) + person(5) + person(6) + person(7) + person(8) + person(9)},
		{"a stale sheet's mark", "8,$d", "q\n", 1,
		 "This save erases 4 records:\r\n  6: Ion6 Popescu, Str. Lunga 5, bl. A\r\n"
		 "  7: Ion7 Popescu, Str. Lunga 5, bl. A\r\n  8: Ion8 Popescu, Str. Lunga 5, bl. A\r\n"
		 "  9: Ion9 Popescu, Str. Lunga 5, bl. A\r\n"
		 "The text has no row for record 6 nor for any after it: was it made before they were stored?\r\n",
		 people(10)},
		{"more than five", "2,8d", "y\n", 0,
		 "  4: Ion4 Popescu, Str. Lunga 5, bl. A\r\n  and 2 more\r\n", person(7) + person(8) + person(9)},
	};
	for (const auto &c : cases) {
		edit s;
		spit(s.data(), people(10));
		int master;
		pid_t pid = onaterminal(s, s.script("ed", "sed -i '" + c.sed + "' \"$1\"\n"), &master);
		ASSERT_GE(pid, 0);
		std::string seen;
		ASSERT_TRUE(await(master, seen, question, 1)) << c.name << ": " << seen;
		EXPECT_NE(seen.find(c.shows), std::string::npos) << c.name << ": " << seen;
		ASSERT_EQ(write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
		await(master, seen, "\x01never", 1);
		int st = 0;
		if (!endsby(pid, &st))
			ADD_FAILURE() << "still running: " << seen;
		close(master);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == c.status) << c.name << ": " << seen;
		EXPECT_EQ(slurp(s.data()), c.after) << c.name;
	}
}

} // namespace

namespace {

// Another edit's new file may be given the old one's inode number (ext4
// reuses them), so that the file looks like the one read: the same volume,
// file id and length, other records.  Replayed here by writing those
// records over the very file that was read, in place, while the editor is
// open: only a comparison of the records themselves tells.
TEST(edit, a_file_that_only_looks_like_the_one_read_is_not_saved_over)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	edit s;
	spit(s.data(), people(3));
	std::string theirs = person(0, "Iasi") + person(1) + person(2); // C's correction
	spit(s.dir + "/theirs", theirs);
	// The records are digested on a thread of their own while the editor
	// is open, through the handle they were read by; the replay waits for
	// it to let the file go, as a real edit's new file can take the old
	// inode only once no one holds it.  The editor runs under a shell.
	std::string ed = s.script("ed", "run=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
					"while ls -l /proc/$run/fd 2>/dev/null | grep -q '/baza.txt$'; do sleep 0.01; done\n"
					"cat " + s.dir + "/theirs >" + s.data() + "\nsed -i /^Ion1,/d \"$1\"\n");
	struct stat before;
	ASSERT_EQ(stat(s.data().c_str(), &before), 0);
	outcome r = run(s, "", s.with(ed));
	EXPECT_TRUE(r.exited(1)) << r.err;
	struct stat after;
	ASSERT_EQ(stat(s.data().c_str(), &after), 0);
	ASSERT_EQ(after.st_ino, before.st_ino); // the replay did what it stands for
	std::vector<std::string> left = s.left();
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(r.err, "carnet-edit: baza.txt was changed by another edit; nothing changed, the edited "
			 "text is kept in " + left[0] + ": run carnet-edit again\n");
	EXPECT_EQ(slurp(s.data()), theirs);
	EXPECT_FALSE(exists(s.data() + "-edit"));
}

// The mask that was saved at the outermost hold is the one put back: an
// interrupt held during a save takes effect once the save is done.
TEST(edit, a_termination_held_during_the_save_ends_the_run_after_it)
{
	if (wine())
		GTEST_SKIP() << "POSIX signals";
	edit s;
	spit(s.data(), people(3));
	pid_t pid;
	{
		holder lock(s.data());
		pid = spawn(s, -1, s.with("sed -i /^Ion1,/d"));
		ASSERT_TRUE(blockedin(pid, SYS_fcntl)); // waiting for the lock, in its save
		kill(pid, SIGTERM);
		usleep(50 * 1000);
	}
	outcome r = finish(s, pid);
	EXPECT_TRUE(r.killedby(SIGTERM)) << r.status << " " << r.err;
	EXPECT_EQ(slurp(s.data()), people(3, 1)); // saved first
	EXPECT_TRUE(s.left().empty());
}

// After a save that found problems, the prompt and the second editor run
// with the signals they started with, none held.  The editor inherits the
// mask carnet-edit has while it waits for it.
unsigned long long heldby(pid_t pid)
{
	std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
	size_t at = status.find("SigBlk:");
	EXPECT_NE(at, std::string::npos);
	unsigned long long interrupts = 1ull << (SIGHUP - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1);
	return at == std::string::npos ? interrupts : std::stoull(status.substr(at + 7), nullptr, 16) & interrupts;
}

TEST(edit, nothing_is_held_at_the_prompt_or_in_the_second_editor)
{
	if (wine())
		GTEST_SKIP() << "POSIX signals";
	edit s;
	spit(s.data(), people(3));
	std::string count = s.dir + "/count";
	std::string ed = s.script("ed", "if [ -e " + count + " ]; then touch " + s.dir + "/second; while [ ! -e " +
					s.dir + "/go ]; do sleep 0.01; done; sed -i /^Ion1,/d \"$1\"; else touch " +
					count + "; sed -i s/,1,/,x,/ \"$1\"; fi\n");
	int master;
	pid_t pid = onaterminal(s, ed, &master);
	ASSERT_GE(pid, 0);
	std::string seen;
	ASSERT_TRUE(await(master, seen, "What now? (e)dit again, (q)uit without saving: ", 1)) << seen;
	EXPECT_EQ(heldby(pid), 0u) << "at the prompt";
	ASSERT_EQ(write(master, "e\n", 2), 2);
	EXPECT_TRUE(appears(s.dir + "/second"));
	EXPECT_EQ(heldby(pid), 0u) << "while the second editor runs";
	spit(s.dir + "/go", "");
	// The erasure is asked about, and nothing is held at that question
	// either: other writers go on while the clerk thinks.
	ASSERT_TRUE(await(master, seen, "Save it? (y)es, (e)dit again, (q)uit without saving: ", 1)) << seen;
	EXPECT_EQ(heldby(pid), 0u) << "at the question about the erasure";
	ASSERT_EQ(write(master, "y\n", 2), 2);
	await(master, seen, "\x01never", 1);
	int st = 0;
	waitpid(pid, &st, 0);
	close(master);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
	EXPECT_EQ(slurp(s.data()), people(3, 1));
}

// A file-size limit below the CSV's size fails the write of the text,
// which is reported and removed, rather than end the run with no word.
TEST(edit, a_file_size_limit_while_the_text_is_written)
{
	if (wine())
		GTEST_SKIP() << "POSIX resource limits";
	edit s;
	spit(s.data(), people(200));
	options o = s.with("true");
	o.fsize = 4096;
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(1)) << r.status;
	std::string prefix = "carnet-edit: " + s.tmp + "/carnet-edit-", suffix = ".csv: File too large\n";
	EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
	ASSERT_GE(r.err.size(), suffix.size());
	EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
	EXPECT_TRUE(s.left().empty());
	EXPECT_EQ(slurp(s.data()), people(200));
}

// Refusals before the editor opens, so that no one edits for nothing.
TEST(edit, refused_before_the_editor_opens)
{
	if (wine())
		GTEST_SKIP() << "POSIX permissions and TMPDIR";
	{
		edit s;
		spit(s.data(), people(2));
		options o = s.with("touch " + s.dir + "/opened; true");
		o.env.back() = "TMPDIR=" + s.dir + "/missing";
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err, "carnet-edit: " + s.dir + "/missing: No such file or directory (the "
				 "temporary folder, from TMPDIR)\n");
		EXPECT_FALSE(exists(s.dir + "/opened"));
	}
	{
		edit s;
		spit(s.data(), people(2));
		chmod(s.cwd().c_str(), 0555);
		options o = s.with("touch " + s.dir + "/opened; true");
		o.nodac = true;
		outcome r = run(s, "", o);
		if (r.exited(refused))
			GTEST_SKIP() << "cannot give up root's file access here";
		EXPECT_TRUE(r.exited(1));
		EXPECT_EQ(r.err, "carnet-edit: .: Permission denied; carnet-edit saves by replacing "
				 "baza.txt there, so nothing was opened\n");
		EXPECT_FALSE(exists(s.dir + "/opened"));
		EXPECT_TRUE(s.left().empty());
		chmod(s.cwd().c_str(), 0755);
	}
}

// "Kept" only where the text is there to be found.
TEST(edit, an_editor_that_removes_the_text_is_not_said_to_have_kept_it)
{
	edit s;
	spit(s.data(), people(2));
	outcome r = run(s, "", s.with(wine() ? "del" : "rm"));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err.find("kept in"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("is no longer there\n"), std::string::npos) << r.err;
	EXPECT_EQ(slurp(s.data()), people(2));
}

} // namespace

namespace {

// An editor that leaves something other than a file where the text was:
// it is refused at once and never read, so that the writers' lock is not
// held while a device or a FIFO is read for ever.
TEST(edit, an_editor_that_leaves_no_regular_file_is_refused)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	for (const char *leaves : {"ln -s /dev/zero \"$1\"", "mkfifo \"$1\""}) {
		edit s;
		spit(s.data(), people(2));
		std::string ed = s.script("ed", std::string("rm \"$1\"\n") + leaves + "\n");
		pid_t pid = launch(s, "", s.with(ed));
		int status;
		ASSERT_TRUE(endsby(pid, &status)) << leaves << ": still running";
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << leaves;
		EXPECT_EQ(slurp(s.data()), people(2)) << leaves;
		EXPECT_FALSE(exists(s.data() + "-edit")) << leaves;
	}
}

// A link re-pointed while the editor is open: the save goes nowhere, for
// an empty file as for any other, and makes no file that was not there.
TEST(edit, a_link_re_pointed_while_the_editor_is_open_saves_nothing)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	struct repoint {
		const char *name;
		std::string read; // the file the link leads to at first
		bool other;       // re-pointed to a file with records; or to none
	};
	for (const repoint &c : {repoint{"empty file, then another", "", true},
				 repoint{"records, then another", people(2), true},
				 repoint{"records, then a missing file", people(2), false}}) {
		edit s;
		spit(s.cwd() + "/first", c.read);
		if (c.other)
			spit(s.cwd() + "/second", people(3));
		ASSERT_EQ(symlink("first", s.data().c_str()), 0);
		std::string ed = s.script("ed", "ln -sfn second '" + s.data() +
							"'\nprintf 'A,B,C,D,E,F,G,7,8\\n' >>\"$1\"\n");
		outcome r = run(s, "", s.with(ed));
		EXPECT_TRUE(r.exited(1)) << c.name << ": " << r.err;
		EXPECT_EQ(slurp(s.cwd() + "/first"), c.read) << c.name;
		if (c.other)
			EXPECT_EQ(slurp(s.cwd() + "/second"), people(3)) << c.name;
		else
			EXPECT_FALSE(exists(s.cwd() + "/second")) << c.name;
		EXPECT_EQ(s.left().size(), 1u) << c.name << ": the text is kept";
	}
}

#if defined(__x86_64__)

// A system that cannot start a thread (EAGAIN from clone3, a cgroup's
// pids.max): each program does the work on one thread or fails with a
// message, never aborts, and leaves nothing behind.
syscallhook nothreads()
{
	return refusing([](const user_regs_struct &r) {
		bool thread = r.orig_rax == SYS_clone3 || (r.orig_rax == SYS_clone && (r.rdi & CLONE_THREAD));
		return thread ? EAGAIN : 0;
	});
}

TEST(threads, a_thread_that_cannot_start_aborts_nothing)
{
	{
		scratch s;
		spit(s.data(), people(2));
		outcome r = trace(s, "", nothreads(), exporter());
		if (r.exited(refused))
			GTEST_SKIP() << "ptrace is not allowed here";
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.out, run(s, "", exporter()).out);
		EXPECT_NE(r.out.find("Ion1,"), std::string::npos);
	}
	{
		scratch s;
		outcome r = trace(s, header + "A,B,C,D,E,F,G,7,8\n", nothreads(), importer());
		EXPECT_TRUE(r.exited(1)) << r.err;
		EXPECT_EQ(r.err, "carnet-import: standard input: cannot start the thread that reads it: " +
					 std::string(strerror(EAGAIN)) + "; nothing was imported\n");
		EXPECT_FALSE(exists(s.data()));
	}
	{
		edit s;
		spit(s.data(), people(2));
		outcome r = trace(s, "", nothreads(), s.with("sed -i 2d"));
		EXPECT_TRUE(r.exited(1)) << r.err;
		std::vector<std::string> left = s.left();
		ASSERT_EQ(left.size(), 1u);
		EXPECT_NE(r.err.find("nothing changed, the edited text is kept in " + left[0]),
			  std::string::npos) << r.err;
		EXPECT_EQ(slurp(s.data()), people(2));
		EXPECT_FALSE(exists(s.data() + "-edit"));
	}
}

#endif

// An edit of the records --find found: the text holds those alone, each
// after its index; a row changed corrects its record, one removed erases
// it, one with no index is appended, and the rest of the file stays.
struct foundcase {
	const char *name;
	std::vector<std::string> finds;
	std::string ed; // sh, on the text as $1
	int status;
	std::string err; // KEPT for the kept text's path
	std::string after;
};

// people(5)'s Ion1 and Ion3, as the text shows them.
const std::string ion1 = "1,Ion1,Popescu,\"Str. Lunga 5, bl. A\",Sat,Comuna,Bacu,Romania,1,-1";

const foundcase founds[] = {
	{"corrected, erased and added", {"--find=ion1", "--find=ion3"},
	 "sed -i -e s/Bacu/Bacau/ -e /^3,/d \"$1\"; printf ',Ana,Pop,,,,,,9,9\\n' >>\"$1\"", 0, saved(1, 1, 1),
	 person(0) + person(1, "Bacau") + person(2) + person(4) +
		 record({"Ana", "Pop", "", "", "", "", ""}, 9, 9)},
	{"rows in another order", {"--find=ion1", "--find=ion3"},
	 "sed -i -e s/Bacu/Bacau/ \"$1\"; { head -n 1 \"$1\"; tail -n 1 \"$1\"; sed -n 2p \"$1\"; } >\"$1.new\"; "
	 "mv \"$1.new\" \"$1\"", 0, saved(2, 0, 0),
	 person(0) + person(1, "Bacau") + person(2) + person(3, "Bacau") + person(4)},
	{"every row removed", {"--find=ion1", "--find=ion3"}, "sed -i 2,3d \"$1\"", 0, saved(0, 2, 0),
	 person(0) + person(2) + person(4)},
	{"saved as Notepad saves, a byte-order mark and CR LF", {"--find=ion1"},
	 "sed -i -e 's/$/\\r/' -e '1s/^/\\xef\\xbb\\xbf/' -e s/Bacu/Bacau/ \"$1\"", 0, saved(1, 0, 0),
	 person(0) + person(1, "Bacau") + person(2) + person(3) + person(4)},
	{"saved unchanged", {"--find=ion1"}, "sleep 1.2", 0, "carnet-edit: no changes\n", people(5)},
	{"quoted anew, the same records", {"--find=ion1"}, "sleep 1.2; sed -i s/,Ion1,/,\\\"Ion1\\\",/ \"$1\"",
	 0, "carnet-edit: no changes\n", people(5)},
	{"nothing found", {"--find=maria"}, "touch ran", 1,
	 "carnet-edit: no record matches; nothing was opened (to add the person, type them with carnet-add, "
	 "or run carnet-edit without --find and add a row with an empty nr)\n",
	 people(5)},
	{"an index not opened", {"--find=ion1"}, "sed -i s/^1,/2,/ \"$1\"", 2,
	 "carnet-edit: KEPT:2: nr 2 is not the index of a record this edit opened (leave it empty for "
	 "a new record)\ncarnet-edit: the edited text has problems; nothing changed, the edited text is "
	 "kept in KEPT\n",
	 people(5)},
	{"an index that is no number", {"--find=ion1"}, "sed -i s/^1,/x,/ \"$1\"", 2,
	 "carnet-edit: KEPT:2: nr is not a record's index (leave it empty for a new record)\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"an index of 19 digits", {"--find=ion1"}, "sed -i s/^1,/9999999999999999999,/ \"$1\"", 2,
	 "carnet-edit: KEPT:2: nr is not a record's index (leave it empty for a new record)\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"one record named twice", {"--find=ion1"}, "sed -n 2p \"$1\" >>\"$1\"", 2,
	 "carnet-edit: KEPT:3: nr 1 names a record another row names too\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"the header's nr taken off", {"--find=ion1"}, "sed -i -e 1s/^nr,// -e 2s/^1,// \"$1\"", 2,
	 "carnet-edit: KEPT:1: the header's first column is not nr, which says which record each row is\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"a word that is no field's", {"--find=oras:bacau"}, "touch ran", 2, "", people(5)},
	// Each row is its own nr's, whatever lines a sheet adds or drops.
	{"the first record found erased", {"--find=ion1", "--find=ion3"}, "sed -i /^1,/d \"$1\"", 0, saved(0, 1, 0),
	 person(0) + person(2) + person(3) + person(4)},
	{"a sheet's sep= line first", {"--find=ion1", "--find=ion3"},
	 "sed -i -e '1i sep=,' -e '/^3,/s/Bacu/Bacau/' \"$1\"", 0, saved(1, 0, 0),
	 person(0) + person(1) + person(2) + person(3, "Bacau") + person(4)},
	{"a sep= line first and a row of an nr alone", {"--find=ion1", "--find=ion3"},
	 "sed -i -e '1i sep=,' -e '/^3,/s/Bacu/Bacau/' -e '$a 1,' \"$1\"", 2,
	 "carnet-edit: KEPT:5: 1 field, not 9\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"a sep= line first and a sheet's blank row", {"--find=ion1", "--find=ion3"},
	 "sed -i -e '1i sep=,' -e '/^3,/s/Bacu/Bacau/' -e '2a ,,,,,,,,,' \"$1\"", 0,
	 "carnet-edit: KEPT: note: 1 row of only separators (a sheet's blank row) skipped\n" + saved(1, 0, 0),
	 person(0) + person(1) + person(2) + person(3, "Bacau") + person(4)},
	{"lines counted past a sep= line and an empty line", {"--find=ion1"},
	 "{ echo sep=,; sed -n 1p \"$1\"; echo; sed -n '2,$s/,-1$/,x/p' \"$1\"; } >\"$1.new\"; "
	 "mv \"$1.new\" \"$1\"", 2,
	 "carnet-edit: KEPT:3: empty line\n"
	 "carnet-edit: KEPT:4: v is not a decimal integer from -2147483648 to 2147483647: \"x\"\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"a sep= line that names another separator", {"--find=ion1"}, "sed -i '1i sep=;' \"$1\"", 2,
	 "carnet-edit: KEPT:2: the header's separator is \",\", but the line before it says \"sep=;\"\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"a last line of one column, without a line end", {"--find=ion1"},
	 "printf 'Ana Pop Strada Mare' >>\"$1\"", 2,
	 "carnet-edit: KEPT:3: 1 field, not 9\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"a last line of an nr alone, without a line end", {"--find=ion1"}, "printf 3 >>\"$1\"", 2,
	 "carnet-edit: KEPT:3: 1 field, not 9\n"
	 "carnet-edit: the edited text has problems; nothing changed, the edited text is kept in KEPT\n",
	 people(5)},
	{"a last row added without a line end", {"--find=ion1"}, "printf ',Ana,Pop,,,,,,9,9' >>\"$1\"", 0,
	 saved(0, 0, 1), people(5) + record({"Ana", "Pop", "", "", "", "", ""}, 9, 9)},
	{"a last row corrected, its line end taken off", {"--find=ion1", "--find=ion3"},
	 "sed -i s/Bacu/Bacau/ \"$1\"; truncate -s -1 \"$1\"", 0, saved(2, 0, 0),
	 person(0) + person(1, "Bacau") + person(2) + person(3, "Bacau") + person(4)},
};

void PrintTo(const foundcase &c, std::ostream *os) { *os << c.name; }

class found_test : public testing::TestWithParam<foundcase> {};

TEST_P(found_test, saves_what_the_rows_say_and_keeps_the_rest)
{
	const foundcase &c = GetParam();
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	edit s;
	spit(s.data(), people(5));
	// The editor notes the text's path, for the messages that name it.
	options o = s.with(s.script("ed", "printf %s \"$1\" >\"" + s.dir + "/text\"\n" + c.ed + "\n"));
	o.args = c.finds;
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(c.status)) << r.err;
	std::vector<std::string> left = s.left();
	std::string err = c.err, text = slurp(s.dir + "/text");
	for (size_t at = err.find("KEPT"); !text.empty() && at != std::string::npos; at = err.find("KEPT"))
		err = err.substr(0, at) + text + err.substr(at + 4);
	if (c.status == 2 && c.err.empty())
		EXPECT_NE(r.err.find("--find=oras:bacau"), std::string::npos) << r.err;
	else
		EXPECT_EQ(r.err, err);
	EXPECT_EQ(left.size(), err.find("kept in") != std::string::npos ? 1u : 0u);
	EXPECT_EQ(slurp(s.data()), c.after);
	EXPECT_FALSE(exists(s.data() + "-edit"));
	if (c.status != 0) {
		EXPECT_FALSE(exists(s.dir + "/ran")) << "the editor was opened";
	}
}

INSTANTIATE_TEST_SUITE_P(edit, found_test, testing::ValuesIn(founds),
			 [](const auto &p) { return casename(p.param.name); });

// More found than the save holds rows of at once: the text is read again,
// once where its rows are in the file's order, and once for each window of
// records found where they are not (reversed here); either way a row
// changed, one erased and one added, among runs of records found that
// others not found break.
TEST(edit, many_found_rows_in_any_order)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	const int n = 40000;
	auto one = [](int i, const std::string &judet) {
		return record({(i % 7 == 3 ? "Ana" : "Ion") + std::to_string(i), "Popescu", "", "", "", judet, ""},
			      i, 0);
	};
	std::string data, after;
	for (int i = 0; i < n; i++) {
		data += one(i, "Bacu");
		if (i != 20000)
			after += one(i, i == 5 ? "Bacau" : "Bacu");
	}
	after += record({"Nou", "", "", "", "", "", ""}, 1, 1);
	for (const char *order : {"", "{ head -n 1 \"$1\"; tail -n +2 \"$1\" | tac; } >\"$1.new\"; mv \"$1.new\" \"$1\"; "}) {
		edit s;
		spit(s.data(), data);
		options o = s.with(s.script("ed", std::string(order) +
							  "sed -i -e '/^5,/s/Bacu/Bacau/' -e '/^20000,/d' \"$1\"; "
							  "printf ',Nou,,,,,,,1,1\\n' >>\"$1\"\n"));
		o.args = {"--find=ion"};
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(0)) << order << r.err;
		EXPECT_TRUE(slurp(s.data()) == after) << order;
	}
}

// A control character typed into the text is saved, as carnet stores any
// byte, and noted by its line and field, with --find as without.
TEST(edit, a_control_character_is_saved_and_noted)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	for (bool find : {false, true}) {
		edit s;
		spit(s.data(), people(3));
		options o = s.with(s.script("ed", "sed -i s/Ion1,/Ion1\x1b,/ \"$1\"\n"));
		if (find)
			o.args = {"--find=ion1"};
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(slurp(s.data()),
			  person(0) +
				  record({"Ion1\x1b", "Popescu", "Str. Lunga 5, bl. A", "Sat", "Comuna", "Bacu", "Romania"},
					 1, -1) +
				  person(2));
		std::string line = find ? "2" : "3";
		EXPECT_EQ(r.err.rfind("carnet-edit: ", 0), 0u) << r.err;
		EXPECT_NE(r.err.find(": note: 1 field holds a control character, the first prenume on line " + line +
				     " (0x1b), which a sheet saved in another character set may have written; the "
				     "format takes any byte, so it is not refused\n"),
			  std::string::npos)
			<< r.err;
	}
}

// With --find the statuses are grep's: 1 says only that nothing was
// found, and any other run that ends unsaved is 2; without it, 1.
struct findfailure {
	const char *name;
	std::string data; // baza.txt's bytes, or a folder where there are none
	std::string ed;
};

const findfailure findfailures[] = {
	{"a partial record", people(3) + "xx", "touch ran"},
	{"baza.txt a folder", "", "touch ran"},
	{"the editor fails", people(3), "exit 3"},
	{"a problem in the text", people(3), "printf 'x\\n' >>\"$1\""},
};

TEST(edit, a_find_that_fails_is_2_and_one_that_finds_nothing_1)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	for (const findfailure &c : findfailures) {
		for (bool find : {true, false}) {
			edit s;
			if (c.data.empty())
				std::filesystem::create_directory(s.data());
			else
				spit(s.data(), c.data);
			options o = s.with(s.script("ed", c.ed + "\n"));
			if (find)
				o.args = {"--find=ion1"};
			outcome r = run(s, "", o);
			EXPECT_TRUE(r.exited(find ? 2 : 1)) << c.name << (find ? " with --find: " : ": ") << r.err;
			if (!c.data.empty()) {
				EXPECT_EQ(slurp(s.data()), c.data) << c.name;
			}
		}
	}
}

// The editors every system has: a row added to the records found, with no
// index, is appended; the rest stays.
TEST(edit, a_row_added_to_the_records_found_with_a_portable_editor)
{
	edit s;
	spit(s.data(), people(5));
	options o = s.with(appending(",Z,B,C,D,E,F,G,1,2"));
	o.args = {"--find=ion3"};
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, saved(0, 0, 1));
	EXPECT_EQ(slurp(s.data()), people(5) + record({"Z", "B", "C", "D", "E", "F", "G"}, 1, 2));
	EXPECT_TRUE(s.left().empty());
}

// The text of the records found is carnet-export's, with --number and
// --find, byte for byte: a CP1250 register's letters too.
TEST(edit, the_records_found_are_what_carnet_export_finds)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	edit s;
	spit(s.data(), people(3) + record({"\xaatefan", "\xdeurcanu", "", "", "", "Bac\xe3u", ""}, 1, 2) +
			       record({"Stefan", "Pop", "", "", "", "", ""}, 3, 4));
	std::string seen = s.dir + "/seen";
	options o = s.with("cp \"$1\" " + seen + "; true");
	o.args = {"--find=stefan", "--encoding=CP1250"};
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	outcome e = run(s, "", exporter({"--find=stefan", "--number", "--encoding=CP1250"}));
	EXPECT_EQ(slurp(seen), e.out);
	EXPECT_NE(e.out.find("3,\xc5\x9etefan,\xc5\xa2urcanu,,,,Bac\xc4\x83u,,1,2\n"), std::string::npos)
		<< e.out;
	EXPECT_NE(e.out.find("4,Stefan,Pop,"), std::string::npos) << e.out;
}

// Records stored while the editor is open and while the found edit saves
// are kept, after the edited ones, with nothing lost.
TEST(edit, others_append_while_the_records_found_are_edited)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell script";
	const int runs = 10;
	edit s;
	spit(s.data(), people(5));
	pid_t ed = spawn(s, -1, [&] {
		options o = s.with(waiting(s, "ed", "sed -i -e s/Bacu/Bacau/ -e /^3,/d \"$1\"; "
						    "printf ',Ana,Pop,,,,,,9,9\\n' >>\"$1\""));
		o.args = {"--find=ion1", "--find=ion3"};
		return o;
	}());
	ASSERT_TRUE(appears(s.dir + "/ed.started"));
	pid_t w = appender(s, "W0", 0, runs, [&](int i) {
		if (i == runs / 2)
			spit(s.dir + "/ed.go", "");
	});
	ASSERT_GE(w, 0);
	int st;
	waitpid(w, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a carnet run failed";
	outcome r = finish(s, ed);
	EXPECT_TRUE(r.exited(0)) << r.err;
	std::string data = slurp(s.data());
	std::string head = person(0) + person(1, "Bacau") + person(2) + person(4);
	ASSERT_EQ(data.substr(0, head.size()), head);
	std::string rest = data.substr(head.size());
	ASSERT_EQ(rest.size(), (runs + 1) * 280u);
	// The writers' records in their order; the added row after those
	// stored before the save, before those stored while it waited.
	int next = 0, ana = 0;
	for (size_t at = 0; at < rest.size(); at += 280) {
		std::string rec = rest.substr(at, 280);
		if (rec.compare(0, 4, std::string("Ana\0", 4)) == 0) {
			ana++;
			continue;
		}
		ASSERT_EQ(rec.compare(0, 2, "W0"), 0) << at << ": " << rec.substr(0, 20);
		int32_t i;
		memcpy(&i, rec.data() + 276, 4);
		EXPECT_EQ(i, next++);
	}
	EXPECT_EQ(ana, 1);
	EXPECT_EQ(next, runs);
}

} // namespace
