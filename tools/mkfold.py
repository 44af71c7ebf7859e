#!/usr/bin/env python3
"""Writes foldtable.h: each Latin letter of Latin-1, Latin Extended-A and
the code pages carnet has built in (CP852, CP1250, ISO-8859-2,
ISO-8859-16), as the ASCII it folds to for finding a person: without case
and without its diacritics, from Unicode's decompositions (Python's
unicodedata), plus the letters Unicode gives none (a stroke, a ligature).
Run it from the repository's root: tools/mkfold.py > foldtable.h"""
import unicodedata

# Letters that do not decompose, folded as a Romanian clerk would read them.
EXTRA = {
    "\u00df": "ss", "\u00c6": "ae", "\u00e6": "ae", "\u0152": "oe", "\u0153": "oe",
    "\u00d0": "d", "\u00f0": "d", "\u0110": "d", "\u0111": "d", "\u0141": "l", "\u0142": "l",
    "\u00d8": "o", "\u00f8": "o", "\u0126": "h", "\u0127": "h", "\u0166": "t", "\u0167": "t",
    "\u00de": "th", "\u00fe": "th", "\u0131": "i", "\u0138": "k", "\u0149": "n",
    "\u013f": "l", "\u0140": "l",
}


def codepage(name):
    return {b.decode(name, "ignore") for b in (bytes([x]) for x in range(0x80, 0x100))} - {""}


def letters():
    cps = set(range(0xC0, 0x180)) | {0x218, 0x219, 0x21A, 0x21B}
    for page in ("cp852", "cp1250", "iso8859_2", "iso8859_16"):
        cps |= {ord(c) for c in codepage(page)}
    return sorted(c for c in cps if unicodedata.category(chr(c)).startswith("L"))


def fold(cp):
    ch = chr(cp)
    if ch in EXTRA:
        return EXTRA[ch]
    base = unicodedata.normalize("NFD", ch)[0].lower()
    return base if "a" <= base <= "z" else None


def main():
    rows = [(cp, fold(cp)) for cp in letters()]
    rows = [(cp, f) for cp, f in rows if f]
    print("// Made by tools/mkfold.py from Unicode's decompositions; do not edit.")
    print("// Each letter beyond ASCII that folds, and the ASCII it folds to.")
    print("#pragma once")
    print()
    print("#include <cstdint>")
    print()
    print("struct foldletter {")
    print("\tuint16_t cp;")
    print("\tchar to[3];")
    print("};")
    print()
    print(f"inline constexpr foldletter foldtable[{len(rows)}] = {{")
    for cp, f in rows:
        print(f'\t{{0x{cp:04X}, "{f}"}}, // {unicodedata.name(chr(cp))}')
    print("};")


main()
