#include "journal.h"

#include <cstring>

static const unsigned char magic[8] = {'c', 'a', 'r', 'n', 'e', 't', 'j', 'l'};
static const uint32_t version = 1;

// CRC-32 as zlib and PNG compute it; bit by bit, since it only ever runs
// over 24 bytes.
static uint32_t crc32(const unsigned char *p, size_t n)
{
	uint32_t c = 0xFFFFFFFFu;
	for (size_t i = 0; i < n; i++) {
		c ^= p[i];
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
	}
	return ~c;
}

static void put(unsigned char *p, uint64_t v, int bytes)
{
	for (int i = 0; i < bytes; i++)
		p[i] = static_cast<unsigned char>(v >> (8 * i));
}

static uint64_t get(const unsigned char *p, int bytes)
{
	uint64_t v = 0;
	for (int i = 0; i < bytes; i++)
		v |= static_cast<uint64_t>(p[i]) << (8 * i);
	return v;
}

void journalmake(unsigned char (&j)[journalsize], int64_t len)
{
	memset(j, 0, sizeof j);
	memcpy(j, magic, sizeof magic);
	put(j + 8, version, 4);
	put(j + 16, static_cast<uint64_t>(len), 8);
	put(j + 24, crc32(j, 24), 4);
}

journalstate journalread(const names &at, int64_t *noted, int *err)
{
	*err = 0;
	oshandle h;
	if (int e = osopendata(at.folder, at.journalname, &h)) {
		if (osnotfound(e))
			return nojournal;
		if (e == osnotafile)
			return strayjournal;
		*err = e;
		return badjournal;
	}
	// One byte more than a journal has: a longer file is not one.
	unsigned char j[journalsize + 1];
	size_t have = 0, got = 1;
	while (have < sizeof j && got > 0) {
		if (int e = osread(h, j + have, sizeof j - have, &got)) {
			*err = e;
			break;
		}
		have += got;
	}
	osclose(h);
	if (*err || have != journalsize || memcmp(j, magic, sizeof magic) != 0 ||
	    get(j + 8, 4) != version || get(j + 12, 4) != 0 || get(j + 28, 4) != 0 ||
	    get(j + 24, 4) != crc32(j, 24) || static_cast<int64_t>(get(j + 16, 8)) < 0)
		return badjournal;
	*noted = static_cast<int64_t>(get(j + 16, 8));
	return validjournal;
}

int journallimit(oshandle h, const names &at, journalview *v)
{
	v->stray = false;
	// The length first, then the journal: a journal made after the
	// length was taken notes at least that length, so no byte counted
	// can be an import's that began since.
	for (int look = 0;; look++) {
		int64_t len, noted, now;
		int err;
		v->failed = at.given;
		if ((err = oslength(h, &len)) != 0)
			return err;
		journalstate st = journalread(at, &noted, &err);
		v->failed = at.journal;
		if (err)
			return err;
		v->stray = st == strayjournal;
		if (st == validjournal && noted < len) {
			v->limit = noted;
			v->uncommitted = len - noted;
			return 0;
		}
		// No journal, or a torn one, torn before its sync and so before
		// any record: the bytes counted were committed, unless a writer
		// took back a dead import between the two looks, which the file
		// having shrunk shows.
		v->failed = at.given;
		if ((err = oslength(h, &now)) != 0)
			return err;
		if (now >= len || look == 2) {
			v->limit = now < len ? now : len;
			v->uncommitted = 0;
			return 0;
		}
	}
}
