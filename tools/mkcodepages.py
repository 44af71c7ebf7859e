#!/usr/bin/env python3
"""Writes codepages.h: the code pages Romanian text was written in before
UTF-8 that carnet has built in (CP852, CP1250, ISO-8859-2, ISO-8859-16),
each as the letters of its bytes 0x80 to 0xFF, from Python's codecs.
Run it from the repository's root: tools/mkcodepages.py > codepages.h"""

# The name in C, Python's codec, and what the page is.
PAGES = [
    ("cp852", "cp852", "CP852, the console's code page for Central Europe."),
    ("cp1250", "cp1250", "CP1250, the Windows ANSI code page for Central Europe."),
    ("iso88592", "iso8859_2", "ISO-8859-2, Latin-2."),
    ("iso885916", "iso8859_16", "ISO-8859-16, Latin-10: the one with the comma-below letters."),
]


def upper(codec):
    """The code point of each byte 0x80 to 0xFF, 0 where the codec has none."""
    points = []
    for b in range(0x80, 0x100):
        try:
            points.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            points.append(0)
    return points


def main():
    print("// Made by tools/mkcodepages.py from Python's codecs; do not edit.")
    print("// The code pages Romanian text was written in before UTF-8, built in so")
    print("// that every system reads them alike (Windows has no ISO-8859-16): the")
    print("// letters of bytes 0x80 to 0xFF, as Unicode code points, 0 for a byte the")
    print("// code page leaves undefined.")
    print("#pragma once")
    print()
    print("#include <cstdint>")
    for name, codec, what in PAGES:
        points = upper(codec)
        print()
        print(f"// {what}")
        print(f"inline constexpr uint16_t {name}[128] = {{")
        for row in range(0, 128, 8):
            print("\t" + " ".join(f"0x{p:04X}," for p in points[row:row + 8]))
        print("};")


main()
