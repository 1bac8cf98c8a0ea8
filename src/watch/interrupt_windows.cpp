#include "interrupt.h"

#include "platform.h"

#include <cstdlib>
#include <new>
#include <windows.h>

namespace watch {

namespace {

// Made once, on the heap: a WidePath is too large for the stack of every call.
WidePath *removed = nullptr;
volatile LONG armed = 0;

// Removes the file at once, before Windows ends the process (about five seconds after a
// console's close), then ends it as Windows ends a program on Ctrl-C, for the console's events
// that end it.
BOOL WINAPI removeAndEnd(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    if (::InterlockedExchange(&armed, 0))
        ::DeleteFileW(removed->text);
    // Not ExitProcess: the main thread goes on meanwhile, and would put the key in place.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void removeOnInterrupt(const char *path)
{
    ::InterlockedExchange(&armed, 0);
    if (!path)
        return;
    static bool installed = false;
    if (!removed)
        removed = static_cast<WidePath *>(std::malloc(sizeof(WidePath)));
    if (!removed)
        return;
    new (removed) WidePath(path);
    if (!removed->ok)
        return;
    if (!installed)
        installed = ::SetConsoleCtrlHandler(removeAndEnd, TRUE);
    ::InterlockedExchange(&armed, 1);
}

} // namespace watch
