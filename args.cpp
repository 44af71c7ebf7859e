#include "args.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "language.h"
#include "message.h"
#include "progress.h"
#include "os.h"

static void say(const char *s)
{
	size_t done;
	oswrite(osstdout(), s, strlen(s), &done);
}

// usage without its line end, which message() adds.
static int line(const char *usage)
{
	return static_cast<int>(strlen(usage)) - 1;
}

enum { opcheck = 'c', opquiet = 'q', opprogress = 'p', ophelp = 'h', opversion = 'V', opbom = 'b',
       opseparator = 's', opencoding = 'e', opcsvencoding = 'C', opfind = 'f', opnumber = 'n',
       opnoheader = 'H', opquote = 'Q', opkeepcedilla = 'K', opexact = 'x' };

static const int all = forexport | forimport | foredit | foradd;
static const int showing = forexport | forimport | foredit; // a progress line

const optionrow optiontable[] = {
	{"check", 0, nullptr, forexport, N_("write no CSV; report the number of records and every\n"
					    "record carnet cannot have written"), opcheck},
	{"check", 0, nullptr, forimport, N_("append nothing; report every problem and the number of "
					    "records"), opcheck},
	{"encoding", 0, "NAME", forexport, N_("the file's text is in NAME (UTF-8, CP852, CP1250,\n"
					      "ISO-8859-2, ISO-8859-16...); it is written as UTF-8"),
	 opencoding},
	{"encoding", 0, "NAME", forimport, N_("store the text in NAME (UTF-8, CP852, CP1250, ISO-8859-2,\n"
					      "ISO-8859-16...), turned from the CSV's UTF-8"), opencoding},
	{"encoding", 0, "NAME", foredit, N_("the file's text is in NAME (UTF-8, CP852, CP1250,\n"
					    "ISO-8859-2, ISO-8859-16...); you edit it as UTF-8"),
	 opencoding},
	{"encoding", 0, "NAME", foradd, N_("the file's text is in NAME (UTF-8, CP852, CP1250,\n"
					   "ISO-8859-2, ISO-8859-16...); you type UTF-8"), opencoding},
	{"csv-encoding", 0, "NAME", forexport, N_("write the CSV in NAME: UTF-8 (the default) or a code\n"
						  "page, such as CP1250 for Excel's CSV on a Romanian "
						  "Windows"), opcsvencoding},
	{"csv-encoding", 0, "NAME", forimport, N_("the CSV is in NAME: UTF-8 (the default) or a code page,\n"
						  "such as CP1250; one that starts with UTF-16's byte-order\n"
						  "mark (Excel's Unicode Text) is read as UTF-16"),
	 opcsvencoding},
	{"keep-cedilla", 0, nullptr, forimport, N_("keep the \xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3 of a CSV in CP1250, CP852 or\n"
						   "ISO-8859-2 as written, not read as \xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b"),
	 opkeepcedilla},
	{"find", 0, "TEXT", forexport, N_("only the records with every word of TEXT, folded (stefan\n"
					  "finds \xc8\x98tefan and \xc5\x9etefan), at a word's start in some field\n"
					  "(judet:bacau: in that one; *word: anywhere; a number: cod\n"
					  "or v too; cod:600000-609999: in cod); again for more"), opfind},
	{"find", 0, "TEXT", foredit, N_("open only the records with every word of TEXT, folded,\n"
					"as carnet-export --find finds them; again for more"), opfind},
	{"exact", 0, nullptr, forexport | foredit, N_("--find's a finds no \xc3\xae, nor its i \xc3\xa2, as the old\n"
						      "spelling wrote them (P\xc3\xaervu for P\xc3\xa2rvu)"),
	 opexact},
	{"number", 0, nullptr, forexport, N_("a first column nr, the record's index in the file"), opnumber},
	{"no-header", 0, nullptr, forexport, N_("leave the header out"), opnoheader},
	{"bom", 0, nullptr, forexport, N_("write a UTF-8 byte-order mark first (Excel needs it)"), opbom},
	{"separator", 0, "CHAR", forexport, N_("separate fields with CHAR: ',' (the default), ';'\nor a tab, "
					       "or by its name: comma, semicolon, tab"), opseparator},
	{"quote", 0, "WHEN", forexport, N_("quote a text field where it must be (needed, the default)\nor "
					   "always (all), as spreadsheets keep 00123 then"), opquote},
	{"quiet", 'q', nullptr, showing, N_("show no progress on the terminal"), opquiet},
	{"quiet", 'q', nullptr, foradd, N_("accepted, as by the other programs"), opquiet},
	{"progress", 0, nullptr, showing, N_("show progress even where standard error is no terminal"),
	 opprogress},
	{"help", 0, nullptr, all, N_("show this help"), ophelp},
	{"version", 0, nullptr, all, N_("show the version"), opversion},
};
const int noptions = sizeof optiontable / sizeof optiontable[0];

// "  --name=VALUE" and the help in a column of its own, as GNU tools
// align theirs; a long name pushes the help two spaces past it.
size_t optionhelp(int who, char *out, size_t n)
{
	const int column = 15;
	size_t at = 0;
	out[0] = '\0';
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
		char name[64];
		int len = o.letter ? snprintf(name, sizeof name, "  -%c, --%s", o.letter, o.name)
				   : snprintf(name, sizeof name, "  --%s", o.name);
		if (o.value)
			len += snprintf(name + len, sizeof name - static_cast<size_t>(len), "=%s", o.value);
		put(name, static_cast<size_t>(len));
		for (int pad = len < column - 2 ? column - len : 2; pad > 0; pad--)
			put(" ", 1);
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

int parseargs(int argc, char **argv, const char *prog, const char *usage, const char *intro,
	      int who, args *a)
{
	// Only the ones this program takes, once each, so that getopt_long
	// calls the others unknown.
	option longs[sizeof optiontable / sizeof optiontable[0] + 1];
	char shorts[sizeof optiontable / sizeof optiontable[0] + 1];
	int n = 0, ns = 0;
	for (const optionrow &o : optiontable) {
		bool seen = false;
		for (int k = 0; k < n; k++)
			seen |= longs[k].val == o.key;
		if (!(o.programs & who) || seen)
			continue;
		longs[n++] = {o.name, o.value ? required_argument : no_argument, nullptr, o.key};
		if (o.letter)
			shorts[ns++] = o.letter;
	}
	longs[n] = {nullptr, 0, nullptr, 0};
	shorts[ns] = '\0';
	usage = tr(usage);
	intro = tr(intro);
	bool takesfile = who & (forexport | forimport);
	a->check = false;
	a->progress = progressauto;
	a->path = nullptr;
	a->bom = false;
	a->separator = ',';
	a->encoded = false;
	a->csvencoded = false;
	a->nfinds = 0;
	a->number = a->noheader = a->quoteall = a->keepcedilla = a->exact = false;
	opterr = 0; // its messages name the program differently from ours
	for (int o; (o = getopt_long(argc, argv, shorts, longs, nullptr)) != -1;) {
		switch (o) {
		case opcheck:
			a->check = true;
			break;
		case opquiet:
			a->progress = progressnever;
			break;
		case opprogress:
			a->progress = progressalways;
			break;
		case ophelp: {
			char lines[4096];
			optionhelp(who, lines, sizeof lines);
			say(usage);
			say(intro);
			say(lines);
			return 0;
		}
		case opversion:
			say(prog);
			say(" " CARNET_VERSION "\n");
			return 0;
		case opfind:
			if (a->nfinds == 16) {
				message("%s: more than 16 --find\n%.*s", prog, line(usage), usage);
				return 2;
			}
			if (const char *why; findparse(optarg, &a->finds[a->nfinds++], &why)) {
				message("%s: --find=%s: %s\n%.*s", prog, optarg, why, line(usage), usage);
				return 2;
			}
			break;
		case opexact:
			a->exact = true;
			break;
		case opnumber:
			a->number = true;
			break;
		case opnoheader:
			a->noheader = true;
			break;
		case opkeepcedilla:
			a->keepcedilla = true;
			break;
		case opbom:
			a->bom = true;
			break;
		case opquote:
			if (strcmp(optarg, "all") != 0 && strcmp(optarg, "needed") != 0) {
				message("%s: --quote takes all or needed, not \"%s\"\n%.*s", prog, optarg,
					line(usage), usage);
				return 2;
			}
			a->quoteall = optarg[0] == 'a';
			break;
		case opseparator:
			// The names, where a shell makes a tab hard to type.
			if (strcmp(optarg, "comma") == 0)
				optarg = const_cast<char *>(",");
			else if (strcmp(optarg, "semicolon") == 0)
				optarg = const_cast<char *>(";");
			else if (strcmp(optarg, "tab") == 0)
				optarg = const_cast<char *>("\t");
			// The separators spreadsheets use: a comma, a semicolon
			// (where the comma is the decimal mark), a tab.
			if (strcmp(optarg, ",") != 0 && strcmp(optarg, ";") != 0 && strcmp(optarg, "\t") != 0) {
				message("%s: --separator takes ',', ';' or a tab, not \"%s\"\n%.*s", prog,
					optarg, line(usage), usage);
				return 2;
			}
			a->separator = optarg[0];
			break;
		case opcsvencoding:
			if (int err = encodingfind(optarg, &a->csvtext)) {
				message("%s: --csv-encoding=%s: %s\n%.*s", prog, optarg, oserror(err),
					line(usage), usage);
				return 2;
			}
			a->csvencoded = true;
			break;
		case opencoding:
			if (int err = encodingfind(optarg, &a->text)) {
				message("%s: --encoding=%s: %s\n%.*s", prog, optarg, oserror(err),
					line(usage), usage);
				return 2;
			}
			a->encoded = true;
			break;
		default: {
			// A long option comes whole in its argument; a short one
			// may stand in a cluster, and only optopt names it.
			const char *arg = argv[optind - 1];
			// --separator without its value: getopt_long names it by
			// its short form, which it does not have.
			bool takes = false; // an option that takes a value, given none
			for (int k = 0; k < n; k++)
				takes |= longs[k].val == optopt && longs[k].has_arg == required_argument;
			if (takes && strncmp(arg, "--", 2) == 0) {
				message("%s: %s needs a value\n%.*s", prog, arg, line(usage), usage);
				return 2;
			}
			if (!optopt || (strncmp(arg, "--", 2) == 0 && strchr(arg, '=')))
				message("%s: unknown option %s\n%.*s", prog, arg, line(usage), usage);
			else
				message("%s: unknown option -%c\n%.*s", prog, optopt, line(usage), usage);
			return 2;
		}
		}
	}
	if (a->bom && a->csvencoded && !a->csvtext.utf8) {
		message("%s: --bom marks UTF-8, and a CSV in %s has none\n%.*s", prog, a->csvtext.name,
			line(usage), usage);
		return 2;
	}
	for (int k = 0; k < a->nfinds; k++)
		a->finds[k].exact = a->exact;
	if (optind < argc && takesfile)
		a->path = argv[optind++];
	if (optind < argc) {
		message("%s: extra argument %s\n%.*s", prog, argv[optind], line(usage), usage);
		return 2;
	}
	return -1;
}
