#include "editsheet.h"

#include <cstdlib>
#include <cstring>

#include "language.h"

static bool digit(char c)
{
	return c >= '0' && c <= '9';
}

// All digits, at least one.
static bool digits(const char *t, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (!digit(t[i]))
			return false;
	return n > 0;
}

// A number as a spreadsheet reads one: a sign, digits with a point or a
// comma, an exponent.  Its value in *v.
static bool number(const char *t, size_t n, double *v)
{
	char c[64];
	if (n == 0 || n >= sizeof c)
		return false;
	for (size_t i = 0; i < n; i++)
		c[i] = t[i] == ',' ? '.' : t[i];
	c[n] = 0;
	char *end;
	*v = strtod(c, &end);
	bool any = false;
	for (size_t i = 0; i < n; i++)
		any |= digit(c[i]);
	// strtod takes "inf", "nan" and hexadecimal: a spreadsheet's numbers
	// are none of those.
	for (size_t i = 0; i < n; i++)
		if (c[i] == 'x' || c[i] == 'X' || c[i] == 'n' || c[i] == 'N' || c[i] == 'i' || c[i] == 'I')
			return false;
	return any && end == c + n;
}

// A number as a spreadsheet writes one: no leading zero but a lone one,
// no exponent, a point only where a digit other than 0 follows at the end.
static bool written(const char *t, size_t n)
{
	size_t i = n > 0 && t[0] == '-' ? 1 : 0, from = i;
	while (i < n && digit(t[i]))
		i++;
	if (i == from || (t[from] == '0' && i - from > 1))
		return false;
	if (i == n)
		return true;
	if (t[i] != '.' || i + 1 == n)
		return false;
	for (size_t k = i + 1; k < n; k++)
		if (!digit(t[k]))
			return false;
	return t[n - 1] != '0';
}

// Digits in two or three groups split by - / or . (1-2, 01.02.2027);
// where three is true, three.
static bool datelike(const char *t, size_t n, bool three = false)
{
	int groups = 0;
	for (size_t i = 0; i < n;) {
		size_t from = i;
		while (i < n && digit(t[i]))
			i++;
		if (i == from || i - from > 4)
			return false;
		groups++;
		if (i == n)
			break;
		if (t[i] != '-' && t[i] != '/' && t[i] != '.')
			return false;
		if (++i == n)
			return false;
	}
	return three ? groups == 3 : groups == 2 || groups == 3;
}

const char *sheetconversion(const char *was, size_t n, const char *now, size_t m)
{
	if (n == m && memcmp(was, now, n) == 0)
		return nullptr;
	if (digits(was, n) && n > 1 && was[0] == '0') {
		size_t z = 0;
		while (z + 1 < n && was[z] == '0')
			z++;
		if (m == n - z && memcmp(was + z, now, m) == 0)
			return N_("leading zeros dropped");
	}
	if (n > 1 && was[0] == '=' && (m == 0 || now[0] != '='))
		return N_("a formula replaced by its value");
	double a, b;
	if (number(was, n, &a) && written(now, m) && number(now, m, &b) && a == b)
		return N_("a number written in another form");
	// A spreadsheet writes a date whole, its year too.
	if (datelike(was, n) && datelike(now, m, true))
		return N_("a date written in another form");
	return nullptr;
}

const field *sheetconverted(const structura &was, const structura &now, const encoding *enc, const char **why)
{
	const field *first = nullptr;
	for (const field &f : fields) {
		const char *a = fieldat(was, f), *b = fieldat(now, f);
		if (memcmp(a, b, f.size) == 0)
			continue;
		if (f.is == kind::integer)
			return nullptr; // a number changed: the clerk's
		size_t n = strnlen(a, f.size), m = strnlen(b, f.size);
		char ua[3 * 128], ub[3 * 128];
		if (enc && !enc->utf8) {
			n = encodingtoutf8(*enc, a, n, ua);
			m = encodingtoutf8(*enc, b, m, ub);
			a = ua, b = ub;
		}
		const char *w = sheetconversion(a, n, b, m);
		if (!w)
			return nullptr; // a text changed as a clerk changes one
		if (!first)
			first = &f, *why = w;
	}
	return first;
}
