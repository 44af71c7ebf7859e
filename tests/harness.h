// Runs the built carnet as a user would, in a folder of its own, and builds
// the records it is expected to write.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/user.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh temporary folder, removed with all it holds.  carnet runs in its
// subfolder cwd/; what a run prints goes beside it.
struct scratch {
	std::string dir;
	scratch();
	~scratch();
	scratch(const scratch &) = delete;
	scratch &operator=(const scratch &) = delete;

	std::string cwd() const { return dir + "/cwd"; }
	std::string data() const { return cwd() + "/baza.txt"; }
};

std::string slurp(const std::string &path); // "" for a missing file
void spit(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);

struct options {
	bool pipe = false;         // feed standard input through a pipe
	bool noinput = false;      // start with standard input closed
	bool nooutput = false;     // ... standard output closed
	bool noerror = false;      // ... standard error closed
	bool nodac = false;        // as root, give up overriding file modes
	rlim_t fsize = RLIM_INFINITY;
	std::vector<std::string> args;
	std::string prog = CARNET_BIN; // the program to run
	std::string output;            // standard output to this file instead
	std::vector<std::string> env;  // NAME=value, set for the run
};

struct outcome {
	int status = -1; // as waitpid gives it
	std::string out, err;
	bool exited(int code) const;
	bool killedby(int sig) const;
};

// Runs of carnet-export and carnet-import with these arguments.
options exporter(std::vector<std::string> args = {});
options importer(std::vector<std::string> args = {});
options editor(const std::string &cmd, std::vector<std::string> args = {}); // EDITOR=cmd

// Exit code of a child whose setup was refused (nodac without the power
// to drop it, tracing where ptrace is not allowed): the case is skipped.
constexpr int refused = 125;

// Starts carnet in s.cwd() with standard input from `in` (a descriptor,
// or -1 for none) and returns its pid.  traced: it stops at exec for the
// caller to ptrace.
pid_t spawn(const scratch &s, int in, const options &o = {}, bool traced = false);
outcome finish(const scratch &s, pid_t pid);

// Starts a run with `input` in a file as its standard input.
pid_t launch(const scratch &s, const std::string &input, const options &o = {},
	     bool traced = false);

// Feeds `input` as a file (or a pipe) and waits for the run to end.
outcome run(const scratch &s, const std::string &input, const options &o = {});

// Runs carnet under ptrace; `hook` sees each system call on entry and on
// exit and may change the registers (it returns true when it did).
using syscallhook = std::function<bool(pid_t, user_regs_struct &, bool entry)>;
outcome trace(const scratch &s, const std::string &input, const syscallhook &hook,
	      const options &o = {});

// A hook that runs no call for which refuse() (asked on entry) gives an
// error, and has the call fail with that error instead; 0 lets it run.
syscallhook refusing(std::function<int(const user_regs_struct &)> refuse);

// The NUL-ended string at addr in the traced process pid (a path a
// system call was given).
std::string peekname(pid_t pid, unsigned long long addr);

// Set (CARNET_WINE=FOLDER) when the programs under test are the Windows
// ones in FOLDER, run under Wine: each run starts `wine FOLDER/NAME.exe`.
const char *wine();

// What the programs call a name that leads to something other than a
// regular file, for expectrefusal().
constexpr int notafile = -1;

// What a run says when the system refuses it: "PREFIX" and the system's
// text for err (or "not a regular file", for notafile).  Under Wine the text is Windows' own, so only the prefix
// and a one-line reason are required.
void expectrefusal(const std::string &got, const std::string &prefix, int err);

// Waits until pid sits in system call nr, as /proc tells; false if it
// never does.
bool blockedin(pid_t pid, long nr);

// Forks a writer that runs carnet `runs` times in s.cwd(), run i storing
// the record NAME, B to G, w and i; after(i) is called after run i.  It
// exits 0 when every run did.
pid_t appender(const scratch &s, const std::string &name, int w, int runs,
	       const std::function<void(int)> &after = {});

// Waits up to ten seconds for pid to end; one still running then is
// killed, and it returns false.  *status as waitpid gives it.
bool endsby(pid_t pid, int *status);

// Waits until the file at path is at least n bytes long; false if it
// never is.  (stat, not a read: closing a descriptor of a file drops every
// POSIX lock the process holds on it.)
bool grows(const std::string &path, size_t n);

// Holds a POSIX write lock on the data file, as another run would.
struct holder {
	int fd;
	explicit holder(const std::string &path);
	~holder();
	holder(const holder &) = delete;
	holder &operator=(const holder &) = delete;
};

// Runs the shell command cmd in s.cwd() on a pseudo-terminal of its own
// (standard input, output and error), with the programs' folder first in
// PATH, and returns all it wrote there; *status as waitpid gives it.
std::string onterminal(const scratch &s, const std::string &cmd, int *status);
// The same, calling seen(all so far) after each piece the terminal shows.
std::string onterminal(const scratch &s, const std::string &cmd, int *status,
		       const std::function<void(const std::string &)> &seen);

// Appends to seen what a pseudo-terminal's master side shows next,
// waiting up to ten seconds for it; false if nothing comes, or the other
// side has closed.
bool ptyread(int master, std::string &seen);

// The folder of the programs as an install lays them out, bin/ with the
// catalogue in share/locale beside it, made once for the run: the
// programs find their catalogue from their own folder.  "" where the
// build made no catalogue (no gettext).
const std::string &installed();

// A case's name as GoogleTest accepts it: letters, digits and underscores.
std::string casename(const char *name);

// The 280 bytes of a record, built from the file format's own offsets.
using texts = std::array<std::string, 7>;
std::string record(const texts &t, int32_t cod, int32_t v);
