// Reads arbitrary bytes as carnet-edit reads the text of the records it
// found, each row after its nr, and holds what the reader makes of each row
// to a plain RFC 4180 reader of its own: that one splits the text into
// rows, takes each row's first column off, and gives the rest to the
// reader without nr.  Every record must be the same, come from the same
// line and carry its own row's nr; every problem must be the same, on the
// same line.  A "sep=" line, empty lines and a last line without a line
// end are where the two used to part.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "csvread.h"
#include "csvsource.h"

// A failed check names its line, for the log.
static void checkat(bool ok, int line)
{
	if (!ok) {
		fprintf(stderr, "nr_fuzz.cpp:%d: check failed\n", line);
		abort();
	}
}
#define check(ok) checkat((ok), __LINE__)

struct result {
	struct got {
		unsigned long line;
		int64_t nr;
		structura r;
	};
	std::vector<got> records;
	std::vector<std::pair<unsigned long, std::string>> problems;
	const csvreader *c;
};

static void onrecord(void *ctx, const structura &r)
{
	result &x = *static_cast<result *>(ctx);
	x.records.push_back({x.c->rowline, x.c->nr, r});
}

static void onproblem(void *ctx, unsigned long line, const char *what)
{
	static_cast<result *>(ctx)->problems.push_back({line, what});
}

// Reads text (UTF-8, its "sep=" line taken off and naming sep, where
// named) in pieces of the sizes cuts gives, cycling.  fixed: the separator
// from the start, on no line of its own.
static result read(const std::string &text, bool named, char sep, bool numbered,
		   const std::vector<size_t> &cuts, bool *nrheader, char fixed = 0)
{
	result x;
	static csvreader c;
	x.c = &c;
	csvstart(c, numbered);
	c.ctx = &x;
	c.feeder = &x;
	c.onrecord = onrecord;
	c.onproblem = onproblem;
	if (named)
		csvnamedsep(c, fixed ? fixed : sep);
	else if (fixed) {
		csvnamedsep(c, fixed);
		c.named = false;
		c.rowline = c.headerline = --c.line;
	}
	for (size_t off = 0, k = 0; off < text.size(); k++) {
		size_t n = cuts.empty() ? text.size() : cuts[k % cuts.size()];
		n = n > text.size() - off ? text.size() - off : n;
		// An exact-size copy, so that AddressSanitizer catches a read past it.
		std::vector<char> piece(text.data() + off, text.data() + off + n);
		csvfeed(c, piece.data(), n);
		off += n;
	}
	csvend(c);
	*nrheader = c.nrheader;
	return x;
}

// The plain reader's rows: where each starts and ends, its first line,
// and its first column as RFC 4180 reads it (a quote opens a field only at
// its start), with what csvread.cpp takes for a problem of form.
struct column {
	size_t end;   // where its separator or line end is
	std::string value;
	bool content; // a byte, or quotes
	bool form;    // a quote inside an unquoted field, text after a closing one
};
struct row {
	size_t start, end; // end: past its line end
	unsigned long line;
	std::vector<column> cols;
};

static std::vector<row> split(const std::string &t, size_t from, unsigned long line, char &sep)
{
	enum { start, plain, quoted, closing, cr } state = start;
	std::vector<row> rows;
	row r = {from, 0, line, {}};
	column f = {};
	bool header = true;
	auto issep = [&](char b) {
		if (sep)
			return b == sep;
		if (!header || !(b == ',' || b == ';' || b == '\t'))
			return false;
		sep = b;
		return true;
	};
	auto endfield = [&](size_t at) {
		f.end = at;
		r.cols.push_back(f);
		f = {};
	};
	auto endrow = [&](size_t at) {
		r.end = at;
		rows.push_back(r);
		r = {at, 0, line, {}};
		header = false;
	};
	auto outside = [&](char b, size_t i) {
		if (issep(b)) {
			endfield(i);
			state = start;
		} else if (b == '\n') {
			endfield(i);
			line++;
			endrow(i + 1);
			state = start;
		} else if (b == '\r') {
			state = cr;
		} else if (b == '"' && state == start) {
			f.content = true;
			state = quoted;
		} else {
			f.form |= b == '"';
			f.value += b;
			f.content = true;
			state = plain;
		}
	};
	bool quotedfield = false;
	for (size_t i = from; i < t.size(); i++) {
		char b = t[i];
		if (state == start)
			quotedfield = b == '"';
		switch (state) {
		case start:
		case plain:
			outside(b, i);
			break;
		case quoted:
			if (b == '"') {
				state = closing;
			} else {
				line += b == '\n';
				f.value += b;
			}
			break;
		case closing:
			if (b == '"') {
				f.value += b;
				state = quoted;
			} else if (issep(b) || b == '\n' || b == '\r') {
				state = plain;
				outside(b, i);
			} else {
				f.form = true;
				f.value += b;
				state = plain;
			}
			break;
		case cr:
			if (b == '\n') {
				endfield(i - 1);
				line++;
				endrow(i + 1);
				state = start;
				break;
			}
			f.form |= quotedfield;
			f.value += '\r';
			f.content = true;
			state = plain;
			outside(b, i);
			break;
		}
	}
	if (state == cr)
		f.form |= quotedfield, f.value += '\r', f.content = true;
	if (state != start || !r.cols.empty() || f.content) {
		endfield(t.size());
		endrow(t.size());
	}
	return rows;
}

static int64_t nrof(const std::string &v)
{
	if (v.empty())
		return nrempty;
	if (v.size() > 18)
		return nrbad;
	int64_t n = 0;
	for (char d : v) {
		if (d < '0' || d > '9')
			return nrbad;
		n = n * 10 + (d - '0');
	}
	return n;
}

static bool nocontent(const row &r, size_t from)
{
	for (size_t k = from; k < r.cols.size(); k++)
		if (r.cols[k].content)
			return false;
	return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	if (size < 1)
		return 0;
	std::vector<size_t> cuts = {1u + bytes[0] % 7, 1u + bytes[0] / 7 % 5, 64};
	const char *data = reinterpret_cast<const char *>(bytes + 1);
	size -= 1;

	// The file's bytes as UTF-8, its "sep=" line taken off, as carnet-edit
	// has them.
	csvsource src;
	csvsourcestart(src, nullptr);
	std::string text(3 * size + 64, '\0');
	size_t n = csvsourcefeed(src, data, size, &text[0]);
	bool named = src.sep != 0;
	char sep = src.sep;
	n += csvsourceend(src, &text[n]);
	named |= src.sep != 0;
	sep = src.sep ? src.sep : sep;
	text.resize(n);
	bool known = sep == ',' || sep == ';' || sep == '\t';

	bool nrheader;
	result whole = read(text, named, sep, true, {}, &nrheader);
	for (const std::vector<size_t> &by : {cuts, std::vector<size_t>{1}}) {
		bool again;
		result pieces = read(text, named, sep, true, by, &again);
		check(again == nrheader);
		check(pieces.problems == whole.problems);
		check(pieces.records.size() == whole.records.size());
		for (size_t i = 0; i < whole.records.size(); i++)
			check(pieces.records[i].line == whole.records[i].line &&
			      pieces.records[i].nr == whole.records[i].nr &&
			      memcmp(&pieces.records[i].r, &whole.records[i].r, sizeof(structura)) == 0);
	}

	// The rows, past a byte-order mark, which the reader takes off.
	size_t from = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
	unsigned long first = named ? 2 : 1;
	char found = known ? sep : 0;
	std::vector<row> rows = split(text, from, first, found);
	const row *head = rows.empty() ? nullptr : &rows[0];
	std::string nr = head ? head->cols[0].value : "";
	bool numbered = head && head->cols.size() > 1 && nr.size() == 2 && (nr[0] | 0x20) == 'n' &&
			(nr[1] | 0x20) == 'r';
	check(nrheader == numbered);

	// The text without the nr column, for the reader without nr; by the
	// line each of its rows starts on, the row it was.
	std::string plain = text.substr(0, from);
	std::map<unsigned long, size_t> rowat;
	unsigned long line = first;
	for (size_t k = 0; k < rows.size(); k++) {
		const row &r = rows[k];
		rowat[line] = k;
		std::string t = text.substr(r.start, r.end - r.start);
		const column &nrcol = r.cols[0];
		// A row of one column has no nr; one whose nr column has a problem
		// of form keeps it, for the reader to tell.  A row of separators
		// alone is a sheet's blank row either way.
		bool keep = !numbered || r.cols.size() < 2 || nrcol.form ||
			    (!nrcol.content && nocontent(r, 1));
		if (!keep) {
			t = t.substr(nrcol.end + 1 - r.start);
			// A row with an nr is a row, however blank the rest.
			if (nrcol.content && nocontent(r, 1))
				t = "\"\"" + t;
		}
		// The reader takes a byte-order mark off only at the start: one that
		// the header's nr came before is text, and stays text.
		if (k == 0 && !keep && from == 0 && t.compare(0, 3, "\xef\xbb\xbf") == 0)
			plain += "\xef\xbb\xbf";
		for (char b : t)
			line += b == '\n';
		plain += t;
	}
	bool none;
	// The separator is the one after the header's nr, which the rest of
	// the header alone may not show.
	result without = read(plain, named, sep, false, {}, &none, numbered ? found : 0);
	check(!none);

	// Each problem on the same line, the same; the header's names the nr
	// column it shows as well.
	check(without.problems.size() == whole.problems.size());
	if (rows.empty())
		check(without.problems == whole.problems); // the header's, on its line
	for (size_t i = 0; !rows.empty() && i < whole.problems.size(); i++) {
		auto at = rowat.find(without.problems[i].first);
		check(at != rowat.end());
		const row &r = rows[at->second];
		check(r.line == whole.problems[i].first);
		check(at->second == 0 || without.problems[i].second == whole.problems[i].second);
	}
	// Each record from the same row, the same, with that row's nr.
	check(without.records.size() == whole.records.size());
	for (size_t i = 0; i < whole.records.size(); i++) {
		auto at = rowat.find(without.records[i].line);
		check(at != rowat.end() && at->second > 0);
		const row &r = rows[at->second];
		check(r.line == whole.records[i].line);
		check(memcmp(&without.records[i].r, &whole.records[i].r, sizeof(structura)) == 0);
		check(whole.records[i].nr == (numbered && r.cols.size() > 1 ? nrof(r.cols[0].value) : nrbad));
	}
	return 0;
}
