#include "csvrows.h"

#include "csvsource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

csvreader rowsreader;

// A batch at a time: a write per record would cost more than reading them.
static const size_t batchsize = 4096;

// Two batches: the reader fills one while the caller has the other.
// Everything but the batches themselves changes hands under m.
struct batchpair {
	structura batch[2][batchsize];
	int64_t nrs[2][batchsize]; // a numbered input's, record by record
	size_t fill[2]; // records in each batch
	bool full[2];   // handed over
	int cur;        // the batch the reader fills
	int next;       // the batch the caller is to have next
	bool given;     // the caller has a batch
	bool finished;  // the reader has read all there is
	bool stopping;  // the caller wants no more
	std::mutex m;
	std::condition_variable turn;
};
static batchpair pair;

// The reading thread and what it reads with.
struct reading {
	osthread thread;
	oshandle in;
	int err;                  // the error that stopped it, or 0
	bool keeping;             // hand records over, or only check them
	csvsource source;         // the input's bytes as UTF-8
	const char *turnedfield;  // the first field with a letter it turned
	unsigned long long turnedline;
	const encoding *turning;  // the input's UTF-8 turned into this
	fromutf8 turn8;
	textscan scan;            // or its text checked for UTF-8
	textscan controls;        // the fields holding control characters
	textkinds kinds;          // the kinds of text of the rows read
	rowsprogress told;
	void *ctx;
};
static reading rd;

int64_t rowsnr()
{
	return rowsreader.nr;
}

const int64_t *rowsnrs()
{
	return pair.nrs[pair.next];
}

bool rowsnumbered()
{
	return rowsreader.nrheader;
}

// Hands the batch being filled over and waits for the other to be free.
static void handover()
{
	batchpair &b = pair;
	std::unique_lock<std::mutex> l(b.m);
	b.full[b.cur] = true;
	b.turn.notify_all();
	b.cur ^= 1;
	b.turn.wait(l, [&] { return !b.full[b.cur] || b.stopping; });
	b.fill[b.cur] = 0;
}

// The reader reads each record straight into its place in the batch; a
// record not kept leaves its place to the next.
static void onrecord(void *, const structura &r)
{
	batchpair &b = pair;
	if (!rd.turning)
		csvscan(rd.scan, r, rowsreader.rowline);
	textkindsadd(rd.kinds, r, rowsreader.rowline);
	if (rd.source.turned > 0 && !rd.turnedfield && (rd.turnedfield = textcommabelow(r, rd.turning)))
		rd.turnedline = rowsreader.rowline;
	csvscancontrols(rd.controls, r, rowsreader.rowline);
	if (!rd.keeping || rowsreader.problems > 0)
		return;
	if (rowsreader.nrheader)
		b.nrs[b.cur][b.fill[b.cur]] = rowsreader.nr;
	if (++b.fill[b.cur] == batchsize)
		handover();
	rowsreader.into = &b.batch[b.cur][b.fill[b.cur]];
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
struct nulmeaning {
	unsigned long line;
	uint32_t what;
	uint32_t count;
};
static const size_t meaningskept = 1 << 20;
static std::vector<nulmeaning> meanings;
static size_t nextmeaning;
// The source's, in order, for its NULs not yet through the turning; and
// the turning's own of the piece, by where they are in its output.
static std::vector<uint32_t> sourced;
static size_t nextsourced;
struct turnedloss {
	size_t at;
	uint32_t letter;
};
static std::vector<turnedloss> turnedlost;

static void onsourced(void *, uint32_t what)
{
	sourced.push_back(what);
}

static void onturned(void *, size_t at, uint32_t letter)
{
	turnedlost.push_back({at, letter});
}

// Notes what each NUL of the n bytes at p stands for, before the reader
// reads them: its lines start at the reader's.  A NUL the turning did not
// write is one it was given.
static void notenuls(const char *p, size_t n)
{
	// The rows the reader has passed are done with theirs.
	while (nextmeaning < meanings.size() && meanings[nextmeaning].line < rowsreader.rowline)
		nextmeaning++;
	meanings.erase(meanings.begin(), meanings.begin() + static_cast<std::ptrdiff_t>(nextmeaning));
	nextmeaning = 0;
	unsigned long line = rowsreader.line;
	size_t from = 0, k = 0;
	for (const char *z; from < n && (z = static_cast<const char *>(memchr(p + from, 0, n - from)));) {
		size_t at = static_cast<size_t>(z - p);
		line += static_cast<unsigned long>(std::count(p + from, z, '\n'));
		from = at + 1;
		uint32_t what = 0;
		if (k < turnedlost.size() && turnedlost[k].at == at)
			what = turnedlost[k++].letter;
		else if (nextsourced < sourced.size())
			what = sourced[nextsourced++];
		if (!meanings.empty() && meanings.back().line == line && meanings.back().what == what &&
		    meanings.back().count < UINT32_MAX && meanings.size() > nextmeaning)
			meanings.back().count++;
		else if (meanings.size() < meaningskept)
			meanings.push_back({line, what, 1});
	}
	turnedlost.clear();
	if (nextsourced == sourced.size())
		sourced.clear(), nextsourced = 0;
}

static uint32_t lostin(unsigned long from, unsigned long to)
{
	while (nextmeaning < meanings.size() && meanings[nextmeaning].line < from)
		nextmeaning++;
	if (nextmeaning == meanings.size() || meanings[nextmeaning].line > to)
		return 0;
	nulmeaning &m = meanings[nextmeaning];
	if (--m.count == 0)
		nextmeaning++;
	return m.what;
}

// UTF-8 to the reader, turned into the register's code page where one
// was named.
static void feed(const char *p, size_t n)
{
	static char turned[3 * 256 * 1024 + 64];
	if (rd.turning) {
		size_t m = fromutf8feed(rd.turn8, p, n, turned);
		notenuls(turned, m);
		csvfeed(rowsreader, turned, m);
	} else {
		notenuls(p, n);
		csvfeed(rowsreader, p, n);
	}
}

static void reader(void *)
{
	static char buf[256 * 1024], decoded[3 * sizeof buf + 32];
	batchpair &b = pair;
	int64_t bytes = 0;
	bool stop = false;
	for (;;) {
		size_t got;
		{
			std::lock_guard<std::mutex> l(b.m);
			stop = b.stopping;
		}
		if (stop || (rd.err = osread(rd.in, buf, sizeof buf, &got)) != 0 || got == 0)
			break;
		if (csvsourceplain(rd.source)) {
			feed(buf, got);
		} else {
			size_t m = csvsourcefeed(rd.source, buf, got, decoded);
			if (rd.source.sep)
				csvnamedsep(rowsreader, rd.source.sep);
			rd.source.sep = 0;
			feed(decoded, m);
		}
		bytes += static_cast<int64_t>(got);
		if (rd.told)
			rd.told(rd.ctx, rowsreader.rows, bytes);
	}
	if (rd.err == 0 && !stop) {
		size_t m = csvsourceend(rd.source, decoded);
		if (rd.source.sep)
			csvnamedsep(rowsreader, rd.source.sep);
		feed(decoded, m);
	}
	if (rd.err == 0 && !stop && rd.turning) {
		static char turned[64];
		size_t m = fromutf8end(rd.turn8, turned);
		notenuls(turned, m);
		csvfeed(rowsreader, turned, m);
	}
	if (rd.err == 0 && !stop)
		csvend(rowsreader);
	std::lock_guard<std::mutex> l(b.m);
	b.full[b.cur] = b.fill[b.cur] > 0;
	b.finished = true;
	b.turn.notify_all();
}

int rowsstart(oshandle in, bool keep, rowsprogress told, void *ctx, const encoding *enc,
	      const encoding *csvenc, bool numbered)
{
	batchpair &b = pair;
	rowsreader.onrecord = onrecord;
	csvstart(rowsreader, numbered);
	rd.in = in;
	rd.err = 0;
	rd.keeping = keep;
	rd.turning = enc;
	csvsourcestart(rd.source, csvenc);
	rd.source.onnul = onsourced;
	rd.turnedfield = nullptr;
	rd.scan = {};
	rd.kinds = {};
	rd.controls = {};
	rd.told = told;
	rd.ctx = ctx;
	rowsreader.encodedas = enc ? enc->name : nullptr;
	rowsreader.strictutf8 = enc && enc->utf8;
	rowsreader.readas = csvenc && !csvenc->utf8 ? csvenc->name : nullptr;
	if (enc)
		fromutf8start(rd.turn8, *enc);
	rd.turn8.onlost = onturned;
	rowsreader.lostin = lostin;
	meanings.clear();
	sourced.clear();
	turnedlost.clear();
	nextmeaning = nextsourced = 0;
	rowsreader.into = &b.batch[0][0];
	memset(rowsreader.into, 0, sizeof *rowsreader.into);
	b.fill[0] = b.fill[1] = 0;
	b.full[0] = b.full[1] = b.finished = b.given = b.stopping = false;
	b.cur = b.next = 0;
	// The thread starts with interrupts held back, and keeps them so.
	oshold();
	int err = osstartthread(reader, nullptr, &rd.thread);
	osrelease();
	return err;
}

size_t rowsnext(const structura **batch)
{
	batchpair &b = pair;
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

int rowsend()
{
	osjointhread(rd.thread);
	return rd.err;
}

bool rowsstop()
{
	batchpair &b = pair;
	std::unique_lock<std::mutex> l(b.m);
	b.stopping = true;
	b.turn.notify_all();
	// Reading a file ends at once; a pipe's writer may never finish.
	if (!b.turn.wait_for(l, std::chrono::milliseconds(500), [&] { return b.finished; })) {
		l.unlock();
		osdetachthread(rd.thread);
		return false;
	}
	l.unlock();
	osjointhread(rd.thread);
	return true;
}

unsigned long rowscedillas()
{
	return rd.turning ? rd.turn8.cedillas : 0;
}

unsigned long rowscsvturned(const char **field, unsigned long long *line)
{
	*field = rd.turnedfield ? rd.turnedfield : "?";
	*line = rd.turnedline;
	return rd.source.turned;
}

const textscan &rowsscan()
{
	return rd.scan;
}

const textkinds &rowskinds()
{
	return rd.kinds;
}

const textscan &rowscontrols()
{
	return rd.controls;
}
