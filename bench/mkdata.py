#!/usr/bin/env python3
"""Writes N records in carnet's layout to FILE, of the kind KIND:
  plain     (the default) varied, realistic fields in ASCII, a few
            addresses with commas and quotes that CSV must quote
  romanian  a real register's people: ă â î ș ț and their capitals in
            most fields, a fifth of the records in the old cedilla form
            (ş ţ), a few in plain ASCII and a few in capitals; a third of
            the addresses with commas (Str. Ștefan cel Mare nr. 12, bl. 4,
            sc. B, ap. 7) and some with quotes, which CSV must quote
With "quoted", every address has commas (and the plain ones quotes).
Usage: mkdata.py N FILE [KIND] [quoted]"""
import random
import struct
import sys

FIELDS = (50, 20, 100, 25, 25, 25, 25)
GIVEN = ["Ion", "Maria", "Andrei", "Elena", "Mihai", "Ioana", "Vasile", "Ana"]
FAMILY = ["Popescu", "Ionescu", "Popa", "Radu", "Dumitru", "Stan", "Stoica"]
PLACES = ["Valea Seaca", "Bogdanesti", "Bacau", "Iasi", "Cluj", "Brasov"]

RO_GIVEN = ["Ștefan", "Mărioara", "Ion", "Ionuț", "Cătălina", "Răzvan", "Mădălina", "Ștefania",
            "Gheorghe", "Dănuț", "Andreea", "Tănase", "Petruț", "Viorica", "Florin", "Ilie",
            "Ana-Maria", "Mihai", "Costică", "Aurelia", "Ionela", "Bogdan", "Ioana", "Vasile"]
RO_FAMILY = ["Țurcanu", "Bălănescu", "Ionescu", "Șerban", "Pătrașcu", "Mureșan", "Stănescu",
             "Răducanu", "Tătaru", "Dumitrașcu", "Lăzărescu", "Știrbu", "Țăranu", "Grigoraș",
             "Vlădoiu", "Popa", "Cojocaru", "Mocanu", "Ciobanu", "Bârlădeanu", "Ștefănescu"]
RO_STREETS = ["Ștefan cel Mare", "Mihai Viteazu", "Mărășești", "Unirii", "Tudor Vladimirescu",
              "Nicolae Bălcescu", "Ion Creangă", "Mircea cel Bătrân", "Independenței",
              "Trandafirilor", "Țesătorilor", "Gării", "Păcii", "Avram Iancu", "Înfrățirii"]
RO_KINDS = ["Str.", "Strada", "Bd.", "Calea", "Aleea", "Șos."]
RO_VILLAGES = ["Valea Seacă", "Dumbrăveni", "Fântânele", "Poiana Mărului", "Răchitoasa",
               "Săucești", "Tătărăști", "Pădureni", "Sărata", "Ștefănești", "Bâra", "Brădești",
               "Izvoru Berheciului", "Mănăstirea", "Țibănești", "Băiceni"]
RO_COMMUNES = ["Bogdănești", "Răchitoasa", "Săucești", "Tătărăști", "Mărgineni", "Hemeiuș",
               "Filipești", "Ștefan cel Mare", "Luizi-Călugăra", "Buhoci", "Târgu Trotuș",
               "Coțofănești"]
RO_COUNTIES = ["Bacău", "Iași", "Neamț", "Suceava", "Vaslui", "Brașov", "Constanța", "Timiș",
               "Argeș", "Mureș", "Sălaj", "Vâlcea", "Bistrița-Năsăud", "Dâmbovița", "Galați",
               "Brăila", "Buzău", "Prahova", "Cluj", "Ilfov"]
CEDILLA = str.maketrans("șțȘȚ", "şţŞŢ")
ASCII = str.maketrans("ăâîșțşţĂÂÎȘȚŞŢ", "aaistst" "AAISTST")


def field(text, cap):
    """text's UTF-8 in cap bytes, the last a NUL, never a letter cut."""
    b = text.encode()[:cap - 1].decode(errors="ignore").encode()
    return b.ljust(cap, b"\0")


def plain(rng, i, every):
    street = f"Strada {rng.choice(FAMILY)} {rng.randint(1, 200)}"
    if every or i % 16 == 0:
        street += ', bl. "A"'
    return (rng.choice(GIVEN), rng.choice(FAMILY), street, rng.choice(PLACES),
            rng.choice(PLACES), rng.choice(PLACES), "Romania")


def romanian(rng, i, every):
    street = f"{rng.choice(RO_KINDS)} {rng.choice(RO_STREETS)} nr. {rng.randint(1, 200)}"
    if every or i % 3 == 0:
        street += (f", bl. {rng.randint(1, 40)}, sc. {rng.choice('ABCD')},"
                   f" ap. {rng.randint(1, 80)}")
    elif i % 16 == 1:
        street = f'{rng.choice(RO_KINDS)} "{rng.choice(RO_STREETS)}" nr. {rng.randint(1, 200)}'
    given = rng.choice(RO_GIVEN)
    if i % 5 == 2:
        given += "-" + rng.choice(RO_GIVEN)
    texts = (given, rng.choice(RO_FAMILY), street, rng.choice(RO_VILLAGES),
             rng.choice(RO_COMMUNES), rng.choice(RO_COUNTIES),
             "România" if i % 20 else "Republica Moldova")
    if i % 5 == 4:  # typed on a keyboard of the old layout
        texts = tuple(t.translate(CEDILLA) for t in texts)
    if i % 50 == 7:
        texts = tuple(t.translate(ASCII) for t in texts)
    elif i % 50 == 13:
        texts = tuple(t.upper() for t in texts)
    return texts


def main():
    n, path = int(sys.argv[1]), sys.argv[2]
    words = sys.argv[3:]
    if any(w not in ("plain", "romanian", "quoted") for w in words):
        sys.exit(f"mkdata.py: not a kind of data: {' '.join(words)} (plain, romanian, quoted)")
    every = "quoted" in words
    rng = random.Random(1)
    pool = []
    for i in range(4096):
        texts = romanian(rng, i, every) if "romanian" in words else plain(rng, i, every)
        rec = b"".join(field(t, cap) for t, cap in zip(texts, FIELDS))
        pool.append(rec + b"\0\0")
    with open(path, "wb") as f:
        for i in range(n):
            f.write(pool[i % len(pool)] + struct.pack("<ii", 600000 + i % 99999, i))


main()
