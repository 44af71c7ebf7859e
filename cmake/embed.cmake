# Writes the bytes of the file IN as a C++ array named NAME (and NAME_size)
# to OUT: a catalogue built into the Windows programs.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
file(WRITE ${OUT} "// Made by the build from ${IN}.\n#include <cstddef>\n"
  "extern const unsigned char ${NAME}[] = {${bytes}};\n"
  "extern const size_t ${NAME}_size = ${size};\n")
