#include "args.h"

#include <getopt.h>

#include <cstring>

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

int parseargs(int argc, char **argv, const char *prog, const char *usage, const char *help,
	      int takes, args *a)
{
	// The ones a program does not take are left out, so that getopt_long
	// calls them unknown.
	option longs[9];
	int n = 0;
	if (takes & takescheck)
		longs[n++] = {"check", no_argument, nullptr, 'c'};
	longs[n++] = {"quiet", no_argument, nullptr, 'q'};
	longs[n++] = {"progress", no_argument, nullptr, 'p'};
	longs[n++] = {"help", no_argument, nullptr, 'h'};
	longs[n++] = {"version", no_argument, nullptr, 'V'};
	if (takes & takesdialect) {
		longs[n++] = {"bom", no_argument, nullptr, 'b'};
		longs[n++] = {"separator", required_argument, nullptr, 's'};
	}
	if (takes & takesencoding)
		longs[n++] = {"encoding", required_argument, nullptr, 'e'};
	longs[n] = {nullptr, 0, nullptr, 0};
	a->check = false;
	a->progress = progressauto;
	a->path = nullptr;
	a->bom = false;
	a->separator = ',';
	a->encoded = false;
	opterr = 0; // its messages name the program differently from ours
	for (int o; (o = getopt_long(argc, argv, "q", longs, nullptr)) != -1;) {
		switch (o) {
		case 'c':
			a->check = true;
			break;
		case 'q':
			a->progress = progressnever;
			break;
		case 'p':
			a->progress = progressalways;
			break;
		case 'h':
			say(usage);
			say(help);
			return 0;
		case 'V':
			say(prog);
			say(" " CARNET_VERSION "\n");
			return 0;
		case 'b':
			a->bom = true;
			break;
		case 's':
			// The separators spreadsheets use: a comma, a semicolon
			// (where the comma is the decimal mark), a tab.
			if (strcmp(optarg, ",") != 0 && strcmp(optarg, ";") != 0 && strcmp(optarg, "\t") != 0) {
				message("%s: --separator takes ',', ';' or a tab, not \"%s\"\n%.*s", prog,
					optarg, line(usage), usage);
				return 2;
			}
			a->separator = optarg[0];
			break;
		case 'e':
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
			if ((optopt == 's' || optopt == 'e') && strncmp(arg, "--", 2) == 0 &&
			    (takes & (optopt == 's' ? takesdialect : takesencoding))) {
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
	if (optind < argc && (takes & takesfile))
		a->path = argv[optind++];
	if (optind < argc) {
		message("%s: extra argument %s\n%.*s", prog, argv[optind], line(usage), usage);
		return 2;
	}
	return -1;
}
