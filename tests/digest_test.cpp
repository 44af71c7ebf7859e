// The digest of records, as carnet-edit takes it twice and compares: the
// same bytes give the same digest however they come in pieces, or in
// stretches digested apart and joined; and a change of any one byte of a
// record is always seen, as digest.h promises.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest.h"

namespace {

// n records of 280 bytes, none the same.
std::string records(size_t n)
{
	std::string r(n * digestrecord, '\0');
	for (size_t i = 0; i < r.size(); i++)
		r[i] = static_cast<char>((i * 131 + i / digestrecord) & 0xff);
	return r;
}

uint64_t whole(const std::string &b)
{
	digest d;
	digeststart(d);
	digestadd(d, b.data(), b.size());
	return digestend(d);
}

uint64_t ofrecords(const std::string &b)
{
	recordsum s;
	recordsumstart(s);
	recordsumadd(s, b.data(), b.size() / digestrecord);
	return recordsumend(s);
}

// Pieces of every length from 1 to 40 bytes, so that words and the four
// lanes are cut at every place.
TEST(digest, the_same_in_pieces_of_any_length)
{
	std::string b = records(3);
	for (size_t piece = 1; piece <= 40; piece++) {
		digest d;
		digeststart(d);
		for (size_t at = 0; at < b.size(); at += piece)
			digestadd(d, b.data() + at, std::min(piece, b.size() - at));
		EXPECT_EQ(digestend(d), whole(b)) << piece << "-byte pieces";
	}
}

// As carnet-edit reads a file: records a few at a time, across the end
// of a stretch; or each stretch digested on its own and joined in order.
TEST(digest, records_the_same_in_pieces_and_in_stretches_joined)
{
	const size_t n = 2 * digeststretch + 5;
	std::string b = records(n);
	uint64_t want = ofrecords(b);
	for (size_t piece : {size_t{1}, size_t{7}, digeststretch - 1, digeststretch + 3}) {
		recordsum s;
		recordsumstart(s);
		for (size_t at = 0; at < n; at += piece)
			recordsumadd(s, b.data() + at * digestrecord, std::min(piece, n - at));
		EXPECT_EQ(recordsumend(s), want) << piece << " records at a time";
	}
	recordsum s;
	recordsumstart(s);
	for (size_t at = 0; at < n; at += digeststretch) {
		size_t len = std::min(digeststretch, n - at) * digestrecord;
		recordsumjoin(s, whole(b.substr(at * digestrecord, len)));
	}
	EXPECT_EQ(recordsumend(s), want) << "stretches joined";
}

// Every byte of the first and last record of two stretches, each to
// three other values; and a record fewer, or the stretches swapped.
TEST(digest, sees_any_one_byte_changed_and_the_order)
{
	const size_t n = digeststretch + 1;
	std::string b = records(n);
	uint64_t was = ofrecords(b);
	for (size_t rec : {size_t{0}, n - 1})
		for (size_t k = 0; k < digestrecord; k++)
			for (int x : {0x01, 0x80, 0xff}) {
				std::string c = b;
				c[rec * digestrecord + k] = static_cast<char>(c[rec * digestrecord + k] ^ x);
				ASSERT_NE(ofrecords(c), was) << "record " << rec << ", byte " << k << " ^ " << x;
			}
	EXPECT_NE(ofrecords(b.substr(0, (n - 1) * digestrecord)), was) << "a record fewer";
	std::string swapped = b.substr(digeststretch * digestrecord) + b.substr(0, digeststretch * digestrecord);
	EXPECT_NE(ofrecords(swapped), was) << "the stretches swapped";
	EXPECT_NE(whole(std::string(8, '\0')), whole(std::string(16, '\0'))) << "zeros of two lengths";
}

} // namespace
