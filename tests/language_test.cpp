// Each program in Romanian where the user's language is Romanian, and in
// English where no language is chosen or the locale is C.  On Linux the
// programs run from a tree laid out as an install lays it out (bin/, and
// the catalogue in share/locale), as they find their catalogue from their
// own folder; under Wine the Windows programs, which carry theirs, run
// with Wine's display language Romanian.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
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

class inromaniantest : public testing::TestWithParam<said> {};

// The Linux programs' catalogue is built by gettext's msgfmt.
bool nocatalogue()
{
	return !wine() && installed().empty();
}

TEST_P(inromaniantest, says_it_in_romanian)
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

INSTANTIATE_TEST_SUITE_P(language, inromaniantest, testing::ValuesIn(saids),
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

// A catalogue the programs must not trust: one that another program or
// a hand put where they look, in a tree of its own as an install lays
// it out.  Whatever the catalogue is, or says, it may leave a program's
// words English, but never hang or crash one.
struct hostile {
	std::string root;
	hostile()
	{
		char dir[] = "/tmp/carnet-hostile-XXXXXX";
		if (!mkdtemp(dir))
			throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
		root = dir;
		fs::create_directories(root + "/bin");
		for (const char *p : {CARNET_BIN, EXPORT_BIN, IMPORT_BIN, EDIT_BIN, ADD_BIN})
			fs::copy_file(p, bin(p));
		fs::create_directories(fs::path(mo()).parent_path());
	}
	~hostile() { fs::remove_all(root); }
	hostile(const hostile &) = delete;
	hostile &operator=(const hostile &) = delete;

	std::string bin(const char *prog) const
	{
		return root + "/bin/" + fs::path(prog).filename().string();
	}
	std::string mo() const
	{
		return root + "/bin/" CARNET_TOLOCALE "/ro/LC_MESSAGES/carnet.mo";
	}
	// A run of prog from this tree, in Romanian.
	options in(const char *prog, std::vector<std::string> args = {}) const
	{
		options o;
		o.prog = bin(prog);
		o.env = {"LANG=C.UTF-8", "LANGUAGE=ro"};
		o.args = std::move(args);
		return o;
	}
};

// One entry of a catalogue: the English (NUL-separated, for a text with
// plural forms), its translation, and a length that falls short of the
// translation's end by shortby bytes, as a damaged file's may.
struct text {
	std::string msgid, msgstr;
	uint32_t shortby = 0;
};

std::string forms(std::initializer_list<std::string> f)
{
	std::string all;
	for (const std::string &s : f)
		all += (all.empty() ? "" : std::string(1, '\0')) + s;
	return all;
}

// The bytes msgfmt would write for these texts, Romanian's plural rule in
// its header: the header of 32-bit words, the sorted English, then the
// translations, each entry a length and an offset, and the strings.
std::string catalogue(std::vector<text> texts)
{
	texts.push_back({"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=3; "
			     "plural=(n==1?0:(n==0||(n%100>0&&n%100<20))?1:2);\n"});
	std::sort(texts.begin(), texts.end(),
		  [](const text &a, const text &b) { return strcmp(a.msgid.c_str(), b.msgid.c_str()) < 0; });
	uint32_t n = static_cast<uint32_t>(texts.size()), start = 28 + 16 * n;
	std::vector<uint32_t> words = {0x950412de, 0, n, 28, 28 + 8 * n, 0, start};
	std::string strings;
	auto add = [&](const std::string &str, uint32_t shortby) {
		words.push_back(static_cast<uint32_t>(str.size()) - shortby);
		words.push_back(start + static_cast<uint32_t>(strings.size()));
		strings += str + '\0';
	};
	for (const text &t : texts)
		add(t.msgid, 0);
	for (const text &t : texts)
		add(t.msgstr, t.shortby);
	std::string mo(reinterpret_cast<const char *>(words.data()), words.size() * 4);
	return mo + strings;
}

// Texts the programs look up, and the Romanian their own catalogue holds,
// which the table's rows vary.
const std::string unknown = "%s: unknown option %s\n%.*s";
const std::string englishrecords = forms({"%llu record", "%llu records"});
const std::vector<std::string> romanianrecords = {"%llu înregistrare", "%llu înregistrări",
					   "%llu de înregistrări"};

struct distrusted {
	const char *name;
	std::vector<text> texts;
	std::vector<std::string> args; // carnet-export's
	int records;                   // in baza.txt
	std::string err, out;          // all the run writes; an error is a misuse, exit 2
};

const std::string english = "carnet-export: unknown option --bogus\n"
			    "usage: carnet-export [--check] [FILE]\n";
const std::string inromanian = "carnet-export: opțiune necunoscută --bogus\n"
			      "usage: carnet-export [--check] [FILE]\n";

const distrusted distrusteds[] = {
	{"directives as the English's are taken", {{unknown, "%s: opțiune necunoscută %s\n%.*s"}},
	 {"--bogus"}, 0, inromanian, ""},
	{"a flag and a width of its own are taken", {{unknown, "%-3s: opțiune necunoscută %5s\n%.*s"}},
	 {"--bogus"}, 0, inromanian, ""},
	{"a %% is no argument", {{unknown, "%s: 100%% necunoscută %s\n%.*s"}}, {"--bogus"}, 0,
	 "carnet-export: 100% necunoscută --bogus\nusage: carnet-export [--check] [FILE]\n", ""},
	{"an extra %s gives the English", {{unknown, "%s: %s opțiune necunoscută %s\n%.*s"}},
	 {"--bogus"}, 0, english, ""},
	{"a %d for a text gives the English", {{unknown, "%d: opțiune necunoscută %s\n%.*s"}},
	 {"--bogus"}, 0, english, ""},
	{"a %n gives the English", {{unknown, "%s: opțiune necunoscută %s%n\n%.*s"}}, {"--bogus"}, 0,
	 english, ""},
	{"a directive fewer gives the English", {{unknown, "%s: opțiune necunoscută\n%.*s"}},
	 {"--bogus"}, 0, english, ""},
	{"the arguments in another order give the English",
	 {{unknown, "%.*s: opțiune necunoscută %s\n%s"}}, {"--bogus"}, 0, english, ""},
	{"a precision that takes no argument gives the English",
	 {{unknown, "%s: opțiune necunoscută %s\n%.9s"}}, {"--bogus"}, 0, english, ""},
	{"numbered arguments give the English",
	 {{unknown, "%1$s: opțiune necunoscută %2$s\n%4$.*3$s"}}, {"--bogus"}, 0, english, ""},
	{"a directive cut off at the end gives the English",
	 {{unknown, "%s: opțiune necunoscută %s\n%.*s %l"}}, {"--bogus"}, 0, english, ""},
	// A length that ends short of the NUL: the text it gives is not the
	// one the catalogue's table promised.
	{"a length short of the translation's end gives the English",
	 {{unknown, "%s: opțiune necunoscută %s\n%.*s", 1}}, {"--bogus"}, 0, english, ""},
	{"plural forms as the English's are taken", {{englishrecords, forms({romanianrecords[0], romanianrecords[1], romanianrecords[2]})}},
	 {"--check"}, 2, "", "baza.txt: 2 înregistrări, 0 problems\n"},
	{"the one form that differs gives the English for its numbers",
	 {{englishrecords, forms({romanianrecords[0], "%s înregistrări", romanianrecords[2]})}}, {"--check"}, 2, "",
	 "baza.txt: 2 records, 0 problems\n"},
	{"the other forms stand",
	 {{englishrecords, forms({romanianrecords[0], "%s înregistrări", romanianrecords[2]})}}, {"--check"}, 1, "",
	 "baza.txt: 1 înregistrare, 0 problems\n"},
	{"a long for a long long gives the English",
	 {{englishrecords, forms({"%lu înregistrare", "%lu înregistrări", "%lu de înregistrări"})}},
	 {"--check"}, 1, "", "baza.txt: 1 record, 0 problems\n"},
};

void PrintTo(const distrusted &c, std::ostream *os)
{
	*os << c.name;
}

class distrust_test : public testing::TestWithParam<distrusted> {};

TEST_P(distrust_test, takes_only_what_printf_can_use)
{
	if (wine())
		GTEST_SKIP() << "the Windows programs carry their catalogue";
	const distrusted &c = GetParam();
	hostile h;
	spit(h.mo(), catalogue(c.texts));
	scratch s;
	spit(s.data(), records(c.records));
	outcome r = run(s, "", h.in(EXPORT_BIN, c.args));
	EXPECT_TRUE(r.exited(c.err.empty() ? 0 : 2)) << r.status;
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(language, distrust_test, testing::ValuesIn(distrusteds),
			 [](const auto &info) { return casename(info.param.name); });

// A named pipe or a folder where the catalogue should be is no catalogue:
// every program goes on in English at once, carnet with its record
// stored.  Opened to wait for a writer, the pipe would hold each program
// at its first message, carnet with the lock held.
TEST(language, a_catalogue_that_is_not_a_file_is_none)
{
	if (wine())
		GTEST_SKIP() << "the Windows programs carry their catalogue";
	const struct {
		const char *prog;
		std::vector<std::string> args;
		int status;
		std::string err;
	} runs[] = {
		{CARNET_BIN, {}, 0,
		 "carnet: baza.txt-journal: not a whole journal; removed it, baza.txt unchanged\n"},
		{EXPORT_BIN, {"--bogus"}, 2, english},
		{IMPORT_BIN, {"--bogus"}, 2, "carnet-import: unknown option --bogus\n"},
		{EDIT_BIN, {"--bogus"}, 2, "carnet-edit: unknown option --bogus\n"},
		{ADD_BIN, {"--bogus"}, 2, "carnet-add: unknown option --bogus\n"},
	};
	hostile h;
	for (const char *kind : {"a named pipe", "a folder"}) {
		fs::remove_all(h.mo());
		if (kind == std::string("a named pipe"))
			ASSERT_EQ(mkfifo(h.mo().c_str(), 0644), 0) << strerror(errno);
		else
			fs::create_directory(h.mo());
		for (const auto &c : runs) {
			scratch s;
			spit(s.data() + "-journal", "hello");
			pid_t pid = launch(s, "Ana\n", h.in(c.prog, c.args));
			// Waited for without reaping, so that finish() may.
			siginfo_t info;
			bool ended = false;
			for (int i = 0; i < 1000 && !ended; i++) {
				info.si_pid = 0;
				ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
					info.si_pid == pid;
				if (!ended)
					usleep(10 * 1000);
			}
			if (!ended)
				kill(pid, SIGKILL);
			outcome r = finish(s, pid);
			EXPECT_TRUE(ended) << kind << ": " << c.prog << " still waits after ten seconds";
			EXPECT_TRUE(r.exited(c.status)) << kind << ": " << c.prog << ": " << r.status;
			EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << kind << ": " << c.prog;
		}
	}
}

} // namespace
