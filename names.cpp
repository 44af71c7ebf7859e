#include "names.h"

#include <cstring>

const char datafilename[] = "baza.txt";

int namesfind(const char *name, names *n)
{
	n->given = name;
	n->folder = osnone;
	n->failed = name;
	if (int err = osresolve(name, n->data, sizeof n->data))
		return err;
	// Cheap: carnet does this once a record.
	size_t len = strlen(n->data), base = len;
	while (base > 0 && !osslash(n->data[base - 1]))
		base--;
	memcpy(n->journal, n->data, len);
	memcpy(n->journal + len, "-journal", sizeof "-journal");
	memcpy(n->edit, n->data, len);
	memcpy(n->edit + len, "-edit", sizeof "-edit");
	n->file = n->data + base;
	n->journalname = n->journal + base;
	n->editname = n->edit + base;
	if (base == 0) {
		strcpy(n->dir, ".");
	} else {
		// The slash stays where it is the whole folder: "/", or "C:\".
		size_t keep = base == 1 || n->data[base - 2] == ':' ? base : base - 1;
		memcpy(n->dir, n->data, keep);
		n->dir[keep] = '\0';
	}
	// A folder that is not there is the name's own failure: it leads
	// nowhere.  One that is there and cannot be opened (read permission
	// taken away) is the folder's, whatever the file's own permissions.
	int err = osopendir(n->dir, &n->folder);
	if (err && !osnotfound(err))
		n->failed = n->dir;
	return err;
}

void namesclose(names *n)
{
	if (n->folder != osnone)
		osclosedir(n->folder);
	n->folder = osnone;
}
