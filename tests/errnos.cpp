// SPDX-License-Identifier: ISC
// Prints EOVERFLOW, EDQUOT, ENOTCONN and ESTALE as the C library of the
// architecture it is built for numbers them (75, 122, 107 and 116 on
// most; 79, 1133, 134 and 151 on mips), for the tests to expect.

#include <errno.h>
#include <stdio.h>

int
main()
{
	printf("%d %d %d %d\n", EOVERFLOW, EDQUOT, ENOTCONN, ESTALE);
}
