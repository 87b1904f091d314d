// SPDX-License-Identifier: ISC
// Prints a line for each error number whose value differs between
// architectures and that the tests name: the name and the number, as the
// C library of the architecture it is built for numbers it (EOVERFLOW is
// 75 on most, 79 on mips). The one map of those names: the rows, the
// atlas and mkdir-probe(1)'s check read it.

#include <errno.h>
#include <stdio.h>

#define E(name) printf("%s %d\n", #name, name)

int
main()
{
	E(EOVERFLOW);
	E(EDQUOT);
	E(ENOTCONN);
	E(ESTALE);
}
