/* hg.exe for the tests under Wine: a Winelib program that runs the host's hg with the
 * arguments it was given (the path after --repository, -R and --cwd made a Unix path), in the
 * Unix form of the current directory, with the Windows environment but PATH, and passes on
 * its output and its exit status. A Linux program started straight from a Windows one would
 * run detached, its output lost. Built with winegcc; HG names the host's hg (default
 * /usr/bin/hg). */
#include <windows.h>

#include <signal.h>
#include <strings.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char *CDECL wine_get_unix_file_name(LPCWSTR dos);

/* text, UTF-16, as UTF-8 on the heap. */
static char *utf8(const WCHAR *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(size > 0 ? (size_t)size : 1);
    if (!bytes || WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL) <= 0)
        exit(125);
    return bytes;
}

/* Copies everything from the pipe to the Windows handle. */
static void pass(int from, HANDLE to)
{
    char chunk[65536];
    ssize_t got;
    while ((got = read(from, chunk, sizeof chunk)) > 0) {
        DWORD written = 0;
        WriteFile(to, chunk, (DWORD)got, &written, NULL);
    }
    close(from);
}

int wmain(int argc, WCHAR **argv)
{
    const char *hg = getenv("HG") ? getenv("HG") : "/usr/bin/hg";
    char **arguments = calloc((size_t)argc + 2, sizeof *arguments);
    arguments[0] = (char *)hg;
    for (int i = 1; i < argc; ++i) {
        const char *before = i > 1 ? arguments[i - 1] : "";
        const int path = !strcmp(before, "--repository") || !strcmp(before, "-R") ||
                         !strcmp(before, "--cwd");
        char *converted = path ? wine_get_unix_file_name(argv[i]) : NULL;
        arguments[i] = converted ? converted : utf8(argv[i]);
    }
    WCHAR here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    const char *directory = wine_get_unix_file_name(here);

    /* The Windows environment, which the caller may have changed, but its PATH. */
    WCHAR *block = GetEnvironmentStringsW();
    size_t count = 0;
    for (const WCHAR *at = block; *at; at += lstrlenW(at) + 1)
        ++count;
    char **environment = calloc(count + 2, sizeof *environment);
    size_t used = 0;
    for (const WCHAR *at = block; *at; at += lstrlenW(at) + 1) {
        char *entry = utf8(at);
        if (!strncasecmp(entry, "PATH=", 5) || entry[0] == '=')
            continue;
        environment[used++] = entry;
    }
    environment[used++] = "PATH=/usr/local/bin:/usr/bin:/bin";

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return 125;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (directory && chdir(directory) != 0)
            _exit(126);
        execve(hg, arguments, environment);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    /* stderr is small; read stdout first, then stderr (hg writes few errors). */
    pass(out[0], GetStdHandle(STD_OUTPUT_HANDLE));
    pass(err[0], GetStdHandle(STD_ERROR_HANDLE));
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
