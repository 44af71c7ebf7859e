// The input layer with tiny buffers: every refill boundary, above all one
// that falls between a CR and its LF, must read as one big buffer does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "harness.h"
#include "input.h"
#include "record.h"

namespace {

struct reading {
	structura r;
	bool eof, fail;
	off_t offset; // of the input file after giveback()
	bool operator==(const reading &o) const
	{
		return memcmp(&r, &o.r, sizeof r) == 0 && eof == o.eof &&
		       fail == o.fail && offset == o.offset;
	}
};

// The run's reads, in the run's order.
reading readall(input &in)
{
	reading out;
	memset(&out, 0, sizeof out);
	readrecord(in, out.r);
	giveback(in);
	out.eof = in.eof;
	out.fail = in.fail;
	out.offset = in.fd >= 0 ? lseek(in.fd, 0, SEEK_CUR) : 0;
	return out;
}

reading readwith(const scratch &s, const std::string &bytes, size_t cap)
{
	std::string path = s.dir + "/in";
	spit(path, bytes);
	int fd = open(path.c_str(), O_RDONLY);
	EXPECT_GE(fd, 0);
	std::vector<unsigned char> buf(cap);
	input in = {fd, buf.data(), cap, 0, 0, false, false, false};
	reading r = readall(in);
	close(fd);
	return r;
}

// Inputs built from the bytes that matter to the rules, at random.
std::string noise(std::mt19937 &rng)
{
	static const char alphabet[] = {'A', 'b', '\r', '\n', '\r', '\n', '1', '9', '0', '-', '+', ' ', '\t', 'x'};
	std::uniform_int_distribution<size_t> len(0, 120), pick(0, sizeof alphabet - 1);
	std::string s(len(rng), '\0');
	for (char &c : s)
		c = alphabet[pick(rng)];
	return s;
}

// A buffer filled once from memory, as the fuzzer feeds the reader.
reading frommemory(const std::string &bytes, off_t offset)
{
	std::vector<unsigned char> copy(bytes.begin(), bytes.end());
	copy.push_back(0); // never a zero-length buffer
	input mem = {-1, copy.data(), copy.size(), 0, bytes.size(), false, false, false};
	reading m = readall(mem);
	m.offset = offset; // nothing to seek in memory
	return m;
}

// Every way of feeding the reader must agree with one large buffer read
// from a file: buffers too small to hold more than a CR and its LF, and a
// buffer that holds the whole input from the start.
TEST(input, small_buffers_and_memory_read_as_a_large_one)
{
	scratch s;
	std::mt19937 rng(20261220);
	for (int i = 0; i < 400; i++) {
		std::string in = noise(rng);
		reading big = readwith(s, in, 64 * 1024);
		for (size_t cap : {2, 3, 4, 7}) {
			ASSERT_TRUE(readwith(s, in, cap) == big)
				<< "buffer of " << cap << " on input #" << i << ": " << testing::PrintToString(in);
		}
		ASSERT_TRUE(frommemory(in, big.offset) == big)
			<< "from memory, input #" << i << ": " << testing::PrintToString(in);
	}
}

// Flags, once set, stay: a read after a failure takes nothing.
TEST(input, failed_input_takes_nothing_more)
{
	unsigned char data[] = "\nB\n7\n";
	input in = {-1, data, sizeof data - 1, 0, sizeof data - 1, false, false, false};
	char field[20];
	memset(field, 'q', sizeof field);
	readtext(in, field, sizeof field);
	EXPECT_TRUE(in.fail);
	EXPECT_EQ(field[0], '\0');
	size_t pos = in.pos;
	discard(in);
	readtext(in, field, sizeof field);
	int32_t n = 42;
	readint(in, n);
	EXPECT_EQ(in.pos, pos) << "nothing taken after the failure";
	EXPECT_EQ(n, 42) << "an integer read on failed input leaves its field";
	EXPECT_TRUE(in.fail);
	EXPECT_FALSE(in.eof);
}

} // namespace
