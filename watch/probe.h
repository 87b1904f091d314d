// SPDX-License-Identifier: ISC
// What check_mkdir_probe and mkdir-probe-textfile share: probing
// directories the way mkdir-probe does, each in a child that a hung mount
// may hold, under a deadline that the parent keeps.
#ifndef MKDIR_PROBE_WATCH_H
#define MKDIR_PROBE_WATCH_H

#include <time.h>

enum outcome {
	ANSWERED,    // err is mkdir's number, 0 when it made the directory
	NO_ANSWER,   // the deadline passed; the child was killed
	STILL_STUCK, // an earlier run's probe of it has not come back
	NOT_STARTED, // err is why no probe could be started
};

struct probe {
	const char *dir;
	enum outcome outcome;
	int err;
	// how long mkdir took; without an answer, how long it has waited
	double seconds;
	time_t since; // STILL_STUCK: when that probe began
};

// Probe each of the *n directories at once, a repeat once, giving up on
// those that have not answered within timeout seconds: their probes, *n
// of them now. NULL with errno set where the state that stops probes
// piling up cannot be kept; *where then names the directory that it
// should be in.
struct probe *probe_all(char **dirs, int *n, double timeout, const char **where);

// The symbolic name of an error number, or NULL.
const char *errno_name(int err);

// A comma-separated list of numbers and names into set (at most max);
// how many, or -1 for a word that is neither.
int parse_errnos(const char *list, int *set, int max);

// SECONDS, a positive decimal; -1 where it is not one.
double parse_seconds(const char *s);

#endif
