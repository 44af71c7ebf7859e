// The programs' texts in the user's language.  They are written in English
// in the source and looked up in a catalogue of gettext's form (po/ro.po,
// built by msgfmt), which os.h's oscatalogue() finds for the user's
// language; where there is none, or it lacks a text, the English stands.
// xgettext takes the texts from tr(), trn(), N_(), message() and the
// functions that hand their format to it (po/check names them).
#pragma once

// msgid in the user's language.
[[gnu::format_arg(1)]] const char *tr(const char *msgid);

// The form of one or many that suits the number n, in the user's language
// (Romanian has three: 1 record, 2 înregistrări, 20 de înregistrări).
[[gnu::format_arg(1), gnu::format_arg(2)]] const char *trn(const char *one, const char *many,
							unsigned long long n);

// Marks a text for the catalogue where it is kept in a table, to be
// looked up with tr() where it is shown.
#define N_(msgid) msgid
