/*
 * Runs the programs under test, each in a scratch directory, and hands back how the run ended and
 * what it printed. run() and launch() pass input through feed() to spawn(), which forks; child()
 * rewires descriptors, limits and environment and then execs. Output goes to files named after the
 * child's pid, so finish() or trace() must reap the process before collect() reads and removes
 * them. trace() also stops the program at system calls and lets a hook change their registers. The
 * rest builds expected records, waits with a time limit, holds locks and drives terminals.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/securebits.h>
#include <poll.h>
#include <pty.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

scratch::scratch()
{
	// mkdtemp writes the chosen name over the X's in tmpl itself, so dir is taken from it only
	// after the call.
	std::string tmpl = (std::filesystem::temp_directory_path() / "carnet.XXXXXX").string();
	if (!mkdtemp(tmpl.data()))
		throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
	dir = tmpl;
	std::filesystem::create_directory(cwd());
}

scratch::~scratch()
{
	// With an error_code a failed removal is ignored; the other overload could throw out of the
	// destructor.
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened reads as an empty string, just like an empty one; collect() and
// blockedin() lean on this.
std::string slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

void spit(const std::string &path, const std::string &bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	// Without the flush a full disk would show only in the stream's destructor, where the error is
	// lost.
	if (!f.flush())
		throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string &path)
{
	// lstat does not follow links, so a dangling symbolic link counts as existing.
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

static options with(const char *prog, std::vector<std::string> args)
{
	options o;
	o.prog = prog;
	o.args = std::move(args);
	return o;
}

options exporter(std::vector<std::string> args)
{
	return with(EXPORT_BIN, std::move(args));
}

options importer(std::vector<std::string> args)
{
	return with(IMPORT_BIN, std::move(args));
}

options editor(const std::string &cmd, std::vector<std::string> args)
{
	options o = with(EDIT_BIN, std::move(args));
	o.env = {"EDITOR=" + cmd, "VISUAL="};
	return o;
}

bool outcome::exited(int code) const
{
	return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool outcome::killedby(int sig) const
{
	return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// The programs speak the user's language, and the tests read their
// English, whatever the language of the machine they run on: a test that
// wants another names it for its run.
static const bool english = [] {
	// Children inherit the cleaned environment, and child() adds o.env afterwards, which is how a
	// single run can still name a language.
	for (const char *v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
		unsetenv(v);
	return true;
}();

const char *wine()
{
	return getenv("CARNET_WINE");
}

void expectrefusal(const std::string &got, const std::string &prefix, int err)
{
	// Natively the whole message must match, system error text included. Under Wine that text may
	// differ, so only the shape is held: the prefix, something after it, and a single newline at
	// the very end.
	if (!wine()) {
		EXPECT_EQ(got, prefix + (err == notafile ? "not a regular file" : strerror(err)) + "\n");
		return;
	}
	EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
	EXPECT_GT(got.size(), prefix.size() + 1) << got;
	EXPECT_EQ(got.find('\n'), got.size() - 1) << got;
}

// The command line of a run: the program and its arguments, or under Wine
// the Windows program of the same name.
static std::vector<std::string> command(const options &o)
{
	std::vector<std::string> argv;
	if (const char *dir = wine()) {
		argv.push_back("wine");
		argv.push_back(std::string(dir) + "/" + std::filesystem::path(o.prog).filename().string() + ".exe");
	} else {
		argv.push_back(o.prog);
	}
	argv.insert(argv.end(), o.args.begin(), o.args.end());
	return argv;
}

// In the child, between fork and exec.  The child of a threaded test
// process may meet a lock another thread held at the fork; the tests fork
// only from their main thread, and the few allocations here are safe.
[[noreturn]] static void child(const scratch &s, int in, options o, bool traced,
			       std::vector<std::string> &cmd)
{
	// getpid() here is the value fork() returned to the parent, so collect() arrives at the same
	// names.
	std::string out = s.dir + "/out." + std::to_string(getpid());
	std::string err = s.dir + "/err." + std::to_string(getpid());
	// With an output of its own the run leaves no out file under its pid, and the outcome's out
	// stays empty.
	if (!o.output.empty())
		out = o.output;
	// Both files are opened before chdir, so a relative o.output is taken from the test's
	// directory and not from cwd().
	int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fo < 0 || fe < 0 || chdir(s.cwd().c_str()) < 0)
		_exit(126);
	if (in >= 0)
		dup2(in, 0);
	dup2(fo, 1);
	dup2(fe, 2);
	// Drops what the test had open. A child that kept the write end of its own input pipe would
	// never see that pipe end.
	for (int fd = 3; fd < 64; fd++)
		close(fd);
	// These closes come after the dup2 calls, which would otherwise open the descriptors again.
	// The program starts with the number free, and the next file it opens may take it.
	if (o.noinput)
		close(0);
	if (o.nooutput)
		close(1);
	if (o.noerror)
		close(2);
	// The limit covers every file the program writes, its captured output included.
	if (o.fsize != RLIM_INFINITY) {
		struct rlimit rl = {o.fsize, o.fsize};
		if (setrlimit(RLIMIT_FSIZE, &rl) < 0)
			_exit(126);
	}
	// Root passes every permission check; without the root bit for exec
	// the program runs with no capabilities, and file modes hold again.
	if (o.nodac && geteuid() == 0 &&
	    prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) < 0)
		_exit(refused);
	// putenv keeps the pointer and makes no copy. The strings belong to this function's own o,
	// which lives until exec because the function never returns.
	for (auto &e : o.env)
		putenv(e.data());
	// Debian's wine64 loads at a fixed address and its heap lands at a
	// random page above it; about one start in 7,900 the heap covers the
	// page where Wine must map its shared user data, and Wine exits 1
	// before the program runs.  Without address-space randomisation the
	// heap stays well below that page.
	if (wine() && personality(ADDR_NO_RANDOMIZE) < 0)
		_exit(126);
	// LeakSanitizer cannot work in a traced process and would fail the run.
	if (traced)
		setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
	// Being traced makes a successful exec stop the program with SIGTRAP, the first stop trace()
	// waits for.
	if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0)
		_exit(refused);
	std::vector<char *> argv;
	for (auto &a : cmd)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	execvp(argv[0], argv.data());
	_exit(127);
}

// Builds the command line before forking, which leaves less to allocate in the child. The caller
// still owns `in` and has to close its copy, and has to reap the pid.
pid_t spawn(const scratch &s, int in, const options &o, bool traced)
{
	std::vector<std::string> cmd = command(o);
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork: " + std::string(strerror(errno)));
	if (pid == 0)
		child(s, in, o, traced, cmd);
	return pid;
}

// Picks up what the run printed, which child() kept under its pid.
static outcome collect(const scratch &s, pid_t pid, outcome r)
{
	std::string out = s.dir + "/out." + std::to_string(pid);
	std::string err = s.dir + "/err." + std::to_string(pid);
	r.out = slurp(out);
	r.err = slurp(err);
	unlink(out.c_str());
	unlink(err.c_str());
	return r;
}

outcome finish(const scratch &s, pid_t pid)
{
	outcome r;
	while (waitpid(pid, &r.status, 0) < 0)
		if (errno != EINTR)
			throw std::runtime_error("waitpid: " + std::string(strerror(errno)));
	return collect(s, pid, r);
}

// Standard input for a run: a file holding `input`, or a pipe that a
// forked writer fills and closes.
static int feed(const scratch &s, const std::string &input, bool pipe, pid_t *writer)
{
	*writer = -1;
	// There is one such file per scratch: a second call truncates the input of a run that is still
	// reading the first. appender() names its files by worker for that reason.
	if (!pipe) {
		std::string path = s.dir + "/in";
		spit(path, input);
		return open(path.c_str(), O_RDONLY);
	}
	int p[2];
	// The parameter `pipe` hides the function, hence the `::`.
	if (::pipe(p) < 0)
		throw std::runtime_error("pipe: " + std::string(strerror(errno)));
	*writer = fork();
	// A process of its own does the writing, since input larger than the pipe's buffer would block
	// the test before any reader existed. With SIGPIPE ignored, a program that stops reading early
	// makes write fail and ends the loop.
	if (*writer == 0) {
		close(p[0]);
		signal(SIGPIPE, SIG_IGN);
		size_t off = 0;
		while (off < input.size()) {
			ssize_t n = write(p[1], input.data() + off, input.size() - off);
			if (n <= 0)
				break;
			off += static_cast<size_t>(n);
		}
		_exit(0);
	}
	// While the test held this end open, the reader would never meet the end of its input and
	// finish() would wait forever.
	close(p[1]);
	return p[0];
}

pid_t launch(const scratch &s, const std::string &input, const options &o, bool traced)
{
	pid_t writer;
	int in = feed(s, input, false, &writer);
	pid_t pid = spawn(s, in, o, traced);
	close(in);
	return pid;
}

outcome run(const scratch &s, const std::string &input, const options &o)
{
	pid_t writer;
	int in = feed(s, input, o.pipe, &writer);
	pid_t pid = spawn(s, in, o);
	// The test's copy of the read end must go before the writer is waited for: once the program
	// has ended too, a writer with bytes left gets an error instead of blocking.
	close(in);
	outcome r = finish(s, pid);
	if (writer > 0)
		waitpid(writer, nullptr, 0);
	return r;
}

// Makes chosen system calls fail without running them. At entry, a nonzero errno from refuse()
// swaps the call number for -1, which the kernel skips; at the matching exit the result becomes
// the negated errno. For ENOSPC, 28, rax is set to -28 and the C library reports -1 with errno 28.
// Between the two stops err is nonzero, which marks the exit as one to change.
syscallhook refusing(std::function<int(const user_regs_struct &)> refuse)
{
	int err = 0; // the call being skipped fails with it
	return [=](pid_t, user_regs_struct &r, bool entry) mutable {
		if (entry && err == 0 && (err = refuse(r)) != 0) {
			r.orig_rax = static_cast<unsigned long long>(-1);
			return true;
		}
		if (!entry && err != 0) {
			r.rax = static_cast<unsigned long long>(-err);
			err = 0;
			return true;
		}
		return false;
	};
}

outcome trace(const scratch &s, const std::string &input, const syscallhook &hook,
	      const options &o)
{
	pid_t pid = launch(s, input, o, true);
	int status;
	waitpid(pid, &status, 0); // the stop at exec
	// TRACESYSGOOD reports system-call stops as SIGTRAP | 0x80, 5 + 128 = 133, so a real SIGTRAP
	// is not mistaken for one. EXITKILL ends the program if the test dies first.
	ptrace(PTRACE_SETOPTIONS, pid, nullptr,
	       PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
	// The first system-call stop after exec is an entry, and from there entries and exits
	// alternate. Only those stops may flip this; a signal stop has to `continue` before the flip,
	// or the hook would take exits for entries.
	bool entry = true;
	int deliver = 0;
	for (;;) {
		// The first pass delivers 0, which swallows the SIGTRAP of the exec stop.
		ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
		deliver = 0;
		if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status))
			break;
		if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
			deliver = WSTOPSIG(status); // a signal: pass it on
			continue;
		}
		user_regs_struct regs;
		ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
		if (hook(pid, regs, entry))
			ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
		entry = !entry;
	}
	outcome r;
	r.status = status;
	return collect(s, pid, r);
}

// Copies a NUL-terminated string out of the traced process. Reading one byte at a time never
// touches memory past the NUL, which may be an unmapped page.
std::string peekname(pid_t pid, unsigned long long addr)
{
	std::string s;
	for (;;) {
		char c;
		iovec local = {&c, 1};
		iovec remote = {reinterpret_cast<void *>(addr + s.size()), 1};
		if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != 1)
			throw std::runtime_error("process_vm_readv failed");
		if (c == '\0')
			return s;
		s += c;
	}
}

// Builds the 280 bytes expected in the file. Each text must leave room for a NUL, so 49 bytes fit
// the first field and 50 throw; bytes 270 and 271, between the last text and the numbers, stay
// zero.
std::string record(const texts &t, int32_t cod, int32_t v)
{
	static const size_t offset[7] = {0, 50, 70, 170, 195, 220, 245};
	static const size_t cap[7] = {50, 20, 100, 25, 25, 25, 25};
	std::string r(280, '\0');
	for (int i = 0; i < 7; i++) {
		if (t[i].size() >= cap[i])
			throw std::logic_error("text too long for its field: " + t[i]);
		r.replace(offset[i], t[i].size(), t[i]);
	}
	// Lowest byte first: a cod of 258 puts 2, 1, 0, 0 at 272 to 275. The cast to unsigned gives a
	// negative number its two's complement bytes.
	for (int i = 0; i < 4; i++) {
		r[272 + i] = static_cast<char>(static_cast<uint32_t>(cod) >> (8 * i));
		r[276 + i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
	}
	return r;
}

bool blockedin(pid_t pid, long nr)
{
	std::string path = "/proc/" + std::to_string(pid) + "/syscall";
	for (int i = 0; i < 500; i++) {
		// The file begins with the call's number while the process is blocked. Empty text and
		// "running" are ruled out first because strtol makes 0 of both, which is the number of
		// read on x86-64. The wait lasts about five seconds.
		std::string s = slurp(path);
		if (!s.empty() && s != "running\n" && strtol(s.c_str(), nullptr, 10) == nr)
			return true;
		usleep(10 * 1000);
	}
	return false;
}

// Forks a worker that makes `runs` runs one after another and returns its pid at once. The worker
// exits 0 only if every run did. Worker 2's fourth run ends its input with "2 3", so each record
// tells who wrote it and when.
pid_t appender(const scratch &s, const std::string &name, int w, int runs,
	       const std::function<void(int)> &after)
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	int bad = 0;
	for (int i = 0; i < runs; i++) {
		std::string in = s.dir + "/in." + std::to_string(w);
		spit(in, name + "\nB\nC\nD\nE\nF\nG\n" + std::to_string(w) + " " + std::to_string(i) + "\n");
		int fd = open(in.c_str(), O_RDONLY);
		if (!finish(s, spawn(s, fd)).exited(0))
			bad++;
		close(fd);
		if (after)
			after(i);
	}
	// _exit skips static destructors; the one in installed() would delete a directory the test
	// process still uses.
	_exit(bad == 0 ? 0 : 1);
}

// Polls for about ten seconds, then kills. True means the process ended by itself and its status
// is filled in; a waitpid error other than EINTR gives false at once, without a kill.
bool endsby(pid_t pid, int *status)
{
	for (int i = 0; i < 1000; i++) {
		pid_t r = waitpid(pid, status, WNOHANG);
		if (r == pid || (r < 0 && errno != EINTR))
			return r == pid;
		usleep(10 * 1000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, status, 0);
	return false;
}

// A file that does not exist yet counts as not grown, so the wait may begin before its creation.
bool grows(const std::string &path, size_t n)
{
	for (int i = 0; i < 1000; i++) {
		struct stat st;
		if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= n)
			return true;
		usleep(10 * 1000);
	}
	return false;
}

holder::holder(const std::string &path) : fd(open(path.c_str(), O_RDWR | O_CREAT, 0644))
{
	// Zero start and length lock the whole file, however far it grows. The lock belongs to this
	// process and is not inherited over fork, so programs the test spawns do meet it. Closing any
	// descriptor of the same file in this process drops it, so slurp() on that path would release
	// it early.
	struct flock l = {};
	l.l_type = F_WRLCK;
	l.l_whence = SEEK_SET;
	EXPECT_EQ(fcntl(fd, F_SETLK, &l), 0) << strerror(errno);
}

holder::~holder()
{
	close(fd);
}

std::string onterminal(const scratch &s, const std::string &cmd, int *status)
{
	return onterminal(s, cmd, status, [](const std::string &) {});
}

// Runs cmd in a shell whose input, output and errors are one new terminal, and returns all it
// displayed. `shown` gets the whole text so far after each read, not just the new piece.
std::string onterminal(const scratch &s, const std::string &cmd, int *status,
		       const std::function<void(const std::string &)> &shown)
{
	int master;
	pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	if (pid < 0)
		throw std::runtime_error("forkpty: " + std::string(strerror(errno)));
	if (pid == 0) {
		// The directory of the built programs goes first in PATH, so cmd can call them by bare
		// name.
		std::string path = std::filesystem::path(CARNET_BIN).parent_path().string() + ":" +
				   (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
		if (chdir(s.cwd().c_str()) < 0 || setenv("PATH", path.c_str(), 1) < 0)
			_exit(126);
		execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	std::string seen;
	char buf[4096];
	// The terminal reads as ended (EIO) once the last of its writers is gone.
	for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
		if (n > 0) {
			seen.append(buf, static_cast<size_t>(n));
			shown(seen);
		}
	close(master);
	while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
	}
	return seen;
}

// Adds one read's worth to seen, waiting up to ten seconds for it. False covers a timeout, an
// error and a closed terminal alike; text may come in pieces, so a caller looking for a phrase
// calls again.
bool ptyread(int master, std::string &seen)
{
	pollfd p = {master, POLLIN, 0};
	if (poll(&p, 1, 10000) <= 0)
		return false;
	char buf[4096];
	ssize_t n = read(master, buf, sizeof buf);
	if (n <= 0)
		return false;
	seen.append(buf, static_cast<size_t>(n));
	return true;
}

// Test names may hold only letters, digits and underscores: "a star, anywhere" becomes
// "a_star__anywhere". Names that differ only in punctuation come out the same and would clash
// within one suite.
std::string casename(const char *name)
{
	std::string n;
	for (const char *c = name; *c; c++)
		n += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
	return n;
}

// Lays out an installed copy of the programs with the Romanian catalogue, on the first call only,
// and returns its bin directory. The result is empty when no catalogue is configured, which
// callers must check.
const std::string &installed()
{
	static std::string bin = []() -> std::string {
		if (!*CARNET_CATALOGUE)
			return "";
		char dir[] = "/tmp/carnet-installed-XXXXXX";
		if (!mkdtemp(dir))
			throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
		std::filesystem::path root = dir;
		std::filesystem::create_directories(root / "bin");
		for (const char *p : {CARNET_BIN, EXPORT_BIN, IMPORT_BIN, EDIT_BIN, ADD_BIN})
			std::filesystem::copy_file(p, root / "bin" / std::filesystem::path(p).filename());
		std::filesystem::path mo = root / "bin" / CARNET_TOLOCALE / "ro" / "LC_MESSAGES";
		std::filesystem::create_directories(mo);
		std::filesystem::copy_file(CARNET_CATALOGUE, mo / "carnet.mo");
		// Being static, this removes the tree when the test process exits normally, not when the
		// lambda returns.
		static struct remover {
			std::filesystem::path root;
			~remover() { std::filesystem::remove_all(root); }
		} gone{root};
		return (root / "bin").string();
	}();
	return bin;
}
