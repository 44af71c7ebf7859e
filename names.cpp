#include "names.h"

#include <cstdio>
#include <cstring>

#include "os.h"

const char datafilename[] = "baza.txt";

int namesfind(const char *name, names *n)
{
	n->given = name;
	if (int err = osresolve(name, n->data, sizeof n->data))
		return err;
	snprintf(n->journal, sizeof n->journal, "%s-journal", n->data);
	snprintf(n->edit, sizeof n->edit, "%s-edit", n->data);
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
