// The words an answer may be, and the line matched against them.
#include "answer.h"

#include <cstring>

#include "fold.h"

char answerof(const char *line, size_t len, const char *choices)
{
	// Folded as a search is (IEȘIRE, ieşire and iesire are one word), so
	// the table holds each word once, in ASCII.
	static const struct {
		const char *word;
		char is;
	} words[] = {
		{"y", 'y'},      {"yes", 'y'},    {"d", 'y'},       {"da", 'y'},      {"n", 'n'},
		{"no", 'n'},     {"nu", 'n'},     {"e", 'e'},       {"edit", 'e'},    {"editez", 'e'},
		{"editare", 'e'}, {"q", 'q'},     {"quit", 'q'},    {"i", 'q'},       {"iesire", 'q'},
	};
	// A console's line ends in CR LF, and a terminal's may keep the CR.
	auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
	while (len > 0 && blank(*line)) {
		line++;
		len--;
	}
	while (len > 0 && blank(line[len - 1]))
		len--;
	char folded[16];
	if (len >= sizeof folded)
		return 0;
	size_t n = foldutf8(line, len, folded);
	for (const auto &w : words) {
		char is = w.is == 'n' && strchr(choices, 'y') && !strchr(choices, 'n') ? 'q' : w.is;
		if (strlen(w.word) == n && memcmp(folded, w.word, n) == 0 && strchr(choices, is))
			return is;
	}
	return 0;
}
