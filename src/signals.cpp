#include "signals.h"

#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#if defined(_WIN32)

namespace {

// As on POSIX below, but the handler runs on a thread of its own, and the names are kept as
// Windows takes them.
constexpr int pendingSlots = 2;
wchar_t pendingNames[pendingSlots][sizeof WidePath::text / sizeof(wchar_t)];
volatile LONG pendingUsed[pendingSlots] = {};
volatile long long pendingChild = 0;
void *volatile pendingJob = nullptr;

// Removes the temporary files (opened to allow it), ends the child and ends the tool, for the
// console's events that end it.
BOOL WINAPI cleanUpAndExit(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    // The files first: after a console's close Windows ends the process about five seconds
    // on, which the wait for the child could use up.
    for (int slot = 0; slot < pendingSlots; ++slot) {
        if (pendingUsed[slot])
            ::DeleteFileW(pendingNames[slot]);
    }
    if (void *const job = pendingJob)
        ::TerminateJobObject(job, STATUS_CONTROL_C_EXIT);
    if (const long long child = pendingChild) {
        if (const HANDLE process =
                ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(child))) {
            ::TerminateProcess(process, STATUS_CONTROL_C_EXIT);
            ::WaitForSingleObject(process, 5000);
            ::CloseHandle(process);
        }
    }
    // Not ExitProcess: the main thread goes on meanwhile, and no destructor may run under it.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void setUpSignals()
{
    ::SetConsoleCtrlHandler(cleanUpAndExit, TRUE);
}

int watchPendingFile(const QByteArray &name)
{
    const WidePath wide(name.constData());
    if (!wide.ok)
        return -1;
    for (int slot = 0; slot < pendingSlots; ++slot) {
        if (pendingUsed[slot])
            continue;
        std::memcpy(pendingNames[slot], wide.text, sizeof wide.text);
        pendingUsed[slot] = 1;
        return slot;
    }
    return -1;
}

#else

namespace {

// The named temporary files that a terminating signal must take away with it, and the child
// it must end. The handler may only look at plain memory, hence fixed buffers and flags.
constexpr int pendingSlots = 2;
char pendingNames[pendingSlots][PATH_MAX + 1];
volatile sig_atomic_t pendingUsed[pendingSlots] = {};
volatile pid_t pendingChild = 0;

constexpr int terminating[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Ends and reaps the child, removes the named temporary files, and ends the tool by the signal
// that came.
extern "C" void cleanUpAndDie(int signal)
{
    if (const pid_t child = pendingChild) {
        ::kill(child, SIGKILL);
#if defined(QUORVEL_HAVE_WALL)
        // __WALL: the child may have been started with no signal to its parent at its end.
        const int options = __WALL;
#else
        const int options = 0;
#endif
        while (::waitpid(child, nullptr, options) < 0 && errno == EINTR) {
        }
    }
    for (int slot = 0; slot < pendingSlots; ++slot) {
        if (pendingUsed[slot])
            ::unlink(pendingNames[slot]);
    }
    // Ends the tool by the same signal once the handler returns, as its caller expects.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void setUpSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = cleanUpAndDie;
    // A second terminating signal waits for the first one's handler to finish.
    sigemptyset(&action.sa_mask);
    for (const int signal : terminating)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : terminating) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int watchPendingFile(const QByteArray &name)
{
    if (name.size() > PATH_MAX)
        return -1;
    for (int slot = 0; slot < pendingSlots; ++slot) {
        if (pendingUsed[slot])
            continue;
        std::memcpy(pendingNames[slot], name.constData(), size_t(name.size()) + 1);
        pendingUsed[slot] = 1;
        return slot;
    }
    return -1;
}

#endif

void forgetPendingFile(int slot)
{
    if (slot >= 0)
        pendingUsed[slot] = 0;
}

void setPendingChild(long long child)
{
#if defined(_WIN32)
    pendingChild = child;
#else
    pendingChild = pid_t(child);
#endif
}

#if defined(_WIN32)
void setPendingJob(void *job)
{
    pendingJob = job;
}
#endif
