// SPDX-License-Identifier: ISC
// mkdir-probe-textfile: probe each DIRECTORY as check_mkdir_probe does and
// write the results in Prometheus's text format, for node_exporter's
// textfile collector, to FILE or standard output.
#include <sys/stat.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "probe.h"

static const char usage[] = "usage: mkdir-probe-textfile [-t SECONDS] [-o FILE] DIRECTORY...\n";

// The collector drops the whole file for a byte that is not UTF-8: such a
// byte is given as the text \xHH.
static void
put_label(FILE *f, const unsigned char *s)
{
	while (*s) {
		int len = *s < 0x80 ? 1 : (*s & 0xe0) == 0xc0 ? 2 : (*s & 0xf0) == 0xe0 ? 3 : (*s & 0xf8) == 0xf0 ? 4 : 0;
		int k = 1;
		while (k < len && (s[k] & 0xc0) == 0x80)
			k++;
		// overlong, surrogate and out-of-range forms are not UTF-8 either
		unsigned v = len == 1 ? *s : len ? *s & (0x7f >> len) : 0;
		for (int j = 1; j < k; j++)
			v = v << 6 | (s[j] & 0x3f);
		if (!len || k < len || (len == 2 && v < 0x80) || (len == 3 && (v < 0x800 || (v >= 0xd800 && v < 0xe000))) ||
			(len == 4 && (v < 0x10000 || v > 0x10ffff))) {
			fprintf(f, "\\\\x%02x", *s++);
			continue;
		}
		if (*s == '\n') {
			fputs("\\n", f);
			s++;
			continue;
		}
		if (*s == '\\' || *s == '"')
			fputc('\\', f);
		fwrite(s, 1, len, f);
		s += len;
	}
}

// Each metric's text, the same in every version: two files that give one
// metric different HELP lines lose the collector the metric.
static const struct {
	const char *name, *help;
} metrics[] = {
	{"mkdir_probe_success", "Whether a directory could be made in the directory (1) or not (0)."},
	{"mkdir_probe_errno", "The error number of the attempt to make a directory, 0 when it succeeded; absent where there was no answer."},
	{"mkdir_probe_timeout", "Whether the attempt got no answer within the deadline, or an earlier one is still stuck."},
	{"mkdir_probe_duration_seconds", "How long the attempt took; without an answer, how long it has waited."},
	{"mkdir_probe_timestamp_seconds", "When the attempt was made, in seconds since the epoch."},
};

static void
write_metrics(FILE *f, const struct probe *p, int n, time_t at)
{
	for (int m = 0; m < 5; m++) {
		fprintf(f, "# HELP %s %s\n# TYPE %s gauge\n", metrics[m].name, metrics[m].help, metrics[m].name);
		for (int i = 0; i < n; i++) {
			const struct probe *q = &p[i];
			if (m == 1 && q->outcome != ANSWERED)
				continue;
			fprintf(f, "%s{directory=\"", metrics[m].name);
			put_label(f, (const unsigned char *)q->dir);
			fputs("\"} ", f);
			switch (m) {
			case 0: fprintf(f, "%d\n", q->outcome == ANSWERED && q->err == 0); break;
			case 1: fprintf(f, "%d\n", q->err); break;
			case 2: fprintf(f, "%d\n", q->outcome == NO_ANSWER || q->outcome == STILL_STUCK); break;
			case 3: fprintf(f, "%.6f\n", q->seconds); break;
			case 4: fprintf(f, "%lld\n", (long long)at); break;
			}
		}
	}
}

int
main(int argc, char **argv)
{
	double timeout = 10;
	const char *out = NULL;
	int c;
	while ((c = getopt(argc, argv, "+t:o:hV")) != -1) {
		switch (c) {
		case 't':
			if ((timeout = parse_seconds(optarg)) < 0) {
				fprintf(stderr, "mkdir-probe-textfile: -t takes seconds, not %s\n", optarg);
				return 2;
			}
			break;
		case 'o': out = optarg; break;
		case 'h':
			printf("%s\nProbe each DIRECTORY once, giving up after SECONDS (10), and write the\n"
			       "results for node_exporter's textfile collector to FILE, through a\n"
			       "temporary file beside it, or to standard output.\n",
				usage);
			return fclose(stdout) == 0 ? 0 : 1;
		case 'V':
			printf("mkdir-probe-textfile (mkdir-probe) %s\n", VERSION);
			return fclose(stdout) == 0 ? 0 : 1;
		default: fputs(usage, stderr); return 2;
		}
	}
	int n = argc - optind;
	if (n == 0) {
		fputs(usage, stderr);
		return 2;
	}
	const char *where;
	time_t at = time(NULL);
	struct probe *p = probe_all(argv + optind, &n, timeout, &where);
	if (!p) {
		fprintf(stderr, "mkdir-probe-textfile: cannot keep the probes' state in %s: %s\n", where,
			strerror(errno));
		return 1;
	}

	if (!out) {
		write_metrics(stdout, p, n, at);
		return ferror(stdout) || fclose(stdout) == EOF;
	}
	// The collector may read the file at any moment: a whole new one
	// takes the old one's place, with the mode that its user can read.
	size_t len = strlen(out);
	char *tmp = (char *)malloc(len + 16);
	const char *base = strrchr(out, '/');
	base = base ? base + 1 : out;
	if (!tmp)
		return 1;
	snprintf(tmp, len + 16, "%.*s.%s.XXXXXX", (int)(base - out), out, base);
	int fd = mkstemp(tmp);
	FILE *f = fd < 0 ? NULL : fdopen(fd, "w");
	if (f) {
		write_metrics(f, p, n, at);
		if (fflush(f) == 0 && !ferror(f) && fchmod(fd, 0644) == 0 && fsync(fd) == 0 && fclose(f) == 0 &&
			rename(tmp, out) == 0)
			return 0;
	}
	int err = errno;
	if (fd >= 0)
		unlink(tmp);
	fprintf(stderr, "mkdir-probe-textfile: %s: %s\n", out, strerror(err));
	return 1;
}
