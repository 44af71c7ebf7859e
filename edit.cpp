// carnet-edit: corrects and erases records of "baza.txt" in the user's
// editor, as vipw and crontab -e edit their files, without making anyone
// else wait while the editor is open.  The records go out as CSV, exactly
// as carnet-export writes them, and come back through carnet-import's
// reader; the file is then replaced whole, under the writers' lock, with
// the records appended meanwhile kept after the edited ones.
#include <cstdio>
#include <cstring>

#include "answer.h"
#include "args.h"
#include "editfound.h"
#include "encoding.h"
#include "editsave.h"
#include "editstate.h"
#include "edittext.h"
#include "language.h"
#include "message.h"
#include "names.h"
#include "os.h"
#include "progress.h"

static const char usage[] = N_("usage: carnet-edit [OPTION]...\n");
static const char intro[] =
	N_("Opens the records of baza.txt as CSV in your editor ($VISUAL, else\n"
	   "$EDITOR, else the system's) and saves the records as you leave them.\n"
	   "Records that others append meanwhile are kept, after yours.  With\n"
	   "--find, only the records found are opened, each after its index (nr):\n"
	   "a row changed corrects its record, one removed erases it, and one with\n"
	   "no nr is appended.  With --salvage, the whole records of a torn\n"
	   "baza.txt are opened, wherever a tear moved them, and the save puts\n"
	   "them in its place, keeping the torn file as baza.txt-torn.\n");

// The run.  One a process: the interrupt handler reads it, and a handler
// is given no context.
static edit e;

static void sayraw(const char *s)
{
	size_t done;
	oswrite(osstderr(), s, strlen(s), &done);
}

static bool interrupted()
{
	statusclear();
	// The question's line ended first, as the terminal shows ^C on it.
	if (e.asking)
		sayraw("\n");
	const char *path = e.text.load();
	if (e.stage == saved)
		return true;
	if (e.stage == edited && path && osexists(path)) {
		sayraw(e.stopped[0]);
		sayraw(path);
		sayraw("\n");
		return true;
	}
	if (e.stage == writing && path)
		osremove(oshere, path);
	sayraw(e.stopped[1]);
	return true;
}

// One of choices, asked on the terminal with prompt until one of them
// comes, in any of the words answerof() takes, again saying how to
// answer; 0 at the end of the input.
static char askwith(const char *prompt, const char *choices, const char *again)
{
	for (;;) {
		sayraw(prompt);
		e.asking = 1;
		// The line's first bytes; an answer is a word, and the rest of a
		// longer line is read to its end and left out.
		char line[64];
		size_t len = 0;
		for (bool ended = false; !ended;) {
			char c[256];
			size_t got;
			if (osread(osstdin(), c, sizeof c, &got) != 0 || got == 0) {
				e.asking = 0;
				return 0;
			}
			const char *end = static_cast<const char *>(memchr(c, '\n', got));
			size_t n = end ? static_cast<size_t>(end - c) : got;
			ended = end != nullptr;
			if (n > sizeof line - len)
				n = sizeof line - len;
			memcpy(line + len, c, n);
			len += n;
		}
		e.asking = 0;
		if (char is = answerof(line, len, choices))
			return is;
		sayraw(again);
	}
}

// "e" or "q", after the text's problems.
static char ask()
{
	return askwith(tr("What now? (e)dit again, (q)uit without saving: "), "eq",
		       tr("Answer e to edit the text again, or q to quit without saving.\n"));
}

// Before a save that erases records, at a terminal: how many, the first
// of them by index, name and address, and where the text lacks every
// record from one on, that it may be a sheet made before they were
// stored.  "y", "e" or "q"; 0 at the end of the input.  A register that
// cannot be read for them is told by the save.
static char askerase(const erasing &w)
{
	char line[1024];
	snprintf(line, sizeof line, trn("This save erases %llu record:\n", "This save erases %llu records:\n", w.n),
		 w.n);
	sayraw(line);
	// Found afresh: the run let the names go once the text was written.
	names at;
	oshandle h;
	bool found = namesfind(datafile, &at) == 0;
	bool open = found && osopendata(at.folder, at.file, &h) == 0;
	for (size_t k = 0; k < w.shown; k++) {
		structura r = {};
		size_t got = 0;
		if (open)
			osreadat(h, static_cast<int64_t>(w.first[k] * sizeof r), &r, sizeof r, &got);
		char name[3][300];
		const field *shown[3] = {&fields[0], &fields[1], &fields[2]};
		for (int f = 0; f < 3; f++) {
			const char *t = fieldat(r, *shown[f]);
			size_t len = strnlen(t, shown[f]->size);
			size_t n = e.enc ? encodingtoutf8(*e.enc, t, len, name[f]) : (memcpy(name[f], t, len), len);
			name[f][n] = 0;
		}
		snprintf(line, sizeof line, "  %llu: %s %s, %s\n", w.first[k], name[0], name[1], name[2]);
		sayraw(line);
	}
	if (open)
		osclose(h);
	if (found)
		namesclose(&at);
	if (w.n > w.shown) {
		snprintf(line, sizeof line, trn("  and %llu more\n", "  and %llu more\n", w.n - w.shown),
			 w.n - w.shown);
		sayraw(line);
	}
	if (w.stale) {
		snprintf(line, sizeof line, tr("The text has no row for record %llu nor for any after it: was it "
					      "made before they were stored?\n"), w.stalefrom);
		sayraw(line);
	}
	return askwith(tr("Save it? (y)es, (e)dit again, (q)uit without saving: "), "yeq",
		       tr("Answer y to save, e to edit the text again, or q to quit without saving.\n"));
}

// What an answer to a question before a save ends the run with: 1 for
// q (the text removed, nothing changed) or none at all (the text kept),
// 0 for y or e, which go on.
static int answered(char answer)
{
	if (answer == 'q') {
		removetext(e);
		message("%s: nothing changed", prog);
		return 1;
	}
	if (answer != 'y' && answer != 'e') {
		sayraw("\n");
		givenup(e, tr("no answer"));
		return 1;
	}
	return 0;
}

// The editor, then the save or the question, until one of them ends the
// run: its exit status.
static int editloop()
{
	const char *editor = osenv("VISUAL");
	if (!editor || !*editor)
		editor = osenv("EDITOR");
	if (!editor || !*editor)
		editor = osdefaulteditor();
	for (;;) {
		e.stage = edited;
		int code;
		double began = osnow();
		if (int err = osedit(editor, e.csv, &code)) {
			message("%s: %s: %s; nothing changed, %s", prog, editor, oserror(err), textkept(e));
			return 1;
		}
		bool quick = osnow() - began < 1.0;
		if (code != 0) {
			char why[160];
			snprintf(why, sizeof why, tr("the editor failed (exit status %d)"), code);
			givenup(e, why);
			return 1;
		}
		// A save is read through first, without the lock: what a
		// spreadsheet changed on its own is refused unless the clerk
		// stores it so, and at a terminal an erasure is asked about.
		// Off a terminal the save itself refuses them.
		bool terminal = osisterminal(osstdin());
		erasing w = {};
		converting c = {};
		e.sheetasked = false;
		if (terminal && !e.salvaging && !textunchanged(e) && precheck(e, &w, &c) == 0 && c.n > 0) {
			tellconversions(e, c);
			char answer = askwith(tr("Store them as they are? (y)es, (e)dit again, (q)uit without saving: "),
					      "yeq",
					      tr("Answer y to store them, e to edit the text again, or q to quit without "
						 "saving.\n"));
			if (int end = answered(answer); end != 0)
				return end;
			if (answer == 'e')
				continue;
			e.sheetasked = true;
		}
		if (terminal) {
			if (w.n > 0) {
				char answer = askerase(w);
				if (int end = answered(answer); end != 0)
					return end;
				if (answer == 'e')
					continue;
			}
		}
		result r = save(e);
		// Replaced but not synced is not saved as the exit status means it.
		if (r == replaced)
			return e.unsynced ? 1 : 0;
		if (r == failed)
			return 1;
		if (r == unchanged) {
			removetext(e);
			// An editor that hands the file to a window of its own
			// and returns at once leaves nothing to save.
			if (quick)
				message("%s: no changes (the editor returned at once: one that runs in the "
					"background must be told to wait, as with code --wait, gedit -s or "
					"subl -w)", prog);
			else
				message("%s: no changes", prog);
			return 0;
		}
		if (!osisterminal(osstdin())) {
			givenup(e, tr("the edited text has problems"));
			return 1;
		}
		if (int end = answered(ask()); end != 0)
			return end;
	}
}

int main(int argc, char **argv)
{
	osargs(&argc, &argv);
	static args a; // its searches are read until the run ends
	int status = parseargs(argc, argv, prog, usage, intro, foredit, &a);
	if (status >= 0)
		return status;
	if (a.salvage && a.nfinds > 0)
		return usageerror(prog, tr(usage),
				  "%s: --find and --salvage are two ways to open the file: take one\n%.*s");
	e.salvaging = a.salvage;
	e.progressmode = a.progress;
	e.enc = a.encoded ? &a.text : nullptr;
	e.quoteall = a.quoteall;
	e.quiet = a.progress == progressnever;
	e.found.queries = a.finds;
	e.found.nqueries = a.nfinds;
	// With --find, as grep: 1 says only that nothing was found, and
	// every other failure is 2.
	const int failure = e.found.nqueries > 0 ? 2 : 1;
	e.stopped[0] = tr("carnet-edit: interrupted; nothing changed, the edited text is kept in ");
	e.stopped[1] = tr("carnet-edit: interrupted; nothing changed\n");
	osoninterrupt(interrupted);
	if (int err = namesfind(datafile, &e.at)) {
		warn(prog, e.at.failed, err);
		return failure;
	}
	// Every save replaces the file, so a folder this run may not change
	// would only refuse it once the user has done the work.
	if (int err = oscanchangedir(e.at.folder)) {
		message("%s: %s: %s; carnet-edit saves by replacing %s there, so nothing was opened",
			prog, e.at.dir, oserror(err), datafile);
		return failure;
	}
	oshandle data;
	bool written = writetext(e, &data);
	// The save finds the file afresh, under the lock.
	namesclose(&e.at);
	if (!written)
		return failure;
	if (data != osnone)
		digestread(e, data);
	if (e.found.nqueries > 0 && e.found.n == 0) {
		digestdone(e);
		removetext(e);
		// The person may not be there yet: say how they are added.
		message("%s: no record matches; nothing was opened (to add the person, type them with "
			"carnet-add, or run carnet-edit without --find and add a row with an empty nr)", prog);
		return 1;
	}

	int code = editloop();
	digestdone(e);
	return code == 0 ? 0 : failure;
}
