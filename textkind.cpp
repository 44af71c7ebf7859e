#include "textkind.h"

#include <cstring>

#include "csv.h"
#include "language.h"
#include "message.h"
#include "utf8.h"

textkind fieldkind(const structura &r, const field &f)
{
	const unsigned char *t = reinterpret_cast<const unsigned char *>(fieldat(r, f));
	size_t len = strnlen(fieldat(r, f), f.size);
	bool high = false;
	for (size_t i = 0; i < len && !high; i++)
		high = t[i] >= 0x80;
	if (!high)
		return asciionly;
	bool cut;
	return utf8valid(t, len, &cut) == len ? utf8text : pagetext;
}

void textkindsadd(textkinds &k, const structura &r, unsigned long long at)
{
	if (csvascii(r))
		return;
	for (const field &f : fields) {
		if (f.is != kind::text)
			continue;
		textkind t = fieldkind(r, f);
		if (t == utf8text && k.utf8++ == 0)
			k.utf8at = at, k.utf8field = f.name;
		else if (t == pagetext && k.page++ == 0)
			k.pageat = at, k.pagefield = f.name;
	}
}

void textkindsjoin(textkinds &k, const textkinds &o)
{
	if (o.utf8 > 0 && (k.utf8 == 0 || o.utf8at < k.utf8at))
		k.utf8at = o.utf8at, k.utf8field = o.utf8field;
	if (o.page > 0 && (k.page == 0 || o.pageat < k.pageat))
		k.pageat = o.pageat, k.pagefield = o.pagefield;
	k.utf8 += o.utf8;
	k.page += o.page;
}

int textkindof(oshandle h, int64_t len, textkind *kind, unsigned long long *at, const char **which,
	       const std::atomic<bool> *stop)
{
	// Static: a run judges one register, on one thread.
	static structura chunk[1024];
	*kind = asciionly;
	int64_t n = len / static_cast<int64_t>(sizeof(structura));
	while (n > 0 && !(stop && *stop)) {
		int64_t take = n < 1024 ? n : 1024;
		size_t want = static_cast<size_t>(take) * sizeof(structura), have = 0, got = 1;
		int64_t from = (n - take) * static_cast<int64_t>(sizeof(structura));
		while (have < want && got > 0) {
			if (int err = osreadat(h, from + static_cast<int64_t>(have),
					       reinterpret_cast<char *>(chunk) + have, want - have, &got))
				return err;
			have += got;
		}
		if (have < want)
			return 0; // cut shorter meanwhile: what is left was taken back
		for (int64_t i = take - 1; i >= 0; i--) {
			const structura &r = chunk[i];
			if (csvascii(r))
				continue;
			for (int k = nfields - 1; k >= 0; k--) {
				const field &f = fields[k];
				if (f.is != kind::text)
					continue;
				if (textkind t = fieldkind(r, f); t != asciionly) {
					*kind = t;
					*at = static_cast<unsigned long long>(n - take + i);
					*which = f.name;
					return 0;
				}
			}
		}
		n -= take;
	}
	return 0;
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
		message("%s: %s: line %llu's %s is not UTF-8, and %s's text is (record %llu, %s): a "
			"register keeps one encoding; turn the text into UTF-8 first, as iconv -f CP1250 -t "
			"UTF-8 does; %s", prog, inname, pageat, pagefield, reg.name, reg.at, reg.field,
			nothing);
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
