// The console program's start that MSVC's runtime gives and Wine's libraries do not: the wide
// command line and environment from the UCRT, then wmain, then exit with its status.
#include <corecrt_startup.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t *argv[]);

extern "C" void wmainCRTStartup(void)
{
    // The arguments as given, with no wildcard expanded.
    _configure_wide_argv(_crt_argv_unexpanded_arguments);
    _initialize_wide_environment();
    exit(wmain(*__p___argc(), *__p___wargv()));
}
