// carnet-edit: what a spreadsheet used as the editor does to a text on
// its own (00123 saved as 123, a formula as its value, 1e3 as 1000, a
// date in its own form), told apart from what the clerk changed, so that
// a save changes only what was changed.
#pragma once

#include <cstddef>

#include "encoding.h"
#include "record.h"

// Why the text now differs from was as a spreadsheet's conversion makes
// it differ ("leading zeros dropped", ...), or nullptr where it is not
// one.  Both are a field's bytes, n and m of them, in UTF-8.
const char *sheetconversion(const char *was, size_t n, const char *now, size_t m);

// Where record now differs from was only by such conversions, the first
// such field (and in *why the conversion); nullptr where it differs in
// anything else, or not at all.  enc is the register's text's encoding,
// where one was named.
const field *sheetconverted(const structura &was, const structura &now, const encoding *enc, const char **why);
