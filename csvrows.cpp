#include "csvrows.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

csvreader rowsreader;

// Two batches: the reader fills one while the caller has the other.
// A batch at a time: a write per record would cost more than reading them.
static const size_t batchsize = 4096;
static structura batches[2][batchsize];
static size_t fill[2];  // records in each batch
static bool full[2];    // handed over
static bool finished;   // the reader has read all there is
static bool stopping;   // the caller wants no more
static int readerr;     // or stopped on this error
static bool keeping;
static const encoding *turning; // the input's UTF-8 turned into this
static fromutf8 turn8;
static textscan scan;           // or its text checked for UTF-8
static int cur;         // the batch the reader fills
static int next;        // the batch the caller is to have next
static bool given;      // the caller has a batch
static std::mutex m;
static std::condition_variable turn;
static osthread reading;

// Hands the batch being filled over and waits for the other to be free.
static void handover()
{
	std::unique_lock<std::mutex> l(m);
	full[cur] = true;
	turn.notify_all();
	cur ^= 1;
	turn.wait(l, [] { return !full[cur] || stopping; });
	fill[cur] = 0;
}

// The reader reads each record straight into its place in the batch; a
// record not kept leaves its place to the next.
static void onrecord(void *, const structura &r)
{
	if (!turning)
		csvscan(scan, r, rowsreader.rowline);
	if (!keeping || rowsreader.problems > 0)
		return;
	if (++fill[cur] == batchsize)
		handover();
	rowsreader.into = &batches[cur][fill[cur]];
}

static oshandle readfrom;
static progress *readmeter;

static void reader(void *)
{
	oshandle in = readfrom;
	progress *meter = readmeter;
	static char buf[256 * 1024], turned[sizeof buf + 8];
	int64_t bytes = 0;
	bool stop = false;
	for (;;) {
		size_t got;
		{
			std::lock_guard<std::mutex> l(m);
			stop = stopping;
		}
		if (stop || (readerr = osread(in, buf, sizeof buf, &got)) != 0 || got == 0)
			break;
		if (turning)
			csvfeed(rowsreader, turned, fromutf8feed(turn8, buf, got, turned));
		else
			csvfeed(rowsreader, buf, got);
		bytes += static_cast<int64_t>(got);
		progressat(*meter, rowsreader.rows, bytes);
	}
	if (readerr == 0 && !stop && turning)
		csvfeed(rowsreader, turned, fromutf8end(turn8, turned));
	if (readerr == 0 && !stop)
		csvend(rowsreader);
	std::lock_guard<std::mutex> l(m);
	full[cur] = fill[cur] > 0;
	finished = true;
	turn.notify_all();
}

int rowsstart(oshandle in, bool keep, progress &meter, const encoding *enc)
{
	rowsreader.onrecord = onrecord;
	csvstart(rowsreader);
	turning = enc;
	scan = {};
	rowsreader.encodedas = enc ? enc->name : nullptr;
	rowsreader.strictutf8 = enc && enc->utf8;
	if (enc)
		fromutf8start(turn8, *enc);
	rowsreader.into = &batches[0][0];
	memset(rowsreader.into, 0, sizeof *rowsreader.into);
	keeping = keep;
	fill[0] = fill[1] = 0;
	full[0] = full[1] = finished = given = stopping = false;
	readerr = 0;
	cur = next = 0;
	// The thread starts with interrupts held back, and keeps them so.
	readfrom = in;
	readmeter = &meter;
	oshold();
	int err = osstartthread(reader, nullptr, &reading);
	osrelease();
	return err;
}

size_t rowsnext(const structura **batch)
{
	std::unique_lock<std::mutex> l(m);
	if (given) {
		full[next] = false;
		next ^= 1;
		turn.notify_all();
	}
	turn.wait(l, [] { return full[next] || finished; });
	given = full[next];
	*batch = batches[next];
	return given ? fill[next] : 0;
}

int rowsend()
{
	osjointhread(reading);
	return readerr;
}

bool rowsstop()
{
	std::unique_lock<std::mutex> l(m);
	stopping = true;
	turn.notify_all();
	// Reading a file ends at once; a pipe's writer may never finish.
	if (!turn.wait_for(l, std::chrono::milliseconds(500), [] { return finished; })) {
		l.unlock();
		osdetachthread(reading);
		return false;
	}
	l.unlock();
	osjointhread(reading);
	return true;
}

unsigned long rowscedillas()
{
	return turning ? turn8.cedillas : 0;
}

const textscan &rowsscan()
{
	return scan;
}
