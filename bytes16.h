// Sixteen bytes compared at once: SSE2 on x86, and elsewhere GCC's vector
// extension, which the compiler turns into what the machine has.  A compare gives a vector of 0x00 or
// 0xff bytes, which mask() turns into sixteen bits, one a byte, the first
// byte's lowest.
#pragma once

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

typedef unsigned char bytes16 __attribute__((vector_size(16)));

inline bytes16 load16(const void *p)
{
	bytes16 w;
	memcpy(&w, p, sizeof w);
	return w;
}

inline unsigned mask(bytes16 m)
{
#ifdef __SSE2__
	__m128i v;
	memcpy(&v, &m, sizeof v);
	return static_cast<unsigned>(_mm_movemask_epi8(v));
#else
	unsigned bits = 0;
	for (int i = 0; i < 16; i++)
		bits |= (m[i] & 1u) << i;
	return bits;
#endif
}

// The vector compares' results are vectors of signed chars.
template <class V> inline unsigned mask(V m)
{
	return mask(reinterpret_cast<bytes16>(m));
}

// The place of the first byte beyond ASCII in p[i, n), or n: sixteen
// bytes at a time while there are sixteen.
inline size_t beyondascii(const unsigned char *p, size_t i, size_t n)
{
	for (; i + 16 <= n; i += 16)
		if (unsigned m = mask(load16(p + i) >= 0x80))
			return i + static_cast<size_t>(__builtin_ctz(m));
	while (i < n && p[i] < 0x80)
		i++;
	return i;
}
