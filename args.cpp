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
	static const option all[] = {
		{"check", no_argument, nullptr, 'c'},
		{"quiet", no_argument, nullptr, 'q'},
		{"progress", no_argument, nullptr, 'p'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};
	const option *longs = takes & takescheck ? all : all + 1;
	a->check = false;
	a->progress = progressauto;
	a->path = nullptr;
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
		default: {
			// A long option comes whole in its argument; a short one
			// may stand in a cluster, and only optopt names it.
			const char *arg = argv[optind - 1];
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
