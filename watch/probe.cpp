// SPDX-License-Identifier: ISC
// C headers and no C++ library, as for the probe: these build against
// musl too.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "probe.h"

// What a child reports, in one write: a pipe takes it whole.
struct report {
	int32_t i, err;
	int64_t ns;
};

static double
now()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

// The directory of this user's state, opened, or -1. Other users must not
// be able to plant or read records there: /tmp is shared.
static int
open_state(char *path, size_t len)
{
	const char *base = getenv("RUNTIME_DIRECTORY"); // systemd's
	if (!base || !*base)
		base = getenv("XDG_RUNTIME_DIR");
	if (!base || *base != '/')
		base = "/tmp";
	snprintf(path, len, "%.*s/mkdir-probe-%u", (int)strcspn(base, ":"), base,
		(unsigned)geteuid());
	if (mkdir(path, 0700) != 0 && errno != EEXIST)
		return -1;
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_uid != geteuid() || st.st_mode & 077)) {
		close(fd);
		errno = EPERM;
		return -1;
	}
	return fd;
}

// The record of a directory's probe: a file named by a hash of its
// absolute path, locked by the child that probes it for as long as that
// child lives, even killed, stuck in the kernel. It holds when that probe
// began, its deadline in seconds, and the name that it makes, until that
// is known to be gone.
static int
open_record(int state, const char *dir)
{
	char cwd[PATH_MAX] = "";
	if (*dir != '/' && !getcwd(cwd, sizeof cwd))
		cwd[0] = 0;
	uint64_t h = 14695981039346656037u; // FNV-1a
	const char *parts[] = {cwd, *cwd ? "/" : "", dir};
	for (const char *s : parts)
		for (; *s; s++)
			h = (h ^ (unsigned char)*s) * 1099511628211u;
	char name[17];
	snprintf(name, sizeof name, "%016llx", (unsigned long long)h);
	return openat(state, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

static void
child(const struct probe *p, int i, int record, const char *stale, const char *name, int out)
{
	char path[PATH_MAX + NAME_MAX + 2];
	// "" names no directory, as for mkdir(2), and not the root
	struct report r = {i, ENOENT, 0};
	if (*p->dir) {
		// what an earlier probe, killed before it could remove it, left
		if (*stale && snprintf(path, sizeof path, "%s/%s", p->dir, stale) < (int)sizeof path)
			rmdir(path);
		// a path cut short would name another directory
		r.err = ENAMETOOLONG;
		if (snprintf(path, sizeof path, "%s/%s", p->dir, name) < (int)sizeof path) {
			double t = now();
			r.err = mkdir(path, 0) == 0 ? 0 : errno;
			r.ns = (int64_t)((now() - t) * 1e9);
		}
	}
	// nothing of this probe's is left to remove
	if ((r.err != 0 || rmdir(path) == 0) && record >= 0)
		(void)!ftruncate(record, 0);
	(void)!write(out, &r, sizeof r);
	_exit(0);
}

// Drop later repeats of a directory; the new count.
static int
unique_dirs(char **dirs, int n)
{
	int m = 0;
	for (int i = 0; i < n; i++) {
		int k = 0;
		while (k < m && strcmp(dirs[k], dirs[i]) != 0)
			k++;
		if (k == m)
			dirs[m++] = dirs[i];
	}
	return m;
}

struct probe *
probe_all(char **dirs, int *count, double timeout, const char **where)
{
	static char state_path[PATH_MAX];
	*where = state_path;
	int n = *count = unique_dirs(dirs, *count);
	int state = open_state(state_path, sizeof state_path);
	if (state < 0)
		return NULL;
	int fds[2];
	struct probe *p = (struct probe *)calloc(n ? n : 1, sizeof *p);
	pid_t *pids = (pid_t *)calloc(n ? n : 1, sizeof *pids);
	if (!p || !pids || pipe2(fds, O_CLOEXEC) != 0)
		return NULL;
	char host[65] = "";
	gethostname(host, sizeof host - 1);
	double began = now(), deadline = began + timeout;
	time_t wall = time(NULL);
	int pending = 0;

	// collect(ms): take the reports that are there, waiting at most ms
	// milliseconds for one; whether there were any.
	auto collect = [&](int ms) {
		struct pollfd pfd = {fds[0], POLLIN, 0};
		if (poll(&pfd, 1, ms) <= 0)
			return false;
		struct report r[64];
		ssize_t got = read(fds[0], r, sizeof r);
		for (ssize_t k = 0; k < got / (ssize_t)sizeof *r; k++) {
			struct probe *q = &p[r[k].i];
			q->outcome = ANSWERED;
			q->err = r[k].err;
			q->seconds = r[k].ns / 1e9;
			waitpid(pids[r[k].i], NULL, 0);
			pids[r[k].i] = 0;
			pending--;
		}
		return got > 0;
	};
	for (int i = 0; i < n; i++) {
		p[i].dir = dirs[i];
		p[i].outcome = NOT_STARTED;
		p[i].since = wall;
		char name[128], line[200] = "", stale[128] = "";
		snprintf(name, sizeof name, ".mkdir-probe.%s.%ld.%d", host, (long)getpid(), i);
		int record = open_record(state, p[i].dir);
		if (record >= 0) {
			ssize_t len = pread(record, line, sizeof line - 1, 0);
			line[len > 0 ? len : 0] = 0;
		}
		long long since = 0;
		double was = 0;
		sscanf(line, "%lld %lf %127s", &since, &was, stale);
		if (record >= 0 && flock(record, LOCK_EX | LOCK_NB) != 0) {
			// Held: by a probe still stuck, or by another monitor's
			// that has just begun, which this one may run beside.
			close(record);
			record = -1;
			stale[0] = 0;
			if (since > 0 && wall >= since + was) {
				p[i].outcome = STILL_STUCK;
				p[i].since = (time_t)since;
				p[i].seconds = (double)(wall - since);
				continue;
			}
		} else if (record >= 0) {
			// only a name of our own making is removed
			if (strncmp(stale, ".mkdir-probe.", 13) != 0 || strchr(stale, '/'))
				stale[0] = 0;
			int w = snprintf(line, sizeof line, "%lld %g %s\n", (long long)wall, timeout, name);
			if (ftruncate(record, 0) != 0 || pwrite(record, line, w, 0) != w) {
				close(record);
				record = -1;
			}
		}
		pid_t pid;
		while ((pid = fork()) < 0 && errno == EAGAIN && now() < deadline && pending > 0)
			collect(10);
		if (pid == 0)
			child(&p[i], i, record, stale, name, fds[1]);
		if (pid < 0)
			p[i].err = errno;
		else
			pids[i] = pid, pending++;
		if (record >= 0)
			close(record);
	}
	close(fds[1]);
	while (pending > 0 && now() < deadline)
		collect((int)((deadline - now()) * 1000) + 1);
	while (pending > 0 && collect(0))
		;
	// The rest get SIGKILL, the one signal that a process waiting on a
	// FUSE or NFS server may still take; a moment to let them go, no
	// more: one stuck in the kernel is left to the kernel.
	for (int i = 0; i < n; i++)
		if (pids[i] > 0) {
			kill(pids[i], SIGKILL);
			p[i].outcome = NO_ANSWER;
			p[i].seconds = timeout;
		}
	for (int tries = 0; pending > 0 && tries < 10; tries++) {
		for (int i = 0; i < n; i++)
			if (pids[i] > 0 && waitpid(pids[i], NULL, WNOHANG) == pids[i])
				pids[i] = 0, pending--;
		if (pending > 0)
			usleep(10000);
	}
	close(fds[0]);
	close(state);
	free(pids);
	return p;
}

// From the C library's headers, so that each architecture's numbers are
// its own; where two names share a number, the first is given.
#define E(name) {name, #name}
static const struct {
	int err;
	const char *name;
} names[] = {
	E(EPERM), E(ENOENT), E(EINTR), E(EIO), E(ENXIO), E(EBADF), E(EAGAIN), E(ENOMEM),
	E(EACCES), E(EFAULT), E(EBUSY), E(EEXIST), E(EXDEV), E(ENODEV), E(ENOTDIR),
	E(EISDIR), E(EINVAL), E(ENFILE), E(EMFILE), E(EFBIG), E(ENOSPC), E(EROFS),
	E(EMLINK), E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ELOOP), E(ENODATA),
	E(ENOLINK), E(EPROTO), E(EBADMSG), E(EOVERFLOW), E(EILSEQ), E(EOPNOTSUPP),
	E(ENETDOWN), E(ENETUNREACH), E(ECONNABORTED), E(ECONNRESET), E(ENOBUFS),
	E(ENOTCONN), E(ESHUTDOWN), E(ETIMEDOUT), E(ECONNREFUSED), E(EHOSTDOWN),
	E(EHOSTUNREACH), E(ESTALE), E(EUCLEAN), E(EREMOTEIO), E(EDQUOT), E(ENOMEDIUM),
	E(ECANCELED), E(ENOKEY), E(EKEYEXPIRED), E(EKEYREVOKED), E(EKEYREJECTED),
};

const char *
errno_name(int err)
{
	for (auto &e : names)
		if (e.err == err)
			return e.name;
	return NULL;
}

int
parse_errnos(const char *list, int *set, int max)
{
	int n = 0;
	for (const char *s = list; *s && n < max; s += *s == ',') {
		size_t len = strcspn(s, ",");
		char *end;
		long v = strtol(s, &end, 10);
		if (len == 0)
			return -1;
		if (end == s + len && v >= 0 && v <= INT_MAX) {
			set[n++] = (int)v;
		} else {
			size_t k = 0;
			while (k < sizeof names / sizeof *names &&
				(strlen(names[k].name) != len || strncmp(names[k].name, s, len) != 0))
				k++;
			if (k == sizeof names / sizeof *names)
				return -1;
			set[n++] = names[k].err;
		}
		s += len;
	}
	return n;
}

double
parse_seconds(const char *s)
{
	char *end;
	errno = 0;
	double v = strtod(s, &end);
	return end != s && !*end && !errno && v > 0 && v <= 86400 ? v : -1;
}
