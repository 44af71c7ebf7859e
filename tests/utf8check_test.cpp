// utf8check() in each of its ways gives utf8valid()'s judgement: on each
// kind of fault, and on every short sequence of the bytes where the
// judgement turns, at every place around a block's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8.h"
#include "utf8check.h"

static bool scalar(const std::string &s)
{
	bool cut;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
	return utf8valid(p, s.size(), &cut) == s.size();
}

static std::vector<utf8way> ways()
{
	std::vector<utf8way> w;
	for (int k = 0; k < utf8ways; k++)
		if (utf8has(static_cast<utf8way>(k)))
			w.push_back(static_cast<utf8way>(k));
	return w;
}

static bool with(utf8way w, const std::string &s)
{
	return utf8checkwith(w, reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

TEST(utf8check, each_fault_is_found_by_every_way)
{
	const struct {
		const char *name;
		std::string text;
		bool valid;
	} cases[] = {
		{"empty", "", true},
		{"ASCII", "Ion Popescu", true},
		{"Romanian letters", "\xc8\x98tefan \xc4\x83\xc3\xa2\xc3\xae\xc8\x9b \xc5\x9f", true},
		{"three and four bytes", "\xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf", true},
		{"a continuation alone", "a\x80", false},
		{"a continuation first", "\xbf", false},
		{"two bytes overlong", "\xc1\xbf", false},
		{"C0 alone", "\xc0", false},
		{"three bytes overlong", "\xe0\x9f\xbf", false},
		{"four bytes overlong", "\xf0\x8f\xbf\xbf", false},
		{"a surrogate", "\xed\xa0\x80", false},
		{"the last before the surrogates", "\xed\x9f\xbf", true},
		{"past U+10FFFF", "\xf4\x90\x80\x80", false},
		{"F5 and its continuations", "\xf5\x80\x80\x80", false},
		{"FF", "\xff", false},
		{"a lead then ASCII", "\xc4" "a", false},
		{"a lead then a lead", "\xc4\xc4\x83", false},
		{"three bytes cut at two", "\xe2\x82", false},
		{"four bytes cut at three", "\xf0\x9f\x98", false},
		{"a continuation too many", "\xc4\x83\x83", false},
		{"three continuations after a three-byte lead", "\xe2\x82\xac\x80", false},
	};
	for (utf8way w : ways())
		for (const auto &c : cases) {
			EXPECT_EQ(scalar(c.text), c.valid) << c.name;
			// At the start, and pushed across each block's end.
			for (size_t pad : {0, 13, 14, 15, 16, 29, 30, 31, 32, 60}) {
				std::string s = std::string(pad, 'x') + c.text;
				EXPECT_EQ(with(w, s), c.valid) << c.name << ", way " << w << ", after " << pad;
				s += std::string(40, 'y');
				EXPECT_EQ(with(w, s), c.valid) << c.name << ", way " << w << ", after " << pad
							       << ", text after";
			}
		}
}

// Each byte at which a rule turns, in every string of four of them, at
// each place from just before a block's end to just past it: a fault
// carried from one block to the next is missed nowhere.
TEST(utf8check, every_way_agrees_with_utf8valid_on_the_bytes_where_rules_turn)
{
	const unsigned char edge[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
				      0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
	const size_t n = sizeof edge;
	unsigned long long disagreements = 0, valid = 0;
	std::vector<utf8way> all = ways();
	for (size_t a = 0; a < n; a++)
		for (size_t b = 0; b < n; b++)
			for (size_t c = 0; c < n; c++)
				for (size_t d = 0; d < n; d++) {
					const char four[] = {static_cast<char>(edge[a]), static_cast<char>(edge[b]),
							     static_cast<char>(edge[c]), static_cast<char>(edge[d])};
					for (size_t pad : {0, 12, 14, 29, 31}) {
						std::string s = std::string(pad, 'x') + std::string(four, 4);
						bool want = scalar(s);
						valid += want;
						for (utf8way w : all)
							disagreements += with(w, s) != want;
						s += "yz";
						want = scalar(s);
						for (utf8way w : all)
							disagreements += with(w, s) != want;
					}
				}
	EXPECT_EQ(disagreements, 0u);
	EXPECT_GT(valid, 0u);
}

TEST(utf8check, the_chosen_way_is_one_of_them)
{
	const std::string good = "Bistri\xc8\x9b" "a-N\xc4\x83s\xc4\x83ud", bad = "Bistri\xfe" "a";
	EXPECT_TRUE(utf8check(reinterpret_cast<const unsigned char *>(good.data()), good.size()));
	EXPECT_FALSE(utf8check(reinterpret_cast<const unsigned char *>(bad.data()), bad.size()));
	EXPECT_TRUE(utf8has(utf8plain));
}
