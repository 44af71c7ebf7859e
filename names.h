// The data file's name, and the names of the files kept beside it: an
// import's journal and carnet-edit's new file.  They are found beside the
// file the name leads to, through symbolic links, so that every name of
// the data file finds the same journal and an edit replaces the file
// itself, not the link.  The folder that holds them is resolved once and
// held open: every file of a run is reached through it.
#pragma once

#include "os.h"

// The data file every writer appends to, in the working folder.
extern const char datafilename[];

struct names {
	const char *given;       // as the user knows it, for messages
	char data[4096];         // where it leads, links followed
	char journal[4096 + 16]; // DATA-journal
	char edit[4096 + 16];    // DATA-edit
	char dir[4096];          // the folder that holds them
	// The same three within that folder, and the folder itself, open.
	const char *file, *journalname, *editname;
	oshandle folder;
	// Where namesfind() fails, what it failed on, for its message: the
	// name given, or the folder that is there and cannot be opened.
	const char *failed;
};

// Fills *n for the data file named name and opens its folder; 0 or why
// not (told of n->failed).  On failure nothing is left open.
int namesfind(const char *name, names *n);

// Lets the folder go.
void namesclose(names *n);
