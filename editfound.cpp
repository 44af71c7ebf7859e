#include "editfound.h"

#include <algorithm>
#include <cstdio>

#include "csvread.h"
#include "language.h"

// A sum, not a digest of digests: the rows may come in any order.  Each
// record's digest is taken with its index, so that two rows whose nr
// were swapped are two records changed, not the same sum.
static void sumadd(std::vector<uint64_t> &sums, unsigned long long i, uint64_t d)
{
	size_t at = static_cast<size_t>(i / foundstretch);
	if (sums.size() <= at)
		sums.resize(at + 1, 0);
	uint64_t x = d ^ (i + 1) * 0x9e3779b97f4a7c15ull; // splitmix64's finish of both
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	sums[at] += x ^ (x >> 31);
}

bool foundnote(const foundset &f, foundside &x, const structura &r, unsigned long long i,
	       const encoding *enc)
{
	if (!findany(f.queries, f.nqueries, r, enc))
		return false;
	if (!x.runs.empty() && x.runs.back().to == i)
		x.runs.back().to++;
	else
		x.runs.push_back({i, i + 1, x.n});
	x.n++;
	uint64_t d = recorddigest(r);
	sumadd(x.sums, i, d);
	x.digests.push_back(d);
	return true;
}

void foundmerge(foundset &f, const foundside sides[2])
{
	f.runs.clear();
	f.sums.clear();
	f.digests.clear();
	f.n = 0;
	const std::vector<foundrun> &a = sides[0].runs, &b = sides[1].runs;
	for (size_t i = 0, k = 0; i < a.size() || k < b.size();) {
		bool first = k == b.size() || (i < a.size() && a[i].from < b[k].from);
		const foundrun &r = first ? a[i++] : b[k++];
		const foundside &side = sides[first ? 0 : 1];
		f.digests.insert(f.digests.end(), side.digests.begin() + static_cast<long>(r.before),
				 side.digests.begin() + static_cast<long>(r.before + (r.to - r.from)));
		if (!f.runs.empty() && f.runs.back().to == r.from)
			f.runs.back().to = r.to;
		else
			f.runs.push_back({r.from, r.to, f.n});
		f.n += r.to - r.from;
	}
	f.sums.assign(std::max(sides[0].sums.size(), sides[1].sums.size()), 0);
	for (int s = 0; s < 2; s++)
		for (size_t k = 0; k < sides[s].sums.size(); k++)
			f.sums[k] += sides[s].sums[k];
}

long long foundplace(const foundset &f, unsigned long long i)
{
	auto r = std::upper_bound(f.runs.begin(), f.runs.end(), i,
				  [](unsigned long long x, const foundrun &run) { return x < run.from; });
	if (r == f.runs.begin())
		return -1;
	--r;
	return i < r->to ? static_cast<long long>(r->before + (i - r->from)) : -1;
}

void foundbegin(foundset &f)
{
	f.named.assign(f.n, false);
	f.rowsums.assign(f.sums.size(), 0);
	f.numbered = f.added = f.lastnr = f.corrected = 0;
	f.changed.clear();
	f.inorder = true;
}

const char *foundvet(foundset &f, const csvreader &row, char *why, size_t size)
{
	if (!row.nrheader)
		return nullptr; // the header's own problem, told once the rows are read
	int64_t nr = row.nr;
	if (nr == nrempty)
		return nullptr;
	if (nr == nrbad) {
		snprintf(why, size, "%s", tr("nr is not a record's index (leave it empty for a new record)"));
		return why;
	}
	long long place = foundplace(f, static_cast<unsigned long long>(nr));
	if (place < 0) {
		snprintf(why, size, tr("nr %lld is not the index of a record this edit opened (leave "
				       "it empty for a new record)"), static_cast<long long>(nr));
		return why;
	}
	size_t i = static_cast<size_t>(place);
	if (f.named[i]) {
		snprintf(why, size, tr("nr %lld names a record another row names too"), static_cast<long long>(nr));
		return why;
	}
	f.named[i] = true;
	return nullptr;
}

void foundrows(foundset &f, const structura *batch, const int64_t *nrs, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (nrs[i] < 0) {
			f.added++;
			continue;
		}
		unsigned long long nr = static_cast<unsigned long long>(nrs[i]);
		f.inorder &= f.numbered == 0 || nr > f.lastnr;
		f.lastnr = nr;
		f.numbered++;
		uint64_t d = recorddigest(batch[i]);
		sumadd(f.rowsums, nr, d);
		long long p = foundplace(f, nr);
		if (p >= 0 && f.digests[static_cast<size_t>(p)] != d) {
			f.corrected++;
			f.changed.push_back(nr);
		}
	}
}

bool foundsame(foundset &f)
{
	// Every record named, once each, and each stretch's digests summing
	// to the same.
	return f.added == 0 && f.numbered == f.n && f.rowsums.size() == f.sums.size() &&
	       std::equal(f.rowsums.begin(), f.rowsums.end(), f.sums.begin());
}

void foundcounts(const foundset &f, unsigned long long *corrected, unsigned long long *erased,
		 unsigned long long *added)
{
	*corrected = f.corrected;
	*erased = f.n - f.numbered;
	*added = f.added;
}

void foundunnamed(const foundset &f, unsigned long long *first, size_t most, size_t *shown, bool *stale,
		  unsigned long long *from)
{
	*shown = 0;
	*stale = false;
	long long lastnamed = -1;
	unsigned long long unnamed = 0, firstunnamed = 0;
	for (const foundrun &r : f.runs)
		for (unsigned long long i = r.from; i < r.to; i++) {
			unsigned long long p = r.before + (i - r.from);
			if (f.named[p]) {
				lastnamed = static_cast<long long>(p);
				continue;
			}
			if (unnamed++ == 0)
				firstunnamed = p, *from = i;
			if (*shown < most)
				first[(*shown)++] = i;
		}
	*stale = unnamed > 0 && lastnamed >= 0 && static_cast<unsigned long long>(lastnamed) < firstunnamed;
}

// The text's second reading, a reader of its own: the first's is the
// run's, with its checks, which have been made.
static rowreader again;

static void told(void *, unsigned long, const char *) {}

// Hands each row's nr (nrempty for a row added) and record to each, in the
// text's order; 0, or the error.
template <class F>
static int rowsagain(const char *path, const encoding *enc, F each, bool numbered = true)
{
	oshandle in;
	if (int err = osopendata(oshere, path, &in))
		return err;
	again.csv.onproblem = told;
	again.csv.vet = nullptr;
	if (int err = rowsstart(again, in, true, nullptr, nullptr, enc, nullptr, numbered)) {
		osclose(in);
		return err;
	}
	const structura *batch;
	bool going = true;
	for (size_t n; (n = rowsnext(again, &batch)) > 0;) {
		const int64_t *nrs = rowsnrs(again);
		for (size_t i = 0; i < n && going; i++)
			going = each(nrs[i], batch[i]);
	}
	int err = rowsend(again);
	osclose(in);
	return err;
}

int textrows(const char *path, const encoding *enc, bool numbered,
	     bool (*each)(void *ctx, int64_t nr, const structura &r), void *ctx)
{
	return rowsagain(path, enc, [&](int64_t nr, const structura &r) { return each(ctx, nr, r); }, numbered);
}

namespace {
// The file's records from `from` on that are not found: their rows stand
// for them.
struct unfound {
	const foundset &f;
	int (*copy)(void *ctx, int64_t from, int64_t to);
	void *ctx;
	unsigned long long from; // the next record to consider
	size_t run;              // the first run not wholly before it

	// Copies those before record to.
	int upto(unsigned long long to)
	{
		const std::vector<foundrun> &runs = f.runs;
		while (from < to) {
			while (run < runs.size() && runs[run].to <= from)
				run++;
			if (run < runs.size() && runs[run].from <= from) {
				from = std::min(runs[run].to, to);
				continue;
			}
			unsigned long long end = run < runs.size() ? std::min(runs[run].from, to) : to;
			if (int err = copy(ctx, static_cast<int64_t>(from * sizeof(structura)),
					   static_cast<int64_t>(end * sizeof(structura))))
				return err;
			from = end;
		}
		return 0;
	}
};
} // namespace

int writefound(const foundset &f, const char *path, const encoding *enc, int64_t readlen, outbuf &out,
	       int (*copy)(void *ctx, int64_t from, int64_t to), void *ctx)
{
	unfound u = {f, copy, ctx, 0, 0};
	int err = 0, rerr = 0;
	if (f.inorder) {
		rerr = rowsagain(path, enc, [&](int64_t nr, const structura &r) {
			if (nr < 0)
				return true;
			err = u.upto(static_cast<unsigned long long>(nr));
			outadd(out, &r, sizeof r);
			u.from = static_cast<unsigned long long>(nr) + 1;
			return err == 0;
		});
	} else {
		// A window of the found records' rows at a time, by place.
		std::vector<structura> rows(foundwindow);
		std::vector<bool> there(foundwindow);
		size_t run = 0; // the run of place p below
		for (unsigned long long w = 0; w < f.n && !err && !rerr; w += foundwindow) {
			std::fill(there.begin(), there.end(), false);
			rerr = rowsagain(path, enc, [&](int64_t nr, const structura &r) {
				long long p = nr < 0 ? -1 : foundplace(f, static_cast<unsigned long long>(nr));
				if (p >= static_cast<long long>(w) && p < static_cast<long long>(w + foundwindow)) {
					rows[static_cast<size_t>(p) - w] = r;
					there[static_cast<size_t>(p) - w] = true;
				}
				return true;
			});
			for (unsigned long long p = w; p < f.n && p < w + foundwindow && !err && !rerr; p++) {
				while (f.runs[run].before + (f.runs[run].to - f.runs[run].from) <= p)
					run++;
				unsigned long long i = f.runs[run].from + (p - f.runs[run].before);
				err = u.upto(i);
				if (there[p - w])
					outadd(out, &rows[p - w], sizeof(structura));
				u.from = i + 1;
			}
		}
	}
	if (err || rerr)
		return err ? err : rerr;
	if ((err = u.upto(static_cast<unsigned long long>(readlen) / sizeof(structura))))
		return err;
	if (f.added > 0)
		return rowsagain(path, enc, [&](int64_t nr, const structura &r) {
			if (nr < 0)
				outadd(out, &r, sizeof r);
			return true;
		});
	return 0;
}
