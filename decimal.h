// Decimal digits taken into a 32-bit value, as both readers of integers
// take them.  Two rules stand on it: carnet's input clamps a value past
// the 32-bit range to the nearer limit, the CSV reader refuses it.
#pragma once

#include <cstddef>
#include <cstdint>

struct decimal {
	bool neg;
	int digits;
	int64_t value; // of the digits so far, or somewhere past the limits
};

inline bool isdecimal(int c)
{
	return c >= '0' && c <= '9';
}

// Once past the limits the value only needs to stay past them.
inline void decimaldigit(decimal &d, int c)
{
	// Counted up to a limit: input of any size may hold 2^31 digits.
	if (d.digits < INT32_MAX)
		d.digits++;
	if (d.value <= INT32_MAX + 1LL)
		d.value = d.value * 10 + (c - '0');
}

// The digits at p[0, n) up to the first byte that is not one, taken as
// decimaldigit() takes them; returns how many there were.
inline size_t decimalrun(decimal &d, const unsigned char *p, size_t n)
{
	size_t k = 0;
	int64_t v = d.value;
	for (unsigned c; k < n && (c = p[k] - 48u) <= 9; k++) // 48: '0'
		v = v <= INT32_MAX + 1LL ? v * 10 + c : v;
	d.value = v;
	d.digits = k > static_cast<size_t>(INT32_MAX - d.digits) ? INT32_MAX : d.digits + static_cast<int>(k);
	return k;
}

inline int64_t decimalvalue(const decimal &d)
{
	return d.neg ? -d.value : d.value;
}

// The CSV's rule: at least one digit, and a value within the range.
inline bool decimalfits(const decimal &d)
{
	int64_t v = decimalvalue(d);
	return d.digits > 0 && v >= INT32_MIN && v <= INT32_MAX;
}

// carnet's rule: no digit is 0, a value past the range the nearer limit.
inline int32_t decimalclamped(const decimal &d)
{
	int64_t v = d.digits > 0 ? decimalvalue(d) : 0;
	return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}
