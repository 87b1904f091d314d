// SPDX-License-Identifier: ISC
// landlock DIR COMMAND...: run COMMAND under a Landlock ruleset that
// handles the creation of directories and grants it beneath DIR alone,
// as a sandbox that lets a program write in one place sets it up. Exits
// 77 where the kernel has no Landlock.
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

namespace {
// Linux 5.13's Landlock, for which musl has no wrappers
constexpr uint64_t access_fs_make_dir = 1 << 7;
constexpr int rule_path_beneath = 1;
struct ruleset_attr {
	uint64_t handled_access_fs;
};
struct [[gnu::packed]] path_beneath_attr {
	uint64_t allowed_access;
	int32_t parent_fd;
};

int
fail(const char *what)
{
	perror(what);
	return 1;
}
} // namespace

int
main(int argc, char **argv)
{
	if (argc < 3) {
		fputs("usage: landlock DIR COMMAND...\n", stderr);
		return 2;
	}
	ruleset_attr ruleset{access_fs_make_dir};
	int fd = syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0);
	if (fd < 0)
		return errno == ENOSYS || errno == EOPNOTSUPP ? 77 : fail("landlock_create_ruleset");
	path_beneath_attr beneath{access_fs_make_dir, open(argv[1], O_PATH | O_CLOEXEC)};
	if (beneath.parent_fd < 0)
		return fail(argv[1]);
	if (syscall(SYS_landlock_add_rule, fd, rule_path_beneath, &beneath, 0) != 0)
		return fail("landlock_add_rule");
	// what an unprivileged caller must promise first; root too, here
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, fd, 0) != 0)
		return fail("landlock_restrict_self");
	execvp(argv[2], argv + 2);
	return fail(argv[2]);
}
