#include "args.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "language.h"
#include "message.h"
#include "progress.h"
#include "os.h"

// What --help and --version write; the first failure is kept, for the
// run to end with it: a script that reads the help from a pipe gone, or a
// full disk, must not be told it has the help.
static int saidfailed;
static void say(const char *s)
{
	size_t done;
	if (saidfailed == 0)
		saidfailed = oswrite(osstdout(), s, strlen(s), &done);
}

static int said(const char *prog)
{
	if (saidfailed == 0)
		return 0;
	warn(prog, tr("standard output"), saidfailed);
	return 1;
}

// The keys getopt_long returns. Rows of one option share a key, different options must not, and
// '?' must stay free because getopt_long returns it for a mistake. An option with a short letter
// needs that letter as its key, as -q has, since the short form returns the letter itself. The
// other letters here are no short options: only a row's letter field makes one.
enum { opcheck = 'c', opquiet = 'q', opprogress = 'p', ophelp = 'h', opversion = 'V', opbom = 'b',
       opseparator = 's', opencoding = 'e', opcsvencoding = 'C', opfind = 'f', opnumber = 'n',
       opnoheader = 'H', opquote = 'Q', opkeepcedilla = 'K', opsalvage = 'S', opexact = 'x' };

static const int all = forexport | forimport | foredit | foradd;
static const int showing = forexport | forimport | foredit; // a progress line

// What the options do with their values, each a row's target: -1 where
// the run goes on, or the status to end it with.
static int quiet(args &a, const char *, const optioncall &)
{
	a.progress = progressnever;
	return -1;
}

static int showprogress(args &a, const char *, const optioncall &)
{
	// The same field --quiet sets, so where both are given the later one wins.
	a.progress = progressalways;
	return -1;
}

static int help(args &, const char *, const optioncall &c)
{
	char lines[4096];
	optionhelp(c.who, lines, sizeof lines);
	say(c.usage);
	say(c.intro);
	say(lines);
	return said(c.prog);
}

static int version(args &, const char *, const optioncall &c)
{
	say(c.prog);
	say(" " CARNET_VERSION "\n");
	return said(c.prog);
}

static int find(args &a, const char *v, const optioncall &c)
{
	// Tested before nfinds is raised, since 16 is the size of args::finds: the sixteenth search
	// goes to finds[15], and a seventeenth ends the run with status 2.
	if (a.nfinds == 16)
		return usageerror(c.prog, c.usage, "%s: more than 16 --find\n%.*s");
	if (const char *why; findparse(v, &a.finds[a.nfinds++], &why))
		return usageerror(c.prog, c.usage, "%s: --find=%s: %s\n%.*s", v, why);
	return -1;
}

static int quote(args &a, const char *v, const optioncall &c)
{
	if (strcmp(v, "all") != 0 && strcmp(v, "needed") != 0)
		return usageerror(c.prog, c.usage, "%s: --quote takes all or needed, not \"%s\"\n%.*s", v);
	// The first letter is enough, as v can only be "all" or "needed" here.
	a.quoteall = v[0] == 'a';
	return -1;
}

static int separator(args &a, const char *v, const optioncall &c)
{
	// The names, where a shell makes a tab hard to type.
	if (strcmp(v, "comma") == 0)
		v = ",";
	else if (strcmp(v, "semicolon") == 0)
		v = ";";
	else if (strcmp(v, "tab") == 0)
		v = "\t";
	// The separators spreadsheets use: a comma, a semicolon (where the
	// comma is the decimal mark), a tab.
	if (strcmp(v, ",") != 0 && strcmp(v, ";") != 0 && strcmp(v, "\t") != 0)
		return usageerror(c.prog, c.usage, "%s: --separator takes ',', ';' or a tab, not \"%s\"\n%.*s",
				  v);
	// v is now one of three strings of one character, whether typed as such or by name; an empty
	// value was refused above.
	a.separator = v[0];
	return -1;
}

static int csvencoding(args &a, const char *v, const optioncall &c)
{
	// A nonzero return is an error code, which oserror() puts into words for the message.
	if (int err = encodingfind(v, &a.csvtext))
		return usageerror(c.prog, c.usage, "%s: --csv-encoding=%s: %s\n%.*s", v, oserror(err));
	// Set only once csvtext is filled, so csvtext means something only where csvencoded is true.
	a.csvencoded = true;
	return -1;
}

static int textencoding(args &a, const char *v, const optioncall &c)
{
	if (int err = encodingfind(v, &a.text))
		return usageerror(c.prog, c.usage, "%s: --encoding=%s: %s\n%.*s", v, oserror(err));
	// The same pairing as csvencoded and csvtext: carnet-add's main() takes the address of text
	// only where this is true.
	a.encoded = true;
	return -1;
}

const optionrow optiontable[] = {
	{"check", 0, nullptr, forexport, N_("write no CSV; report the number of records and every\n"
					    "record carnet cannot have written"), opcheck, &args::check, nullptr},
	{"check", 0, nullptr, forimport, N_("append nothing; report every problem and the number of "
					    "records"), opcheck, &args::check, nullptr},
	{"encoding", 0, N_("NAME"), forexport, N_("the file's text is in NAME (UTF-8, CP852, CP1250,\n"
					      "ISO-8859-2, ISO-8859-16...); it is written as UTF-8"),
	 opencoding, nullptr, textencoding},
	{"encoding", 0, N_("NAME"), forimport, N_("store the text in NAME (UTF-8, CP852, CP1250, ISO-8859-2,\n"
					      "ISO-8859-16...), turned from the CSV's UTF-8"), opencoding, nullptr, textencoding},
	{"encoding", 0, N_("NAME"), foredit, N_("the file's text is in NAME (UTF-8, CP852, CP1250,\n"
					    "ISO-8859-2, ISO-8859-16...); you edit it as UTF-8"),
	 opencoding, nullptr, textencoding},
	{"encoding", 0, N_("NAME"), foradd, N_("the file's text is in NAME (UTF-8, CP852, CP1250,\n"
					   "ISO-8859-2, ISO-8859-16...); you type UTF-8"), opencoding, nullptr, textencoding},
	{"csv-encoding", 0, N_("NAME"), forexport, N_("write the CSV in NAME: UTF-8 (the default) or a code\n"
						  "page, such as CP1250 for Excel's CSV on a Romanian "
						  "Windows"), opcsvencoding, nullptr, csvencoding},
	{"csv-encoding", 0, N_("NAME"), forimport, N_("the CSV is in NAME: UTF-8 (the default) or a code page,\n"
						  "such as CP1250; one that starts with UTF-16's byte-order\n"
						  "mark (Excel's Unicode Text) is read as UTF-16"),
	 opcsvencoding, nullptr, csvencoding},
	{"keep-cedilla", 0, nullptr, forimport, N_("keep the \xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3 of a CSV in CP1250, CP852 or\n"
						   "ISO-8859-2 as written, not read as \xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b"),
	 opkeepcedilla, &args::keepcedilla, nullptr},
	{"find", 0, N_("TEXT"), forexport, N_("only the records with every word of TEXT, folded (stefan\n"
					  "finds \xc8\x98tefan and \xc5\x9etefan), at a word's start in some field\n"
					  "(judet:bacau: in that one; *word: anywhere; a number: cod\n"
					  "or v too; cod:600000-609999: in cod); again for more"), opfind, nullptr, find},
	{"find", 0, N_("TEXT"), foredit, N_("open only the records with every word of TEXT, folded,\n"
					"as carnet-export --find finds them; again for more"), opfind, nullptr, find},
	{"exact", 0, nullptr, forexport | foredit, N_("--find's a finds no \xc3\xae, nor its i \xc3\xa2, as the old\n"
						      "spelling wrote them (P\xc3\xaervu for P\xc3\xa2rvu)"),
	 opexact, &args::exact, nullptr},
	{"number", 0, nullptr, forexport, N_("a first column nr, the record's index in the file\n"
					     "(with --salvage, its byte offset)"), opnumber, &args::number, nullptr},
	{"salvage", 0, nullptr, forexport, N_("write every whole record of a torn register, wherever\n"
					      "a tear moved it; report the bytes left out"), opsalvage, &args::salvage,
	 nullptr},
	{"salvage", 0, nullptr, foredit, N_("open every whole record of a torn register, wherever\n"
					    "a tear moved it; the save keeps the torn file as\n"
					    "baza.txt-torn"), opsalvage, &args::salvage, nullptr},
	{"no-header", 0, nullptr, forexport, N_("leave the header out"), opnoheader, &args::noheader, nullptr},
	{"bom", 0, nullptr, forexport, N_("write a UTF-8 byte-order mark first (Excel needs it)"), opbom, &args::bom, nullptr},
	{"separator", 0, N_("CHAR"), forexport, N_("separate fields with CHAR: ',' (the default), ';'\nor a tab, "
					       "or by its name: comma, semicolon, tab"), opseparator, nullptr, separator},
	{"quote", 0, N_("WHEN"), forexport | foredit, N_("quote a text field where it must be (needed, the default)\nor "
					   "always (all), as spreadsheets keep 00123 then"), opquote, nullptr, quote},
	{"quiet", 'q', nullptr, showing, N_("show no progress on the terminal"), opquiet, nullptr, quiet},
	{"quiet", 'q', nullptr, foradd, N_("accepted, as by the other programs"), opquiet, nullptr, quiet},
	{"progress", 0, nullptr, showing, N_("show progress even where standard error is no terminal"),
	 opprogress, nullptr, showprogress},
	{"help", 0, nullptr, all, N_("show this help"), ophelp, nullptr, help},
	{"version", 0, nullptr, all, N_("show the version"), opversion, nullptr, version},
};
const int noptions = sizeof optiontable / sizeof optiontable[0];

// "  --name=VALUE" and the help in a column of its own, as GNU tools
// align theirs; a long name pushes the help two spaces past it.
size_t optionhelp(int who, char *out, size_t n)
{
	// The help starts after 15 letters. "  --check" is 9 letters and gets 6 blanks; "  -q,
	// --quiet" is 13 and gets the least, 2, which also ends at 15; "  --csv-encoding=NAME" is 21,
	// so its help starts at 23.
	const int column = 15;
	size_t at = 0;
	out[0] = '\0';
	// Adds a piece whole or not at all, keeping a byte for the NUL; n must be at least 1 for the
	// empty string set above.
	auto put = [&](const char *s, size_t len) {
		if (at + len < n) {
			memcpy(out + at, s, len);
			at += len;
			out[at] = '\0';
		}
	};
	for (const optionrow &o : optiontable) {
		if (!(o.programs & who))
			continue;
		// len is what snprintf() would have written, and that many bytes are read back from name,
		// so a new option with its translated value must stay under 64 bytes.
		char name[64];
		int len = o.letter ? snprintf(name, sizeof name, "  -%c, --%s", o.letter, o.name)
				   : snprintf(name, sizeof name, "  --%s", o.name);
		if (o.value)
			len += snprintf(name + len, sizeof name - static_cast<size_t>(len), "=%s", tr(o.value));
		// Written while len still counts bytes; the loop below turns it into letters, for the
		// padding alone.
		put(name, static_cast<size_t>(len));
		// Columns are letters: a translated VALUE may have some of two bytes.
		for (int i = 0, bytes = len; i < bytes; i++)
			len -= (static_cast<unsigned char>(name[i]) & 0xc0) == 0x80;
		for (int pad = len < column - 2 ? column - len : 2; pad > 0; pad--)
			put(" ", 1);
		// Splits the text at each '\n' and indents what follows to the column. A translation may
		// thus break its lines where it likes, and the last line needs no '\n'.
		for (const char *h = tr(o.help);;) {
			const char *end = strchr(h, '\n');
			size_t l = end ? static_cast<size_t>(end - h) : strlen(h);
			put(h, l);
			put("\n", 1);
			if (!end)
				break;
			h = end + 1;
			for (int pad = 0; pad < column; pad++)
				put(" ", 1);
		}
	}
	return at;
}

// getopt_long's table of the options the program who takes, once each,
// so that it calls the others unknown; and the short ones, each with ':'
// where it takes a value.  The number of long ones.
static int getopttable(int who, option *longs, char *shorts)
{
	int n = 0, ns = 0;
	for (const optionrow &o : optiontable) {
		bool seen = false;
		for (int k = 0; k < n; k++)
			seen |= longs[k].val == o.key;
		if (!(o.programs & who) || seen)
			continue;
		// With a null flag pointer, getopt_long returns the key instead of storing it.
		longs[n++] = {o.name, o.value ? required_argument : no_argument, nullptr, o.key};
		if (o.letter) {
			shorts[ns++] = o.letter;
			if (o.value)
				shorts[ns++] = ':';
		}
	}
	// getopt_long finds the end of its table by this zero row, which n does not count.
	longs[n] = {nullptr, 0, nullptr, 0};
	shorts[ns] = '\0';
	return n;
}

// What getopt_long did not know, or found without its value.
static int unknown(char **argv, const option *longs, int n, const optioncall &c)
{
	// A long option comes whole in its argument; a short one may stand
	// in a cluster, and only optopt names it.
	const char *arg = argv[optind - 1];
	// --separator without its value: getopt_long names it by its short
	// form, which it does not have.
	bool takes = false; // an option that takes a value, given none
	// For an option missing its value, getopt_long leaves the option's key in optopt.
	for (int k = 0; k < n; k++)
		takes |= longs[k].val == optopt && longs[k].has_arg == required_argument;
	// The test for "--" matters because -s, unknown as a short option, also leaves 's' in optopt,
	// the key of --separator; it falls through to the last message.
	if (takes && strncmp(arg, "--", 2) == 0)
		return usageerror(c.prog, c.usage, "%s: %s needs a value\n%.*s", arg);
	// optopt is 0 for an unknown long option. A value given to an option that takes none, as
	// --check=1, sets it to the key, so the '=' is what tells that case from a short option.
	if (!optopt || (strncmp(arg, "--", 2) == 0 && strchr(arg, '=')))
		return usageerror(c.prog, c.usage, "%s: unknown option %s\n%.*s", arg);
	return usageerror(c.prog, c.usage, "%s: unknown option -%c\n%.*s", optopt);
}

// An allocation that fails (a salvage's room for the records of a huge
// register, a pipe read whole) ends the run as any failure does, with one
// line and status 1, not with an abort.  Every companion parses its
// options first, so it is set here for all of them.
static const char *runname;
static void outofmemory()
{
	message("%s: out of memory", runname);
	std::_Exit(1);
}

int parseargs(int argc, char **argv, const char *prog, const char *usage, const char *intro,
	      int who, args *a)
{
	runname = prog;
	std::set_new_handler(outofmemory);
	option longs[sizeof optiontable / sizeof optiontable[0] + 1];
	char shorts[2 * (sizeof optiontable / sizeof optiontable[0]) + 1];
	int n = getopttable(who, longs, shorts);
	const optioncall c = {prog, tr(usage), tr(intro), who};
	*a = {};
	a->progress = progressauto;
	a->separator = ',';
	opterr = 0; // its messages name the program differently from ours
	for (int o; (o = getopt_long(argc, argv, shorts, longs, nullptr)) != -1;) {
		const optionrow *row = nullptr;
		for (const optionrow &r : optiontable)
			if (!row && r.key == o && (r.programs & who))
				row = &r;
		if (!row)
			return unknown(argv, longs, n, c);
		if (row->flag)
			a->*row->flag = true;
		else if (int status = row->take(*a, optarg, c); status >= 0)
			return status;
	}
	if (a->bom && a->csvencoded && !a->csvtext.utf8)
		return usageerror(prog, c.usage, "%s: --bom marks UTF-8, and a CSV in %s has none\n%.*s",
				  a->csvtext.name);
	for (int k = 0; k < a->nfinds; k++)
		a->finds[k].exact = a->exact;
	if (optind < argc && (who & (forexport | forimport)))
		a->path = argv[optind++];
	if (optind < argc)
		return usageerror(prog, c.usage, "%s: extra argument %s\n%.*s", argv[optind]);
	return -1;
}
