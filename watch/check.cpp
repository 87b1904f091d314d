// SPDX-License-Identifier: ISC
// check_mkdir_probe: a monitoring plugin. Can a directory be made in each
// DIRECTORY, and if not, why? Probes them as mkdir-probe does, with a name
// of its own that it removes again, under a deadline that a hung mount
// cannot hold up.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "probe.h"

enum { OK, WARNING, CRITICAL, UNKNOWN };
static const char *const states[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

static const char usage[] =
	"Usage: check_mkdir_probe [-t SECONDS[:STATE]] [-o NUMBERS] [-w NUMBERS] DIRECTORY...\n";

static void
help()
{
	printf("check_mkdir_probe %s: can a directory be made in each DIRECTORY?\n\n%s\n"
	       "  -t SECONDS[:STATE]  give up after SECONDS (10), as STATE (CRITICAL)\n"
	       "  -o NUMBERS  the error numbers that are OK (0), as numbers or names\n"
	       "  -w NUMBERS  those that are WARNING (none); any other is CRITICAL\n"
	       "  -h, -V      this help, the version\n\n"
	       "Each probe makes a directory of its own name and removes it. A probe still\n"
	       "stuck from an earlier run is reported, not started again.\n",
		VERSION, usage);
}

// Where a state is worse: OK, UNKNOWN, WARNING, CRITICAL.
static int
worse(int a, int b)
{
	static const int rank[] = {0, 2, 3, 1};
	return rank[b] > rank[a] ? b : a;
}

// A path as text of the status line: a "|" would start the performance
// data there, and a line feed end the line; quoted, a "'" is doubled.
static void
put_path(const char *s, int quoted)
{
	for (; *s; s++) {
		unsigned char c = *s;
		if (c < 0x20 || c == 0x7f || c == '|' || c == '\\')
			printf("\\x%02x", c);
		else if (c == '\'' && quoted)
			fputs("''", stdout);
		else
			putchar(c);
	}
}

static int
in(int err, const int *set, int n)
{
	while (n-- > 0)
		if (set[n] == err)
			return 1;
	return 0;
}

int
main(int argc, char **argv)
{
	double timeout = 10;
	int ok[64] = {0}, nok = 1, warn[64], nwarn = 0, timeout_state = CRITICAL, c;
	opterr = 0; // the engine shows standard output alone
	while ((c = getopt(argc, argv, "+t:o:w:hV")) != -1) {
		char *colon;
		switch (c) {
		case 't':
			timeout_state = CRITICAL;
			if ((colon = strchr(optarg, ':'))) {
				*colon++ = 0;
				timeout_state = -1;
				for (int s = OK; s <= UNKNOWN; s++)
					if (!strcasecmp(colon, states[s]) || (colon[0] == '0' + s && !colon[1]))
						timeout_state = s;
			}
			if ((timeout = parse_seconds(optarg)) < 0 || timeout_state < 0) {
				printf("MKDIR UNKNOWN - -t takes SECONDS[:STATE], not %s%s%s\n", optarg,
					colon ? ":" : "", colon ? colon : "");
				return UNKNOWN;
			}
			break;
		case 'o':
		case 'w':
			if ((*(c == 'o' ? &nok : &nwarn) = parse_errnos(optarg, c == 'o' ? ok : warn, 64)) < 0) {
				printf("MKDIR UNKNOWN - -%c takes numbers and names such as 0,EROFS, not %s\n", c,
					optarg);
				return UNKNOWN;
			}
			break;
		case 'h':
			help();
			return fflush(stdout) == 0 && !ferror(stdout) ? OK : UNKNOWN;
		case 'V':
			printf("check_mkdir_probe (mkdir-probe) %s\n", VERSION);
			return fflush(stdout) == 0 && !ferror(stdout) ? OK : UNKNOWN;
		default:
			printf("MKDIR UNKNOWN - no option -%c, or no value for it\n%s", optopt, usage);
			return UNKNOWN;
		}
	}
	int n = argc - optind;
	if (n == 0) {
		fputs(usage, stdout);
		return UNKNOWN;
	}
	const char *where;
	struct probe *p = probe_all(argv + optind, &n, timeout, &where);
	if (!p) {
		printf("MKDIR UNKNOWN - cannot keep the probes' state in %s: %s\n", where, strerror(errno));
		return UNKNOWN;
	}

	// The worst state first, then a part a directory.
	int state = OK;
	for (int i = 0; i < n; i++) {
		struct probe *q = &p[i];
		state = worse(state, q->outcome == ANSWERED ? in(q->err, ok, nok) ? OK
							 : in(q->err, warn, nwarn) ? WARNING
										   : CRITICAL
				     : q->outcome == NOT_STARTED ? UNKNOWN
								 : timeout_state);
	}
	static char buf[BUFSIZ];
	setvbuf(stdout, buf, _IOFBF, sizeof buf);
	printf("MKDIR %s - ", states[state]);
	for (int i = 0; i < n; i++) {
		struct probe *q = &p[i];
		char since[32];
		put_path(q->dir, 0);
		switch (q->outcome) {
		case ANSWERED:
			if (q->err == 0)
				printf(": 0, made and removed");
			else
				printf(": %d%s%s, %s", q->err, errno_name(q->err) ? " " : "",
					errno_name(q->err) ? errno_name(q->err) : "", strerror(q->err));
			break;
		case NO_ANSWER:
			printf(": no answer within %g s", timeout);
			break;
		case STILL_STUCK:
			strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", localtime(&q->since));
			printf(": still stuck since %s, not probed again", since);
			break;
		case NOT_STARTED:
			printf(": no probe could be started: %s", strerror(q->err));
			break;
		}
		fputs(i + 1 < n ? "; " : " |", stdout);
	}
	// what the engines graph: the time taken, the number ("U": none)
	for (int i = 0; i < n; i++) {
		fputs(" 'time ", stdout);
		put_path(p[i].dir, 1);
		printf("'=%.6fs;;;0 'errno ", p[i].seconds);
		put_path(p[i].dir, 1);
		if (p[i].outcome == ANSWERED)
			printf("'=%d", p[i].err);
		else
			fputs("'=U", stdout);
	}
	putchar('\n');
	// a report that did not arrive is not the state it would have told
	if (ferror(stdout) || fclose(stdout) == EOF)
		return UNKNOWN;
	return state;
}
