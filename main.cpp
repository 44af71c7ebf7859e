// carnet: reads one person's record from standard input, seven lines of
// text and two integers, and appends it to "baza.txt".
#include <cstdlib>

#include "input.h"
#include "os.h"
#include "record.h"

int main()
{
	static unsigned char buf[64 * 1024];
	input in = {osstdin(), buf, sizeof buf, 0, 0, false, false, false};

	readrecord(in, carnet);
	giveback(in);

	return append() ? EXIT_SUCCESS : EXIT_FAILURE;
}
