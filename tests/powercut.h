// What a disk may keep of the files in a run's folder when the power is
// cut, as SQLite's crash tests model it.  A tracer watches the run's
// system calls and logs what they do to the folder; any prefix of that log
// is a moment the power could go, and from it come the states a disk may
// come back in: each file's content as of its last sync, with every write
// since then kept whole, in part, not at all, or as zeros, a cut-back
// since then done or not, and every name made or removed since the
// folder's last sync there or not.
#pragma once

#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

struct diskop {
	enum kind { write, cut, sync, link, unlink, syncdir } what;
	int ino = -1;      // the file written, cut or synced; for link, the one named
	int64_t at = 0;    // where a write lands; a cut's length
	std::string data;  // what a write writes
	std::string name;  // for link and unlink
};

using files = std::map<std::string, std::string>; // name: content

struct disklog {
	files initial;            // in the folder before the run, all of it synced
	std::vector<diskop> ops;
};

// A tracer hook that logs into log what the run does to the files of
// folder (its working folder).  The files already there must be in
// log.initial.
syscallhook logdisk(const std::string &folder, disklog &log);

// A state the disk may be in after the first n operations of the log.
files crashstate(const disklog &log, size_t n, std::mt19937 &rng);

// Replaces what folder holds with these files.
void lay(const std::string &folder, const files &f);
