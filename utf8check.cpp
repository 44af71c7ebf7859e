#include "utf8check.h"

#include <cstring>

#include "bytes16.h"
#include "utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UTF8CHECK_X86 1
#else
#define UTF8CHECK_X86 0
#endif

// The plain way: a block of ASCII, as most of any text is, passed over at
// once; a letter beyond it judged by utf8.h's own rules.
static bool checkplain(const unsigned char *p, size_t n)
{
	for (size_t i = beyondascii(p, 0, n); i < n;) {
		size_t len = utf8lead(p[i]);
		if (len == 0 || n - i < len)
			return false;
		for (size_t k = 1; k < len; k++)
			if (!utf8follows(p[i], k, p[i + k]))
				return false;
		i = beyondascii(p, i + len, n);
	}
	return true;
}

#if UTF8CHECK_X86

// The vector ways judge every byte by the one before it, a pair at a
// time, with no branch: three look-ups of a nibble each (the first
// byte's high and low nibble, the second's high) give a set of the
// faults the pair may show, and where all three agree on one, the pair
// has it.  Each bit below is one kind of fault; the tables say, for each
// nibble, which kinds it allows.
enum : unsigned char {
	tooshort = 1 << 0,   // a lead byte, then one that is no continuation
	toolong = 1 << 1,    // ASCII, then a continuation
	overlong3 = 1 << 2,  // E0 80..9F
	toolarge = 1 << 3,   // F4 90..BF, or F5..FF 90..BF
	surrogate = 1 << 4,  // ED A0..BF
	overlong2 = 1 << 5,  // C0 or C1, then a continuation
	big1000 = 1 << 6,    // F5..FF 80..8F
	overlong4 = 1 << 6,  // F0 80..8F (apart from big1000 by the high nibble's table)
	twoconts = 1 << 7,   // a continuation after a continuation
	carry = tooshort | toolong | twoconts, // decided by the high nibbles alone
};

// Indexed by the first byte's high nibble.
static const unsigned char firsthigh[16] = {
	toolong, toolong, toolong, toolong, toolong, toolong, toolong, toolong,
	twoconts, twoconts, twoconts, twoconts,
	tooshort | overlong2, tooshort, tooshort | overlong3 | surrogate,
	tooshort | toolarge | big1000 | overlong4,
};
// By its low nibble.
static const unsigned char firstlow[16] = {
	carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry,
	carry | toolarge,
	carry | toolarge | big1000, carry | toolarge | big1000, carry | toolarge | big1000,
	carry | toolarge | big1000, carry | toolarge | big1000, carry | toolarge | big1000,
	carry | toolarge | big1000, carry | toolarge | big1000,
	carry | toolarge | big1000 | surrogate, carry | toolarge | big1000,
	carry | toolarge | big1000,
};
// By the second byte's high nibble.
static const unsigned char secondhigh[16] = {
	tooshort, tooshort, tooshort, tooshort, tooshort, tooshort, tooshort, tooshort,
	toolong | overlong2 | twoconts | overlong3 | big1000 | overlong4,
	toolong | overlong2 | twoconts | overlong3 | toolarge,
	toolong | overlong2 | twoconts | surrogate | toolarge,
	toolong | overlong2 | twoconts | surrogate | toolarge,
	tooshort, tooshort, tooshort, tooshort,
};

// A continuation after a continuation is a fault unless a lead two or
// three bytes back wanted it: there it must be, and the fault's bit is
// turned off by what is wanted.  A block of zeros past the end finds a
// letter left unfinished there: the byte after it is no continuation.
// No byte past n is read.

// The last block, of the m < 16 bytes left: the block that ends where they
// end, its bytes moved down by a shuffle that takes byte k + 16 - m into
// place k, and zeros above them (a shuffle index with its top bit set).
alignas(16) static const unsigned char slide[32] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

// A text shorter than a block, copied.
static __m128i shortblock(const unsigned char *p, size_t m)
{
	unsigned char last[16] = {};
	memcpy(last, p, m);
	return _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
}

__attribute__((target("ssse3"))) static bool checkssse3(const unsigned char *p, size_t n)
{
	const __m128i fh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(firsthigh)),
		      fl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(firstlow)),
		      sh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(secondhigh));
	const __m128i nibble = _mm_set1_epi8(0x0f), zero = _mm_setzero_si128();
	const __m128i third = _mm_set1_epi8(static_cast<char>(0xe0 - 0x80)),
		      fourth = _mm_set1_epi8(static_cast<char>(0xf0 - 0x80)),
		      top = _mm_set1_epi8(static_cast<char>(0x80));
	__m128i prev = zero, fault = zero;
	for (size_t i = 0; i <= n; i += 16) {
		__m128i in;
		if (i + 16 <= n)
			in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
		else if (n >= 16)
			in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)),
					      _mm_loadu_si128(reinterpret_cast<const __m128i *>(slide + 16 - (n - i))));
		else
			in = shortblock(p + i, n - i);
		__m128i prev1 = _mm_alignr_epi8(in, prev, 15);
		__m128i pair = _mm_and_si128(
			_mm_and_si128(_mm_shuffle_epi8(fh, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
				      _mm_shuffle_epi8(fl, _mm_and_si128(prev1, nibble))),
			_mm_shuffle_epi8(sh, _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
		__m128i wanted = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(_mm_alignr_epi8(in, prev, 14), third),
							    _mm_subs_epu8(_mm_alignr_epi8(in, prev, 13), fourth)),
					       top);
		fault = _mm_or_si128(fault, _mm_xor_si128(pair, wanted));
		prev = in;
	}
	return _mm_movemask_epi8(_mm_cmpeq_epi8(fault, zero)) == 0xffff;
}

// The same, 32 bytes at a time.  The byte before each lane's first comes
// from the lane before, or the block before.
__attribute__((target("avx2"))) static bool checkavx2(const unsigned char *p, size_t n)
{
	const __m256i fh = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(firsthigh))),
		      fl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(firstlow))),
		      sh = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(secondhigh)));
	const __m256i nibble = _mm256_set1_epi8(0x0f), zero = _mm256_setzero_si256();
	const __m256i third = _mm256_set1_epi8(static_cast<char>(0xe0 - 0x80)),
		      fourth = _mm256_set1_epi8(static_cast<char>(0xf0 - 0x80)),
		      top = _mm256_set1_epi8(static_cast<char>(0x80));
	__m256i prev = zero, fault = zero;
	for (size_t i = 0; i <= n; i += 32) {
		__m256i in;
		if (i + 32 <= n) {
			in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
		} else if (n >= 16) {
			// Each half as the SSSE3 way has its last: the low from
			// p + i where a whole half is left, the high from the end.
			size_t left = n - i, low = left < 16 ? left : 16, high = left - low;
			__m128i lo = _mm_shuffle_epi8(
				_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (left < 16 ? n - 16 : i))),
				_mm_loadu_si128(reinterpret_cast<const __m128i *>(slide + 16 - low)));
			__m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)),
						      _mm_loadu_si128(reinterpret_cast<const __m128i *>(slide + 16 - high)));
			in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
		} else {
			in = _mm256_castsi128_si256(shortblock(p + i, n - i)); // its high half zero
		}
		__m256i before = _mm256_permute2x128_si256(prev, in, 0x21);
		__m256i prev1 = _mm256_alignr_epi8(in, before, 15);
		__m256i pair = _mm256_and_si256(
			_mm256_and_si256(
				_mm256_shuffle_epi8(fh, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
				_mm256_shuffle_epi8(fl, _mm256_and_si256(prev1, nibble))),
			_mm256_shuffle_epi8(sh, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
		__m256i wanted = _mm256_and_si256(
			_mm256_or_si256(_mm256_subs_epu8(_mm256_alignr_epi8(in, before, 14), third),
					_mm256_subs_epu8(_mm256_alignr_epi8(in, before, 13), fourth)),
			top);
		fault = _mm256_or_si256(fault, _mm256_xor_si256(pair, wanted));
		prev = in;
	}
	return _mm256_testz_si256(fault, fault) != 0;
}

bool utf8has(utf8way w)
{
	__builtin_cpu_init();
	switch (w) {
	case utf8plain:
		return true;
	case utf8ssse3:
		return __builtin_cpu_supports("ssse3");
	case utf8avx2:
		return __builtin_cpu_supports("avx2");
	default:
		return false;
	}
}

#else

bool utf8has(utf8way w)
{
	return w == utf8plain;
}

#endif

bool utf8checkwith(utf8way w, const unsigned char *p, size_t n)
{
	if (!utf8has(w))
		return false;
#if UTF8CHECK_X86
	if (w == utf8avx2)
		return checkavx2(p, n);
	if (w == utf8ssse3)
		return checkssse3(p, n);
#endif
	return checkplain(p, n);
}

typedef bool (*checker)(const unsigned char *, size_t);

static checker choose()
{
#if UTF8CHECK_X86
	if (utf8has(utf8avx2))
		return checkavx2;
	if (utf8has(utf8ssse3))
		return checkssse3;
#endif
	return checkplain;
}

bool utf8check(const unsigned char *p, size_t n)
{
	static const checker way = choose();
	return way(p, n);
}
