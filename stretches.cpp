/*
 * Cuts the input into numbered stretches and hands their text on strictly by number.
 * stretchesrun() makes and takes even stretches in place, and waits for odd ones that helper()
 * leaves alternately in slots 1 and 2. ready[slot], guarded by m, says who may touch a slot: the
 * helper while false, the caller's thread while true.
 */
#include "stretches.h"

// Stretch i's text into out, from the records read into in.
static size_t makestretch(stretcher &s, size_t i, int side, structura *in, char *out, int *err,
			  bool *stop)
{
	const stretchjob &job = *s.job;
	int64_t at = static_cast<int64_t>(i * stretchrecords * sizeof(structura));
	size_t want = stretchrecords * sizeof(structura), have = 0, got = 1;
	// The last stretch is shorter: with 280-byte records and a limit of 600000, stretch 1 wants
	// 26560 bytes, giving 94 records.
	if (job.limit - at < static_cast<int64_t>(want))
		want = static_cast<size_t>(job.limit - at);
	unsigned char *b = reinterpret_cast<unsigned char *>(in);
	*err = 0;
	*stop = false;
	// A read may return less than asked; one of zero bytes ends the loop.
	while (have < want && got > 0)
		if ((*err = osreadat(job.h, at + static_cast<int64_t>(have), b + have, want - have, &got)) != 0)
			return 0;
		else
			have += got;
	return job.form(job.ctx, side, in, have / sizeof(structura), i * stretchrecords, out, stop);
}

static void helper(void *ctx)
{
	stretcher &s = *static_cast<stretcher *>(ctx);
	for (size_t i = 1; i < s.count; i += 2) {
		// Stretches 1, 3, 5 use slots 1, 2, 1; stretchesrun() must compute the same.
		int slot = 1 + static_cast<int>(i / 2 % 2);
		{
			std::unique_lock<std::mutex> l(s.m);
			s.turn.wait(l, [&] { return !s.ready[slot] || s.quit; });
			if (s.quit)
				return;
		}
		int err;
		bool stop;
		size_t len = makestretch(s, i, 1, s.inbuf[1], s.textbuf[slot], &err, &stop);
		std::lock_guard<std::mutex> l(s.m);
		s.textlen[slot] = len;
		s.readerr[slot] = err;
		s.stopped[slot] = stop;
		s.ready[slot] = true;
		s.turn.notify_all();
		if (err || stop)
			return;
	}
}

int stretchesrun(stretcher &s, const stretchjob &j, progress &p, int *stopside)
{
	s.job = &j;
	const int64_t whole = static_cast<int64_t>(stretchrecords * sizeof(structura));
	// Rounds up, so a partial stretch counts; a limit of 0 gives none.
	s.count = static_cast<size_t>((j.limit + whole - 1) / whole);
	s.ready[1] = s.ready[2] = s.quit = false;
	*stopside = -1;
	// The helper takes interrupts no more than the rest of the program:
	// none are caught.  Where no thread can start, this one does its
	// stretches too.
	osthread help;
	bool helped = s.count > 1 && osstartthread(helper, &s, &help) == 0;
	int err = 0;
	for (size_t i = 0; i < s.count; i++) {
		int side = static_cast<int>(i % 2);
		bool stop = false;
		if (side == 0 || !helped) {
			size_t len = makestretch(s, i, side, s.inbuf[side], s.textbuf[0], &err, &stop);
			if (err == 0)
				j.take(j.ctx, s.textbuf[0], len);
		} else {
			int slot = 1 + static_cast<int>(i / 2 % 2);
			std::unique_lock<std::mutex> l(s.m);
			s.turn.wait(l, [&] { return s.ready[slot]; });
			err = s.readerr[slot];
			stop = s.stopped[slot];
			// Unlocked during take() so the helper can publish its other slot; ready stays true,
			// protecting this one.
			l.unlock();
			if (err == 0)
				j.take(j.ctx, s.textbuf[slot], s.textlen[slot]);
			l.lock();
			s.ready[slot] = false;
			s.turn.notify_all();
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
			std::lock_guard<std::mutex> l(s.m);
			s.quit = true;
			s.turn.notify_all();
		}
		// The helper uses s and j, so it must end before they can go away.
		osjointhread(help);
	}
	return err;
}
