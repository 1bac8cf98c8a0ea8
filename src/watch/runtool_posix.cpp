/*
 * Starts the tool as a child process and blocks until it has ended, so that the result rests on
 * how the child ended.
 */
#include "runtool.h"

#include "buffers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace watch {

bool stamp(char *const arguments[], const char *outputName)
{
    std::printf("Stamping %s\n", outputName);
    // Flushed before the child starts, or a buffered line could come out after the tool's own
    // output.
    std::fflush(stdout);
    pid_t child;
    const int error = ::posix_spawn(&child, arguments[0], nullptr, nullptr, arguments, environ);
    if (error != 0)
        return fail("cannot run \"%s\" (%s)", arguments[0], std::strerror(error));
    int status = 0;
    // A signal handled meanwhile ends the wait with EINTR, though the child still runs.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("cannot wait for \"%s\" (%s)", arguments[0], std::strerror(errno));
    }
    if (WIFSIGNALED(status))
        return fail("\"%s\" was ended by signal %d (%s)", arguments[0], WTERMSIG(status),
                    strsignal(WTERMSIG(status)));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace watch
