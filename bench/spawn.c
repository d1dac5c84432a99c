/* SPDX-FileCopyrightText: The wpipe developers */
/* SPDX-License-Identifier: MIT */
/* spawn: run a program many times, one run after another, and print what a
 * run costs on average, the way a caller pays for it: from before the vfork
 * to after wait4 has reaped the child.
 *
 *   spawn RUNS PROGRAM [ARG...]
 *
 * prints one line
 *
 *   runs R ns N minflt F
 *
 * N is the mean CLOCK_MONOTONIC time per run in ns (under qemu with
 * -icount shift=0 the guest clock advances 1 ns per guest instruction, so N
 * counts instructions, the kernel's included) and F the mean of the child's
 * minor page faults (ru_minflt from wait4), with two decimals.  One run
 * before the timed ones is not counted.  PROGRAM is run by its path, with
 * the environment as it is.  Exits 1, naming the run (0 is the uncounted
 * one), if a run cannot be started or does not exit 0.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long minflt;

/* One run: 0 if it exited 0, else its wait status (-1 if none). */
static int run(char **argv)
{
	pid_t pid = vfork();
	if (pid < 0) {
		perror("spawn: vfork");
		return -1;
	}
	if (pid == 0) {
		execve(argv[0], argv, environ);
		_exit(127);
	}
	int status;
	struct rusage ru;
	if (wait4(pid, &status, 0, &ru) != pid) {
		perror("spawn: wait4");
		return -1;
	}
	minflt += ru.ru_minflt;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : status;
}

static void failed(const char *prog, long i, int st)
{
	fprintf(stderr, "spawn: %s: run %ld ", prog, i);
	if (st < 0)
		fputs("could not be started\n", stderr);
	else if (WIFSIGNALED(st))
		fprintf(stderr, "was killed by signal %d\n", WTERMSIG(st));
	else
		fprintf(stderr, "exited %d\n", WEXITSTATUS(st));
}

static long long now(void)
{
	struct timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC, &ts) < 0) {
		perror("spawn: clock_gettime");
		exit(1);
	}
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char *argv[])
{
	char *end;
	long runs = argc > 2 ? strtol(argv[1], &end, 10) : 0;
	if (runs <= 0 || *end) {
		fputs("usage: spawn RUNS PROGRAM [ARG...]\n", stderr);
		return 2;
	}
	char **prog = argv + 2;

	int st = run(prog);
	if (st) {
		failed(prog[0], 0, st);
		return 1;
	}
	minflt = 0;
	long long t0 = now();
	for (long i = 1; i <= runs; i++) {
		if ((st = run(prog))) {
			failed(prog[0], i, st);
			return 1;
		}
	}
	long long ns = now() - t0;
	long f100 = minflt * 100 / runs;
	printf("runs %ld ns %lld minflt %ld.%02ld\n", runs, ns / runs, f100 / 100, f100 % 100);
	return 0;
}
