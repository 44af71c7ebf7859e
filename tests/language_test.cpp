// Each program in Romanian where the user's language is Romanian, and in
// English where no language is chosen or the locale is C.  On Linux the
// programs run from a tree laid out as an install lays it out (bin/, and
// the catalogue in share/locale), as they find their catalogue from their
// own folder; under Wine the Windows programs, which carry theirs, run
// with Wine's display language Romanian.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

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
	 "Utilizare: carnet-export [OPȚIUNE]... [FIȘIER]\n"
	 "Scrie înregistrările din FIȘIER (implicit baza.txt; - pentru intrarea standard)\n"
	 "ca CSV la ieșirea standard.\n"
	 "  --check      nu scrie CSV; arată numărul de înregistrări și fiecare\n"
	 "               înregistrare pe care carnet nu ar fi putut-o scrie\n"},
	{"a mistake on the command line", EXPORT_BIN, {"--bogus"}, nullptr, "", 2,
	 "carnet-export: opțiune necunoscută --bogus\nUtilizare: carnet-export [OPȚIUNE]... [FIȘIER]\n", ""},
	{"the system layer's own text", IMPORT_BIN, {"--encoding=KOI9"}, nullptr, "", 2,
	 "carnet-import: --encoding=KOI9: nu este o codificare pe care carnet o cunoaște", ""},
	{"one record", EXPORT_BIN, {"--check"}, [](const scratch &s) { spit(s.data(), records(1)); }, "",
	 0, "", "baza.txt: 1 înregistrare, 0 probleme\n"},
	{"a few records", EXPORT_BIN, {"--check"}, [](const scratch &s) { spit(s.data(), records(2)); }, "",
	 0, "", "baza.txt: 2 înregistrări, 0 probleme\n"},
	{"twenty and more take de", EXPORT_BIN, {"--check"},
	 [](const scratch &s) { spit(s.data(), records(25) + "xyz"); }, "", 1, "",
	 "baza.txt: înregistrarea 25 la poziția 7000: înregistrare incompletă (doar 3 din 280 de octeți)\n"
	 "baza.txt: 25 de înregistrări, 1 problemă\n"},
	{"a CSV's problem, by line", IMPORT_BIN, {}, nullptr, "prenume,nume\n", 1,
	 "carnet-import: intrarea standard:1: se aștepta antetul "
	 "\"prenume,nume,adresa,sat,comuna,judet,tara,cod,v\", s-a găsit \"prenume,nume\"\n", ""},
	{"a row too short", IMPORT_BIN, {}, nullptr,
	 "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nAna,Pop\n", 1,
	 "carnet-import: intrarea standard:2: 2 câmpuri, nu 9\n", ""},
	{"a CSV imported twice", IMPORT_BIN, {}, [](const scratch &s) { spit(s.data(), records(1)); },
	 "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\nȘtefan,Țurcanu,,,,Bacău,România,0,0\n", 0,
	 "carnet-import: intrarea standard: notă: 1 rând este deja în baza.txt, rândul 1, ca înregistrarea sa 0: "
	 "este acest CSV importat a doua oară?\n", ""},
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

// What an edit's save did, in Romanian, each count in its own plural.
TEST(language, an_edits_save_is_told_in_romanian)
{
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	if (wine())
		GTEST_SKIP() << "the editor is sed";
	const struct {
		const char *sed;
		std::string says;
	} cases[] = {
		{"2d", "carnet-edit: baza.txt: 0 corectate, 1 ștearsă, 0 adăugate\n"},
		{"2,22d", "carnet-edit: baza.txt: 0 corectate, 21 șterse, 0 adăugate\n"},
		{"s/Bacău/Iași/", "carnet-edit: baza.txt: 25 corectate, 0 șterse, 0 adăugate\n"},
		{"$a Ana,Pop,,,,,,1,1", "carnet-edit: baza.txt: 0 corectate, 0 șterse, 1 adăugată\n"},
	};
	for (const auto &c : cases) {
		scratch s;
		spit(s.data(), records(25));
		options o = in(EDIT_BIN, romanian());
		o.env.insert(o.env.end(), {std::string("EDITOR=sed -i '") + c.sed + "'", "VISUAL=", "TMPDIR=" + s.dir});
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, c.says) << c.sed;
	}
}

// A spreadsheet's conversion, refused in Romanian.
TEST(language, a_spreadsheets_conversion_is_refused_in_romanian)
{
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	if (wine())
		GTEST_SKIP() << "the editor is sed";
	scratch s;
	const std::string before = record({"Ștefan", "Țurcanu", "", "00123", "", "", ""}, 1, 2);
	spit(s.data(), before);
	options o = in(EDIT_BIN, romanian());
	o.env.insert(o.env.end(), {"EDITOR=sed -i s/,00123,/,123,/", "VISUAL=", "TMPDIR=" + s.dir});
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
		  "carnet-edit: baza.txt: înregistrarea 0, sat: „00123” s-a întors ca „123” (zerourile de la început "
		  "scoase), cum schimbă o foaie de calcul un text de la sine\n");
	EXPECT_NE(r.err.find("textul editat are schimbările unei foi de calcul"), std::string::npos) << r.err;
	EXPECT_EQ(slurp(s.data()), before);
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
					"Utilizare: carnet-export [OPȚIUNE]... [FIȘIER]\n"
				      : "carnet-export: unknown option --bogus\n"
					"usage: carnet-export [OPTION]... [FILE]\n")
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

// The system's refusals in the user's language: glibc has no Romanian of
// its own, so the catalogue carries the errors a user meets, and English
// stays strerror's to the byte.  Each row a refusal a program can be led
// to, the file it names in each language, and its Romanian.
struct refusal {
	const char *name;
	const char *prog;
	std::vector<std::string> args;
	std::function<void(const scratch &, options &)> before;
	std::string input;
	int err;
	std::string english, romanian; // what the line starts with in each, before the reason
	std::string reason;            // in Romanian
};

const std::string longname(300, 'a');

const refusal refusals[] = {
	{"a name that leads nowhere", EXPORT_BIN, {"nowhere"}, nullptr, "", ENOENT,
	 "carnet-export: nowhere: ", "carnet-export: nowhere: ", "Nu există fișierul sau directorul"},
	{"a folder where the data file belongs", CARNET_BIN, {},
	 [](const scratch &s, options &) { fs::create_directory(s.data()); }, "Ana\n", EISDIR,
	 "carnet: baza.txt: ", "carnet: baza.txt: ", "Este un director"},
	{"a file taken for a folder", EXPORT_BIN, {"baza.txt/x"},
	 [](const scratch &s, options &) { spit(s.data(), ""); }, "", ENOTDIR,
	 "carnet-export: baza.txt/x: ", "carnet-export: baza.txt/x: ", "Nu este un director"},
	{"a symbolic link to itself", EXPORT_BIN, {"loop"},
	 [](const scratch &s, options &) { fs::create_symlink("loop", s.cwd() + "/loop"); }, "", ELOOP,
	 "carnet-export: loop: ", "carnet-export: loop: ", "Prea multe niveluri de legături simbolice"},
	{"a name too long", EXPORT_BIN, {longname}, nullptr, "", ENAMETOOLONG,
	 "carnet-export: " + longname + ": ", "carnet-export: " + longname + ": ", "Nume de fișier prea lung"},
	{"a file no one may read", EXPORT_BIN, {},
	 [](const scratch &s, options &o) {
		 spit(s.data(), "");
		 chmod(s.data().c_str(), 0);
		 o.nodac = true;
	 },
	 "", EACCES, "carnet-export: baza.txt: ", "carnet-export: baza.txt: ", "Permisiune refuzată"},
	{"a full disk", EXPORT_BIN, {},
	 [](const scratch &s, options &o) {
		 spit(s.data(), records(1));
		 o.output = "/dev/full";
	 },
	 "", ENOSPC, "carnet-export: standard output: ", "carnet-export: ieșirea standard: ",
	 "Nu mai este spațiu pe dispozitiv"},
	{"a file past the size it may grow to", IMPORT_BIN, {}, [](const scratch &, options &o) { o.fsize = 1000; },
	 "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n" + std::string(5, 'a') + ",,,,,,,0,0\n"
	 "b,,,,,,,0,0\nc,,,,,,,0,0\nd,,,,,,,0,0\n",
	 EFBIG, "carnet-import: baza.txt: ", "carnet-import: baza.txt: ", "Fișier prea mare"},
};

void PrintTo(const refusal &c, std::ostream *os)
{
	*os << c.name;
}

class refusaltest : public testing::TestWithParam<refusal> {};

TEST_P(refusaltest, says_the_systems_reason_in_the_users_language)
{
	if (wine())
		GTEST_SKIP() << "Windows gives its reasons in its display language itself";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	const refusal &c = GetParam();
	for (bool ro : {false, true}) {
		scratch s;
		options o = in(c.prog, ro ? romanian() : std::vector<std::string>{}, c.args);
		if (c.before)
			c.before(s, o);
		outcome r = run(s, c.input, o);
		if (r.exited(refused))
			GTEST_SKIP() << "not allowed to give up root's overriding of file modes";
		std::string line = ro ? c.romanian + c.reason + "\n" : c.english + strerror(c.err) + "\n";
		EXPECT_FALSE(r.exited(0)) << (ro ? "ro" : "en");
		EXPECT_NE(r.err.find(line), std::string::npos) << (ro ? "ro" : "en") << ": " << r.err;
	}
}

INSTANTIATE_TEST_SUITE_P(language, refusaltest, testing::ValuesIn(refusals),
			 [](const auto &info) { return casename(info.param.name); });

// Every error a user meets has its Romanian in the catalogue, under
// glibc's own English for it, word for word: a text that differs by a
// letter is never looked up.
TEST(language, every_error_a_user_meets_has_its_romanian)
{
	if (wine())
		GTEST_SKIP() << "Windows gives its reasons in its display language itself";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	std::string all = "msgunfmt --no-wrap '" CARNET_CATALOGUE "'";
	FILE *p = popen(all.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string po;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
		po.append(buf, n);
	ASSERT_EQ(pclose(p), 0) << "msgunfmt failed";
	for (int err : {ENOENT, EACCES, EPERM, EISDIR, ENOTDIR, ENOSPC, EDQUOT, EROFS, EIO, ELOOP, EEXIST,
			EPIPE, EFBIG, ENAMETOOLONG, EMFILE, ENFILE, ENOMEM, EBUSY, ETXTBSY, EAGAIN, EINTR, EINVAL,
			EXDEV, ENOLCK}) {
		std::string id = "msgid \"" + std::string(strerror(err)) + "\"\nmsgstr \"";
		size_t at = po.find(id);
		ASSERT_NE(at, std::string::npos) << strerror(err);
		std::string ro = po.substr(at + id.size(), po.find('\n', at + id.size()) - at - id.size());
		EXPECT_GT(ro.size(), 1u) << strerror(err);
		EXPECT_NE(ro, std::string(strerror(err)) + "\"") << strerror(err);
	}
}

// A number a person reads is written as the language writes it: the
// progress line's megabytes with a decimal comma in Romanian, a point in
// English.  Its input arrives in two halves a second apart, so that the
// line is drawn once, to a log (--progress).
TEST(language, the_progress_line_writes_numbers_as_the_language_does)
{
	if (wine())
		GTEST_SKIP() << "the line's numbers are the same code on Windows";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	std::string csv = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";
	for (int i = 0; i < 2000; i++)
		csv += "Ion,Popescu,Strada Morii " + std::to_string(i) + ",Sat,Comuna,Judet,Romania,0,7\n";
	struct {
		bool ro;
		std::regex line;
	} cases[] = {
		{false, std::regex("carnet-import: [0-9]+ records?, [0-9]+\\.[0-9] MB, [0-9]+\\.[0-9] MB/s\n")},
		{true, std::regex("carnet-import: [0-9]+ (de )?înregistr(are|ări), [0-9]+,[0-9] MB, [0-9]+,[0-9] MB/s\n")},
	};
	scratch s[2];
	pid_t pids[2];
	// Both at once: each waits its second.
	for (int i = 0; i < 2; i++) {
		spit(s[i].dir + "/a", csv.substr(0, csv.size() / 2));
		spit(s[i].dir + "/b", csv.substr(csv.size() / 2));
		options o;
		o.prog = "/bin/sh";
		o.args = {"-c", "{ cat ../a; sleep 1.5; cat ../b; } | exec \"$0\" --progress",
			  installed() + "/carnet-import"};
		if (cases[i].ro)
			o.env = romanian();
		pids[i] = launch(s[i], "", o);
	}
	for (int i = 0; i < 2; i++) {
		outcome r = finish(s[i], pids[i]);
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_TRUE(std::regex_match(r.err, cases[i].line)) << (cases[i].ro ? "ro: " : "en: ") << r.err;
		EXPECT_EQ(slurp(s[i].data()).size(), 2000u * 280);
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
			    "usage: carnet-export [OPTION]... [FILE]\n";
const std::string inromanian = "carnet-export: opțiune necunoscută --bogus\n"
			      "usage: carnet-export [OPTION]... [FILE]\n";

const distrusted distrusteds[] = {
	{"directives as the English's are taken", {{unknown, "%s: opțiune necunoscută %s\n%.*s"}},
	 {"--bogus"}, 0, inromanian, ""},
	{"a flag and a width of its own are taken", {{unknown, "%-3s: opțiune necunoscută %5s\n%.*s"}},
	 {"--bogus"}, 0, inromanian, ""},
	{"a %% is no argument", {{unknown, "%s: 100%% necunoscută %s\n%.*s"}}, {"--bogus"}, 0,
	 "carnet-export: 100% necunoscută --bogus\nusage: carnet-export [OPTION]... [FILE]\n", ""},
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

namespace {

// A program on a pseudo-terminal of its own, in s.cwd(), answered step by
// step: what it shows, with the terminal's CR LF for each line end.
struct terminal {
	pid_t pid = -1;
	int master = -1;
	std::string seen;
	size_t mark = 0;

	terminal(const scratch &s, const std::string &bin, const std::vector<std::string> &env)
	{
		pid = forkpty(&master, nullptr, nullptr, nullptr);
		if (pid == 0) {
			if (chdir(s.cwd().c_str()) < 0)
				_exit(126);
			unsetenv("LANGUAGE");
			unsetenv("LC_ALL");
			unsetenv("LC_MESSAGES");
			unsetenv("VISUAL");
			for (const std::string &e : env)
				putenv(strdup(e.c_str()));
			execl(bin.c_str(), bin.c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
	}
	~terminal()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (master >= 0)
			close(master);
	}
	terminal(const terminal &) = delete;
	terminal &operator=(const terminal &) = delete;

	static std::string crlf(const std::string &text)
	{
		std::string t;
		for (char c : text)
			t += c == '\n' ? std::string("\r\n") : std::string(1, c);
		return t;
	}
	// Whether text is shown after what was shown last, within ten seconds.
	bool shows(const std::string &text)
	{
		std::string want = crlf(text);
		while (seen.find(want, mark) == std::string::npos)
			if (!ptyread(master, seen))
				return false;
		mark = seen.find(want, mark) + want.size();
		return true;
	}
	void type(const std::string &keys)
	{
		ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
	}
	// The status as waitpid gives it, once the terminal has closed; a run
	// still waiting for an answer ten seconds on is ended, and fails.
	int end()
	{
		while (ptyread(master, seen)) {
		}
		int st = 0;
		EXPECT_TRUE(endsby(pid, &st)) << seen;
		pid = -1;
		return st;
	}
	// What was shown after the last text found.
	std::string rest() const { return seen.substr(mark); }
};

// What each program says at its prompts, in each language.
struct tongue {
	const char *name;
	std::vector<std::string> env;
	std::string store, storeagain, which, another, ynagain, stored, notstored;
	std::string whatnow, whatagain, nothing, interrupted;
};

const tongue tongues[] = {
	{"English", {"LANG=C.UTF-8"},
	 "Store it? (y)es, (e)dit a field, (q)uit: ",
	 "Answer y to store it, e to edit a field, or q to quit.\n",
	 "Which field? (1 to 9, or its name): ",
	 "Another? (y/n): ",
	 "Answer y or n.\n",
	 "Stored as record 0 of baza.txt.\n",
	 "The record was not stored.\n",
	 "What now? (e)dit again, (q)uit without saving: ",
	 "Answer e to edit the text again, or q to quit without saving.\n",
	 "carnet-edit: nothing changed\n",
	 "carnet-edit: interrupted; nothing changed, the edited text is kept in "},
	{"Romanian", {"LANG=C.UTF-8", "LANGUAGE=ro"},
	 "O p\xc4\x83strez? (d)a, (e)ditez un c\xc3\xa2mp, (i)e\xc8\x99ire: ",
	 "R\xc4\x83spunde\xc8\x9bi d pentru a o p\xc4\x83stra, e pentru a edita un c\xc3\xa2mp sau i pentru a "
	 "ie\xc8\x99i.\n",
	 "Care c\xc3\xa2mp? (de la 1 la 9 sau numele lui): ",
	 "\xc3\x8enc\xc4\x83 una? (d/n): ",
	 "R\xc4\x83spunde\xc8\x9bi d sau n.\n",
	 "P\xc4\x83strat\xc4\x83 ca \xc3\xaenregistrarea 0 din baza.txt.\n",
	 "\xc3\x8enregistrarea nu a fost p\xc4\x83strat\xc4\x83.\n",
	 "Ce dori\xc8\x9bi s\xc4\x83 face\xc8\x9bi? (e)ditez din nou, (i)e\xc8\x99ire f\xc4\x83r\xc4\x83 salvare: ",
	 "R\xc4\x83spunde\xc8\x9bi e pentru a edita din nou textul sau i pentru a ie\xc8\x99i f\xc4\x83r\xc4\x83 "
	 "salvare.\n",
	 "carnet-edit: nu s-a schimbat nimic\n",
	 "carnet-edit: \xc3\xaentrerupt; nu s-a schimbat nimic, textul editat se p\xc4\x83streaz\xc4\x83 \xc3\xaen "},
};

// An answer typed at a prompt and what it is taken for: y, n, e or q, ?
// for none (asked again, saying why), or c for Ctrl-C.  Each is taken in
// either language, in any case, with blanks around it.
struct typed {
	std::string keys;
	char means;
};

const typed atstore[] = {
	{"y", 'y'}, {" Yes ", 'y'}, {"d", 'y'}, {"DA", 'y'},
	{"e", 'e'}, {"EDIT", 'e'}, {"editez", 'e'}, {" Editare", 'e'},
	{"q", 'q'}, {"QUIT", 'q'}, {"i", 'q'}, {"I", 'q'}, {"ie\xc8\x99ire", 'q'}, {"IE\xc8\x98IRE", 'q'},
	{"ie\xc5\x9fire", 'q'}, {"iesire", 'q'}, {"nu", 'q'}, {"No", 'q'}, {"n", 'q'},
	{"poate", '?'}, {"yes please", '?'}, {"\x03", 'c'},
};
const typed atanother[] = {
	{"y", 'y'}, {"Da", 'y'}, {"YES", 'y'}, {"d", 'y'},
	{"n", 'n'}, {" NU ", 'n'}, {"no", 'n'},
	{"e", '?'}, {"i", '?'}, {"\x03", 'c'},
};
const typed atwhatnow[] = {
	{"e", 'e'}, {" E ", 'e'}, {"edit", 'e'}, {"EDITEZ", 'e'}, {"editare", 'e'},
	{"q", 'q'}, {"Q", 'q'}, {" Quit ", 'q'}, {"i", 'q'}, {"ie\xc8\x99ire", 'q'}, {"IE\xc5\x9eIRE", 'q'},
	{"da", '?'}, {"nu", '?'}, {"\x03", 'c'},
};

// carnet-add's record typed in: Ion, and every other field empty.
void typeion(terminal &t)
{
	for (int i = 0; i < 9; i++) {
		ASSERT_TRUE(t.shows(": ")) << t.seen;
		t.type(i == 0 ? "Ion\n" : "\n");
	}
}

TEST(language, carnet_add_takes_each_answer_in_either_language)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	const std::string ion = record({"Ion", "", "", "", "", "", ""}, 0, 0);
	for (const tongue &l : tongues) {
		for (const typed &a : atstore) {
			SCOPED_TRACE(std::string(l.name) + ", Store it? " + a.keys);
			scratch s;
			terminal t(s, installed() + "/carnet-add", l.env);
			typeion(t);
			ASSERT_TRUE(t.shows(l.store)) << t.seen;
			t.type(a.keys + (a.means == 'c' ? "" : "\n"));
			if (a.means == 'y') {
				ASSERT_TRUE(t.shows(l.stored + l.another)) << t.seen;
				t.type("n\n");
			} else if (a.means == 'e') {
				ASSERT_TRUE(t.shows(l.which)) << t.seen;
				t.type("\n");
				ASSERT_TRUE(t.shows(l.store)) << t.seen;
				t.type("q\n");
			} else if (a.means == '?') {
				ASSERT_TRUE(t.shows(l.storeagain + l.store)) << t.seen;
				t.type("q\n");
			}
			int st = t.end();
			if (a.means == 'c') {
				// The line ended after the ^C the terminal shows (libedit,
				// which reads the keys raw, shows none), and the signal's
				// own status kept.
				EXPECT_EQ(t.rest(), std::string(CARNET_EDITLINE ? "" : "^C") + terminal::crlf("\n" + l.notstored))
					<< t.seen;
				EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
			} else {
				EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << t.seen;
			}
			EXPECT_EQ(slurp(s.data()), a.means == 'y' ? ion : "");
		}
		for (const typed &a : atanother) {
			SCOPED_TRACE(std::string(l.name) + ", Another? " + a.keys);
			scratch s;
			terminal t(s, installed() + "/carnet-add", l.env);
			typeion(t);
			ASSERT_TRUE(t.shows(l.store)) << t.seen;
			t.type("y\n");
			ASSERT_TRUE(t.shows(l.stored + l.another)) << t.seen;
			t.type(a.keys + (a.means == 'c' ? "" : "\n"));
			if (a.means == 'y') {
				ASSERT_TRUE(t.shows(": ")) << t.seen; // the next record's first field
				t.type("\x04");
			} else if (a.means == '?') {
				ASSERT_TRUE(t.shows(l.ynagain + l.another)) << t.seen;
				t.type("n\n");
			}
			int st = t.end();
			if (a.means == 'c') {
				// Nothing is typed of a next record: only the line ends.
				EXPECT_EQ(t.rest(), std::string(CARNET_EDITLINE ? "" : "^C") + "\r\n") << t.seen;
				EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
			} else {
				EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << t.seen;
			}
			EXPECT_EQ(slurp(s.data()), ion);
		}
	}
}

// carnet-edit's question after a save that found problems: its editor
// breaks a row the first time and takes it out the second.
// The question before a save that erases, in Romanian, answered in it:
// "d" saves, and the save's line says so.
TEST(language, an_erasure_is_asked_about_in_romanian)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	scratch s;
	spit(s.data(), records(3));
	std::string ed = s.dir + "/ed";
	spit(ed, "sed -i 3d \"$1\"\n");
	chmod(ed.c_str(), 0755);
	std::vector<std::string> env = romanian();
	env.insert(env.end(), {"EDITOR=" + ed, "TMPDIR=" + s.dir});
	terminal t(s, installed() + "/carnet-edit", env);
	ASSERT_TRUE(t.shows("Salvarea aceasta șterge 1 înregistrare:\n  1: Ștefan Țurcanu, \n"
			    "Salvez? (d)a, (e)ditez din nou, (i)eșire fără salvare: ")) << t.seen;
	t.type("d\n");
	int st = t.end();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << t.seen;
	EXPECT_NE(t.rest().find(terminal::crlf("carnet-edit: baza.txt: 0 corectate, 1 ștearsă, 0 adăugate\n")),
		  std::string::npos) << t.seen;
	EXPECT_EQ(slurp(s.data()), records(3).substr(0, 280) + records(3).substr(560));
}

TEST(language, carnet_edit_takes_each_answer_in_either_language)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	if (nocatalogue())
		GTEST_SKIP() << "no catalogue was built: install gettext";
	const std::string two = record({"Ana", "", "", "", "", "", ""}, 0, 0),
			  three = two + record({"Ion", "", "", "", "", "", ""}, 1, 0);
	for (const tongue &l : tongues) {
		for (const typed &a : atwhatnow) {
			SCOPED_TRACE(std::string(l.name) + ", What now? " + a.keys);
			scratch s;
			spit(s.data(), three);
			std::string ed = s.dir + "/ed", once = s.dir + "/once";
			spit(ed, "if [ -e " + once + " ]; then sed -i -e s/,x,/,1,/ -e s/^Ion,/Ioan,/ \"$1\"; else touch " + once +
					 "; sed -i s/,1,/,x,/ \"$1\"; fi\n");
			chmod(ed.c_str(), 0755);
			std::vector<std::string> env = l.env;
			env.insert(env.end(), {"EDITOR=" + ed, "TMPDIR=" + s.dir});
			terminal t(s, installed() + "/carnet-edit", env);
			ASSERT_TRUE(t.shows(l.whatnow)) << t.seen;
			t.type(a.keys + (a.means == 'c' ? "" : "\n"));
			if (a.means == '?') {
				ASSERT_TRUE(t.shows(l.whatagain + l.whatnow)) << t.seen;
				t.type("q\n");
			}
			int st = t.end();
			if (a.means == 'c') {
				EXPECT_EQ(t.rest().rfind("^C\r\n" + l.interrupted, 0), 0u) << t.seen;
				EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
			} else if (a.means == 'e') {
				EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << t.seen;
			} else {
				EXPECT_NE(t.rest().find(terminal::crlf(l.nothing)), std::string::npos) << t.seen;
				EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << t.seen;
			}
			EXPECT_EQ(slurp(s.data()), a.means == 'e' ? two + record({"Ioan", "", "", "", "", "", ""}, 1, 0) : three);
		}
	}
}

} // namespace
