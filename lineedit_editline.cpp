// This file contains carnet-add's line editing through libedit (BSD
// editline), built on the POSIX systems where the build finds it.
//
// libedit reads and shows letters as the C library's locale says, and
// carnet sets none: in the C locale it would drop every letter past ASCII.
// So a locale of its own for LC_CTYPE, the user's where it is UTF-8 and
// C.UTF-8 otherwise (carnet-add takes the terminal's text for UTF-8
// either way), is taken up while a line is read and let go after: nothing
// else in the run reads text by it.
//
// The bytes typed are read here, not by libedit, which drops a byte that
// is not UTF-8 without a word: a terminal set to a code page (PuTTY at
// Windows-1250) would see its ă vanish from the line.  Each such byte is
// kept as a code point of its own, U+DC80 to U+DCFF, which UTF-8 never
// yields, and comes back as the byte, for the caller to refuse by name.
//
// libedit's own signal handlers (EL_SIGNAL) set the terminal back before
// Ctrl-C, Ctrl-\ or a hang-up ends the run, and before Ctrl-Z stops it.
// Each handler is set up only once a line, so a read a signal cuts short
// ends the line, and the line is typed in again as it stood, over itself.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include "lineedit.h"
#include "os.h"
#include "utf8.h"

namespace {

// The longest line kept, in letters: as long as the longest the caller
// takes in bytes.
constexpr size_t longest = 4096;

// The run's line editor, made at the first prompt and kept to the end.
struct editor {
	bool tried;   // whether the first prompt has tried to make it
	EditLine *el; // nullptr where lines are not edited
	locale_t utf8;
	HistoryW *past[linehistories];
	wchar_t prompt[512];
	// What is typed in for the user: a prefill, or a line cut short;
	// each letter may take a Ctrl-V before it, and the cursor's moves.
	wchar_t retype[3 * longest + 1];
	wchar_t answer[longest + 1];
	unsigned char held[4]; // bytes read, not yet given out as a letter
	size_t nheld;
	bool interrupted; // a signal cut a read short
};

editor ed;

// Reads until k bytes are held: 1, or 0 where the input ends first, -1
// where a read fails.
int fill(size_t k)
{
	while (ed.nheld < k) {
		ssize_t r = read(STDIN_FILENO, ed.held + ed.nheld, 1);
		if (r <= 0) {
			if (r < 0 && errno == EINTR)
				ed.interrupted = true;
			return r < 0 ? -1 : 0;
		}
		ed.nheld++;
	}
	return 1;
}

// libedit's reader: the next letter typed, 1; 0 at the end of the input,
// -1 for a failed read.
int readletter(EditLine *, wchar_t *c)
{
	int got = fill(1);
	if (got <= 0)
		return got;
	unsigned char lead = ed.held[0];
	size_t len = utf8lead(lead), k = 1;
	while (len > 1 && k < len && fill(k + 1) == 1 && utf8follows(lead, k, ed.held[k]))
		k++;
	if (ed.interrupted)
		return -1; // what was read stays held for the line typed again
	size_t used = len > 0 && k == len ? len : 1;
	*c = static_cast<wchar_t>(used == len ? utf8point(ed.held, len) : 0xdc00u + lead);
	ed.nheld -= used;
	memmove(ed.held, ed.held + used, ed.nheld);
	return 1;
}

// UTF-8 as letters, into n; a byte that is not UTF-8 as U+DC80 to U+DCFF.
size_t widen(const char *s, wchar_t *out, size_t n)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
	size_t len = strlen(s), i = 0, k = 0;
	while (i < len && k + 1 < n) {
		size_t step = utf8lead(p[i]);
		bool cut;
		if (step == 0 || i + step > len || utf8valid(p + i, step, &cut) != step) {
			out[k++] = static_cast<wchar_t>(0xdc00u + p[i]);
			i++;
		} else {
			out[k++] = static_cast<wchar_t>(utf8point(p + i, step));
			i += step;
		}
	}
	out[k] = L'\0';
	return k;
}

// The letters as bytes again, into n, a NUL after them; as the terminal's
// own reading does, what does not fit is left out.
size_t narrow(const wchar_t *w, size_t nw, char *out, size_t n)
{
	size_t len = 0;
	for (size_t i = 0; i < nw; i++) {
		uint32_t cp = static_cast<uint32_t>(w[i]);
		char one[4];
		size_t k = 1;
		if (cp >= 0xdc80 && cp <= 0xdcff)
			one[0] = static_cast<char>(cp - 0xdc00);
		else
			k = utf8put(one, cp);
		if (len + k >= n)
			break;
		memcpy(out + len, one, k);
		len += k;
	}
	out[len] = '\0';
	return len;
}

// Has the letters typed in at the next read, each as itself (a control
// character after Ctrl-V, which takes it literally), with the cursor at
// cursor.
void typein(const wchar_t *w, size_t nw, size_t cursor)
{
	if (nw > longest)
		nw = longest;
	if (cursor > nw)
		cursor = nw;
	size_t k = 0;
	for (size_t i = 0; i < nw && w[i] != L'\0'; i++) {
		if (w[i] < 0x20 || w[i] == 0x7f)
			ed.retype[k++] = 0x16;
		ed.retype[k++] = w[i];
	}
	for (size_t i = cursor; i < nw; i++)
		ed.retype[k++] = 0x02; // Ctrl-B, back a letter
	ed.retype[k] = L'\0';
	if (k > 0)
		el_wpush(ed.el, ed.retype);
}

wchar_t *showprompt(EditLine *) { return ed.prompt; }

// The keys a terminal sends that libedit's emacs keys leave out, and the
// word erase the terminal's own line had.
const wchar_t *const keys[][2] = {
	{L"^W", L"ed-delete-prev-word"},
	{L"\\e[1~", L"ed-move-to-beg"}, // Home, in the Linux console, screen and tmux
	{L"\\e[7~", L"ed-move-to-beg"}, // and in rxvt
	{L"\\e[4~", L"ed-move-to-end"}, // End
	{L"\\e[8~", L"ed-move-to-end"},
	{L"\\e[3~", L"ed-delete-next-char"}, // Delete
	{L"\\e[1;5D", L"ed-prev-word"},      // Ctrl-Left
	{L"\\e[1;5C", L"em-next-word"},      // Ctrl-Right
	{L"\\e[1;3D", L"ed-prev-word"},      // Alt-Left
	{L"\\e[1;3C", L"em-next-word"},      // Alt-Right
};

// The editor, where standard input and output are a terminal and the C
// library has a UTF-8 locale; false where lines are read plain.
bool start()
{
	ed.tried = true;
	if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
		return false;
	locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
	if (l && strcmp(nl_langinfo_l(CODESET, l), "UTF-8") != 0) {
		freelocale(l);
		l = nullptr;
	}
	if (!l)
		l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
	if (!l)
		return false;
	ed.utf8 = l;
	// libedit learns at el_init() which letters are printable.
	locale_t was = uselocale(l);
	ed.el = el_init("carnet-add", stdin, stdout, stderr);
	if (ed.el) {
		el_wset(ed.el, EL_EDITOR, L"emacs");
		el_wset(ed.el, EL_SIGNAL, 1);
		el_wset(ed.el, EL_GETCFN, readletter);
		el_wset(ed.el, EL_PROMPT, showprompt);
		for (const auto &k : keys)
			el_wset(ed.el, EL_BIND, k[0], k[1], static_cast<wchar_t *>(nullptr));
	}
	uselocale(was);
	return ed.el != nullptr;
}

} // namespace

bool lineread(const char *prompt, const char *prefill, int history, char *line, size_t n, size_t *length)
{
	if (!ed.tried)
		start();
	if (!ed.el)
		return lineplain(prompt, line, n, length);
	locale_t was = uselocale(ed.utf8);
	widen(prompt, ed.prompt, sizeof ed.prompt / sizeof *ed.prompt);
	// In memory only: H_SAVE is never asked for.
	HistEventW ev;
	HistoryW *&past = ed.past[history];
	if (!past && (past = history_winit()) != nullptr) {
		history_w(past, &ev, H_SETSIZE, 100);
		history_w(past, &ev, H_SETUNIQUE, 1);
	}
	if (past)
		el_wset(ed.el, EL_HIST, history_w, past);
	if (prefill) {
		size_t k = widen(prefill, ed.answer, sizeof ed.answer / sizeof *ed.answer);
		typein(ed.answer, k, k);
	}
	const wchar_t *got;
	int count;
	for (;;) {
		ed.interrupted = false;
		// The terminal is the editor's before the prompt shows: what is
		// typed after it must not meet the terminal's own line editing.
		el_wset(ed.el, EL_PREP_TERM, 1);
		got = el_wgets(ed.el, &count);
		if (got || !ed.interrupted)
			break;
		// Back to the line's start, where libedit draws the prompt
		// again and the line typed in over what stands there.
		const LineInfoW *at = el_wline(ed.el);
		typein(at->buffer, static_cast<size_t>(at->lastchar - at->buffer),
		       static_cast<size_t>(at->cursor - at->buffer));
		size_t done;
		oswrite(osstdout(), "\r", 1, &done);
	}
	if (got) {
		size_t nw = count > 0 ? static_cast<size_t>(count) : 0;
		while (nw > 0 && (got[nw - 1] == L'\n' || got[nw - 1] == L'\r'))
			nw--;
		*length = narrow(got, nw, line, n);
		if (nw > 0 && past) {
			size_t k = nw < longest ? nw : longest;
			wmemcpy(ed.answer, got, k);
			ed.answer[k] = L'\0';
			history_w(past, &ev, H_ENTER, ed.answer);
		}
	}
	uselocale(was);
	return got != nullptr;
}
