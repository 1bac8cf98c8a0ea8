#include "runtool.h"

#include "buffers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace watch {

bool stamp(char *const arguments[], const char *outputName)
{
    std::printf("Stamping %s\n", outputName);
    std::fflush(stdout);
    // The command line as the tool's C runtime splits it again: each argument quoted.
    static wchar_t line[32768];
    size_t used = 0;
    for (char *const *argument = arguments; *argument; ++argument) {
        wchar_t wide[pathCapacity];
        if (!::MultiByteToWideChar(CP_UTF8, 0, *argument, -1, wide, int(pathCapacity)) ||
            !appendQuoted(wide, line, sizeof line / sizeof *line, used))
            return fail("cannot run \"%s\" (%s)", arguments[0], std::strerror(E2BIG));
    }
    const WidePath program(arguments[0]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    bool started = false;
    // Wine now and then answers a start with an internal error, and starts it at the next try.
    for (int attempt = 0; program.ok && !started && attempt < 3; ++attempt) {
        started = ::CreateProcessW(program.text, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &child);
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    if (!started) {
        if (program.ok)
            failedWindowsCall();
        return fail("cannot run \"%s\" (%s)", arguments[0], std::strerror(errno));
    }
    ::CloseHandle(child.hThread);
    DWORD status = 1;
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hProcess);
    // An NTSTATUS error code is how Windows ends a program that crashed or was stopped.
    if (status >= 0xC0000000u)
        return fail("\"%s\" was ended with status 0x%08lx", arguments[0],
                    static_cast<unsigned long>(status));
    return status == 0;
}

} // namespace watch
