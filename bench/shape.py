#!/usr/bin/env python3
"""Rewrites the CSV that carnet-export wrote (IN) in the shape SHAPE to OUT:
  quotedfield  the address quoted in every row, as an address with a comma is
  sheet        every text quoted, ';' between fields, CR LF line ends: what a
               spreadsheet such as LibreOffice saves"""
import csv
import sys


def main():
    shape, src, dst = sys.argv[1:4]
    with open(src, newline="", encoding="latin-1") as f, \
            open(dst, "w", newline="", encoding="latin-1") as out:
        rows = csv.reader(f)
        if shape == "sheet":
            w = csv.writer(out, delimiter=";", quoting=csv.QUOTE_NONNUMERIC, lineterminator="\r\n")
            w.writerow(next(rows))
            for r in rows:
                w.writerow(r[:7] + [int(r[7]), int(r[8])])
        elif shape == "quotedfield":
            w = csv.writer(out, lineterminator="\n")
            w.writerow(next(rows))
            for r in rows:
                a = '"' + r[2].replace('"', '""') + '"'
                out.write(",".join(_q(x) for x in r[:2]) + "," + a + "," +
                          ",".join(_q(x) for x in r[3:]) + "\n")
        else:
            sys.exit("unknown shape " + shape)


def _q(x):
    if any(c in x for c in ',"\r\n'):
        return '"' + x.replace('"', '""') + '"'
    return x


main()
