// carnet-export: writes the records of a carnet data file as CSV, or with
// --check tells whether the file holds only records carnet can have written.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "csv.h"
#include "journal.h"
#include "message.h"
#include "os.h"
#include "progress.h"
#include "record.h"
#include "records.h"

static const char prog[] = "carnet-export";
static const char usage[] = "usage: carnet-export [--check] [FILE]\n";
static const char help[] =
	"Writes the records of FILE (default baza.txt; - for standard input)\n"
	"as CSV to standard output.\n"
	"  --check    write no CSV; report the number of records and every\n"
	"             record carnet cannot have written\n"
	"  -q, --quiet  show no progress on the terminal\n"
	"  --progress   show progress even where standard error is no terminal\n"
	"  --help     show this help\n"
	"  --version  show the version\n";

// "carnet-export: what: reason", and the run ends with status 1.
[[noreturn]] static void die(const char *what, int err)
{
	message("%s: %s: %s", prog, what, oserror(err));
	exit(1);
}

// Standard output goes through one large buffer: CSV lines are short, and
// a write per line would cost more than everything else put together.
static char out[256 * 1024];
static size_t outlen;

static void flush()
{
	size_t done;
	if (int err = oswrite(osstdout(), out, outlen, &done))
		die("standard output", err);
	outlen = 0;
}

// Makes room for `n` more bytes and returns where they go.
static char *room(size_t n)
{
	if (sizeof out - outlen < n)
		flush();
	return out + outlen;
}

static void say(const char *s)
{
	size_t n = strlen(s);
	memcpy(room(n), s, n);
	outlen += n;
}

// One line of the --check report.
[[gnu::format(CARNET_PRINTF, 1, 2)]] static void report(const char *fmt, ...)
{
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	say(line);
}

// What a run reads: the file, and how far.  Past `limit` lie the bytes of
// an import that has not committed, or whatever is appended after the
// length was taken; neither is shown.
static oshandle fd;
static const char *name;
static int64_t limit = INT64_MAX, uncommitted;
static progress meter;

// Reads the file up to limit and hands each whole record to `each` with
// its index; returns how many there were and sets *tail to the length of
// a partial record left at the end.
template <class F>
static unsigned long long each(size_t *tail, F f)
{
	int err = 0;
	unsigned long long n = records(fd, limit, tail, &err, meter, f);
	progressend(meter);
	if (err)
		die(name, err);
	return n;
}

static int exportcsv()
{
	say(csvheader);
	size_t tail;
	unsigned long long n = each(&tail, [](const structura &r, unsigned long long) {
		outlen += csvline(r, room(csvmax));
	});
	flush();
	if (tail == 0)
		return 0;
	message("%s: %s: partial record at offset %llu, %zu bytes, not exported", prog, name,
		n * sizeof(structura), tail);
	return 1;
}

static int check()
{
	unsigned long long problems = 0;
	size_t tail;
	unsigned long long n = each(&tail, [&](const structura &r, unsigned long long i) {
		const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
		for (const auto &z : zeros) {
			if (b[z.at] == 0)
				continue;
			report("%s: record %llu at offset %llu: byte %zu (%s) is 0x%02x, not 0\n",
			       name, i, i * sizeof(structura), z.at, z.what, b[z.at]);
			problems++;
		}
	});
	if (tail > 0) {
		report("%s: record %llu at offset %llu: partial record, %zu bytes\n",
		       name, n, n * sizeof(structura), tail);
		problems++;
	}
	// Not a problem: the import either commits them or, dead, has them
	// taken back by the next writer.
	if (uncommitted > 0)
		report("%s: note: %lld bytes at offset %lld belong to an import not yet committed; "
		       "they are not counted, and if that import has died, the next run of carnet or "
		       "carnet-import takes them back\n",
		       name, static_cast<long long>(uncommitted), static_cast<long long>(limit));
	report("%s: %llu record%s, %llu problem%s\n", name, n, n == 1 ? "" : "s",
	       problems, problems == 1 ? "" : "s");
	flush();
	return problems == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
	args a;
	int status = parseargs(argc, argv, prog, usage, help, takescheck | takesfile, &a);
	if (status >= 0)
		return status;
	const char *path = a.path ? a.path : "baza.txt";

	name = path;
	fd = osstdin();
	if (strcmp(path, "-") == 0) {
		name = "standard input";
	} else {
		char journal[4096];
		if (int err = osopenread(path, &fd))
			die(path, err);
		if (!journalname(path, journal, sizeof journal)) {
			message("%s: %s: name too long", prog, path);
			return 1;
		}
		if (int err = journallimit(fd, journal, &limit, &uncommitted))
			die(journal, err);
	}
	// On the terminal the CSV itself shows how far the run has come.
	int64_t size = osfilesize(fd);
	progressbegin(meter, prog, a.progress, !osisterminal(osstdout()),
		      limit < INT64_MAX ? limit : size);
	return a.check ? check() : exportcsv();
}
