// The data file's name, and the names of the files kept beside it: an
// import's journal and carnet-edit's new file.  They are found beside the
// file the name leads to, through symbolic links, so that every name of
// the data file finds the same journal and an edit replaces the file
// itself, not the link.
#pragma once

// The data file every writer appends to, in the working folder.
extern const char datafilename[];

struct names {
	const char *given;       // as the user knows it, for messages
	char data[4096];         // where it leads, links followed
	char journal[4096 + 16]; // DATA-journal
	char edit[4096 + 16];    // DATA-edit
	char dir[4096];          // the folder that holds them
};

// Fills *n for the data file named name; 0 or why not.
int namesfind(const char *name, names *n);
