#include "textkind.h"

#include <cstring>

#include "csv.h"
#include "language.h"
#include "message.h"
#include "utf8.h"

const char *const romanianpage[romanianpages] = {"CP1250", "CP852"};
const unsigned char romanianbytes[romanianpages][10] = {
	{0xe3, 0xc3, 0xe2, 0xc2, 0xee, 0xce, 0xba, 0xaa, 0xfe, 0xde},
	{0xc7, 0xc6, 0x83, 0xb6, 0x8c, 0xd7, 0xad, 0xb8, 0xee, 0xdd},
};

static bool romanian(uint32_t cp)
{
	switch (cp) {
	case 0x0102: case 0x0103: case 0x00c2: case 0x00e2: case 0x00ce: case 0x00ee:
	case 0x0218: case 0x0219: case 0x021a: case 0x021b: // with the comma below
	case 0x015e: case 0x015f: case 0x0162: case 0x0163: // with the cedilla
		return true;
	}
	return false;
}

// A field's bytes as UTF-8 reads them and as each code page does: the
// Romanian letters each reading makes, and whether it makes anything
// else beyond ASCII (a letter Romanian does not write, a symbol, another
// script).
struct reading {
	bool high;               // a byte beyond ASCII
	bool utf8;               // UTF-8 with a letter of more than one byte
	unsigned letters8;
	bool other8;
	unsigned letters[romanianpages];
	bool other[romanianpages];
};

static reading readfield(const structura &r, const field &f)
{
	reading d = {};
	const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
	size_t len = strnlen(fieldat(r, f), f.size);
	for (size_t i = 0; i < len; i++) {
		if (t[i] < 0x80)
			continue;
		d.high = true;
		for (int k = 0; k < romanianpages; k++) {
			const unsigned char *b = romanianbytes[k];
			if (memchr(b, t[i], sizeof romanianbytes[k]))
				d.letters[k]++;
			else
				d.other[k] = true;
		}
	}
	if (!d.high)
		return d;
	// A line too long for its field is cut at its bytes, inside a letter
	// if need be: what comes before the cut is the text.
	bool cut;
	size_t valid = utf8valid(t, len, &cut);
	if (valid < len && !(cut && len == f.size - 1))
		return d;
	for (size_t i = 0; i < valid;) {
		size_t n = t[i] < 0x80 ? 1 : utf8lead(t[i]);
		if (n > 1) {
			d.utf8 = true;
			if (romanian(utf8point(t + i, n)))
				d.letters8++;
			else
				d.other8 = true;
		}
		i += n;
	}
	return d;
}

// Where the code page reads Romanian letters and nothing else, and UTF-8
// reads something Romanian does not write, the bytes are the code page's.
static textkind kindof(const reading &d)
{
	if (!d.high)
		return asciionly;
	if (!d.utf8)
		return pagetext;
	for (int k = 0; k < romanianpages && d.other8; k++)
		if (d.letters[k] > 0 && !d.other[k])
			return pagetext;
	return utf8text;
}

textkind fieldkind(const structura &r, const field &f)
{
	return kindof(readfield(r, f));
}

void textkindsadd(textkinds &k, const structura &r, unsigned long long at)
{
	if (csvascii(r))
		return;
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		reading d = readfield(r, f);
		textkind t = kindof(d);
		if (t == utf8text && k.utf8++ == 0)
			k.utf8at = at, k.utf8field = f.name;
		else if (t == pagetext && k.page++ == 0)
			k.pageat = at, k.pagefield = f.name;
		if (t != pagetext)
			continue;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		for (size_t i = 0; i < f.size && b[i] != 0; i++)
			k.high += b[i] >= 0x80;
		for (int p = 0; p < romanianpages; p++)
			k.letters[p] += d.letters[p];
	}
}

const char *textcommabelow(const structura &r, const encoding *enc)
{
	if (csvascii(r))
		return nullptr;
	unsigned char page[4] = {};
	bool utf8 = !enc || enc->utf8;
	for (int k = 0; k < 4 && !utf8; k++)
		page[k] = enc->twobyte[0x218 + k];
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		const unsigned char *b = reinterpret_cast<const unsigned char *>(fieldat(r, f));
		for (size_t i = 0; i < f.size && b[i] != 0; i++)
			if (utf8 ? b[i] == 0xc8 && i + 1 < f.size && b[i + 1] >= 0x98 && b[i + 1] <= 0x9b
				 : (b[i] >= 0x80 && memchr(page, b[i], sizeof page)))
				return f.name;
	}
	return nullptr;
}

// Where most of the bytes are no such letter (a damaged name, say), they
// suggest nothing.
const char *textkindsguess(const textkinds &k)
{
	int best = k.letters[1] > k.letters[0] ? 1 : 0;
	return k.letters[best] * 2 > k.high ? romanianpage[best] : nullptr;
}

// The fields looked at, weighed: how many each kind has, the Romanian
// letters of each reading, and the newest of each kind.
struct weighing {
	unsigned long long fields8, fieldspage, letters8, letters[romanianpages];
	unsigned long long at[2];
	const char *which[2];
	textkind newest;
};

static void weigh(weighing &w, const reading &d, unsigned long long at, const char *which)
{
	textkind t = kindof(d);
	if (w.newest == asciionly)
		w.newest = t;
	int side = t == utf8text ? 0 : 1;
	if ((t == utf8text ? w.fields8 : w.fieldspage) == 0)
		w.at[side] = at, w.which[side] = which;
	if (t == utf8text) {
		w.fields8++;
		w.letters8 += d.letters8;
		return;
	}
	w.fieldspage++;
	for (int k = 0; k < romanianpages; k++)
		w.letters[k] += d.letters[k];
}

// The reading that makes more Romanian letters over all the fields
// weighed; where they make as many, the kind of more fields, and then the
// newest field's.
static textkind judged(const weighing &w)
{
	if (w.fields8 == 0 || w.fieldspage == 0)
		return w.fields8 > 0 ? utf8text : w.fieldspage > 0 ? pagetext : asciionly;
	unsigned long long page = 0;
	for (unsigned long long n : w.letters)
		page = n > page ? n : page;
	if (page != w.letters8)
		return page > w.letters8 ? pagetext : utf8text;
	if (w.fieldspage != w.fields8)
		return w.fieldspage > w.fields8 ? pagetext : utf8text;
	return w.newest;
}

int textkindof(oshandle h, int64_t len, kindroom &room, textkind *kind, unsigned long long *at, const char **which,
	       const std::atomic<bool> *stop)
{
	structura *chunk = room.chunk;
	weighing w = {};
	unsigned looked = 0;
	int64_t n = len / static_cast<int64_t>(sizeof(structura));
	int err = 0;
	while (n > 0 && looked < judgedfields && !(stop && *stop)) {
		const int64_t most = sizeof room.chunk / sizeof room.chunk[0];
		int64_t take = n < most ? n : most;
		size_t want = static_cast<size_t>(take) * sizeof(structura), have = 0, got = 1;
		int64_t from = (n - take) * static_cast<int64_t>(sizeof(structura));
		while (have < want && got > 0) {
			if ((err = osreadat(h, from + static_cast<int64_t>(have),
					    reinterpret_cast<char *>(chunk) + have, want - have, &got)) != 0)
				break;
			have += got;
		}
		if (err || have < want)
			break; // cut shorter meanwhile: what is left was taken back
		// Newest first: the records from the end, each from its last field.
		for (int64_t i = take - 1; i >= 0 && looked < judgedfields; i--) {
			const structura &r = chunk[i];
			if (csvascii(r))
				continue;
			for (int k = nfields - 1; k >= 0 && looked < judgedfields; k--) {
				const field &f = fields[k];
				if (f.is != kind::text)
					continue;
				if (reading d = readfield(r, f); d.high) {
					weigh(w, d, static_cast<unsigned long long>(n - take + i), f.name);
					looked++;
				}
			}
		}
		n -= take;
	}
	*kind = judged(w);
	if (*kind != asciionly) {
		int side = *kind == utf8text ? 0 : 1;
		*at = w.at[side];
		*which = w.which[side];
	}
	return err;
}

bool textkeeps(const char *prog, const registertext &reg, const textkinds &in, const encoding *enc,
	       const char *inname, const char *nothing)
{
	bool turned = enc && !enc->utf8;
	bool utf8 = !turned && in.utf8 > 0, page = turned ? in.utf8 + in.page > 0 : in.page > 0;
	unsigned long long pageat = turned && (in.page == 0 || (in.utf8 > 0 && in.utf8at < in.pageat))
					    ? in.utf8at : in.pageat;
	const char *pagefield = pageat == in.pageat && in.page > 0 ? in.pagefield : in.utf8field;
	if (reg.kind == utf8text && page && turned)
		return textfits(prog, reg, enc, nothing); // a UTF-8 register, and a code page named
	if (reg.kind == utf8text && page) {
		const char *guess = textkindsguess(in);
		message("%s: %s: line %llu's %s is not UTF-8, and %s's text is UTF-8 (record %llu, "
			"%s): a "
			"register keeps one encoding; name the CSV's own code page, as --csv-encoding=%s "
			"does; %s", prog, inname, pageat, pagefield, reg.name, reg.at, reg.field,
			guess ? guess : "CP1250", nothing);
		return false;
	}
	if (reg.kind == pagetext && utf8) {
		message("%s: %s: its text is not UTF-8 (record %llu, %s), and line %llu's %s is: a "
			"register keeps one encoding; name the register's code page, as --encoding=CP1250 "
			"or --encoding=CP852 does; %s", prog, reg.name, reg.at, reg.field, in.utf8at,
			in.utf8field, nothing);
		return false;
	}
	return true;
}

bool textfits(const char *prog, const registertext &reg, const encoding *enc, const char *nothing)
{
	bool turned = enc && !enc->utf8;
	if (reg.kind == utf8text && turned) {
		message("%s: %s: its text is UTF-8 (record %llu, %s), not %s: a register keeps one "
			"encoding; leave --encoding out, or name UTF-8; %s", prog, reg.name, reg.at,
			reg.field, enc->name, nothing);
		return false;
	}
	if (reg.kind == pagetext && !turned) {
		message("%s: %s: its text is not UTF-8 (record %llu, %s): a register keeps one encoding; "
			"name its code page, as --encoding=CP1250 or --encoding=CP852 does; %s",
			prog, reg.name, reg.at, reg.field, nothing);
		return false;
	}
	return true;
}
