#include "signals.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// The one named temporary file that a terminating signal must take away with it, if any: the
// tool makes one file at a time. The handler may only look at plain memory, hence a fixed
// buffer and a flag.
char pendingName[PATH_MAX + 1];
volatile sig_atomic_t hasPendingName = 0;

// Removes the named temporary file, if any, and ends the tool by the signal that came.
extern "C" void removePendingAndDie(int signal)
{
    if (hasPendingName)
        ::unlink(pendingName);
    // Ends the tool by the same signal once the handler returns, as its caller expects.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void setUpSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void setPendingFile(const QByteArray &name)
{
    hasPendingName = 0;
    if (name.size() > PATH_MAX)
        return;
    std::memcpy(pendingName, name.constData(), size_t(name.size()) + 1);
    hasPendingName = 1;
}

void clearPendingFile()
{
    hasPendingName = 0;
}
