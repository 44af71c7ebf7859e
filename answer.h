// The answer to a question at a prompt, as people type it: any case,
// blanks around it, a key or its whole word, in English or in Romanian,
// whichever language the question was asked in.  carnet-add and
// carnet-edit ask through their own prompts and take answers alike.
#pragma once

#include <cstddef>

// What the line of len bytes says, as one of the letters in choices: 'y'
// (y, yes, d, da), 'n' (n, no, nu), 'e' (e, edit, editez, editare) or 'q'
// (q, quit, i, ieșire); 0 for none of them.  Where the question has a
// yes and a quit but no no, as "Store it?", a no is the quit.
char answerof(const char *line, size_t len, const char *choices);
