// carnet-add: a record typed at a terminal, one field at a time, each
// checked before the next is asked for, shown whole before it is stored,
// and stored exactly as carnet stores one.  carnet itself reads by the
// record's byte rules, which scripts and stored files rely on; this is
// the way in for people.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "answer.h"
#include "args.h"
#include "decimal.h"
#include "encoding.h"
#include "language.h"
#include "lineedit.h"
#include "message.h"
#include "os.h"
#include "record.h"
#include "journal.h"
#include "fold.h"
#include "names.h"
#include "readback.h"
#include "store.h"
#include "textkind.h"
#include "utf8.h"

static const char prog[] = "carnet-add";
static const char usage[] = N_("usage: carnet-add [OPTION]...\n");
static const char intro[] =
	N_("Asks at the terminal for a record of baza.txt, field by field, shows it,\n"
	   "and stores it when you say so.  ? at a prompt says more of the field.\n");

// What ? says of each field, in the table's order.
static const char *const more[nfields] = {
	N_("the given name, such as \xc8\x98tefan or Ana Maria"),
	N_("the family name, such as \xc8\x9aurcanu"),
	N_("the address: street, number, building, such as Strada Morii 12, bl. A"),
	N_("the village, such as Valea Seac\xc4\x83"),
	N_("the commune, such as Bogd\xc4\x83ne\xc8\x99ti"),
	N_("the county, such as Bac\xc4\x83u"),
	N_("the country, such as Rom\xc3\xa2nia"),
	N_("a code, a decimal integer from -2147483648 to 2147483647; empty is 0"),
	N_("a second integer, from -2147483648 to 2147483647; empty is 0"),
};

static const encoding *enc; // the file's text's, where --encoding named one

static void say(const char *s)
{
	size_t done;
	oswrite(osstdout(), s, strlen(s), &done);
}

// The up arrow's lists of earlier answers (lineread()): one for each
// field, by its number, then the questions' and the field named's.
static const int questions = nfields, whichfield = nfields + 1;
static_assert(whichfield < linehistories);

// Why the text typed for field f cannot be stored, or nullptr; what is
// stored goes to into (f.size bytes, zero after the text).
static const char *checktext(const field &f, const char *t, size_t len, char *into)
{
	static char why[256];
	for (size_t i = 0; i < len; i++)
		if (static_cast<unsigned char>(t[i]) < 0x20 || t[i] == 0x7f)
			return tr("it holds a control character; type it again");
	// Pasted from a file that began with one: it is no letter, and a
	// code page would keep its three bytes as three letters.
	if (len >= 3 && memcmp(t, "\xef\xbb\xbf", 3) == 0)
		return tr("it begins with a byte-order mark (U+FEFF), which is no letter; type it again");
	bool cut;
	if (utf8valid(reinterpret_cast<const unsigned char *>(t), len, &cut) != len)
		return tr("it is not UTF-8; type it again");
	// In the file's encoding, what it will take there.
	char conv[4096 + 8];
	size_t bytes = len, letters = 0;
	for (size_t i = 0; i < len; i++)
		letters += (static_cast<unsigned char>(t[i]) & 0xc0) != 0x80;
	const char *stored = t;
	if (enc && !enc->utf8) {
		fromutf8 s;
		fromutf8start(s, *enc);
		bytes = fromutf8feed(s, t, len, conv);
		bytes += fromutf8end(s, conv + bytes);
		if (s.lost > 0) {
			// The first letter the code page lacks, by itself.
			for (size_t i = 0; i < len;) {
				size_t n = utf8lead(static_cast<unsigned char>(t[i]));
				char one[8];
				fromutf8 l;
				fromutf8start(l, *enc);
				size_t k = fromutf8feed(l, t + i, n, one);
				fromutf8end(l, one + k);
				if (l.lost > 0) {
					uint32_t cp = utf8point(reinterpret_cast<const unsigned char *>(t + i), n);
					snprintf(why, sizeof why, tr("\"%.*s\" (U+%04X) has no form in %s; type it again"),
						 static_cast<int>(n), t + i, static_cast<unsigned>(cp), enc->name);
					return why;
				}
				i += n;
			}
			snprintf(why, sizeof why, tr("%s has no form for some of its letters; type it again"),
				 enc->name);
			return why;
		}
		stored = conv;
		letters = bytes;
	}
	if (bytes > f.size - 1) {
		// Each count with its own word, as a language writes them
		// (Romanian: 19 octeți, 20 de octeți).
		char b[40], l[40], h[40];
		snprintf(b, sizeof b, trn("%zu byte", "%zu bytes", bytes), bytes);
		snprintf(l, sizeof l, trn("%zu letter", "%zu letters", letters), letters);
		snprintf(h, sizeof h, trn("%zu byte", "%zu bytes", f.size - 1), f.size - 1);
		if (letters != bytes)
			snprintf(why, sizeof why, tr("it is %s (%s), more than the %s %s holds; type it again\n"
						     "(A letter with a diacritic takes two bytes in UTF-8.)"),
				 b, l, h, f.name);
		else
			snprintf(why, sizeof why, tr("it is %s, more than the %s %s holds; type it again"), b, h,
				 f.name);
		return why;
	}
	memset(into, 0, f.size);
	memcpy(into, stored, bytes);
	return nullptr;
}

// The CSV's rule for integers, and an empty one is 0, as in an empty record.
static const char *checkint(const char *t, int32_t *v)
{
	decimal d = {*t == '-', 0, 0};
	const char *p = t + (*t == '-' || *t == '+');
	if (!*t) {
		*v = 0;
		return nullptr;
	}
	size_t n = strlen(p);
	if (decimalrun(d, reinterpret_cast<const unsigned char *>(p), n) != n || !decimalfits(d))
		return tr("it is not a decimal integer from -2147483648 to 2147483647; type it again");
	*v = static_cast<int32_t>(decimalvalue(d));
	return nullptr;
}

// Blanks at either end of a line, taken off; true if there were any.
static bool trim(char *line, size_t *len)
{
	size_t from = 0, to = *len;
	while (from < to && (line[from] == ' ' || line[from] == '\t'))
		from++;
	while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t'))
		to--;
	if (from == 0 && to == *len)
		return false;
	memmove(line, line + from, to - from);
	line[to - from] = '\0';
	*len = to - from;
	return true;
}

static bool saidtrim; // the prompt says once that blanks are left out

// The field's current value, as show() writes it, in UTF-8.
static void valueof(const structura &r, const field &f, char *value, size_t room);

// Asks for field i; editing, its current value is shown, and Enter keeps
// it.  False at the end of the input.
static bool ask(structura &r, int i, bool editing = false)
{
	const field &f = fields[i];
	char value[4 * 100 + 16]; // editing, the line starts with it
	if (editing) {
		char m[4 * 100 + 96];
		valueof(r, f, value, sizeof value);
		snprintf(m, sizeof m, tr("%s is now \"%s\"; Enter keeps it.\n"), f.name, value);
		say(m);
	}
	char prompt[160];
	if (f.is == kind::text)
		snprintf(prompt, sizeof prompt, trn("%s (%s, up to %zu byte): ", "%s (%s, up to %zu bytes): ",
						     f.size - 1), f.name, tr(f.holds), f.size - 1);
	else
		snprintf(prompt, sizeof prompt, "%s: ", f.name);
	for (;;) {
		char line[4096];
		size_t len;
		if (!lineread(prompt, editing ? value : nullptr, i, line, sizeof line, &len))
			return false;
		if (trim(line, &len) && !saidtrim) {
			say(tr("(Blanks at the start and the end are left out.)\n"));
			saidtrim = true;
		}
		if (editing && len == 0)
			return true;
		if (strcmp(line, "?") == 0) {
			char m[600];
			snprintf(m, sizeof m, "%s: %s\n%s", f.name, tr(more[i]),
				 f.is == kind::text ? tr("(A letter with a diacritic, as \xc4\x83 or \xc8\x99, takes "
							 "two bytes in UTF-8, one in a code page.)\n")
						    : "");
			say(m);
			continue;
		}
		const char *why;
		if (f.is == kind::text) {
			why = checktext(f, line, len, fieldat(r, f));
		} else {
			int32_t v = 0;
			why = strlen(line) != len ? tr("it holds a control character; type it again")
						  : checkint(line, &v);
			if (!why)
				memcpy(fieldat(r, f), &v, sizeof v);
		}
		if (!why)
			return true;
		char m[600];
		snprintf(m, sizeof m, "%s: %s\n", f.name, why);
		say(m);
	}
}

// The record as it will be stored, one field to a line, in UTF-8.
static void valueof(const structura &r, const field &f, char *value, size_t room)
{
	if (f.is == kind::text) {
		const char *t = fieldat(r, f);
		size_t len = strnlen(t, f.size);
		size_t n = enc ? encodingtoutf8(*enc, t, len, value) : len;
		if (!enc)
			memcpy(value, t, len);
		value[n] = '\0';
	} else {
		int32_t v;
		memcpy(&v, fieldat(r, f), sizeof v);
		snprintf(value, room, "%d", static_cast<int>(v));
	}
}

static void show(const structura &r)
{
	for (int i = 0; i < nfields; i++) {
		const field &f = fields[i];
		char value[4 * 100 + 16];
		valueof(r, f, value, sizeof value);
		char line[sizeof value + 64];
		snprintf(line, sizeof line, "%d %-8s %s\n", i + 1, f.name, value);
		say(line);
	}
}

// Each record of the register and its index, read without the lock, as
// a reader reads, before anything is stored: a writer meanwhile is never
// held up.  A register that cannot be read has none.
template <class F>
static void eachrecord(F f)
{
	names at;
	if (namesfind(datafilename, &at) != 0)
		return;
	oshandle h;
	if (osopendata(at.folder, at.file, &h) == 0) {
		journalview v;
		size_t tail;
		int err;
		progress quiet = {};
		readroom room;
		if (journallimit(h, at, &v) == 0)
			records(h, v.limit, room, &tail, &err, quiet, f);
		osclose(h);
	}
	namesclose(&at);
}

// A record of the register the same as r in every field, its texts folded
// (Ştefan is Ștefan is STEFAN, Cîmpina is Câmpina), as --find compares
// them.  Its index, or -1 for none.
static long long sameperson(const structura &r, structura *found)
{
	char want[ntexts][300];
	size_t wantlen[ntexts];
	for (int k = 0; k < ntexts; k++)
		wantlen[k] = foldfieldeitherspelling(r, fields[k], enc, want[k]);
	long long same = -1;
	eachrecord([&](const structura &x, unsigned long long i) {
		if (same >= 0)
			return;
		for (int k = ntexts; k < nfields; k++)
			if (memcmp(fieldat(x, fields[k]), fieldat(r, fields[k]), fields[k].size) != 0)
				return;
		char got[300];
		for (int k = 0; k < ntexts; k++)
			if (foldfieldeitherspelling(x, fields[k], enc, got) != wantlen[k] ||
			    memcmp(got, want[k], wantlen[k]) != 0)
				return;
		same = static_cast<long long>(i);
		*found = x;
	});
	return same;
}

// "y", "e" or "q" (or "n"), asked until one of them comes, in any of the
// words answerof() takes; 0 at the end.
static char choose(const char *prompt, const char *choices)
{
	for (;;) {
		char line[64];
		size_t len;
		if (!lineread(prompt, nullptr, questions, line, sizeof line, &len))
			return 0;
		if (char is = answerof(line, len, choices))
			return is;
		say(strchr(choices, 'e') ? tr("Answer y to store it, e to edit a field, or q to quit.\n")
					 : tr("Answer y or n.\n"));
	}
}

// The records of the register with r's given and family names, found as
// --find finds them (Ion Pârvu finds ION PÎRVU and Ion-Mihai Pîrvu),
// shown once both are typed, before the other seven: up to five, by
// index and address.  'y' where there are none or the clerk goes on, 'n'
// where the record is left, 0 at the end of the input.
static char lookearly(const structura &r)
{
	findquery q;
	q.nwords = 0;
	q.exact = false;
	for (int k = 0; k < 2; k++) {
		char value[4 * 100 + 16];
		valueof(r, fields[k], value, sizeof value);
		const char *why;
		int before = q.nwords;
		// A name left empty asks for everyone; a name of more than
		// 16 words is no name to look for.
		if (findwords(value, strlen(value), k, &q, &why) != 0 || q.nwords == before)
			return 'y';
	}
	const int most = 5;
	structura found[most];
	unsigned long long at[most], n = 0;
	eachrecord([&](const structura &x, unsigned long long i) {
		if (!findmatch(q, x, enc))
			return;
		if (n < most)
			found[n] = x, at[n] = i;
		n++;
	});
	if (n == 0)
		return 'y';
	char m[1024];
	snprintf(m, sizeof m, trn("The register has %llu record with this name:\n",
				  "The register has %llu records with this name:\n", n), n);
	say(m);
	for (unsigned long long k = 0; k < n && k < most; k++) {
		// nr, the names, and the address's fields that are not empty.
		size_t len = static_cast<size_t>(snprintf(m, sizeof m, "  nr %llu ", at[k]));
		for (int i = 0; i < ntexts; i++) {
			char value[4 * 100 + 16];
			valueof(found[k], fields[i], value, sizeof value);
			if (!value[0] || len >= sizeof m)
				continue;
			len += static_cast<size_t>(snprintf(m + len, sizeof m - len, "%s%s",
							    i == 0 ? "" : i == 1 ? " " : ", ", value));
		}
		if (len < sizeof m - 1)
			m[len++] = '\n', m[len] = '\0';
		say(m);
	}
	if (n > most) {
		snprintf(m, sizeof m, trn("  (and %llu more)\n", "  (and %llu more)\n", n - most), n - most);
		say(m);
	}
	return choose(tr("Go on with this record? (y/n): "), "yn");
}

// What an interrupt says, by where the run is, looked up before one can
// come: the handler reads no catalogue.  unstored is set while a record
// is typed in part, or whole and not yet stored.
static const char *notstored;
static volatile sig_atomic_t unstored;

// Ends the line the prompt is on, so that the shell's prompt starts on a
// line of its own, and says what became of the record.
static bool interrupted()
{
	say(unstored ? notstored : "\n");
	return true;
}

// The field the user names, by number or name; -1 at the end, and -2 for
// an empty line, which goes back.
static int which()
{
	for (;;) {
		char line[64];
		size_t len;
		if (!lineread(tr("Which field? (1 to 9, or its name): "), nullptr, whichfield, line, sizeof line,
			      &len))
			return -1;
		trim(line, &len);
		if (len == 0)
			return -2;
		for (int i = 0; i < nfields; i++) {
			char number[4];
			snprintf(number, sizeof number, "%d", i + 1);
			if (strcmp(line, number) == 0)
				return i;
		}
		// Its name as --find takes it: județ, JUDET, jud.
		int named = fieldnamed(line, len);
		if (named >= 0)
			return named;
		if (named == -2) {
			char m[320];
			snprintf(m, sizeof m, "%s.\n", fieldnamewhy(line, len, named));
			say(m);
			continue;
		}
		say(tr("No such field: give its number, 1 to 9, or its name (prenume, nume, adresa, sat, "
		       "comuna, judet, tara, cod, v).\n"));
	}
}

// As carnet stores its record: under the writers' lock, after taking back
// a dead import, one write, synced; an interrupt meanwhile waits for it.
static bool storerecord(const structura &r)
{
	static store s;
	s.prog = prog;
	if (!storeonce(s, &r, sizeof r))
		return false;
	char m[160];
	snprintf(m, sizeof m, tr("Stored as record %lld of %s.\n"),
		 static_cast<long long>(s.start / static_cast<int64_t>(sizeof r)), datafilename);
	say(m);
	return true;
}

// The register's encoding, judged before the first prompt from the file
// as it is: a record typed in another would be refused only once typed.
static bool fitsregister()
{
	names at;
	if (int err = namesfind(datafilename, &at)) {
		warn(prog, at.failed, err);
		return false;
	}
	registertext reg = {datafilename, asciionly, 0, nullptr};
	oshandle h;
	int err = osopendata(at.folder, at.file, &h);
	if (err == 0) {
		journalview v;
		kindroom room;
		if ((err = journallimit(h, at, &v)) == 0)
			err = textkindof(h, v.limit, room, &reg.kind, &reg.at, &reg.field);
		osclose(h);
	}
	namesclose(&at);
	if (err && !osnotfound(err)) {
		warn(prog, datafilename, err);
		return false;
	}
	return textfits(prog, reg, enc, tr("nothing was asked"));
}

// The register as the writers judge it, before the first prompt: a file
// they refuse (one that ends in a partial record, one reached by two
// names) would be refused only once the record was typed.
static bool storable()
{
	static store s;
	s.prog = prog;
	if (!storelook(s))
		return false;
	storelookend(s);
	return true;
}

// What a no, or the end of the input, to a question about the person
// does: 1 where the record is left for another, -1 where the run ends, 0
// where the clerk goes on.
static int gone(char answer)
{
	if (answer == 0) {
		say(tr("\nThe record was not stored.\n"));
		return -1;
	}
	if (answer == 'n') {
		say(tr("The record was left; nothing was stored. Type another.\n"));
		return 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	osargs(&argc, &argv);
	args a;
	int status = parseargs(argc, argv, prog, usage, intro, foradd, &a);
	if (status >= 0)
		return status;
	enc = a.encoded ? &a.text : nullptr;
	if (!osisterminal(osstdin())) {
		message("%s: standard input is not a terminal; from a script, give the record to carnet, "
			"or CSV to carnet-import", prog);
		return 2;
	}
	if (!storable() || !fitsregister())
		return 1;
	// Ctrl-C at a prompt ends the run as the signal does, with nothing of
	// the unfinished record stored; the terminal is never changed.
	notstored = tr("\nThe record was not stored.\n");
	osoninterrupt(interrupted);
	for (;;) {
		structura r;
		memset(&r, 0, sizeof r);
		char answer = 'y';
		for (int i = 0; i < nfields && answer == 'y'; i++) {
			unstored = i > 0;
			if (!ask(r, i)) {
				say(i > 0 ? tr("\nThe record was not stored.\n") : "\n");
				return 0;
			}
			if (i == 1)
				answer = lookearly(r);
		}
		if (int g = gone(answer)) {
			if (g < 0)
				return 0;
			continue;
		}
		structura prev;
		if (long long at = sameperson(r, &prev); at >= 0) {
			char line[256];
			snprintf(line, sizeof line, tr("The register has this person already, as record %lld:\n"),
				 at);
			say(line);
			show(prev);
			answer = choose(tr("Store another record for this person? (y/n): "), "yn");
			if (int g = gone(answer)) {
				if (g < 0)
					return 0;
				continue;
			}
		}
		for (;;) {
			show(r);
			answer = choose(tr("Store it? (y)es, (e)dit a field, (q)uit: "), "yeq");
			if (answer != 'e')
				break;
			int i = which();
			if (i == -2)
				continue; // back to the record and the question
			if (i < 0 || !ask(r, i, true)) {
				answer = 0;
				break;
			}
		}
		if (answer == 0)
			say(tr("\nThe record was not stored.\n"));
		else if (answer == 'q')
			say(tr("The record was not stored.\n"));
		if (answer != 'y')
			return 0;
		// From here an interrupt says nothing of the record: storeonce()
		// holds one back while it writes, so it may come once the record
		// is stored.
		unstored = 0;
		if (!storerecord(r))
			return 1;
		answer = choose(tr("Another? (y/n): "), "yn");
		if (answer != 'y') {
			if (answer == 0)
				say("\n");
			return 0;
		}
	}
}
