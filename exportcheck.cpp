// carnet-export --check: tells whether the file holds only records
// carnet can have written, and notes what other programs will misread.
#include <cstdio>
#include <cstring>
#include <vector>

#include "exportrun.h"
#include "language.h"
#include "salvage.h"
#include "textkind.h"
#include "utf8.h"

// The notes on a record's text: a field that is not UTF-8, which the
// format allows (a field is bytes) but which other programs will misread,
// and above all one that ends in a letter cut short at its capacity, as
// carnet's byte rule cuts a line too long for its field.
static void notes(run &x, const structura &r, unsigned long long i)
{
	const char *name = x.name;
	if (csvascii(r))
		return; // nearly every record, and ASCII is UTF-8
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		size_t len;
		bool cut;
		size_t bad = csvfieldbad(nullptr, r, f, &len, &cut);
		if (bad == len)
			continue;
		bool long8 = cut && len == f.size - 1;
		for (size_t k = 0; !long8 && k < len; k++)
			if (t[k] >= 0x80)
				x.highbytes[t[k] - 0x80]++;
		// Ten told, as problems are, and the rest counted.
		if (x.noted++ >= 10)
			continue;
		if (long8)
			report("%s: note: record %llu at offset %llu: %s ends in a letter cut short at its "
			       "%zu bytes\n", name, i, i * sizeof(structura), f.name, f.size - 1);
		else
			report("%s: note: record %llu at offset %llu: %s is not UTF-8 (byte %zu of it is "
			       "0x%02x)\n", name, i, i * sizeof(structura), f.name, bad + 1, t[bad]);
	}
}

// After the notes: their number past the first ten, and the code page in
// which the bytes that are not UTF-8 read as Romanian letters (ă â î ș ț
// in either case and form), by how many of them do.  CP1250, ISO-8859-2
// and ISO-8859-16 give those letters the same bytes; CP852 others.  A
// letter cut short by carnet's byte rule is UTF-8, and counts for none.
static void notesend(const run &x, bool advise)
{
	const char *name = x.name;
	const unsigned long long noted = x.noted, *highbytes = x.highbytes;
	if (noted > 10)
		report(trn("%s: note: %llu more field is not UTF-8\n", "%s: note: %llu more fields are not UTF-8\n",
			   noted - 10), name, noted - 10);
	// Where most of the register is UTF-8, the page is no advice: naming
	// it would make problems of every UTF-8 field (the mix's note says how
	// to mend the few).
	if (!advise)
		return;
	unsigned long long a = 0, b = 0, all = 0;
	for (unsigned char x : romanianbytes[0])
		a += highbytes[x - 0x80];
	for (unsigned char x : romanianbytes[1])
		b += highbytes[x - 0x80];
	for (size_t k = 0; k < sizeof x.highbytes / sizeof x.highbytes[0]; k++)
		all += highbytes[k];
	// Where most of the bytes are no such letter (a damaged name, say),
	// they suggest nothing.
	if ((a > b ? a : b) * 2 <= all)
		return;
	if (a >= b)
		report("%s: note: %llu of those %llu bytes read as Romanian letters in CP1250 (and in "
		       "ISO-8859-2 and ISO-8859-16, which agree on them): name it, as --encoding=CP1250 "
		       "does\n", name, a, all);
	else
		report("%s: note: %llu of those %llu bytes read as Romanian letters in CP852: name it, "
		       "as --encoding=CP852 does\n", name, b, all);
}

// A side of a register of two encodings: the records that hold its
// fields, the first ten of them by index.
struct side {
	unsigned long long records, first[10];
};

static void sideadd(side &s, unsigned long long i)
{
	if (s.records < 10)
		s.first[s.records] = i;
	s.records++;
}

// Which side of the mix is larger, the records of the smaller, and how to
// mend them: in a UTF-8 register, typed anew by carnet-edit; in one of a
// code page, by carnet-edit in that page, which shows them as it reads
// them.
static void mixend(const char *name, const textkinds &kinds, const side &utf8, const side &page)
{
	bool mostutf8 = kinds.utf8 >= kinds.page;
	const side &few = mostutf8 ? page : utf8;
	char list[10 * 24] = "";
	size_t len = 0;
	for (unsigned long long k = 0; k < few.records && k < 10; k++)
		len += static_cast<size_t>(snprintf(list + len, sizeof list - len, k ? ", %llu" : "%llu",
						    few.first[k]));
	if (few.records > 10)
		snprintf(list + len, sizeof list - len, ", ...");
	if (kinds.utf8 == kinds.page) {
		report(trn("%s: note: as many are UTF-8 as are not; those that are not are in record %s (%llu "
			   "record in all): find them with carnet-export --find, and mend them with carnet-edit "
			   "--find, typing their letters anew\n",
			   "%s: note: as many are UTF-8 as are not; those that are not are in records %s (%llu "
			   "records in all): find them with carnet-export --find, and mend them with carnet-edit "
			   "--find, typing their letters anew\n", few.records), name, list, few.records);
		return;
	}
	if (mostutf8) {
		report(trn("%s: note: most are UTF-8; those that are not are in record %s (%llu record in "
			   "all): find them with carnet-export --find, and mend them with carnet-edit --find, "
			   "typing their letters anew\n",
			   "%s: note: most are UTF-8; those that are not are in records %s (%llu records in "
			   "all): find them with carnet-export --find, and mend them with carnet-edit --find, "
			   "typing their letters anew\n", few.records), name, list, few.records);
		return;
	}
	const char *guess = textkindsguess(kinds);
	report(trn("%s: note: most are not UTF-8; the UTF-8 ones are in record %s (%llu record in all): "
		   "mend them with carnet-edit --encoding=%s --find, which shows them as that code page reads "
		   "them, typing their letters anew\n",
		   "%s: note: most are not UTF-8; the UTF-8 ones are in records %s (%llu records in all): "
		   "mend them with carnet-edit --encoding=%s --find, which shows them as that code page reads "
		   "them, typing their letters anew\n", few.records),
	       name, list, few.records, guess ? guess : "CP1250");
}

// The notes on what no one types into a text: a control character (see
// csvmaycontrol()), and a byte-order mark at a field's start, which a text
// editor put first in a file that carnet then stored (Notepad's): no
// letter, whatever the register's encoding, and searches skip it.  Ten of
// each told, the rest counted; a note, not a problem, as the format takes
// any byte.
static void oddities(run &x, const structura &r, unsigned long long i)
{
	const char *name = x.name;
	unsigned long long &controlled = x.controlled, &marked = x.marked;
	const bool any = csvmaycontrol(r); // in nearly every record, none
	for (int k = 0; any && k < ntexts; k++) {
		size_t len, at = csvcontrolat(r, fields[k], &len);
		if (at < len && controlled++ < 10)
			report("%s: note: record %llu at offset %llu: %s holds a control character (byte %zu "
			       "of it is 0x%02x)\n", name, i, i * sizeof(structura), fields[k].name, at + 1,
			       static_cast<unsigned char>(fieldat(r, fields[k])[at]));
	}
	for (int k = 0; k < ntexts; k++)
		if (fieldat(r, fields[k])[0] == '\xef' && memcmp(fieldat(r, fields[k]), "\xef\xbb\xbf", 3) == 0 &&
		    marked++ < 10)
			report("%s: note: record %llu at offset %llu: %s starts with a byte-order mark (U+FEFF, "
			       "the bytes EF BB BF), which is no letter\n", name, i, i * sizeof(structura),
			       fields[k].name);
}

static void odditiesend(const run &x)
{
	const char *name = x.name;
	unsigned long long controlled = x.controlled, marked = x.marked;
	if (controlled > 10)
		report(trn("%s: note: %llu more field holds a control character\n",
			   "%s: note: %llu more fields hold a control character\n", controlled - 10),
		       name, controlled - 10);
	if (marked > 10)
		report(trn("%s: note: %llu more field starts with a byte-order mark\n",
			   "%s: note: %llu more fields start with a byte-order mark\n", marked - 10),
		       name, marked - 10);
}

// What the check has found so far: its problems, the kinds of text and
// the records of each, and under a code page named, the fields that read
// as UTF-8.
struct checking {
	unsigned long long problems;
	textkinds kinds;
	side utf8, page;
	unsigned long long looksutf8;
};

// Every judgement of one record.
static void checkrecord(run &x, checking &c, const structura &r, unsigned long long i)
{
	const char *name = x.name;
	const unsigned char *b = reinterpret_cast<const unsigned char *>(&r);
	unsigned long long was8 = c.kinds.utf8, waspage = c.kinds.page;
	textkindsadd(c.kinds, r, i);
	if (c.kinds.utf8 > was8)
		sideadd(c.utf8, i);
	if (c.kinds.page > waspage)
		sideadd(c.page, i);
	if (!x.enc) {
		notes(x, r, i);
	} else if (csvbadtext(*x.enc, r)) {
		// Every field that is wrong, not only the first.
		for (const field &f : fields)
			if (const char *what = f.is == kind::text ? csvbadfield(*x.enc, r, f) : nullptr) {
				report("%s: record %llu at offset %llu: %s\n", name, i, i * sizeof(structura), what);
				c.problems++;
			}
	} else if (!x.enc->utf8 && !csvascii(r)) {
		for (const field &f : fields)
			if (f.is == kind::text && fieldkind(r, f) == utf8text && c.looksutf8++ < 10)
				report("%s: record %llu at offset %llu: note: %s looks like UTF-8 stored in "
				       "%s\n", name, i, i * sizeof(structura), f.name, x.enc->name);
	}
	for (const zerobyte &z : zeros.at) {
		if (b[z.at] == 0)
			continue;
		report("%s: record %llu at offset %llu: byte %zu (%s%s) is 0x%02x, not 0\n",
		       name, i, i * sizeof(structura), z.at, z.of ? tr("last byte of ") : "",
		       z.of ? z.of : tr("filler"), b[z.at]);
		c.problems++;
	}
	oddities(x, r, i);
}

// A register keeps one encoding: one that holds fields of both is read
// right in neither.  A note, as the format allows any bytes: carnet
// itself may have written them.
static void mixnote(const run &x, const checking &c)
{
	const textkinds &kinds = c.kinds;
	if (kinds.utf8 == 0 || kinds.page == 0)
		return;
	char u8[160], pg[160];
	snprintf(u8, sizeof u8, trn("%llu field is UTF-8 (the first record %llu's %s)",
					"%llu fields are UTF-8 (the first record %llu's %s)", kinds.utf8),
		 kinds.utf8, kinds.utf8at, kinds.utf8field);
	snprintf(pg, sizeof pg, trn("%llu is not (the first record %llu's %s)",
					"%llu are not (the first record %llu's %s)", kinds.page),
		 kinds.page, kinds.pageat, kinds.pagefield);
	report("%s: note: %s and %s: a register keeps one encoding, and the programs that write it "
	       "refuse to add to the mix\n", x.name, u8, pg);
	mixend(x.name, kinds, c.utf8, c.page);
}

// The records of a regular file that lie shifted, a record before them
// cut short or zeros put before them, by what a salvage finds.
static std::vector<shift> shiftedrecords(const run &x)
{
	int64_t size = osfilesize(x.fd);
	if (size < 0)
		return {};
	static salvagesource src; // a window of some megabytes: not on a stack
	salvagefrom(src, x.fd, size < x.limit ? size : x.limit);
	salvaged s;
	if (int err = salvage(src, x.enc, &s))
		fail(x.name, err);
	std::vector<shift> moved = shifts(s, src.n);
	for (shift &m : moved)
		m.zeros = shiftzeros(src, m);
	return moved;
}

int check(run &x)
{
	const char *name = x.name;
	checking c = {};
	size_t tail;
	// Records that lie shifted are told once, where the shift starts, and
	// not each by the filler it is misread with.
	std::vector<shift> moved = shiftedrecords(x);
	size_t m = 0;
	bool told = false;
	unsigned long long n = everyrecord(x, &tail, [&](const structura &r, unsigned long long i) {
		int64_t at = static_cast<int64_t>(i * sizeof(structura));
		for (; m < moved.size() && at >= moved[m].to; m++)
			told = false;
		if (m < moved.size() && at >= moved[m].from) {
			if (!told && moved[m].zeros) {
				const int64_t rec = sizeof(structura), first = moved[m].at / rec,
					      last = (moved[m].at + moved[m].len - 1) / rec;
				char where[160];
				if (first == last)
					snprintf(where, sizeof where, tr("in the place of record %lld"),
						 static_cast<long long>(first));
				else
					snprintf(where, sizeof where, tr("over the places of records %lld to %lld"),
						 static_cast<long long>(first), static_cast<long long>(last));
				report(trn("%s: %lld zero byte at offset %lld, %s, and the records after it lie on "
					   "from their places (carnet-edit --salvage mends the file; carnet-export "
					   "--salvage writes out every whole record it holds)\n",
					   "%s: %lld zero bytes at offset %lld, %s, and the records after them lie on "
					   "from their places (carnet-edit --salvage mends the file; carnet-export "
					   "--salvage writes out every whole record it holds)\n",
					   static_cast<unsigned long long>(moved[m].len)),
				       name, static_cast<long long>(moved[m].len), static_cast<long long>(moved[m].at),
				       where);
			}
			else if (!told)
				report(trn("%s: records after offset %lld are shifted by %lld byte: a record there "
					   "was cut short (carnet-edit --salvage mends the file; carnet-export "
					   "--salvage writes out every whole record it holds)\n",
					   "%s: records after offset %lld are shifted by %lld bytes: a record there "
					   "was cut short (carnet-edit --salvage mends the file; carnet-export "
					   "--salvage writes out every whole record it holds)\n", static_cast<unsigned long long>(moved[m].by)),
				       name, static_cast<long long>(moved[m].at), static_cast<long long>(moved[m].by));
			c.problems += !told;
			told = true;
			return;
		}
		checkrecord(x, c, r, i);
	});
	if (tail > 0) {
		report("%s: record %llu at offset %llu: partial record, %zu bytes\n",
		       name, n, n * sizeof(structura), tail);
		c.problems++;
	}
	mixnote(x, c);
	notesend(x, c.kinds.page > c.kinds.utf8);
	odditiesend(x);
	if (c.looksutf8 > 10)
		report(trn("%s: note: %llu field in all looks like UTF-8 stored in %s\n",
			   "%s: note: %llu fields in all look like UTF-8 stored in %s\n", c.looksutf8),
		       name, c.looksutf8, x.enc->name);
	// Not a problem: the import either commits them or, dead, has them
	// taken back by the next writer.
	if (x.uncommitted > 0)
		report(trn("%s: note: %lld byte at offset %lld belongs to an import not yet committed; "
			   "it is not counted, and if that import has died, the next run of carnet or "
			   "carnet-import takes it back\n",
			   "%s: note: %lld bytes at offset %lld belong to an import not yet committed; "
			   "they are not counted, and if that import has died, the next run of carnet or "
			   "carnet-import takes them back\n", static_cast<unsigned long long>(x.uncommitted)),
		       name, static_cast<long long>(x.uncommitted), static_cast<long long>(x.limit));
	report("%s: %s\n", name, counts(n, c.problems));
	outflush(out);
	return c.problems == 0 ? 0 : 1;
}

