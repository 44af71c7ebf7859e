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

	// The fields in the record's order: each text a line of its own, the
	// line end (or the byte after a line cut at the field's capacity)
	// discarded; then the two integers.
	for (const field &f : fields) {
		if (f.is == kind::text) {
			readtext(in, fieldat(carnet, f), f.size);
			discard(in);
		} else {
			readint(in, *reinterpret_cast<int32_t *>(fieldat(carnet, f)));
		}
	}
	giveback(in);

	return append() ? EXIT_SUCCESS : EXIT_FAILURE;
}
