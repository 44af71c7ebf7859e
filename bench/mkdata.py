#!/usr/bin/env python3
"""Writes N records in carnet's layout to FILE: varied, realistic fields,
a few with commas and quotes that CSV must quote (with "quoted", every
address has them)."""
import random
import struct
import sys

FIELDS = (50, 20, 100, 25, 25, 25, 25)
GIVEN = ["Ion", "Maria", "Andrei", "Elena", "Mihai", "Ioana", "Vasile", "Ana"]
FAMILY = ["Popescu", "Ionescu", "Popa", "Radu", "Dumitru", "Stan", "Stoica"]
PLACES = ["Valea Seaca", "Bogdanesti", "Bacau", "Iasi", "Cluj", "Brasov"]


def main():
    n, path = int(sys.argv[1]), sys.argv[2]
    every = len(sys.argv) > 3 and sys.argv[3] == "quoted"
    rng = random.Random(1)
    pool = []
    for i in range(4096):
        street = f"Strada {rng.choice(FAMILY)} {rng.randint(1, 200)}"
        if every or i % 16 == 0:
            street += ', bl. "A"'
        texts = (rng.choice(GIVEN), rng.choice(FAMILY), street, rng.choice(PLACES),
                 rng.choice(PLACES), rng.choice(PLACES), "Romania")
        rec = b"".join(t.encode().ljust(cap, b"\0") for t, cap in zip(texts, FIELDS))
        pool.append(rec + b"\0\0")
    with open(path, "wb") as f:
        for i in range(n):
            f.write(pool[i % len(pool)] + struct.pack("<ii", 600000 + i % 99999, i))


main()
