// A line typed at carnet-add's prompts.  Built with libedit
// (lineedit_editline.cpp), the line is edited where it stands: the arrows,
// Home and End, a word deleted with Ctrl-W or Alt-Backspace, and the up
// arrow for what was typed at the same prompt earlier in the run, kept in
// memory only: the answers are people's names and addresses, and no
// history file is written.  Without libedit (lineedit_plain.cpp), and on
// Windows, whose console edits its lines itself, the terminal's own line
// editing serves.
#pragma once

#include <cstddef>

// The answers the up arrow goes back through: one list per prompt that
// asks for the same thing, numbered from 0.
constexpr int linehistories = 16;

// Shows prompt and reads one line into line (n bytes, a NUL after it),
// without its line end; *length counts a NUL typed (Ctrl-@) as any other
// byte.  prefill (or nullptr) is on the line already, to be edited, where
// lines are edited; where they are not it is left out.  history is the
// list of earlier answers, 0 to linehistories - 1.  False at the end of
// the input (Ctrl-D, or Ctrl-Z then Enter).
bool lineread(const char *prompt, const char *prefill, int history, char *line, size_t n, size_t *length);

// The terminal's own reading, which lineread() falls back on where it
// cannot edit (no terminal, no UTF-8 for the C library to read with).
bool lineplain(const char *prompt, char *line, size_t n, size_t *length);
