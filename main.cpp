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

	readtext(in, carnet.prenume, sizeof carnet.prenume);
	discard(in);
	readtext(in, carnet.nume, sizeof carnet.nume);
	discard(in);
	readtext(in, carnet.adresa, sizeof carnet.adresa);
	discard(in);
	readtext(in, carnet.sat, sizeof carnet.sat);
	discard(in);
	readtext(in, carnet.comuna, sizeof carnet.comuna);
	discard(in);
	readtext(in, carnet.judet, sizeof carnet.judet);
	discard(in);
	readtext(in, carnet.tara, sizeof carnet.tara);
	discard(in);
	readint(in, carnet.cod);
	readint(in, carnet.v);
	giveback(in);

	return append() ? EXIT_SUCCESS : EXIT_FAILURE;
}
