-- A table for the records of baza.txt, as carnet-export writes them.
--
-- Each text column holds at most what its field holds: the field's
-- capacity less its terminating zero, counted in bytes, as the record
-- counts them (PostgreSQL's varchar(n) counts letters, and a 20-letter
-- Romanian name would load and then not come back).  PostgreSQL refuses
-- a NUL byte in text; carnet-export never writes one, as a field's text
-- ends at its first.
--
-- nr keeps the register's order: rows loaded with \copy are numbered as
-- they come, and read back ORDER BY nr.  It counts from 0, as the file's
-- records do, so that a person's nr here is the nr carnet-export --number
-- and carnet-edit give them.
CREATE TABLE persoane (
	nr bigint GENERATED ALWAYS AS IDENTITY (START WITH 0 MINVALUE 0) PRIMARY KEY,
	prenume text NOT NULL DEFAULT '' CONSTRAINT prenume_bytes CHECK (octet_length(prenume) <= 49),
	nume text NOT NULL DEFAULT '' CONSTRAINT nume_bytes CHECK (octet_length(nume) <= 19),
	adresa text NOT NULL DEFAULT '' CONSTRAINT adresa_bytes CHECK (octet_length(adresa) <= 99),
	sat text NOT NULL DEFAULT '' CONSTRAINT sat_bytes CHECK (octet_length(sat) <= 24),
	comuna text NOT NULL DEFAULT '' CONSTRAINT comuna_bytes CHECK (octet_length(comuna) <= 24),
	judet text NOT NULL DEFAULT '' CONSTRAINT judet_bytes CHECK (octet_length(judet) <= 24),
	tara text NOT NULL DEFAULT '' CONSTRAINT tara_bytes CHECK (octet_length(tara) <= 24),
	cod integer NOT NULL DEFAULT 0,
	v integer NOT NULL DEFAULT 0
);
