// A field's kind of text, as fieldkind() and textkindsadd() judge it: the
// same for a field whatever the record's other fields hold, so that the
// judgement of a record whose letters are all Romanian, made at once,
// is the one made field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "textkind.h"

static structura with(int at, const std::string &bytes, const char *others)
{
	structura r = {};
	for (int k = 0; k < ntexts; k++)
		if (k != at)
			strncpy(fieldat(r, fields[k]), others, fields[k].size - 1);
	memcpy(fieldat(r, fields[at]), bytes.data(), bytes.size());
	return r;
}

TEST(textkind, each_field_is_judged_as_it_would_be_alone)
{
	const std::string letter = "\xc8\x99"; // ș
	const struct {
		const char *name;
		int field;
		std::string bytes;
		textkind kind;
	} cases[] = {
		{"ASCII", 0, "Ion", asciionly},
		{"Romanian letters", 1, "B\xc3\xa2rl\xc4\x83" "deanu", utf8text},
		{"the cedilla form", 3, "\xc5\x9e\xc5\xa3" "ef", utf8text},
		{"a letter Romanian does not write", 0, "Ren\xc3\xa9", utf8text},
		{"three bytes", 6, "\xe2\x82\xac", utf8text},
		{"CP1250's ă and ș", 4, "Bra\xbaov \xe3", pagetext},
		{"CP1250's ș, no lead byte", 3, "Bra\xbaov", pagetext},
		{"a lead byte alone", 5, "Bra\xc8", pagetext},
		{"a letter past the NUL is no text", 0, std::string("Ion\0", 4) + letter, asciionly},
		{"a letter past the NUL of a long address", 2, std::string(70, 'a') + '\0' + letter,
		 asciionly},
		{"a letter past an address's 64th byte", 2, std::string(70, 'a') + letter, utf8text},
		{"a letter across an address's 64th byte", 2, std::string(63, 'a') + letter, utf8text},
		{"a letter at the record's 128th byte", 2, std::string(57, 'a') + letter, utf8text},
		{"a letter in the last field's last place", 6, std::string(22, 'a') + letter, utf8text},
		{"a letter cut at the field's capacity", 1, std::string(16, 'a') + letter + "\xc8", utf8text},
		{"only a letter cut at the field's capacity", 1, std::string(18, 'a') + "\xc8", pagetext},
		{"no NUL in the field", 1, std::string(18, 'a') + letter, utf8text},
	};
	for (const char *others : {"Popa", "\xc8\x98tef\xc4\x83nescu", "Ren\xc3\xa9", "Bra\xbaov"})
		for (const auto &c : cases) {
			structura r = with(c.field, c.bytes, others);
			EXPECT_EQ(fieldkind(r, fields[c.field]), c.kind) << c.name << ", the others " << others;
			textkinds k = {};
			textkindsadd(k, r, 7);
			textkinds alone = {};
			structura only = with(c.field, c.bytes, "");
			textkindsadd(alone, only, 7);
			EXPECT_EQ(alone.utf8, c.kind == utf8text ? 1u : 0u) << c.name;
			EXPECT_EQ(alone.page, c.kind == pagetext ? 1u : 0u) << c.name;
			if (c.kind == utf8text) {
				EXPECT_STREQ(alone.utf8field, fields[c.field].name) << c.name;
			}
			// The others' kinds, each as the field alone has it.
			unsigned long long utf8 = 0, page = 0;
			for (int f = 0; f < ntexts; f++) {
				textkind t = fieldkind(r, fields[f]);
				utf8 += t == utf8text;
				page += t == pagetext;
			}
			EXPECT_EQ(k.utf8, utf8) << c.name << ", the others " << others;
			EXPECT_EQ(k.page, page) << c.name << ", the others " << others;
		}
}

// Each way of judging a record's letters at once agrees with the plain
// one on every pair of bytes beyond ASCII, wherever it falls: a block's
// last place (its second byte read from the next block), a word's, and a
// field's last place before its NUL.  Every field holds Romanian text.
TEST(textkind, every_way_judges_each_pair_as_the_plain_way)
{
	std::vector<utf8way> ways;
	for (int w = 0; w < utf8ways; w++)
		if (utf8has(static_cast<utf8way>(w)))
			ways.push_back(static_cast<utf8way>(w));
	const std::string others = "\xc8\x98tef\xc4\x83nescu";
	unsigned letters = 0;
	for (size_t at : {size_t{15}, size_t{63}, fields[2].offset + 30, fields[6].offset + fields[6].size - 3})
		for (unsigned a = 0x80; a < 0x100; a++)
			for (unsigned c = 0; c < 0x100; c++) {
				structura r = {};
				for (int k = 0; k < ntexts; k++) {
					std::string text = others + std::string(fields[k].size - 1 - others.size(), 'x');
					memcpy(fieldat(r, fields[k]), text.data(), text.size());
				}
				unsigned char *b = reinterpret_cast<unsigned char *>(&r);
				b[at] = static_cast<unsigned char>(a);
				b[at + 1] = static_cast<unsigned char>(c);
				unsigned plain = 0;
				bool yes = textromanianwith(utf8plain, r, &plain);
				letters += yes;
				for (utf8way w : ways) {
					unsigned texts = 0;
					ASSERT_EQ(textromanianwith(w, r, &texts), yes)
						<< "way " << w << ", 0x" << std::hex << a << " 0x" << c << " at " << std::dec << at;
					if (yes) {
						ASSERT_EQ(texts, plain) << "way " << w << " at " << at;
					}
				}
			}
	// ă Ă â Â î Î ș Ș ț Ț ş Ş ţ Ţ, at each of the four places.
	EXPECT_EQ(letters, 14u * 4);
}

// A row's bytes are judged as its record's would be: each way agrees with
// the plain one on every pair of bytes beyond ASCII in runs of ASCII, at
// a run's start and end, about a block's end and where the last bytes are
// left to the plain way; and a letter the run ends inside is none.
TEST(textkind, every_way_judges_a_rows_bytes_as_the_plain_way)
{
	std::vector<utf8way> ways;
	for (int w = 0; w < utf8ways; w++)
		if (utf8has(static_cast<utf8way>(w)))
			ways.push_back(static_cast<utf8way>(w));
	unsigned letters = 0, rooms = 0;
	for (size_t len : {size_t{2}, size_t{16}, size_t{17}, size_t{18}, size_t{33}, size_t{40}})
		for (size_t at : {size_t{0}, size_t{14}, size_t{15}, size_t{16}, len - 2, len - 1}) {
			if (at >= len)
				continue;
			rooms += at + 1 < len;
			for (unsigned a = 0x80; a < 0x100; a++)
				for (unsigned c = 0; c < 0x100; c++) {
					std::string run(len, 'x');
					run[at] = static_cast<char>(a);
					if (at + 1 < len)
						run[at + 1] = static_cast<char>(c);
					const unsigned char *p = reinterpret_cast<const unsigned char *>(run.data());
					bool yes = textromanianrunwith(utf8plain, p, len);
					letters += yes;
					for (utf8way w : ways)
						ASSERT_EQ(textromanianrunwith(w, p, len), yes)
							<< "way " << w << ", 0x" << std::hex << a << " 0x" << c << std::dec
							<< " at " << at << " of " << len;
				}
		}
	// The 14 letters at each place with room for their second byte; none
	// at a run's last byte, where the letter is cut.
	EXPECT_EQ(letters, 14u * rooms);
}
