#include "editfound.h"

#include <algorithm>
#include <cstdio>

#include "csvread.h"
#include "language.h"

bool foundnote(const foundset &f, foundside &x, const structura &r, unsigned long long i,
	       const encoding *enc)
{
	if (!findany(f.queries, f.nqueries, r, enc))
		return false;
	x.at.push_back(i);
	x.digests.push_back(recorddigest(r));
	return true;
}

void foundmerge(foundset &f, const foundside sides[2])
{
	f.at.clear();
	f.digests.clear();
	for (size_t a = 0, b = 0; a < sides[0].at.size() || b < sides[1].at.size();) {
		bool first = b == sides[1].at.size() || (a < sides[0].at.size() && sides[0].at[a] < sides[1].at[b]);
		const foundside &x = sides[first ? 0 : 1];
		size_t &at = first ? a : b;
		f.at.push_back(x.at[at]);
		f.digests.push_back(x.digests[at]);
		at++;
	}
}

void foundbegin(foundset &f)
{
	f.named.assign(f.at.size(), false);
	f.rows.clear();
	f.added.clear();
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
	auto at = std::lower_bound(f.at.begin(), f.at.end(), static_cast<unsigned long long>(nr));
	if (at == f.at.end() || *at != static_cast<unsigned long long>(nr)) {
		snprintf(why, size, tr("nr %lld is not the index of a record this edit opened (leave "
				       "it empty for a new record)"), static_cast<long long>(nr));
		return why;
	}
	size_t i = static_cast<size_t>(at - f.at.begin());
	if (f.named[i]) {
		snprintf(why, size, tr("nr %lld names a record another row names too"), static_cast<long long>(nr));
		return why;
	}
	f.named[i] = true;
	return nullptr;
}

void foundrows(foundset &f, const structura *batch, const int64_t *nrs, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (nrs[i] >= 0)
			f.rows.push_back({static_cast<unsigned long long>(nrs[i]), batch[i]});
		else
			f.added.push_back(batch[i]);
}

bool foundsame(foundset &f)
{
	std::sort(f.rows.begin(), f.rows.end(), [](const numbered &a, const numbered &b) { return a.nr < b.nr; });
	bool same = f.added.empty() && f.rows.size() == f.at.size();
	for (size_t i = 0; same && i < f.rows.size(); i++)
		same = recorddigest(f.rows[i].r) == f.digests[i];
	return same;
}

int writefound(const foundset &f, int64_t readlen, outbuf &out,
	       int (*copy)(void *ctx, int64_t from, int64_t to), void *ctx)
{
	int64_t from = 0;
	size_t row = 0;
	for (unsigned long long i : f.at) {
		int64_t at = static_cast<int64_t>(i * sizeof(structura));
		if (from < at)
			if (int err = copy(ctx, from, at))
				return err;
		if (row < f.rows.size() && f.rows[row].nr == i)
			outadd(out, &f.rows[row++].r, sizeof(structura));
		from = at + static_cast<int64_t>(sizeof(structura));
	}
	if (int err = copy(ctx, from, readlen))
		return err;
	for (const structura &r : f.added)
		outadd(out, &r, sizeof r);
	return 0;
}
