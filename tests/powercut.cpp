/*
 * Follows a traced run's file calls through its registers and memory, logs them as disk
 * operations, and draws from a prefix of that log one set of files a power cut could leave. The
 * hook from logdisk calls entry before a call runs, to save its arguments, and exit after it, to
 * log it if it succeeded. crashstate replays the log in memory, and lay writes such a set to a
 * folder. logdisk and crashstate both number the initial files in map order, so log.initial must
 * be filled before logdisk is called and not change afterwards.
 */
#include "powercut.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#if defined(__x86_64__)

// process_vm_readv may copy less than asked, so the loop asks for the rest; the caller gets all n
// bytes or an exception.
static std::string peek(pid_t pid, unsigned long long addr, size_t n)
{
	std::string s(n, '\0');
	size_t got = 0;
	while (got < n) {
		iovec local = {s.data() + got, n - got};
		iovec remote = {reinterpret_cast<void *>(addr + got), n - got};
		ssize_t r = process_vm_readv(pid, &local, 1, &remote, 1, 0);
		if (r <= 0)
			throw std::runtime_error("process_vm_readv failed");
		got += static_cast<size_t>(r);
	}
	return s;
}

namespace {

// The folder as the run sees it while it runs: which file each name and
// each descriptor leads to, and how long each file is.
struct tracked {
	std::string folder;
	disklog *log;
	std::map<std::string, int> names;
	std::map<int, int> fds;         // descriptor: file, or -2 for the folder
	std::map<int, int64_t> length;  // file: its length now
	std::map<int, bool> append;     // descriptor: opened with O_APPEND
	// A number is never given out twice: a file deleted and made again under its name gets a new
	// one, so the old file's writes cannot mix with the new one's.
	int next = 0;
	// what the call being made will do, known at its entry
	long nr = -1;
	std::string name, to;
	int fd = -1;
	int flags = 0;
	bool existed = false;
	std::string data;
	int64_t arg = 0;
};

// The name inside the folder, or "" for a path that leads elsewhere.
std::string inside(const tracked &t, const std::string &path)
{
	if (path == "." || path == t.folder)
		return ".";
	if (path.find('/') == std::string::npos)
		return path;
	// With folder /tmp/x, "/tmp/x/a" gives "a", while "/tmp/x/d/a" and "/tmp/x2/a" give "".
	if (path.rfind(t.folder + "/", 0) == 0 && path.find('/', t.folder.size() + 1) == std::string::npos)
		return path.substr(t.folder.size() + 1);
	return "";
}

void add(tracked &t, diskop op)
{
	t.log->ops.push_back(std::move(op));
}

void entry(tracked &t, pid_t pid, const user_regs_struct &r)
{
	t.nr = static_cast<long>(r.orig_rax);
	t.name.clear();
	t.to.clear();
	switch (t.nr) {
	case SYS_openat:
		t.name = inside(t, peekname(pid, r.rsi));
		t.flags = static_cast<int>(r.rdx);
		t.existed = t.names.count(t.name) > 0;
		break;
	case SYS_open:
		t.name = inside(t, peekname(pid, r.rdi));
		t.flags = static_cast<int>(r.rsi);
		t.existed = t.names.count(t.name) > 0;
		break;
	case SYS_write:
		t.fd = static_cast<int>(r.rdi);
		// count comes first because [] on an unknown descriptor would insert 0, which is a valid
		// file number.
		if (t.fds.count(t.fd) && t.fds[t.fd] >= 0)
			t.data = peek(pid, r.rsi, r.rdx);
		break;
	case SYS_ftruncate:
		t.fd = static_cast<int>(r.rdi);
		t.arg = static_cast<int64_t>(r.rsi);
		break;
	case SYS_copy_file_range:
		// Logged as a write of what the source holds now, at its offset:
		// the call has not run yet.
		t.fd = static_cast<int>(r.rdx);
		t.data.clear();
		if (t.fds.count(t.fd) && t.fds[t.fd] >= 0 && r.rsi != 0) {
			int64_t off;
			memcpy(&off, peek(pid, r.rsi, sizeof off).data(), sizeof off);
			// The descriptor number belongs to the traced process, so its file is opened here
			// through /proc.
			std::string src = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(r.rdi);
			int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
			if (in < 0)
				throw std::runtime_error("cannot open " + src);
			t.data.resize(static_cast<size_t>(r.r8));
			ssize_t got = pread(in, t.data.data(), t.data.size(), off);
			::close(in);
			t.data.resize(got > 0 ? static_cast<size_t>(got) : 0);
		}
		break;
	case SYS_fsync:
	case SYS_fdatasync:
	case SYS_close:
		t.fd = static_cast<int>(r.rdi);
		break;
	case SYS_unlink:
		t.name = inside(t, peekname(pid, r.rdi));
		break;
	case SYS_unlinkat:
		t.name = inside(t, peekname(pid, r.rsi));
		break;
	case SYS_rename:
		t.name = inside(t, peekname(pid, r.rdi));
		t.to = inside(t, peekname(pid, r.rsi));
		break;
	case SYS_renameat:
	case SYS_renameat2:
		t.name = inside(t, peekname(pid, r.rsi));
		t.to = inside(t, peekname(pid, r.r10));
		break;
	default:
		t.nr = -1;
	}
}

void exit(tracked &t, long ret)
{
	if (t.nr < 0 || ret < 0)
		return;
	switch (t.nr) {
	case SYS_openat:
	case SYS_open: {
		int fd = static_cast<int>(ret);
		if (t.name.empty())
			break;
		if (t.name == ".") {
			t.fds[fd] = -2;
			break;
		}
		if (!t.existed) {
			int ino = t.next++;
			t.names[t.name] = ino;
			t.length[ino] = 0;
			add(t, {diskop::link, ino, 0, "", t.name});
		}
		int ino = t.names[t.name];
		t.fds[fd] = ino;
		t.append[fd] = (t.flags & O_APPEND) != 0;
		if (t.existed && (t.flags & O_TRUNC) && t.length[ino] > 0) {
			t.length[ino] = 0;
			add(t, {diskop::cut, ino, 0, "", ""});
		}
		break;
	}
	case SYS_write:
	case SYS_copy_file_range:
		if (t.fds.count(t.fd) && t.fds[t.fd] >= 0) {
			int ino = t.fds[t.fd];
			// Every file here is written from its end onwards.
			int64_t at = t.length[ino];
			t.length[ino] += ret;
			// The call may write less than asked: of 4096 bytes with ret 1000, 1000 are logged and
			// the length grows by 1000, so the next write lands right after them.
			add(t, {diskop::write, ino, at, t.data.substr(0, static_cast<size_t>(ret)), ""});
		}
		break;
	case SYS_ftruncate:
		if (t.fds.count(t.fd) && t.fds[t.fd] >= 0) {
			t.length[t.fds[t.fd]] = t.arg;
			add(t, {diskop::cut, t.fds[t.fd], t.arg, "", ""});
		}
		break;
	case SYS_fsync:
	case SYS_fdatasync:
		if (t.fds.count(t.fd) && t.fds[t.fd] == -2)
			add(t, {diskop::syncdir, -1, 0, "", ""});
		else if (t.fds.count(t.fd))
			add(t, {diskop::sync, t.fds[t.fd], 0, "", ""});
		break;
	case SYS_close:
		// The kernel reuses descriptor numbers; a stale entry would log writes to a later pipe as
		// writes to this file.
		t.fds.erase(t.fd);
		break;
	case SYS_unlink:
	case SYS_unlinkat:
		if (!t.name.empty() && t.names.erase(t.name))
			add(t, {diskop::unlink, -1, 0, "", t.name});
		break;
	case SYS_rename:
	case SYS_renameat:
	case SYS_renameat2:
		if (!t.name.empty() && !t.to.empty() && t.names.count(t.name)) {
			int ino = t.names[t.name];
			t.names.erase(t.name);
			t.names[t.to] = ino;
			// A rename is logged as two changes, and crashstate draws for each apart until the
			// folder is synced: the file may come back under both names, either or none. If the
			// new name already led to a file, losing the link leaves it leading there.
			add(t, {diskop::link, ino, 0, "", t.to});
			add(t, {diskop::unlink, -1, 0, "", t.name});
		}
		break;
	}
}

} // namespace

syscallhook logdisk(const std::string &folder, disklog &log)
{
	// Copies of the hook share this one state. It holds log by pointer, so log must outlive the
	// hook.
	auto t = std::make_shared<tracked>();
	t->folder = folder;
	t->log = &log;
	// The files already there are files 0, 1, ... and start synced.
	for (const auto &[name, content] : log.initial) {
		t->names[name] = t->next;
		t->length[t->next] = static_cast<int64_t>(content.size());
		t->next++;
	}
	return [t](pid_t pid, user_regs_struct &r, bool in) {
		if (in)
			entry(*t, pid, r);
		else
			exit(*t, static_cast<long>(r.rax));
		return false;
	};
}

files crashstate(const disklog &log, size_t n, std::mt19937 &rng)
{
	// What is synced, and what came since.
	std::map<int, std::string> synced;
	std::map<int, std::vector<const diskop *>> since;
	std::map<std::string, int> names;     // as of the folder's last sync
	std::vector<const diskop *> renamings; // since then
	int ino = 0;
	for (const auto &[name, content] : log.initial) {
		names[name] = ino;
		synced[ino++] = content;
	}
	auto apply = [](std::string &c, const diskop &op) {
		if (op.what == diskop::cut) {
			c.resize(static_cast<size_t>(op.at));
			return;
		}
		// A write past the end fills the gap with zeros: in a file of 280 bytes, if a write of 280
		// at 280 is lost and one of 280 at 560 is kept, bytes 280 to 559 are zeros.
		if (c.size() < static_cast<size_t>(op.at) + op.data.size())
			c.resize(static_cast<size_t>(op.at) + op.data.size());
		c.replace(static_cast<size_t>(op.at), op.data.size(), op.data);
	};
	for (size_t i = 0; i < n && i < log.ops.size(); i++) {
		const diskop &op = log.ops[i];
		switch (op.what) {
		case diskop::write:
		case diskop::cut:
			since[op.ino].push_back(&op);
			break;
		case diskop::sync:
			// Synced changes are applied in log order and then dropped from since, so no later
			// draw can lose them.
			for (const diskop *w : since[op.ino])
				apply(synced[op.ino], *w);
			since[op.ino].clear();
			break;
		case diskop::link:
		case diskop::unlink:
			renamings.push_back(&op);
			break;
		case diskop::syncdir:
			for (const diskop *d : renamings) {
				if (d->what == diskop::link)
					names[d->name] = d->ino;
				else
					names.erase(d->name);
			}
			renamings.clear();
			break;
		}
	}
	// Each change to the folder since its sync made it to the disk, or not.
	for (const diskop *d : renamings) {
		if (rng() % 2)
			continue;
		if (d->what == diskop::link)
			names[d->name] = d->ino;
		else
			names.erase(d->name);
	}
	files out;
	for (const auto &[name, i] : names) {
		// Data is reached through a name, so a synced file whose name was lost does not come back.
		// A file never synced starts empty.
		std::string c = synced[i];
		for (const diskop *w : since[i]) {
			diskop op = *w;
			switch (rng() % 4) {
			case 0: // lost
				continue;
			// A write of 280 bytes keeps its first 0 to 280. A cut has no data to change, so it is
			// done in three of the four cases.
			case 1: // kept in part
				if (op.what == diskop::write)
					op.data.resize(rng() % (op.data.size() + 1));
				break;
			case 2: // its sectors written, but not with its bytes
				if (op.what == diskop::write)
					op.data.assign(op.data.size(), '\0');
				break;
			default: // kept
				break;
			}
			apply(c, op);
		}
		out[name] = c;
	}
	return out;
}

#else

syscallhook logdisk(const std::string &, disklog &)
{
	throw std::runtime_error("the disk model knows only x86_64 registers");
}

files crashstate(const disklog &, size_t, std::mt19937 &)
{
	return {};
}

#endif

// The old entries go first, or files that f does not name would stay from an earlier state. A
// folder that cannot be opened reads as empty, and failed removals are passed over.
void lay(const std::string &folder, const files &f)
{
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(folder, ec))
		std::filesystem::remove_all(e.path(), ec);
	for (const auto &[name, content] : f)
		spit(folder + "/" + name, content);
}
