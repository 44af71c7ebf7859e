#include "progress.h"

#include <cstdio>
#include <cstring>

#include "language.h"
#include "message.h"
#include "os.h"

void progressbegin(progress &p, const char *prog, int mode, bool shows, int64_t total)
{
	bool terminal = osisterminal(osstderr());
	p.prog = prog;
	p.on = mode == progressalways || (mode == progressauto && terminal && shows);
	p.inplace = terminal;
	p.drawn = false;
	p.total = total;
	p.start = osnow();
	p.next = p.start + 1.0; // a short run shows nothing at all
}

// x to one decimal, with the decimal mark of the user's language (46,3
// in Romanian).  Only for people: what a script reads keeps the point.
static const char *tenths(char (&out)[32], double x)
{
	snprintf(out, sizeof out, "%.1f", x);
	// The decimal mark, "." in English.
	const char *mark = tr(".");
	if (char *dot = strchr(out, '.')) {
		char fraction[8];
		snprintf(fraction, sizeof fraction, "%s", dot + 1);
		snprintf(dot, sizeof out - static_cast<size_t>(dot - out), "%s%s", mark, fraction);
	}
	return out;
}

void progressat(progress &p, unsigned long long records, int64_t bytes)
{
	if (!p.on)
		return;
	double now = osnow();
	if (now < p.next)
		return;
	// A log gets a line a second; a terminal's line moves ten times as often.
	p.next = now + (p.inplace ? 0.1 : 1.0);
	double secs = now - p.start, rate = bytes / secs;
	char line[160], mb[32], persec[32];
	int n = snprintf(line, sizeof line, trn("%s: %llu record, %s MB, %s MB/s",
						"%s: %llu records, %s MB, %s MB/s", records),
			 p.prog, records, tenths(mb, bytes / 1e6), tenths(persec, rate / 1e6));
	if (p.total > 0 && n > 0 && static_cast<size_t>(n) < sizeof line) {
		double left = rate > 0 ? (p.total - bytes) / rate : 0;
		if (left < 0)
			left = 0;
		unsigned long s = static_cast<unsigned long>(left + 0.5);
		snprintf(line + n, sizeof line - n, tr(", %d%%, %lu:%02lu left"),
			 static_cast<int>(100.0 * bytes / p.total), s / 60, s % 60);
	}
	status(line, p.inplace);
	p.drawn = true;
}

void progressend(progress &p)
{
	if (p.drawn && p.inplace)
		status("", true);
	p.drawn = false;
}

void progresstold(void *p, unsigned long long records, int64_t bytes)
{
	progressat(*static_cast<progress *>(p), records, bytes);
}
