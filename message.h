// One line on standard error, such as "carnet: baza.txt: reason".
#pragma once

// Formats as printf does, adds the line end, and writes the line in one
// write, so that the lines of runs that fail together do not interleave.
// With standard error gone there is no one left to tell, and nothing is.
// (CARNET_PRINTF is the build's printf flavour: MinGW's is gnu_printf.)
[[gnu::format(CARNET_PRINTF, 1, 2)]] void message(const char *fmt, ...);
