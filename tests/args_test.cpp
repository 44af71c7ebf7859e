// The options are described once: each program's --help lists exactly the
// options it takes, in the table's order, and refuses every other one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "args.h"
#include "harness.h"

namespace {

struct program {
	const char *name;
	int who;
	std::string bin;
};

const program programs[] = {
	{"carnet-export", forexport, EXPORT_BIN},
	{"carnet-import", forimport, IMPORT_BIN},
	{"carnet-edit", foredit, EDIT_BIN},
	{"carnet-add", foradd, ADD_BIN},
};

// The long names of the option lines of a --help.
std::vector<std::string> listed(const std::string &help)
{
	std::vector<std::string> names;
	std::istringstream in(help);
	for (std::string line; std::getline(in, line);) {
		size_t at = line.find("--");
		if (line.rfind("  -", 0) != 0 || at == std::string::npos)
			continue;
		size_t end = line.find_first_of("= ", at);
		names.push_back(line.substr(at + 2, end - at - 2));
	}
	return names;
}

TEST(options, help_lists_what_each_program_takes_and_it_refuses_the_rest)
{
	for (const program &p : programs) {
		std::vector<std::string> want;
		std::set<std::string> takes, all;
		for (int i = 0; i < noptions; i++) {
			all.insert(optiontable[i].name);
			if (optiontable[i].programs & p.who) {
				want.push_back(optiontable[i].name);
				takes.insert(optiontable[i].name);
			}
		}
		scratch s;
		options o;
		o.prog = p.bin;
		o.args = {"--help"};
		outcome h = run(s, "", o);
		EXPECT_TRUE(h.exited(0)) << p.name;
		EXPECT_EQ(listed(h.out), want) << p.name << ":\n" << h.out;
		for (const std::string &name : all) {
			if (takes.count(name))
				continue;
			o.args = {"--" + name};
			outcome r = run(s, "", o);
			EXPECT_TRUE(r.exited(2)) << p.name << " --" << name;
			EXPECT_EQ(r.err.rfind(std::string(p.name) + ": unknown option --" + name, 0), 0u)
				<< p.name << ": " << r.err;
		}
	}
}

// --help and --version into a full disk: the run says so, and fails.
TEST(options, help_and_version_that_cannot_be_written_fail)
{
	for (const program &p : programs)
		for (const char *option : {"--help", "--version"}) {
			scratch s;
			options o;
			o.prog = p.bin;
			o.args = {option};
			o.output = "/dev/full";
			outcome r = run(s, "", o);
			EXPECT_TRUE(r.exited(1)) << p.name << " " << option;
			// The reason in the system's words: Windows has its own.
			EXPECT_EQ(r.err.rfind(std::string(p.name) + ": standard output: ", 0), 0u) << r.err;
			EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
		}
}

} // namespace
