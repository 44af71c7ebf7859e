#!/usr/bin/env python3
"""A straightforward exporter for comparison: struct to unpack each record,
csv to write it."""
import csv
import io
import struct
import sys

RECORD = struct.Struct("<50s20s100s25s25s25s25s2xii")
HEADER = ["prenume", "nume", "adresa", "sat", "comuna", "judet", "tara", "cod", "v"]


def main():
    out = io.TextIOWrapper(sys.stdout.buffer, encoding="latin-1", newline="")
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(HEADER)
    with open(sys.argv[1], "rb") as f:
        while len(chunk := f.read(RECORD.size)) == RECORD.size:
            *texts, cod, v = RECORD.unpack(chunk)
            writer.writerow([t.split(b"\0", 1)[0].decode("latin-1") for t in texts] + [cod, v])
    out.flush()


main()
