#include "digest.h"

#include <cstring>

// Four lanes, so that the multiplications of one do not wait for
// another's: word k of the bytes goes into lane k mod 4, mixed in by a
// multiplication and a rotation, which make the digest depend on the
// order of the words as well as on their values; the lanes are folded
// together at the end with the length.
static const uint64_t p1 = 0x9E3779B185EBCA87u, p2 = 0xC2B2AE3D27D4EB4Fu;

static inline uint64_t rotl(uint64_t x, int r)
{
	return (x << r) | (x >> (64 - r));
}

static inline uint64_t mix(uint64_t l, const unsigned char *p)
{
	uint64_t w;
	memcpy(&w, p, sizeof w);
	return rotl((l ^ w) * p1, 31);
}

void digeststart(digest &d)
{
	d.lane[0] = p1 + p2;
	d.lane[1] = p2;
	d.lane[2] = 0;
	d.lane[3] = 0 - p1;
	d.words = 0;
	d.have = 0;
}

void digestadd(digest &d, const void *p, size_t n)
{
	if (n == 0)
		return;
	const unsigned char *b = static_cast<const unsigned char *>(p);
	while (d.have > 0 && d.have < 8 && n > 0) {
		d.tail[d.have++] = *b++;
		n--;
		if (d.have == 8) {
			d.lane[d.words & 3] = mix(d.lane[d.words & 3], d.tail);
			d.words++;
			d.have = 0;
		}
	}
	// A piece too short to finish the word begun: its bytes wait in the
	// tail for the next.
	if (n == 0)
		return;
	// The lanes turned so that l[0] takes the next word.
	unsigned turn = static_cast<unsigned>(d.words & 3);
	uint64_t l[4];
	for (unsigned k = 0; k < 4; k++)
		l[k] = d.lane[(turn + k) & 3];
	size_t i = 0;
	for (; i + 32 <= n; i += 32) {
		l[0] = mix(l[0], b + i);
		l[1] = mix(l[1], b + i + 8);
		l[2] = mix(l[2], b + i + 16);
		l[3] = mix(l[3], b + i + 24);
	}
	for (unsigned k = 0; i + 8 <= n; i += 8, k++)
		l[k] = mix(l[k], b + i);
	for (unsigned k = 0; k < 4; k++)
		d.lane[(turn + k) & 3] = l[k];
	d.words += i / 8;
	memcpy(d.tail, b + i, n - i);
	d.have = static_cast<unsigned>(n - i);
}

uint64_t digestend(const digest &d)
{
	uint64_t last = 0;
	memcpy(&last, d.tail, d.have);
	uint64_t h = (d.words * 8 + d.have) * p1 ^ last * p2;
	for (uint64_t l : d.lane) {
		h ^= rotl(l * p2, 31) * p1;
		h = rotl(h, 27) * p1 + p2;
	}
	h ^= h >> 33;
	h *= p2;
	h ^= h >> 29;
	return h;
}

void recordsumstart(recordsum &s)
{
	digeststart(s.stretches);
	digeststart(s.part);
	s.inpart = 0;
}

void recordsumjoin(recordsum &s, uint64_t stretch)
{
	digestadd(s.stretches, &stretch, sizeof stretch);
}

void recordsumadd(recordsum &s, const void *records, size_t n)
{
	const unsigned char *p = static_cast<const unsigned char *>(records);
	while (n > 0) {
		size_t take = digeststretch - s.inpart < n ? digeststretch - s.inpart : n;
		digestadd(s.part, p, take * digestrecord);
		p += take * digestrecord;
		n -= take;
		if ((s.inpart += take) == digeststretch) {
			recordsumjoin(s, digestend(s.part));
			digeststart(s.part);
			s.inpart = 0;
		}
	}
}

uint64_t recordsumend(const recordsum &s)
{
	recordsum last = s;
	if (last.inpart > 0)
		recordsumjoin(last, digestend(last.part));
	return digestend(last.stretches);
}
