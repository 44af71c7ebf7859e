/*
 * Digests single records, and tells where the edited text is left or removes it.
 */
#include "editstate.h"

#include <cstdio>

#include "language.h"
#include "message.h"

uint64_t recorddigest(const structura &r)
{
	digest d;
	digeststart(d);
	// Every byte of the record counts, not only its text.
	digestadd(d, &r, sizeof r);
	return digestend(d);
}

const char *textkept(edit &e)
{
	if (osexists(e.csv))
		snprintf(e.kept, sizeof e.kept, tr("the edited text is kept in %s"), e.csv);
	else
		snprintf(e.kept, sizeof e.kept, tr("the edited text, %s, is no longer there"), e.csv);
	// Points into e, so the next call overwrites it.
	return e.kept;
}

void givenup(edit &e, const char *why)
{
	message("%s: %s; nothing changed, %s", prog, why, textkept(e));
}

void removetext(const edit &e)
{
	osremove(oshere, e.csv);
}
