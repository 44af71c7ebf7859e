#include "stretches.h"

#include <condition_variable>
#include <mutex>

static structura inbuf[2][stretchrecords]; // this thread's, the helper's
// This thread's text, and the helper's two, so that it makes the next
// while this thread hands on the last.
static char textbuf[3][stretchrecords * stretchroom];
static size_t textlen[3];
static bool ready[3], stopped[3]; // a helper's buffer holds its stretch
static bool quit;                 // the run ended before its last stretch
static int readerr[3];
static std::mutex m;
static std::condition_variable turn;
static const stretchjob *job;
static size_t count; // stretches in all

// Stretch i's text into out, from the records read into in.
static size_t makestretch(size_t i, int side, structura *in, char *out, int *err, bool *stop)
{
	int64_t at = static_cast<int64_t>(i * stretchrecords * sizeof(structura));
	size_t want = stretchrecords * sizeof(structura), have = 0, got = 1;
	if (job->limit - at < static_cast<int64_t>(want))
		want = static_cast<size_t>(job->limit - at);
	unsigned char *b = reinterpret_cast<unsigned char *>(in);
	*err = 0;
	*stop = false;
	while (have < want && got > 0)
		if ((*err = osreadat(job->h, at + static_cast<int64_t>(have), b + have, want - have, &got)) != 0)
			return 0;
		else
			have += got;
	return job->form(job->ctx, side, in, have / sizeof(structura), i * stretchrecords, out, stop);
}

static void helper(void *)
{
	for (size_t i = 1; i < count; i += 2) {
		int slot = 1 + static_cast<int>(i / 2 % 2);
		{
			std::unique_lock<std::mutex> l(m);
			turn.wait(l, [&] { return !ready[slot] || quit; });
			if (quit)
				return;
		}
		int err;
		bool stop;
		size_t len = makestretch(i, 1, inbuf[1], textbuf[slot], &err, &stop);
		std::lock_guard<std::mutex> l(m);
		textlen[slot] = len;
		readerr[slot] = err;
		stopped[slot] = stop;
		ready[slot] = true;
		turn.notify_all();
		if (err || stop)
			return;
	}
}

int stretchesrun(const stretchjob &j, progress &p, int *stopside)
{
	job = &j;
	const int64_t whole = static_cast<int64_t>(stretchrecords * sizeof(structura));
	count = static_cast<size_t>((j.limit + whole - 1) / whole);
	ready[1] = ready[2] = quit = false;
	*stopside = -1;
	// The helper takes interrupts no more than the rest of the program:
	// none are caught.  Where no thread can start, this one does its
	// stretches too.
	osthread help;
	bool helped = count > 1 && osstartthread(helper, nullptr, &help) == 0;
	int err = 0;
	for (size_t i = 0; i < count; i++) {
		int side = static_cast<int>(i % 2);
		bool stop = false;
		if (side == 0 || !helped) {
			size_t len = makestretch(i, side, inbuf[side], textbuf[0], &err, &stop);
			if (err == 0)
				j.take(j.ctx, textbuf[0], len);
		} else {
			int slot = 1 + static_cast<int>(i / 2 % 2);
			std::unique_lock<std::mutex> l(m);
			turn.wait(l, [&] { return ready[slot]; });
			err = readerr[slot];
			stop = stopped[slot];
			l.unlock();
			if (err == 0)
				j.take(j.ctx, textbuf[slot], textlen[slot]);
			l.lock();
			ready[slot] = false;
			turn.notify_all();
		}
		if (stop)
			*stopside = side;
		if (err || stop)
			break;
		int64_t done = static_cast<int64_t>(i + 1) * whole;
		if (done > j.limit)
			done = j.limit;
		done -= done % static_cast<int64_t>(sizeof(structura));
		progressat(p, static_cast<unsigned long long>(done) / sizeof(structura), done);
	}
	if (helped) {
		// A helper still at work past a stop or a failed read ends once
		// its stretch is made.
		{
			std::lock_guard<std::mutex> l(m);
			quit = true;
			turn.notify_all();
		}
		osjointhread(help);
	}
	return err;
}
