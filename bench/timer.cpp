// Runs each program many times, interleaved, with standard input from a
// file and the data file in a given folder; prints the least, the median
// and the most of its wall times per run (microseconds) and of its peak
// resident memory (KiB).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

static double now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

// One run: seconds of wall time, and its peak RSS in KiB.
static double once(const char *prog, const char *input, const char *dir, long *rss)
{
	int in = open(input, O_RDONLY);
	if (in < 0) {
		perror(input);
		exit(1);
	}
	double start = now();
	pid_t pid = fork();
	if (pid == 0) {
		if (dup2(in, 0) < 0 || chdir(dir) < 0)
			_exit(126);
		execl(prog, prog, static_cast<char *>(nullptr));
		_exit(127);
	}
	int status;
	rusage ru;
	wait4(pid, &status, 0, &ru);
	double took = now() - start;
	close(in);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "%s failed: status %d\n", prog, status);
		exit(1);
	}
	*rss = ru.ru_maxrss;
	return took;
}

int main(int argc, char **argv)
{
	if (argc < 5) {
		fprintf(stderr, "usage: timer RUNS INPUT DIR PROGRAM...\n");
		return 2;
	}
	int runs = atoi(argv[1]);
	const char *input = argv[2], *dir = argv[3];
	int progs = argc - 4;
	std::vector<std::vector<double>> times(progs);
	std::vector<std::vector<long>> peaks(progs);
	for (int i = 0; i < runs; i++)
		for (int k = 0; k < progs; k++) {
			// Alternate the order so neither always runs first.
			int p = i % 2 ? progs - 1 - k : k;
			long rss;
			times[p].push_back(once(argv[4 + p], input, dir, &rss));
			peaks[p].push_back(rss);
		}
	for (int p = 0; p < progs; p++) {
		std::vector<double> &t = times[p];
		std::vector<long> &m = peaks[p];
		std::sort(t.begin(), t.end());
		std::sort(m.begin(), m.end());
		printf("%s\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%ld\n", argv[4 + p], t.front() * 1e6,
		       t[t.size() / 2] * 1e6, t.back() * 1e6, m.front(), m[m.size() / 2], m.back());
	}
	return 0;
}
