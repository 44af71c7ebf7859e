#include "csvrows.h"

#include <algorithm>
#include <chrono>
#include <cstring>

const int64_t *rowsnrs(const rowreader &r)
{
	return r.nrs[r.next];
}

// Hands the batch being filled over and waits for the other to be free.
static void handover(rowreader &b)
{
	std::unique_lock<std::mutex> l(b.m);
	b.full[b.cur] = true;
	b.turn.notify_all();
	b.cur ^= 1;
	b.turn.wait(l, [&] { return !b.full[b.cur] || b.stopping; });
	b.fill[b.cur] = 0;
}

// Whether the row read in one pass is UTF-8 of Romanian letters, by its
// bytes: judged once, though both vet() and onrecord() may ask.
static bool romanianrow(rowreader &rd)
{
	const csvreader &c = rd.csv;
	if (rd.judged != c.rows) {
		rd.judged = c.rows;
		rd.romanian = textromanianrun(c.rowbytes, c.rowlen);
	}
	return rd.romanian;
}

bool rowsutf8(rowreader &rd)
{
	const csvrowtext &t = rd.csv.text;
	return t.known && (t.high == 0 || romanianrow(rd));
}

// The reader reads each record straight into its place in the batch; a
// record not kept leaves its place to the next.
static void onrecord(void *feeder, const structura &r)
{
	rowreader &b = *static_cast<rowreader *>(feeder);
	csvreader &c = b.csv;
	// A row read in one pass has been seen as it was stored: an ASCII
	// one has nothing for the kinds, and one of Romanian letters in UTF-8
	// is told by its bytes, which are fewer than its record's.  A record
	// the kinds find UTF-8 is not checked again.
	const csvrowtext &t = c.text;
	if (t.known && t.high != 0 && romanianrow(b))
		textkindsromanian(b.kinds, t.high, c.rowline);
	else if (!(t.known && t.high == 0) && !textkindsadd(b.kinds, r, c.rowline) && !b.turning)
		csvscan(b.scan, r, c.rowline);
	if (b.source.turned > 0 && !b.turnedfield && (b.turnedfield = textcommabelow(r, b.turning)))
		b.turnedline = c.rowline;
	if (!t.known || t.maycontrol)
		csvscancontrols(b.controls, r, c.rowline);
	if (!b.keeping || c.problems > 0)
		return;
	if (c.nrheader)
		b.nrs[b.cur][b.fill[b.cur]] = c.nr;
	if (++b.fill[b.cur] == rowsbatch)
		handover(b);
	c.into = &b.batch[b.cur][b.fill[b.cur]];
}

// What each NUL the reader is given stands for, by the line it is on: a
// letter the register's code page has no form for, bytes that are not
// UTF-8, a byte the CSV's code page leaves undefined, a UTF-16 surrogate
// without its pair, or 0, a NUL of the input's own.  Every NUL has its
// entry, in order, however many there are: the reader takes a field's as
// it takes the field, and each is named as it is.  A run of the same on
// one line is one entry.  Only a row of more than a million runs (a field
// far past any field's length, or a line of thousands of fields, of
// which no NUL is told) goes past what is kept, and its NULs after that
// are told as the input's own.
static const size_t meaningskept = 1 << 20;

static void onsourced(void *ctx, uint32_t what)
{
	static_cast<rowreader *>(ctx)->sourced.push_back(what);
}

static void onturned(void *ctx, size_t at, uint32_t letter)
{
	static_cast<rowreader *>(ctx)->turnedlost.push_back({at, letter});
}

// Notes what each NUL of the n bytes at p stands for, before the reader
// reads them: its lines start at the reader's.  A NUL the turning did not
// write is one it was given.
static void notenuls(rowreader &rd, const char *p, size_t n)
{
	auto &meanings = rd.meanings;
	auto &turnedlost = rd.turnedlost;
	// The rows the reader has passed are done with theirs.
	while (rd.nextmeaning < meanings.size() && meanings[rd.nextmeaning].line < rd.csv.rowline)
		rd.nextmeaning++;
	meanings.erase(meanings.begin(), meanings.begin() + static_cast<std::ptrdiff_t>(rd.nextmeaning));
	rd.nextmeaning = 0;
	unsigned long line = rd.csv.line;
	size_t from = 0, k = 0;
	for (const char *z; from < n && (z = static_cast<const char *>(memchr(p + from, 0, n - from)));) {
		size_t at = static_cast<size_t>(z - p);
		line += static_cast<unsigned long>(std::count(p + from, z, '\n'));
		from = at + 1;
		uint32_t what = 0;
		if (k < turnedlost.size() && turnedlost[k].at == at)
			what = turnedlost[k++].letter;
		else if (rd.nextsourced < rd.sourced.size())
			what = rd.sourced[rd.nextsourced++];
		if (!meanings.empty() && meanings.back().line == line && meanings.back().what == what &&
		    meanings.back().count < UINT32_MAX && meanings.size() > rd.nextmeaning)
			meanings.back().count++;
		else if (meanings.size() < meaningskept)
			meanings.push_back({line, what, 1});
	}
	turnedlost.clear();
	if (rd.nextsourced == rd.sourced.size())
		rd.sourced.clear(), rd.nextsourced = 0;
}

static uint32_t lostin(void *feeder, unsigned long from, unsigned long to)
{
	rowreader &rd = *static_cast<rowreader *>(feeder);
	while (rd.nextmeaning < rd.meanings.size() && rd.meanings[rd.nextmeaning].line < from)
		rd.nextmeaning++;
	if (rd.nextmeaning == rd.meanings.size() || rd.meanings[rd.nextmeaning].line > to)
		return 0;
	rowreader::nulmeaning &m = rd.meanings[rd.nextmeaning];
	if (--m.count == 0)
		rd.nextmeaning++;
	return m.what;
}

// UTF-8 to the reader, turned into the register's code page where one
// was named.
static void feed(rowreader &rd, const char *p, size_t n)
{
	if (rd.turning) {
		size_t m = fromutf8feed(rd.turn8, p, n, rd.turned);
		notenuls(rd, rd.turned, m);
		csvfeed(rd.csv, rd.turned, m);
	} else {
		notenuls(rd, p, n);
		csvfeed(rd.csv, p, n);
	}
}

// The source's bytes as UTF-8 to the reader, and Excel's "sep=" line's
// separator where the source took one off.
static void feeddecoded(rowreader &rd, size_t m)
{
	if (rd.source.sep)
		csvnamedsep(rd.csv, rd.source.sep);
	rd.source.sep = 0;
	feed(rd, rd.decoded, m);
}

static void reader(void *ctx)
{
	rowreader &rd = *static_cast<rowreader *>(ctx);
	int64_t bytes = 0;
	bool stop = false;
	for (;;) {
		size_t got;
		{
			std::lock_guard<std::mutex> l(rd.m);
			stop = rd.stopping;
		}
		if (stop || (rd.err = osread(rd.in, rd.buf, sizeof rd.buf, &got)) != 0 || got == 0)
			break;
		if (csvsourceplain(rd.source))
			feed(rd, rd.buf, got);
		else
			feeddecoded(rd, csvsourcefeed(rd.source, rd.buf, got, rd.decoded));
		bytes += static_cast<int64_t>(got);
		if (rd.told)
			rd.told(rd.ctx, rd.csv.rows, bytes);
	}
	if (rd.err == 0 && !stop)
		feeddecoded(rd, csvsourceend(rd.source, rd.decoded));
	if (rd.err == 0 && !stop && rd.turning) {
		size_t m = fromutf8end(rd.turn8, rd.turned);
		notenuls(rd, rd.turned, m);
		csvfeed(rd.csv, rd.turned, m);
	}
	if (rd.err == 0 && !stop)
		csvend(rd.csv);
	std::lock_guard<std::mutex> l(rd.m);
	rd.full[rd.cur] = rd.fill[rd.cur] > 0;
	rd.finished = true;
	rd.turn.notify_all();
}

int rowsstart(rowreader &rd, oshandle in, bool keep, rowsprogress told, void *ctx, const encoding *enc,
	      const encoding *csvenc, bool numbered)
{
	csvreader &c = rd.csv;
	csvstart(c, numbered);
	c.feeder = &rd;
	c.onrecord = onrecord;
	rd.in = in;
	rd.err = 0;
	rd.keeping = keep;
	rd.turning = enc;
	csvsourcestart(rd.source, csvenc);
	rd.source.onnul = onsourced;
	rd.turnedfield = nullptr;
	rd.source.ctx = &rd;
	rd.scan = {};
	rd.kinds = {};
	rd.judged = 0; // no row yet: the first is row 1
	rd.controls = {};
	rd.told = told;
	rd.ctx = ctx;
	c.encodedas = enc ? enc->name : nullptr;
	c.strictutf8 = enc && enc->utf8;
	c.readas = csvenc && !csvenc->utf8 ? csvenc->name : nullptr;
	if (enc)
		fromutf8start(rd.turn8, *enc);
	rd.turn8.onlost = onturned;
	rd.turn8.ctx = &rd;
	c.lostin = lostin;
	rd.meanings.clear();
	rd.sourced.clear();
	rd.turnedlost.clear();
	rd.nextmeaning = rd.nextsourced = 0;
	c.into = &rd.batch[0][0];
	memset(c.into, 0, sizeof *c.into);
	rd.fill[0] = rd.fill[1] = 0;
	rd.full[0] = rd.full[1] = rd.finished = rd.given = rd.stopping = false;
	rd.cur = rd.next = 0;
	// The thread starts with interrupts held back, and keeps them so.
	oshold();
	int err = osstartthread(reader, &rd, &rd.thread);
	osrelease();
	return err;
}

size_t rowsnext(rowreader &b, const structura **batch)
{
	std::unique_lock<std::mutex> l(b.m);
	if (b.given) {
		b.full[b.next] = false;
		b.next ^= 1;
		b.turn.notify_all();
	}
	b.turn.wait(l, [&] { return b.full[b.next] || b.finished; });
	b.given = b.full[b.next];
	*batch = b.batch[b.next];
	return b.given ? b.fill[b.next] : 0;
}

int rowsend(rowreader &rd)
{
	osjointhread(rd.thread);
	return rd.err;
}

bool rowsstop(rowreader &b)
{
	std::unique_lock<std::mutex> l(b.m);
	b.stopping = true;
	b.turn.notify_all();
	// Reading a file ends at once; a pipe's writer may never finish.
	if (!b.turn.wait_for(l, std::chrono::milliseconds(500), [&] { return b.finished; })) {
		l.unlock();
		osdetachthread(b.thread);
		return false;
	}
	l.unlock();
	osjointhread(b.thread);
	return true;
}

unsigned long rowscedillas(const rowreader &rd)
{
	return rd.turning ? rd.turn8.cedillas : 0;
}

unsigned long rowscsvturned(const rowreader &rd, const char **field, unsigned long long *line)
{
	*field = rd.turnedfield ? rd.turnedfield : "?";
	*line = rd.turnedline;
	return rd.source.turned;
}

const textscan &rowsscan(const rowreader &rd)
{
	return rd.scan;
}

const textkinds &rowskinds(const rowreader &rd)
{
	return rd.kinds;
}

const textscan &rowscontrols(const rowreader &rd)
{
	return rd.controls;
}
