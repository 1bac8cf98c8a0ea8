#include "interrupt.h"

#include "buffers.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace watch {

namespace {

char removed[pathCapacity];
volatile sig_atomic_t armed = 0;

// Removes the file, then lets the signal end the process as it would have.
extern "C" void removeAndEnd(int signal)
{
    if (armed)
        ::unlink(removed);
    std::raise(signal);
}

} // namespace

void removeOnInterrupt(const char *path)
{
    armed = 0;
    if (!path || std::strlen(path) >= sizeof removed)
        return;
    std::memcpy(removed, path, std::strlen(path) + 1);
    static bool installed = false;
    if (!installed) {
        struct sigaction action = {};
        action.sa_handler = removeAndEnd;
        // The default comes back on the way in, and the raise takes effect on the way out.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
        for (const int signal : signals) {
            struct sigaction before;
            // A signal that the build ignores stays ignored, as nohup means it.
            if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
                ::sigaction(signal, &action, nullptr);
        }
        installed = true;
    }
    armed = 1;
}

} // namespace watch
