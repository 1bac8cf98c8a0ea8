/*
 * Prints one line naming the version and revision linked into it.
 */
#include "buildinfo.h"

#include <cstdio>

int main()
{
    std::printf("hello %s (revision %s)\n", buildVersion, buildRevision);
    return 0;
}
