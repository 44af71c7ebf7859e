#include "edittext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "csvread.h"
#include "csvrows.h"
#include "editfound.h"
#include "journal.h"
#include "language.h"
#include "message.h"
#include "salvage.h"
#include "stretches.h"
#include "store.h"

static void ownadd(owntext &o, const structura &r)
{
	size_t at = o.taken++;
	if (at < sizeof o.digests / sizeof o.digests[0])
		o.digests[at] = recorddigest(r);
}

// How many were added, and whether they fitted.
static void ownend(owntext &o)
{
	size_t taken = o.taken.load(), room = sizeof o.digests / sizeof o.digests[0];
	o.n = taken < room ? taken : room;
	o.toomany = taken > room;
}

// The reader's check of each row, on its thread.
static const char *vetrow(void *ctx, const structura &r)
{
	edit &e = *static_cast<edit *>(ctx);
	char *why = e.why;
	if (e.found.nqueries > 0)
		if (const char *bad = foundvet(e.found, e.rows.csv, why, sizeof e.why))
			return bad;
	if (e.enc)
		return nullptr;
	const char *f;
	if (rowsutf8(e.rows) || csvnotutf8(r, &f) == 0) {
		// UTF-8 letters in a register of an older code page would make
		// it two encodings at once.
		if (e.regkind != pagetext || csvascii(r) ||
		    std::binary_search(e.own.digests, e.own.digests + e.own.n, recorddigest(r)))
			return nullptr;
		for (const field &x : fields)
			if (x.is == kind::text && fieldkind(r, x) == utf8text) {
				snprintf(why, sizeof e.why, tr("%s holds UTF-8 letters, and %s's text is not UTF-8 "
							     "(record %llu, %s): a register keeps one encoding; name "
							     "its code page, as --encoding=CP1250 does"),
					 x.name, datafile, e.regat, e.regfield);
				return why;
			}
		return nullptr;
	}
	if (e.own.toomany || std::binary_search(e.own.digests, e.own.digests + e.own.n, recorddigest(r)))
		return nullptr;
	snprintf(why, sizeof e.why, tr("%s is not UTF-8 text, as a changed row must be"), f);
	return why;
}

// Reads of the text name it as the user knows it: by its path.
// A reading for what a save would do says nothing: the save tells it.
static void onproblem(void *ctx, unsigned long line, const char *what)
{
	const edit &e = *static_cast<edit *>(ctx);
	if (!e.counting)
		csvtell(prog, e.csv, e.rows.csv, line, what);
}

// The text: a new private file, the header first, its digest taken as it
// is written.
static bool opentext(edit &e, oshandle *h)
{
	if (int err = ostempfile(e.csv, sizeof e.csv, h)) {
		message("%s: %s: %s (the temporary folder, from %s)", prog, e.csv, oserror(err),
			ostempvar);
		return false;
	}
	e.text = e.csv;
	digeststart(e.textsum);
	outstart(e.out, *h, false);
	e.out.sum = &e.textsum;
	if (e.found.nqueries > 0)
		outadd(e.out, "nr,", 3);
	outadd(e.out, csvheader, strlen(csvheader));
	return true;
}

// The data file, where there is one (*data is osnone where there is
// not: an empty list, and saved rows create it); false if it cannot be
// edited, said why.
static bool opendata(edit &e, oshandle *data)
{
	*data = osnone;
	int err = osidentifydir(e.at.folder, &e.readfolder);
	if (err == 0)
		err = osopendata(e.at.folder, e.at.file, data);
	e.existed = err == 0;
	// A salvage needs a file to salvage.
	if (osnotfound(err) && !e.salvaging)
		return true;
	if (err) {
		warn(prog, datafile, err);
		return false;
	}
	if (!storeonename(prog, datafile, *data)) {
		osclose(*data);
		return false;
	}
	return true;
}

// What the writing of the file's records found.
struct scanned {
	size_t tail;            // bytes of a partial record at its end
	bool damaged;           // a byte that carnet always leaves zero is not
	bool torn;              // where records lie shifted, the first place
	shift tear;
	int64_t looked;         // where a look for a tear found none, how far it looked
	const char *badtext;    // the first text not in the named encoding
	unsigned long long badat;
	// Without an encoding named: how many records' text is not UTF-8,
	// and the first of them; whether that is UTF-8 after all, a long
	// line cut inside a letter at its field's bytes.
	unsigned long long notutf8, firstnot;
	const char *firstfield;
	bool firstcut;
	bool otherkind; // the named encoding is not the register's
	bool nottorn;   // --salvage found every record whole in its place
	// The last record beyond ASCII: the register's kind is judged from
	// there back.
	bool beyond;
	unsigned long long lastat;
};

// What one of the two threads found in its stretches.
struct scanside {
	scanned f;
	foundside found;
};

struct scanning {
	edit *e;
	oshandle data; // the file, to look around a record out of shape
	int64_t limit;
	scanside sides[2];
};

// Counts r, record i, where its text is not UTF-8, and keeps its digest
// as the file's own, or as UTF-8 beyond ASCII.
static void notetext(edit &e, scanned &x, const structura &r, unsigned long long i)
{
	const char *first;
	bool cut;
	if (csvnotutf8(r, &first, &cut) == 0) {
		ownadd(e.ownutf8, r);
		return;
	}
	if (x.notutf8++ == 0)
		x.firstnot = i, x.firstfield = first, x.firstcut = cut;
	ownadd(e.own, r);
}

// A stretch of the file's records as CSV, noting what would not come back
// the same.
static size_t formstretch(void *ctx, int side, const structura *r, size_t n, unsigned long long first,
			  char *out, bool *stop)
{
	scanning &s = *static_cast<scanning *>(ctx);
	edit &e = *s.e;
	scanside &x = s.sides[side];
	size_t len = 0;
	for (size_t k = 0; k < n; k++) {
		unsigned long long i = first + k;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(&r[k]);
		for (const zerobyte &z : zeros.at)
			x.f.damaged |= b[z.at] != 0;
		// A record out of shape where records after it lie shifted: the
		// file is torn there.  Looked at around each such record, as
		// one out of shape for bytes after its texts' ends may come
		// before it.
		const int64_t at = static_cast<int64_t>(i * sizeof(structura));
		if (!x.f.torn && at >= x.f.looked && s.data != osnone && !shaped(b)) {
			x.f.torn = tornat(s.data, s.limit, at, e.enc, &x.f.tear);
			x.f.looked = at + 2 * static_cast<int64_t>(sizeof(structura));
		}
		bool ascii = csvascii(r[k]);
		if (!ascii)
			x.f.beyond = true, x.f.lastat = i;
		if (e.found.nqueries > 0) {
			if (!foundnote(e.found, x.found, r[k], i, e.enc))
				continue;
			len += csvindex(i, ',', out + len);
		}
		if (!e.enc) {
			if (!ascii)
				notetext(e, x.f, r[k], i);
			len += csvline(r[k], out + len, ',', e.quoteall);
			continue;
		}
		// Text that is not text in the named encoding would not come
		// back the same.
		size_t n8;
		if (const char *what = csvlinechecked(*e.enc, r[k], out + len, &n8, ',', e.quoteall)) {
			x.f.badtext = what, x.f.badat = i;
			*stop = true;
			return len;
		}
		len += n8;
	}
	return len;
}

static void taketext(void *ctx, const char *text, size_t len)
{
	outwrite(static_cast<scanning *>(ctx)->e->out, text, len);
}

// Each side's first of a kind, and the earlier of the two.
static void joinsides(const scanside sides[2], int stopside, scanned *f)
{
	for (int k = 0; k < 2; k++) {
		const scanned &x = sides[k].f;
		f->damaged |= x.damaged;
		if (x.torn && (!f->torn || x.tear.at < f->tear.at))
			f->torn = true, f->tear = x.tear;
		if (x.notutf8 > 0 && (f->notutf8 == 0 || x.firstnot < f->firstnot))
			f->firstnot = x.firstnot, f->firstfield = x.firstfield, f->firstcut = x.firstcut;
		f->notutf8 += x.notutf8;
		if (x.beyond && (!f->beyond || x.lastat > f->lastat))
			f->beyond = true, f->lastat = x.lastat;
	}
	if (stopside >= 0)
		f->badtext = sides[stopside].f.badtext, f->badat = sides[stopside].f.badat;
}

// The register's kind, as judged (err: the error that stopped its
// judging), and then its own rows, by their digests.  0, or the error.
static int judgedas(edit &e, const registertext &reg, int err)
{
	e.regkind = reg.kind;
	e.regat = reg.at;
	e.regfield = reg.field;
	if (err)
		return err;
	if (e.enc && !textfits(prog, reg, e.enc, tr("nothing was opened")))
		return -1;
	ownend(e.own);
	ownend(e.ownutf8);
	// In a register of a code page, its rows that read as UTF-8 are its
	// own too.
	owntext &own = e.own;
	if (e.regkind == pagetext) {
		size_t room = sizeof own.digests / sizeof own.digests[0] - own.n;
		size_t n = e.ownutf8.n < room ? e.ownutf8.n : room;
		memcpy(own.digests + own.n, e.ownutf8.digests, n * sizeof own.digests[0]);
		own.n += n;
		own.toomany |= e.ownutf8.toomany || n < e.ownutf8.n;
	}
	std::sort(own.digests, own.digests + own.n);
	return 0;
}

// The register's kind, as textkindof() judges it from its newest fields
// beyond ASCII back.
static int judgeregister(edit &e, oshandle data, const scanned &f)
{
	registertext reg = {datafile, asciionly, 0, nullptr};
	int err = 0;
	if (f.beyond)
		err = textkindof(data, static_cast<int64_t>((f.lastat + 1) * sizeof(structura)), e.kinds, &reg.kind,
				 &reg.at, &reg.field);
	return judgedas(e, reg, err);
}

// --salvage: the records salvage() finds in the file's first limit bytes,
// read a window at a time, wherever a tear moved them, written as CSV in
// file order, each noted as the plain text's are; what was left out is
// told as carnet-export --salvage tells it.  The records are numbered as
// the saved file will have them.  0, or the error.
struct salvagedrecords {
	salvagesource *src;
	const int64_t *at;
	structura r;
};
static const structura *salvagedat(void *ctx, size_t i)
{
	salvagedrecords &s = *static_cast<salvagedrecords *>(ctx);
	memcpy(&s.r, salvagebytes(*s.src, s.at[i], s.at[i] + static_cast<int64_t>(sizeof s.r)), sizeof s.r);
	return &s.r;
}

static int salvagerecords(edit &e, oshandle data, int64_t limit, scanned *f)
{
	int64_t size = osfilesize(data);
	static salvagesource src; // a window of some megabytes: not on a stack
	salvagefrom(src, data, size >= 0 && size < limit ? size : limit);
	salvaged found;
	if (int err = salvage(src, e.enc, &found))
		return err;
	const int64_t n = src.n;
	e.taillen = static_cast<size_t>(n % static_cast<int64_t>(sizeof(structura)));
	e.readlen = n - static_cast<int64_t>(e.taillen);
	if (e.taillen > 0)
		memcpy(e.tail, salvagebytes(src, e.readlen, n), e.taillen);
	f->nottorn = found.gaps.empty();
	if (!f->nottorn)
		salvagetell(prog, datafile, found, src, e.enc);
	scanning sc = {};
	sc.e = &e;
	sc.data = osnone; // its records have their shape: no tear to look for
	constexpr size_t most = 64;
	structura batch[most];
	std::vector<char> text(most * stretchroom);
	bool stop = false;
	const std::vector<int64_t> &at = found.records;
	for (size_t k = 0; k < at.size() && !stop && !f->nottorn; k += most) {
		size_t m = at.size() - k < most ? at.size() - k : most;
		for (size_t j = 0; j < m; j++) {
			memcpy(&batch[j], salvagebytes(src, at[k + j], at[k + j] + static_cast<int64_t>(sizeof batch[j])),
			       sizeof batch[j]);
			e.olddigests.push_back(recorddigest(batch[j]));
		}
		taketext(&sc, text.data(), formstretch(&sc, 0, batch, m, k, text.data(), &stop));
	}
	joinsides(sc.sides, stop ? 0 : -1, f);
	registertext reg = {datafile, asciionly, 0, nullptr};
	salvagedrecords records = {&src, at.data(), {}};
	if (f->beyond)
		textkindofrecords(salvagedat, &records, static_cast<size_t>(f->lastat + 1), &reg.kind, &reg.at,
				  &reg.field);
	if (src.err)
		return src.err;
	int judged = judgedas(e, reg, 0);
	f->otherkind = judged < 0;
	return judged < 0 ? 0 : judged;
}

// Each committed record as CSV into the text, noting as it goes what
// would not come back the same; 0 or the error, *blame its file.
static int writerecords(edit &e, oshandle data, scanned *f, const char **blame)
{
	journalview v;
	if (int err = journallimit(data, e.at, &v)) {
		*blame = v.failed;
		return err;
	}
	if (v.stray)
		message("%s: %s: note: not a regular file, so not a journal of this file's; ignored", prog,
			e.at.journal);
	if (int err = osidentify(data, &e.readid))
		return err;
	if (e.salvaging)
		return salvagerecords(e, data, v.limit, f);
	// The records' text, a stretch at a time on two threads.
	int64_t whole = v.limit - v.limit % static_cast<int64_t>(sizeof(structura));
	progressbegin(e.meter, prog, e.progressmode, true, v.limit);
	scanning s = {};
	s.e = &e;
	s.data = data;
	s.limit = v.limit;
	stretchjob job = {data, v.limit, formstretch, taketext, &s};
	int stopside;
	int err = stretchesrun(e.stretches, job, e.meter, &stopside);
	progressend(e.meter);
	f->tail = static_cast<size_t>(v.limit - whole);
	e.readlen = whole;
	joinsides(s.sides, stopside, f);
	foundside sides[2] = {std::move(s.sides[0].found), std::move(s.sides[1].found)};
	foundmerge(e.found, sides);
	if (err)
		return err;
	int judged = judgeregister(e, data, *f);
	f->otherkind = judged < 0;
	return judged < 0 ? 0 : judged;
}

// Whether what the writing found keeps the file from being edited; if so,
// it has said why.  Text that is not UTF-8 is only warned of.
static bool refused(const scanned &f)
{
	if (f.otherkind)
		return true;
	if (f.nottorn) {
		message("%s: %s: not torn: every record stands whole in its place, so there is nothing "
			"to salvage and nothing was opened (carnet-edit without --salvage edits it)", prog,
			datafile);
		return true;
	}
	if (f.badtext) {
		message("%s: %s: record %llu at offset %llu: %s; nothing changed", prog, datafile, f.badat,
			f.badat * sizeof(structura), f.badtext);
		return true;
	}
	// One such byte is enough for an editor to take the whole text for
	// another encoding, and to save it so.  A long UTF-8 line that
	// carnet's byte rule cut inside a letter is no code page's.
	if (f.notutf8 > 0 && f.firstcut)
		message(trn("%s: %s: %llu record holds text that is not UTF-8, the first record %llu (%s, "
			    "a long UTF-8 line cut at its field's bytes); your editor may misread the whole "
			    "text for it",
			    "%s: %s: %llu records hold text that is not UTF-8, the first record %llu (%s, "
			    "a long UTF-8 line cut at its field's bytes); your editor may misread the whole "
			    "text for them", f.notutf8),
			prog, datafile, f.notutf8, f.firstnot, f.firstfield);
	else if (f.notutf8 > 0)
		message(trn("%s: %s: %llu record holds text that is not UTF-8, the first record %llu (%s); "
			    "your editor may misread the whole text for it: if the file is in an older code "
			    "page, name it, as with --encoding=CP852 or --encoding=CP1250",
			    "%s: %s: %llu records hold text that is not UTF-8, the first record %llu (%s); "
			    "your editor may misread the whole text for them: if the file is in an older code "
			    "page, name it, as with --encoding=CP852 or --encoding=CP1250", f.notutf8),
			prog, datafile, f.notutf8, f.firstnot, f.firstfield);
	if (f.torn && f.tear.zeros) {
		message(trn("%s: %s: %lld zero byte at offset %lld, and the records after it lie on from their "
			    "places; nothing changed (carnet-edit --salvage opens every whole record it holds)",
			    "%s: %s: %lld zero bytes at offset %lld, and the records after them lie on from their "
			    "places; nothing changed (carnet-edit --salvage opens every whole record it holds)",
			    static_cast<unsigned long long>(f.tear.len)),
			prog, datafile, static_cast<long long>(f.tear.len), static_cast<long long>(f.tear.at));
		return true;
	}
	if (f.torn) {
		message(trn("%s: %s: torn: records after offset %lld are shifted by %lld byte, a record there "
			    "cut short; nothing changed (carnet-edit --salvage opens every whole record it holds)",
			    "%s: %s: torn: records after offset %lld are shifted by %lld bytes, a record there "
			    "cut short; nothing changed (carnet-edit --salvage opens every whole record it holds)",
			    static_cast<unsigned long long>(f.tear.by)),
			prog, datafile, static_cast<long long>(f.tear.at), static_cast<long long>(f.tear.by));
		return true;
	}
	if (f.tail > 0) {
		message("%s: %s: a partial record at its end, %zu bytes; nothing changed (carnet-edit "
			"--salvage opens every whole record it holds)", prog, datafile, f.tail);
		return true;
	}
	if (f.damaged) {
		message("%s: %s: damaged: it holds bytes carnet cannot have written (carnet-export "
			"--check shows where); nothing changed", prog, datafile);
		return true;
	}
	return false;
}

// The text, written out: its size and digest, for knowing it unchanged.
// Not synced: it is a scratch copy, and a crash loses nothing that
// baza.txt does not hold.
static bool closetext(edit &e, oshandle h)
{
	outflush(e.out);
	osclose(h);
	e.textsize = e.out.at;
	e.textdigest = digestend(e.textsum);
	if (e.out.err) {
		warn(prog, e.csv, e.out.err);
		removetext(e);
		return false;
	}
	return true;
}

bool writetext(edit &e, oshandle *data)
{
	oshandle h;
	*data = osnone;
	if (!opentext(e, &h))
		return false;
	recordsum none;
	recordsumstart(none);
	e.readdigest = recordsumend(none); // of no records, where there is no file
	bool ok = opendata(e, data);
	scanned f = {};
	if (ok && *data != osnone) {
		const char *blame = datafile;
		int err = writerecords(e, *data, &f, &blame);
		if (err)
			warn(prog, blame, err);
		ok = err == 0 && !refused(f);
		if (!ok) {
			osclose(*data);
			*data = osnone;
		}
	}
	if (!ok) {
		osclose(h);
		removetext(e);
		return false;
	}
	if (closetext(e, h))
		return true;
	if (*data != osnone)
		osclose(*data);
	*data = osnone;
	return false;
}

bool textunchanged(edit &e)
{
	oshandle in;
	if (osopendata(oshere, e.csv, &in) != 0)
		return false;
	bool same = osfilesize(in) == e.textsize;
	digest sum;
	digeststart(sum);
	for (int64_t at = 0; same && at < e.textsize;) {
		size_t got;
		if (osread(in, e.readback, sizeof e.readback, &got) != 0 || got == 0)
			same = false;
		digestadd(sum, e.readback, got);
		at += static_cast<int64_t>(got);
	}
	osclose(in);
	return same && digestend(sum) == e.textdigest;
}

// Opens the text and starts its reader; false if it cannot, said why.
static bool startrows(edit &e, oshandle *in)
{
	// A salvage's text is saved whatever it holds: its records are not
	// the file's as they stand.
	e.same = !e.salvaging;
	e.count = 0;
	e.rowdigests.clear();
	e.keptrows.clear();
	e.keptall = true;
	e.oldbits.assign(e.olddigests.size() + 1024, 0); // 64 bits a record: one in a hundred taken for one
	for (uint64_t d : e.olddigests)
		e.oldbits[d % (e.oldbits.size() * 64) / 64] |= uint64_t(1) << (d % (e.oldbits.size() * 64) % 64);
	csvreader &c = e.rows.csv;
	c.ctx = &e;
	c.onproblem = onproblem;
	c.vet = vetrow;
	foundbegin(e.found);
	// Only a regular file, opened without following a link or waiting
	// on a FIFO: an editor that left /dev/zero or a pipe in its place
	// would keep every writer waiting for the lock for ever.
	if (int err = osopendata(oshere, e.csv, in)) {
		warn(prog, e.csv, err);
		return false;
	}
	if (e.saving)
		e.meter.total = osfilesize(*in);
	// A found text's rows are kept until all are read, and always read.
	bool found = e.found.nqueries > 0;
	if (int err = rowsstart(e.rows, *in, e.saving || e.counting || found, progresstold, &e.meter, e.enc, nullptr,
				found)) {
		osclose(*in);
		message("%s: %s: cannot start the thread that reads it: %s", prog, e.csv, oserror(err));
		return false;
	}
	return true;
}

// Each batch of rows as it comes: a found text's kept, any other's
// digested while they may be the records read, and written to the new
// file where there is one.
static void takerows(edit &e, recordsum &rows)
{
	bool found = e.found.nqueries > 0;
	const structura *batch;
	for (size_t n; (n = rowsnext(e.rows, &batch)) > 0; e.count += n) {
		if (found) {
			foundrows(e.found, batch, rowsnrs(e.rows), n);
			continue;
		}
		if (static_cast<int64_t>((e.count + n) * sizeof(structura)) > e.readlen)
			e.same = false;
		if (e.same)
			recordsumadd(rows, batch, n);
		if (e.saving && e.saveerr == 0)
			outwrite(e.out, batch, n * sizeof *batch);
		const size_t nbits = e.oldbits.size() * 64, room = 4096;
		for (size_t k = 0; k < n; k++) {
			uint64_t d = recorddigest(batch[k]);
			e.rowdigests.push_back(d);
			if (e.oldbits[d % nbits / 64] >> (d % nbits % 64) & 1)
				continue;
			if (e.keptrows.size() < room)
				e.keptrows.push_back({e.rowdigests.size() - 1, batch[k]});
			else
				e.keptall = false;
		}
	}
}

// Once the reader has ended: false if the text could not be read, said
// why; otherwise whether it is the records read is in e.same.
static bool endrows(edit &e, oshandle in, const recordsum &rows)
{
	csvreader &c = e.rows.csv;
	bool found = e.found.nqueries > 0;
	int err = rowsend(e.rows);
	osclose(in);
	if (!e.saving && !found)
		e.count = c.rows;
	if (err) {
		warn(prog, e.csv, err);
		return false;
	}
	if (found && !c.nrheader && c.problems == 0) {
		c.problems++;
		if (!e.counting)
			csvtell(prog, e.csv, c, c.headerline, tr("the header's first column is not nr, which says which record "
							  "each row is"));
	}
	if (!e.counting)
		csvtotal(prog, e.csv, c);
	e.swapped = rowscedillas(e.rows);
	e.controls = rowscontrols(e.rows);
	if (found) {
		// The same rows, each its record as it was, and none added.
		e.same = foundsame(e.found);
		return true;
	}
	// Records taken off the end show only now.
	if (static_cast<int64_t>(e.count * sizeof(structura)) != e.readlen ||
	    ((e.saving || e.counting) && recordsumend(rows) != e.readdigest))
		e.same = false;
	return true;
}

result readtext(edit &e)
{
	oshandle in;
	recordsum rows;
	recordsumstart(rows);
	bool read = startrows(e, &in);
	if (read) {
		takerows(e, rows);
		read = endrows(e, in, rows);
	}
	if (!read) {
		if (!e.counting)
			givenup(e, tr("the edited text cannot be read"));
		return failed;
	}
	if (e.rows.csv.problems > 0)
		return problems;
	return e.same ? unchanged : differs;
}
