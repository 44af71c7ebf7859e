#include "editsave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "csvread.h"
#include "editfound.h"
#include "editsheet.h"
#include "edittext.h"
#include "encoding.h"
#include "language.h"
#include "message.h"
#include "names.h"
#include "stretches.h"
#include "store.h"

// The records are digested in stretchesrun()'s stretches: each stretch's
// digest is the text form() hands on, joined in order.
static_assert(digeststretch == stretchrecords, "a digest's stretch is a stretch of the file");
static_assert(digestrecord == sizeof(structura), "a digest's record is a record");

static size_t digestform(void *ctx, int, const structura *r, size_t n, unsigned long long first,
			 char *out, bool *stop)
{
	digesting &j = *static_cast<digesting *>(ctx);
	int64_t at = static_cast<int64_t>(first * sizeof(structura));
	int64_t end = at + static_cast<int64_t>(stretchrecords * sizeof(structura));
	if (end > j.len)
		end = j.len;
	if (static_cast<int64_t>(n * sizeof(structura)) < end - at)
		j.cut = true; // the file is shorter now
	if (j.stop || j.cut) {
		*stop = true;
		return 0;
	}
	uint64_t sum = recordsumstretch(r, n);
	memcpy(out, &sum, sizeof sum);
	if (j.each)
		for (size_t k = 0; k < n; k++)
			(*j.each)[first + k] = recorddigest(r[k]);
	return sizeof sum;
}

static void digesttake(void *ctx, const char *text, size_t len)
{
	digesting &j = *static_cast<digesting *>(ctx);
	uint64_t sum;
	if (len == sizeof sum) {
		memcpy(&sum, text, sizeof sum);
		recordsumjoin(j.joined, sum);
	}
}

// The digest of the records of h's first len bytes, on two threads.
static void digestrange(void *job)
{
	digesting &j = *static_cast<digesting *>(job);
	progress quiet = {}; // the digest is part of a step that shows its own
	j.cut = false;
	recordsumstart(j.joined);
	stretchjob s = {j.h, j.len, digestform, digesttake, &j};
	int stopside;
	j.err = stretchesrun(*j.stretches, s, quiet, &stopside);
	j.whole = !j.cut;
	j.sum = recordsumend(j.joined);
}

// The digest of the records read is taken on a thread of its own while
// the editor is open, through the handle they were read by: the file
// they were read from, whatever its name leads to since.  The handle is
// closed as soon as it is done (on Windows an open handle would keep
// another edit from replacing the file).  Only a save waits for it.
static void digestandclose(void *ctx)
{
	edit &e = *static_cast<edit *>(ctx);
	digestrange(&e.was);
	osclose(e.was.h);
}

void digestread(edit &e, oshandle data)
{
	e.was.h = data;
	e.was.len = e.readlen;
	e.was.stop = false;
	// Each record's digest too, for a question before a save that
	// erases: which of them the text has no row for.
	e.was.each = nullptr;
	if (e.found.nqueries == 0 && !e.salvaging) {
		e.olddigests.assign(static_cast<size_t>(e.readlen / static_cast<int64_t>(sizeof(structura))), 0);
		e.was.each = &e.olddigests;
	}
	e.was.stretches = &e.stretches;
	e.summing = true;
	e.wasstarted = osstartthread(digestandclose, &e, &e.wasthread) == 0;
	if (!e.wasstarted)
		digestandclose(&e);
}

// Waits for it: 0, or the error that stopped it.  A file cut shorter
// meanwhile keeps the digest of no records, which the save then finds
// is not the file's.
static int readdigested(edit &e)
{
	if (!e.summing)
		return 0;
	if (e.wasstarted)
		osjointhread(e.wasthread);
	e.summing = e.wasstarted = false;
	if (e.was.err == 0 && e.was.whole && !e.was.stop)
		e.readdigest = e.was.sum;
	return e.was.err;
}

void digestdone(edit &e)
{
	e.was.stop = true;
	readdigested(e);
}

static result fail(edit &e, const char *what, int err)
{
	message("%s: %s: %s; nothing changed, %s", prog, what, oserror(err), textkept(e));
	return failed;
}

// The new file, with the old one's access rights.
static void createnew(edit &e)
{
	int err = oscreate(e.s.at.folder, e.s.at.editname, true, &e.newh);
	e.made = err == 0;
	if (err == 0)
		err = oscopyperms(e.s.h, e.newh);
	if (err == 0)
		outstart(e.out, e.newh, true);
	e.saveerr = err;
}

// What a copy into the new file met: a write of what the buffer held
// before it, or the copy itself, which reads baza.txt as it writes the
// new file and cannot say which of the two failed.
struct copying {
	edit *e;
	bool copyfailed;
};

// Copies the file's bytes from..to into the new file, after what the
// buffer holds.  Under the lock the file is as long as its holder says.
static int copyrange(void *ctx, int64_t from, int64_t to)
{
	copying &c = *static_cast<copying *>(ctx);
	edit &e = *c.e;
	outflush(e.out);
	if (e.out.err || from == to)
		return e.out.err;
	if (int err = oscopyrange(e.s.h, from, e.out.h, to - from)) {
		c.copyfailed = true;
		return err;
	}
	e.out.at += to - from;
	return 0;
}

static result copyfailed(edit &e, const copying &c, int err)
{
	if (!c.copyfailed)
		return fail(e, e.s.at.edit, err);
	message("%s: copying %s's records into %s: %s; nothing changed, %s", prog, datafile, e.s.at.edit,
		oserror(err), textkept(e));
	return failed;
}

// Whether the file under the lock is the one read; if not, it has said
// why.  The identity and the length alone cannot tell the file read from
// one that another edit put in place: it may have been given the old
// one's inode number, and be as long; the digest of its records can.
static bool stillread(edit &e)
{
	osid now, folder;
	if (int err = osidentify(e.s.h, &now)) {
		fail(e, datafile, err);
		return false;
	}
	if (int err = osidentifydir(e.s.at.folder, &folder)) {
		fail(e, e.s.at.dir, err);
		return false;
	}
	// The folder first: a link to it re-pointed while the editor was open
	// leads to another register, whether or not there was a file then.
	if (folder.volume != e.readfolder.volume || folder.file != e.readfolder.file) {
		message("%s: %s now leads to another folder than when it was read; nothing changed, "
			"%s: run carnet-edit again", prog, datafile, textkept(e));
		return false;
	}
	// An empty file is checked as any other: the link may lead to
	// another file now.
	int64_t read = e.readlen + static_cast<int64_t>(e.taillen);
	if (e.existed &&
	    (now.volume != e.readid.volume || now.file != e.readid.file || e.s.start < read)) {
		message("%s: %s: replaced by another edit since it was read; nothing changed, %s: run "
			"carnet-edit again", prog, datafile, textkept(e));
		return false;
	}
	// What was appended to a torn file since it was read is kept only
	// where it is whole records after whole ones: anything else would
	// leave the mended file's records out of place.
	const int64_t rec = sizeof(structura);
	if (e.salvaging && e.s.start > read && (e.taillen > 0 || (e.s.start - read) % rec != 0)) {
		message(trn("%s: %s: %lld byte was appended since it was read, which would leave records "
			    "out of place; nothing changed, %s: run carnet-edit --salvage again",
			    "%s: %s: %lld bytes were appended since it was read, which would leave records "
			    "out of place; nothing changed, %s: run carnet-edit --salvage again",
			    static_cast<unsigned long long>(e.s.start - read)),
			prog, datafile, static_cast<long long>(e.s.start - read), textkept(e));
		return false;
	}
	return true;
}

// Whether the partial record read after the digested bytes is still
// there as it was; 0, or the error.
static int sametail(edit &e, bool *same)
{
	unsigned char now[sizeof(structura)];
	size_t have = 0, got = 1;
	while (have < e.taillen && got > 0)
		if (int err = osreadat(e.s.h, e.readlen + static_cast<int64_t>(have), now + have,
				       e.taillen - have, &got))
			return err;
		else
			have += got;
	*same = have == e.taillen && memcmp(now, e.tail, e.taillen) == 0;
	return 0;
}

// Waits for the digest of the first readlen bytes under the lock: whether
// the records are those read, or the error that stopped it.
static int samedigest(edit &e, bool *same)
{
	if (e.checking)
		osjointhread(e.checker);
	e.checking = false;
	*same = e.now.err == 0 && e.now.whole && e.now.sum == e.readdigest;
	if (e.now.err || !*same || e.taillen == 0)
		return e.now.err;
	return sametail(e, same);
}

// The name DATA-torn, or for k > 0 DATA-torn.k.
static void tornname(edit &e, int k)
{
	if (k == 0)
		snprintf(e.torn, sizeof e.torn, "%s-torn", e.s.at.data);
	else
		snprintf(e.torn, sizeof e.torn, "%s-torn.%d", e.s.at.data, k);
	e.tornname = e.torn + (e.s.at.file - e.s.at.data);
}

// --salvage: the torn file, as it is under the lock, copied beside it
// under a name no file has (baza.txt-torn, else -torn.1, -torn.2...: one
// kept by an earlier salvage is never written over), with its mode, and
// synced, its name too, before the rename puts the mended file in its
// place: whatever ends the save, the bytes the salvage left out are on the
// disk under one name or the other.  A copy and not a second name of the
// same file, which every writer would refuse until one name went.
static result keeptorn(edit &e)
{
	int err = 0;
	for (int k = 0; k < 1000; k++) {
		tornname(e, k);
		if (!ostaken(err = oscreatenew(e.s.at.folder, e.tornname, &e.tornh)))
			break;
	}
	if (err)
		return fail(e, e.torn, err);
	e.tornmade = true;
	err = oscopyperms(e.s.h, e.tornh);
	// The copy reads one file as it writes the other, and cannot say
	// which of the two failed.
	int copyerr = err == 0 ? oscopyrange(e.s.h, 0, e.tornh, e.s.start) : 0;
	if (err == 0 && copyerr == 0)
		err = ossync(e.tornh);
	osclose(e.tornh);
	if (copyerr) {
		message("%s: copying %s into %s: %s; nothing changed, %s", prog, datafile, e.torn,
			oserror(copyerr), textkept(e));
		return failed;
	}
	if (err)
		return fail(e, e.torn, err);
	if ((err = ossyncdir(e.s.at.folder)) != 0)
		return fail(e, e.s.at.dir, err);
	return replaced;
}

// The rest of the new file after the text's records, synced, and renamed
// over baza.txt.
static result writenew(edit &e)
{
	copying c = {&e, false};
	if (e.found.nqueries > 0)
		if (int err = writefound(e.found, e.csv, e.enc, e.readlen, e.out, copyrange, &c))
			return copyfailed(e, c, err);
	// The records appended since the text was written, after the edited ones.
	if (int err = copyrange(&c, e.readlen + static_cast<int64_t>(e.taillen), e.s.start))
		return copyfailed(e, c, err);
	outflush(e.out);
	if (e.out.err)
		return fail(e, e.s.at.edit, e.out.err);
	if (int err = ossync(e.newh))
		return fail(e, e.s.at.edit, err);
	if (e.salvaging)
		if (result r = keeptorn(e); r != replaced)
			return r;
	if (int err = osreplace(e.s.at.folder, e.newh, e.s.at.editname, e.s.at.file, &e.s.h))
		return fail(e, e.s.at.edit, err);
	// Replaced: a failed sync of the folder can only be reported now; the
	// rename may not survive a crash.
	if (int err = ossyncdir(e.s.at.folder)) {
		message("%s: %s: %s; it was replaced, but the change may not survive a crash", prog,
			datafile, oserror(err));
		e.unsynced = true;
	}
	return replaced;
}

static result sheetrefused(edit &e);

// The save, under the lock, a step at a time.
static result saveunder(edit &e)
{
	if (!stillread(e))
		return failed;
	e.saving = true;
	// Interrupts are held here, and the thread keeps them held.  Where
	// it cannot start, the digest is taken first, on this thread.
	e.now.h = e.s.h;
	e.now.len = e.readlen;
	e.now.stop = false;
	// Each record's digest was taken with the records read, which this
	// digest holds the file to: what the save changed is told by those.
	e.now.each = nullptr;
	// The digest of the records read has ended: the stretcher is free.
	e.now.stretches = &e.stretches;
	e.checking = osstartthread(digestrange, &e.now, &e.checker) == 0;
	if (!e.checking)
		digestrange(&e.now);
	// Every record of the text the file's own, byte for byte: nothing to
	// save, whatever happened to the file meanwhile.
	createnew(e);
	if (result r = readtext(e); r != differs)
		return r;
	bool same;
	if (int err = samedigest(e, &same))
		return fail(e, datafile, err);
	if (!same) {
		message("%s: %s was changed by another edit; nothing changed, %s: run carnet-edit again",
			prog, datafile, textkept(e));
		return failed;
	}
	if (e.saveerr)
		return fail(e, e.s.at.edit, e.saveerr);
	if (result r = sheetrefused(e); r != differs)
		return r;
	return writenew(e);
}

static void removetextthread(void *ctx)
{
	removetext(*static_cast<edit *>(ctx));
}

// Replaces baza.txt with the edited records and those appended since it
// was read, all or nothing: the new file is written and synced beside it
// and renamed over it, and the folder synced, all under the lock, so that
// no writer appends to a file about to be replaced.
static result replace(edit &e)
{
	if (int err = readdigested(e))
		return fail(e, datafile, err);
	e.s = {};
	e.s.prog = prog;
	e.s.readable = true;
	e.s.anytail = true;
	// A file that was read and is gone now is not made again, empty, by
	// a save that is then refused.
	e.s.mustexist = e.existed;
	e.made = false;
	e.tornmade = false;
	e.saveerr = 0;
	// From before the lock: waiting for it is part of the save.
	progressbegin(e.meter, prog, e.progressmode, true, -1);
	if (!storebegin(e.s)) {
		givenup(e, tr("baza.txt cannot be saved"));
		return failed;
	}
	result r = saveunder(e);
	if (e.checking)
		osjointhread(e.checker);
	e.checking = false;
	if (e.made)
		osclose(e.newh);
	if (e.made && r != replaced)
		osremove(e.s.at.folder, e.s.at.editname);
	if (e.tornmade && r != replaced)
		osremove(e.s.at.folder, e.tornname);
	// The edited text goes on a thread of its own while the old file's
	// blocks are freed, as its last handle closes: each takes a while
	// for a large file.
	osthread remover;
	bool removing = r == replaced && osstartthread(removetextthread, &e, &remover) == 0;
	storeend(e.s);
	if (removing)
		osjointhread(remover);
	else if (r == replaced)
		removetext(e);
	progressend(e.meter);
	return r;
}

// What the rows of a text with no nr did to the records read, both in
// order: matched by their digests, each row to the first record after the
// last matched that has its digest; the records passed over and the rows
// between two matches are records changed, as many as both have, and the
// rest erased or added.
static void plaincounts(const std::vector<uint64_t> &old, const std::vector<uint64_t> &rows,
			unsigned long long *corrected, unsigned long long *erased, unsigned long long *added,
			erasing *which = nullptr, std::vector<std::pair<size_t, size_t>> *pairs = nullptr)
{
	// Most rows are the record after the one the row before matched, or
	// a few on: those are looked for there first.  A row no record has
	// (a correction, a row added) is told so by a bitmap of the records'
	// digests, nearly always; only the rest are looked up by digest in
	// the records sorted, once, the first time one is.
	std::vector<uint64_t> bits(std::max<size_t>(1024, old.size() / 8 + 1) , 0);
	const size_t nbits = bits.size() * 64;
	for (uint64_t d : old)
		bits[(d % nbits) / 64] |= uint64_t(1) << (d % nbits % 64);
	std::vector<std::pair<uint64_t, size_t>> by;
	std::vector<size_t> next; // at a digest's first entry: how many of its are passed
	const size_t near = 64;
	*corrected = *erased = *added = 0;
	size_t from = 0, pending = 0, row = 0;
	// Of the records passed over, the first are the ones corrected, each
	// by a row in its turn (their pairs, as record and row), and the last
	// the ones erased.
	auto hunk = [&](size_t gone, size_t come) {
		size_t both = gone < come ? gone : come;
		for (size_t k = 0; pairs && k < both; k++)
			pairs->push_back({from + k, row - come + k});
		*corrected += both;
		*erased += gone - both;
		*added += come - both;
		for (size_t k = from + both; which && k < from + gone; k++)
			if (which->shown < sizeof which->first / sizeof which->first[0])
				which->first[which->shown++] = k;
	};
	auto matched = [&](size_t p) {
		hunk(p - from, pending);
		from = p + 1;
		pending = 0;
	};
	for (; row < rows.size(); row++) {
		uint64_t d = rows[row];
		if (!(bits[(d % nbits) / 64] >> (d % nbits % 64) & 1)) {
			pending++; // a row no record read has: changed or added
			continue;
		}
		size_t p = from;
		while (p < old.size() && p < from + near && old[p] != d)
			p++;
		if (p < old.size() && p < from + near) {
			matched(p);
			continue;
		}
		if (by.empty() && !old.empty()) {
			by.resize(old.size());
			for (size_t i = 0; i < old.size(); i++)
				by[i] = {old[i], i};
			std::sort(by.begin(), by.end());
			next.assign(by.size(), 0);
		}
		auto g = std::lower_bound(by.begin(), by.end(), std::make_pair(d, size_t(0)));
		size_t at = static_cast<size_t>(g - by.begin());
		if (at == by.size() || by[at].first != d) {
			pending++;
			continue;
		}
		size_t k = at + next[at];
		while (k < by.size() && by[k].first == d && by[k].second < from)
			k++;
		next[at] = k - at;
		if (k < by.size() && by[k].first == d) {
			matched(by[k].second);
			next[at]++;
		} else {
			pending++;
		}
	}
	unsigned long long before = *erased;
	hunk(old.size() - from, pending);
	// The text ends where the register does not: all it left out is
	// every record from one on.
	if (which && before == 0 && pending == 0 && from > 0 && from < old.size())
		which->stale = true, which->stalefrom = from;
	if (which)
		which->n = *erased;
}

// The rows at the indices asked for (ascending), each as the record it
// was read from; a found text's by its nr.
struct rowsfetch {
	const std::vector<size_t> *want; // row indices, or nr where numbered
	bool numbered;
	size_t next, at;
	std::vector<structura> *got;
};
static bool fetchrow(void *ctx, int64_t nr, const structura &r)
{
	rowsfetch &f = *static_cast<rowsfetch *>(ctx);
	size_t key = f.numbered ? static_cast<size_t>(nr) : f.at;
	f.at++;
	if (f.numbered) {
		auto w = std::lower_bound(f.want->begin(), f.want->end(), key);
		if (nr >= 0 && w != f.want->end() && *w == key)
			(*f.got)[static_cast<size_t>(w - f.want->begin())] = r;
		return true;
	}
	while (f.next < f.want->size() && (*f.want)[f.next] < key)
		f.next++;
	if (f.next < f.want->size() && (*f.want)[f.next] == key)
		(*f.got)[f.next++] = r;
	return f.next < f.want->size();
}

// Of the records the text corrects (pairs of record and row, or of
// record and nr for a found text), those that differ from their rows only
// as a spreadsheet's conversions make them differ, into c.
static int sheetchanges(edit &e, std::vector<std::pair<size_t, size_t>> &pairs, converting *c)
{
	if (pairs.empty())
		return 0;
	bool numbered = e.found.nqueries > 0;
	std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
	std::vector<size_t> want(pairs.size());
	for (size_t k = 0; k < pairs.size(); k++)
		want[k] = pairs[k].second;
	std::vector<structura> rows(pairs.size());
	// The rows no record read has were kept as they were read, where they
	// were few; otherwise the text is read again for them.
	bool kept = !numbered && e.keptall;
	for (size_t k = 0; kept && k < want.size(); k++) {
		auto r = std::lower_bound(e.keptrows.begin(), e.keptrows.end(), want[k],
					  [](const edit::keptrow &x, size_t row) { return x.row < row; });
		kept = r != e.keptrows.end() && r->row == want[k];
		if (kept)
			rows[k] = r->r;
	}
	rowsfetch f = {&want, numbered, 0, 0, &rows};
	if (!kept)
		if (int err = textrows(e.csv, e.enc, numbered, fetchrow, &f))
			return err;
	// The records as read, at their offsets: under the lock through its
	// own handle (closing another of the file would let the lock go),
	// before it through the file found afresh, as the run let its names
	// go once the text was written.
	names at;
	oshandle h = e.s.h;
	int err = 0;
	bool own = !e.saving;
	if (own && (err = namesfind(datafile, &at)) != 0)
		return err;
	if (own)
		err = osopendata(at.folder, at.file, &h);
	bool opened = own && err == 0;
	for (size_t k = 0; err == 0 && k < pairs.size(); k++) {
		structura was = {};
		size_t got;
		if ((err = osreadat(h, static_cast<int64_t>(pairs[k].first * sizeof was), &was, sizeof was, &got)) != 0)
			break;
		const char *why;
		const field *f = sheetconverted(was, rows[k], e.enc, &why);
		if (!f)
			continue;
		if (c->n < sizeof c->at / sizeof c->at[0]) {
			conversion &v = c->at[c->n];
			v.record = pairs[k].first;
			v.of = f;
			v.why = why;
			v.was = was;
			v.now = rows[k];
		}
		c->n++;
	}
	if (opened)
		osclose(h);
	if (own)
		namesclose(&at);
	return err;
}

int precheck(edit &e, erasing *which, converting *c)
{
	*which = {};
	c->n = 0;
	if (e.salvaging)
		return 0;
	if (int err = readdigested(e))
		return err;
	e.saving = false;
	e.counting = true;
	result r = readtext(e);
	e.counting = false;
	if (r != differs)
		return 0; // the save says what it finds
	unsigned long long corrected, erased, added;
	std::vector<std::pair<size_t, size_t>> pairs;
	if (e.found.nqueries == 0) {
		plaincounts(e.olddigests, e.rowdigests, &corrected, &erased, &added, which, &pairs);
		return sheetchanges(e, pairs, c);
	}
	foundcounts(e.found, &corrected, &erased, &added);
	which->n = erased;
	foundunnamed(e.found, which->first, sizeof which->first / sizeof which->first[0], &which->shown,
		     &which->stale, &which->stalefrom);
	for (unsigned long long nr : e.found.changed)
		pairs.push_back({static_cast<size_t>(nr), static_cast<size_t>(nr)});
	return sheetchanges(e, pairs, c);
}

void tellconversions(const edit &e, const converting &c)
{
	size_t shown = c.n < sizeof c.at / sizeof c.at[0] ? static_cast<size_t>(c.n) : sizeof c.at / sizeof c.at[0];
	auto text = [&](const structura &r, const field &f, char *out) {
		const char *t = fieldat(r, f);
		size_t len = strnlen(t, f.size);
		size_t n = e.enc ? encodingtoutf8(*e.enc, t, len, out) : (memcpy(out, t, len), len);
		out[n] = 0;
		return out;
	};
	for (size_t k = 0; k < shown; k++) {
		const conversion &v = c.at[k];
		char was[300], now[300];
		message("%s: %s: record %llu's %s: \"%s\" came back as \"%s\" (%s), as a spreadsheet changes a "
			"text on its own", prog, datafile, v.record, v.of->name, text(v.was, *v.of, was),
			text(v.now, *v.of, now), tr(v.why));
	}
	if (c.n > shown)
		message(trn("%s: %s: and %llu record more", "%s: %s: and %llu records more", c.n - shown), prog,
			datafile, c.n - shown);
}

// Under the lock, the rows read: where they change records only as a
// spreadsheet does on its own, and the clerk has not said to store them
// so, nothing is stored.  What the save does is counted here, once.
static result sheetrefused(edit &e)
{
	e.counted = false;
	if (e.salvaging)
		return differs;
	std::vector<std::pair<size_t, size_t>> pairs;
	if (e.found.nqueries > 0) {
		foundcounts(e.found, &e.corrected, &e.erased, &e.added);
		for (unsigned long long nr : e.found.changed)
			pairs.push_back({static_cast<size_t>(nr), static_cast<size_t>(nr)});
	} else {
		plaincounts(e.olddigests, e.rowdigests, &e.corrected, &e.erased, &e.added, nullptr, &pairs);
	}
	e.counted = true;
	if (e.sheetasked)
		return differs;
	converting c = {};
	if (int err = sheetchanges(e, pairs, &c))
		return fail(e, e.csv, err);
	if (c.n == 0)
		return differs;
	tellconversions(e, c);
	givenup(e, tr("the edited text holds a spreadsheet's conversions"));
	return failed;
}

// One line of what the save did, as the clerk counts it.
static void tellsaved(edit &e)
{
	if (e.quiet)
		return;
	unsigned long long corrected = e.corrected, erased = e.erased, added = e.added;
	if (!e.counted && e.found.nqueries > 0)
		foundcounts(e.found, &corrected, &erased, &added);
	else if (!e.counted)
		plaincounts(e.olddigests, e.rowdigests, &corrected, &erased, &added);
	char c[64], d[64], a[64];
	snprintf(c, sizeof c, trn("%llu corrected", "%llu corrected", corrected), corrected);
	snprintf(d, sizeof d, trn("%llu erased", "%llu erased", erased), erased);
	snprintf(a, sizeof a, trn("%llu added", "%llu added", added), added);
	message("%s: %s: %s, %s, %s", prog, datafile, c, d, a);
}

result save(edit &e)
{
	// A salvage's text saved as it was written is the salvage the user
	// asked for.
	if (!e.salvaging && textunchanged(e))
		return unchanged;
	e.saving = false;
	e.made = false;
	if (!e.existed)
		if (result r = readtext(e); r != differs)
			return r;
	// Held until the new file is in place or given up: a save is never
	// left half done by an interrupt, and one held takes effect after.
	oshold();
	result r = replace(e);
	if (r == replaced) {
		e.stage = saved;
		if (e.swapped > 0)
			message(trn("%s: %s: %lu letter %s, as %s has them",
				    "%s: %s: %lu letters %s, as %s has them", e.swapped),
				prog, datafile, e.swapped, encodingswap(*e.enc), e.enc->name);
		csvtellcontrols(prog, e.csv, e.controls);
		if (e.salvaging)
			message("%s: %s: saved whole; the torn file it replaced is kept as %s", prog, datafile,
				e.torn);
		tellsaved(e);
	}
	osrelease();
	return r;
}
