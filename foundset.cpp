/*
 * Builds sorted, disjoint runs of indices, by adds in ascending order or by merging two sets, so
 * that a binary search can give a record's rank.
 */
#include "foundset.h"

#include <algorithm>

void foundsum(std::vector<uint64_t> &sums, unsigned long long i, uint64_t d)
{
	size_t at = static_cast<size_t>(i / foundstretch);
	if (sums.size() <= at)
		sums.resize(at + 1, 0);
	// A sum, not a digest of digests: the rows may come in any order.
	sums[at] += d;
}

void foundadd(foundset &s, unsigned long long i, uint64_t d)
{
	if (!s.runs.empty() && s.runs.back().to == i)
		s.runs.back().to++;
	else
		s.runs.push_back({i, i + 1, s.n});
	// Counted only after the push, whose before must leave out i itself.
	s.n++;
	foundsum(s.sums, i, d);
}

void foundjoin(foundset &s, const foundset &o)
{
	std::vector<foundrun> all;
	all.reserve(s.runs.size() + o.runs.size());
	std::merge(s.runs.begin(), s.runs.end(), o.runs.begin(), o.runs.end(), std::back_inserter(all),
		   [](const foundrun &a, const foundrun &b) { return a.from < b.from; });
	// Rebuilt from the merged copy, since runs may now touch and their before counts shift: [0, 2)
	// and [5, 6) joined with [2, 5) become [0, 6).
	s.runs.clear();
	s.n = 0;
	for (const foundrun &r : all) {
		if (!s.runs.empty() && s.runs.back().to == r.from)
			s.runs.back().to = r.to;
		else
			s.runs.push_back({r.from, r.to, s.n});
		s.n += r.to - r.from;
	}
	if (s.sums.size() < o.sums.size())
		s.sums.resize(o.sums.size(), 0);
	for (size_t k = 0; k < o.sums.size(); k++)
		s.sums[k] += o.sums[k];
}

long long foundplace(const foundset &s, unsigned long long i)
{
	auto r = std::upper_bound(s.runs.begin(), s.runs.end(), i,
				  [](unsigned long long x, const foundrun &run) { return x < run.from; });
	if (r == s.runs.begin())
		return -1;
	--r;
	// With runs [3, 5) and [9, 12), 10 gives 2 + 1 = 3, while 7 lies past the first run's end and
	// gives -1.
	return i < r->to ? static_cast<long long>(r->before + (i - r->from)) : -1;
}
