// Each program in Romanian where the user's language is Romanian, and in
// English where no language is chosen or the locale is C.  On Linux the
// programs run from a tree laid out as an install lays it out (bin/, and
// the catalogue in share/locale), as they find their catalogue from their
// own folder; under Wine the Windows programs, which carry theirs, run
// with Wine's display language Romanian.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// A run of prog in the language env chooses.
options in(const char *prog, std::vector<std::string> env, std::vector<std::string> args = {})
{
	options o;
	o.prog = wine() ? prog : installed() + "/" + fs::path(prog).filename().string();
	o.env = std::move(env);
	o.args = std::move(args);
	return o;
}

// Romanian, as a Romanian desktop sets it: on Linux LANGUAGE over a
// locale that is not C (C.UTF-8 is always there), under Wine the locale
// its display language follows.
std::vector<std::string> romanian()
{
	if (wine())
		return {"LC_ALL=ro_RO.UTF-8"};
	return {"LANG=C.UTF-8", "LANGUAGE=ro"};
}

struct said {
	const char *name;
	const char *prog;
	std::vector<std::string> args;
	std::function<void(const scratch &)> before; // the folder, before the run
	std::string input;
	int status;
	std::string err; // what standard error begins with
	std::string out; // what standard output begins with
};

std::string records(int n)
{
	std::string all;
	for (int i = 0; i < n; i++)
		all += record({"Ștefan", "Țurcanu", "", "", "", "Bacău", "România"}, i, 0);
	return all;
}

const said saids[] = {
	{"carnet takes back a torn journal", CARNET_BIN, {},
	 [](const scratch &s) { spit(s.data() + "-journal", "hello"); }, "Ana\n", 0,
	 "carnet: baza.txt-journal: nu este un jurnal întreg; l-a șters, baza.txt neschimbat\n", ""},
	{"carnet-export's help", EXPORT_BIN, {"--help"}, nullptr, "", 0, "",
	 "utilizare: carnet-export [--check] [FILE]\n"
	 "Scrie înregistrările din FILE (implicit baza.txt; - pentru intrarea standard)\n"
	 "ca CSV la ieșirea standard.\n"
	 "  --check      nu scrie CSV; arată numărul de înregistrări și fiecare\n"
	 "               înregistrare pe care carnet nu ar fi putut-o scrie\n"},
	{"a mistake on the command line", EXPORT_BIN, {"--bogus"}, nullptr, "", 2,
	 "carnet-export: opțiune necunoscută --bogus\nutilizare: carnet-export [--check] [FILE]\n", ""},
	{"the system layer's own text", IMPORT_BIN, {"--encoding=KOI9"}, nullptr, "", 2,
	 "carnet-import: --encoding=KOI9: nu este o codificare pe care carnet o cunoaște", ""},
	{"one record", EXPORT_BIN, {"--check"}, [](const scratch &s) { spit(s.data(), records(1)); }, "",
	 0, "", "baza.txt: 1 înregistrare, 0 probleme\n"},
	{"a few records", EXPORT_BIN, {"--check"}, [](const scratch &s) { spit(s.data(), records(2)); }, "",
	 0, "", "baza.txt: 2 înregistrări, 0 probleme\n"},
	{"twenty and more take de", EXPORT_BIN, {"--check"},
	 [](const scratch &s) { spit(s.data(), records(25) + "xyz"); }, "", 1, "",
	 "baza.txt: înregistrarea 25 la poziția 7000: înregistrare incompletă, octeți: 3\n"
	 "baza.txt: 25 de înregistrări, 1 problemă\n"},
	{"a CSV's problem, by line", IMPORT_BIN, {}, nullptr, "prenume,nume\n", 1,
	 "carnet-import: intrarea standard:1: se aștepta antetul "
	 "\"prenume,nume,adresa,sat,comuna,judet,tara,cod,v\", s-a găsit \"prenume,nume\"\n", ""},
	{"a row too short", IMPORT_BIN, {}, nullptr,
	 "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nAna,Pop\n", 1,
	 "carnet-import: intrarea standard:2: 2 câmpuri, nu 9\n", ""},
	{"an edit left as it was", EDIT_BIN, {}, [](const scratch &s) { spit(s.data(), records(1)); }, "",
	 0, "carnet-edit: nicio schimbare", ""},
	{"carnet-add with no terminal", ADD_BIN, {}, nullptr, "", 2,
	 "carnet-add: intrarea standard nu este un terminal", ""},
};

void PrintTo(const said &c, std::ostream *os)
{
	*os << c.name;
}

class romanian_test : public testing::TestWithParam<said> {};

// The Linux programs' catalogue is built by gettext's msgfmt.
bool nocatalogue()
{
	return !wine() && installed().empty();
}

TEST_P(romanian_test, says_it_in_romanian)
{
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	const said &c = GetParam();
	scratch s;
	if (c.before)
		c.before(s);
	options o = in(c.prog, romanian(), c.args);
	if (c.prog == std::string(EDIT_BIN)) // an editor that changes nothing, on either system
		o.env.insert(o.env.end(), {wine() ? "EDITOR=rem" : "EDITOR=true", "VISUAL="});
	outcome r = run(s, c.input, o);
	EXPECT_TRUE(r.exited(c.status)) << r.status << "\n" << r.err;
	EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
	EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
}

INSTANTIATE_TEST_SUITE_P(language, romanian_test, testing::ValuesIn(saids),
			 [](const auto &info) { return casename(info.param.name); });

// English where nothing chooses a language, or the locale is C or POSIX,
// which LANGUAGE does not override; Romanian from the locale alone.
TEST(language, english_unless_a_locale_chooses_another)
{
	if (wine())
		GTEST_SKIP() << "Wine's display language follows its own rules";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	struct {
		std::vector<std::string> env;
		bool ro;
	} cases[] = {
		{{}, false},
		{{"LANG=C", "LANGUAGE=ro"}, false},
		{{"LC_ALL=POSIX", "LANG=ro_RO.UTF-8"}, false},
		{{"LANG=en_US.UTF-8"}, false},
		{{"LANG=ro_RO.UTF-8"}, true},
		{{"LC_MESSAGES=ro_RO.UTF-8", "LANG=en_US.UTF-8"}, true},
		{{"LANG=C.UTF-8", "LANGUAGE=fr:ro"}, true}, // the first that has a catalogue
		// A name that would lead out of the locale folder is no language.
		{{"LANG=C.UTF-8", "LANGUAGE=../../share/locale/ro"}, false},
	};
	for (const auto &c : cases) {
		scratch s;
		outcome r = run(s, "", in(EXPORT_BIN, c.env, {"--bogus"}));
		std::string env;
		for (const std::string &e : c.env)
			env += e + " ";
		EXPECT_EQ(r.err, c.ro ? "carnet-export: opțiune necunoscută --bogus\n"
					"utilizare: carnet-export [--check] [FILE]\n"
				      : "carnet-export: unknown option --bogus\n"
					"usage: carnet-export [--check] [FILE]\n")
			<< env;
	}
}

// A translation is longer than its English: --help still fits a terminal
// of 80 columns, a letter to a column.
TEST(language, help_fits_80_columns)
{
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	for (const char *prog : {EXPORT_BIN, IMPORT_BIN, EDIT_BIN, ADD_BIN}) {
		scratch s;
		outcome r = run(s, "", in(prog, romanian(), {"--help"}));
		EXPECT_TRUE(r.exited(0)) << prog;
		size_t letters = 0;
		for (char c : r.out) {
			if (c == '\n') {
				EXPECT_LT(letters, 80u) << prog << "\n" << r.out;
				letters = 0;
			} else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
				letters++;
			}
		}
	}
}

} // namespace
