#include "digest.h"

#include <cstring>

// Four lanes, so that the multiplications of one do not wait for
// another's; each word is multiplied in, rotated and multiplied again, and
// the lanes are folded together at the end with the count.
static const uint64_t p1 = 0x9E3779B185EBCA87u, p2 = 0xC2B2AE3D27D4EB4Fu;

static uint64_t rotl(uint64_t x, int r)
{
	return (x << r) | (x >> (64 - r));
}

void digeststart(digest &d)
{
	d.lane[0] = p1 + p2;
	d.lane[1] = p2;
	d.lane[2] = 0;
	d.lane[3] = 0 - p1;
	d.words = 0;
}

void digestadd(digest &d, const void *p, size_t n)
{
	const unsigned char *b = static_cast<const unsigned char *>(p);
	uint64_t at = d.words;
	for (size_t i = 0; i + 8 <= n; i += 8, at++) {
		uint64_t w;
		memcpy(&w, b + i, sizeof w);
		uint64_t &l = d.lane[at & 3];
		l = rotl(l + w * p2, 31) * p1;
	}
	d.words = at;
}

uint64_t digestend(const digest &d)
{
	uint64_t h = d.words * p1;
	for (uint64_t l : d.lane) {
		h ^= rotl(l * p2, 31) * p1;
		h = rotl(h, 27) * p1 + p2;
	}
	h ^= h >> 33;
	h *= p2;
	h ^= h >> 29;
	return h;
}
