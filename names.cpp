#include "names.h"

#include <cstring>

#include "os.h"

const char datafilename[] = "baza.txt";

int namesfind(const char *name, names *n)
{
	n->given = name;
	if (int err = osresolve(name, n->data, sizeof n->data))
		return err;
	// Cheap: carnet does this once a record.
	size_t len = strlen(n->data);
	memcpy(n->journal, n->data, len);
	memcpy(n->journal + len, "-journal", sizeof "-journal");
	memcpy(n->edit, n->data, len);
	memcpy(n->edit + len, "-edit", sizeof "-edit");
	const char *slash = strrchr(n->data, '/');
	if (!slash) {
		strcpy(n->dir, ".");
	} else {
		size_t len = slash == n->data ? 1 : static_cast<size_t>(slash - n->data);
		memcpy(n->dir, n->data, len);
		n->dir[len] = '\0';
	}
	return 0;
}
