#include "csv.h"

#include <cstdint>
#include <cstring>

const char csvheader[] = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";

// The bytes that end a field's text (zero) or force it into quotes.
static const struct stops {
	bool at[256];
	constexpr stops() : at()
	{
		for (unsigned char c : "\0,\"\r\n")
			at[c] = true;
	}
} stop;

// A text field is its bytes up to the first zero byte, unchanged; it is
// quoted, its quotes doubled, only when a comma, quote, CR or LF would
// otherwise break the line apart.  Most fields need no quotes, so they are
// copied in one pass and only the rare one is written again.
static char *text(char *o, const char *f, size_t cap)
{
	char *start = o;
	size_t i = 0;
	while (i < cap && !stop.at[static_cast<unsigned char>(f[i])])
		*o++ = f[i++];
	if (i == cap || f[i] == '\0')
		return o;
	o = start;
	*o++ = '"';
	for (i = 0; i < cap && f[i] != '\0'; i++) {
		if (f[i] == '"')
			*o++ = '"';
		*o++ = f[i];
	}
	*o++ = '"';
	return o;
}

static char *number(char *o, int32_t v)
{
	uint32_t u = static_cast<uint32_t>(v);
	if (v < 0) {
		*o++ = '-';
		u = 0u - u;
	}
	char digits[10];
	int n = 0;
	do {
		digits[n++] = static_cast<char>('0' + u % 10);
		u /= 10;
	} while (u);
	while (n)
		*o++ = digits[--n];
	return o;
}

size_t csvline(const structura &r, char *out)
{
	char *o = out;
	o = text(o, r.prenume, sizeof r.prenume);
	*o++ = ',';
	o = text(o, r.nume, sizeof r.nume);
	*o++ = ',';
	o = text(o, r.adresa, sizeof r.adresa);
	*o++ = ',';
	o = text(o, r.sat, sizeof r.sat);
	*o++ = ',';
	o = text(o, r.comuna, sizeof r.comuna);
	*o++ = ',';
	o = text(o, r.judet, sizeof r.judet);
	*o++ = ',';
	o = text(o, r.tara, sizeof r.tara);
	*o++ = ',';
	o = number(o, r.cod);
	*o++ = ',';
	o = number(o, r.v);
	*o++ = '\n';
	return static_cast<size_t>(o - out);
}
