#!/usr/bin/env python3
"""A straightforward importer for comparison: csv to read the rows, struct
to pack each record, no checks beyond what those two do."""
import csv
import os
import struct
import sys

RECORD = struct.Struct("<50s20s100s25s25s25s25s2xii")


def main():
    with open(sys.argv[1], newline="", encoding="latin-1") as f, open("baza.txt", "ab") as out:
        rows = csv.reader(f)
        next(rows)
        for *texts, cod, v in rows:
            out.write(RECORD.pack(*(t.encode("latin-1") for t in texts), int(cod), int(v)))
        out.flush()
        os.fdatasync(out.fileno())


main()
