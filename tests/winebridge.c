/* A bridge from Windows programs under Wine to the host's: a Winelib program that, started as
 * <dir>\<name>.exe, runs the shell script <dir>/<name> where there is one (a test's fake hg or
 * tool), else the host's hg for hg.exe (HG, default /usr/bin/hg) and /bin/sh
 * for sh.exe. For those two, each argument that is an absolute Windows path, alone or after
 * "--option=", is made the Unix path; the program runs in the Unix form of the current directory, with the
 * Windows environment but PATH, and its output and exit status are passed on (ended by a
 * signal: 0xC0000000 and its number, an NTSTATUS error, as Windows ends a program that crashed).
 * A script is given the arguments as they came. A Linux program started straight from a Windows one would run
 * detached, its output lost. Built with winegcc; Wine loads it in place of a stub of the same
 * name found on WINEDLLPATH. A variable whose value is an absolute Windows path is made the
 * Unix path too. */
#include <windows.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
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

/* The Unix form of a UTF-8 Windows path, on the heap; NULL when Wine has none. */
static char *unixPath(const char *path)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, NULL, 0);
    WCHAR *wide = malloc(sizeof(WCHAR) * (size_t)(size > 0 ? size : 1));
    if (!wide || MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, size) <= 0)
        return NULL;
    char *converted = wine_get_unix_file_name(wide);
    free(wide);
    return converted;
}

/* The argument with an absolute Windows path in it made the Unix path. */
static char *converted(char *argument)
{
    char *at = argument;
    if (at[0] == '-' && at[1] == '-' && strchr(at, '='))
        at = strchr(at, '=') + 1;
    const int drive = ((at[0] >= 'A' && at[0] <= 'Z') || (at[0] >= 'a' && at[0] <= 'z')) &&
                      at[1] == ':' && (at[2] == '/' || at[2] == '\\');
    char *path = drive ? unixPath(at) : NULL;
    if (!path)
        return argument;
    const size_t prefix = (size_t)(at - argument);
    char *result = malloc(prefix + strlen(path) + 1);
    memcpy(result, argument, prefix);
    strcpy(result + prefix, path);
    return result;
}

int wmain(int argc, WCHAR **argv)
{
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    char *own = wine_get_unix_file_name(self);
    if (!own)
        return 125;
    size_t length = strlen(own);
    if (length > 4 && !strcasecmp(own + length - 4, ".exe"))
        own[length -= 4] = '\0';
    const char *name = strrchr(own, '/') ? strrchr(own, '/') + 1 : own;
    struct stat info;
    /* A script that a Windows program wrote has no mode to run by: the shell reads it. */
    const int script = stat(own, &info) == 0 && S_ISREG(info.st_mode);
    const char *program = "/bin/sh";
    if (!script && !strcasecmp(name, "hg"))
        program = getenv("HG") ? getenv("HG") : "/usr/bin/hg";
    else if (!script && strcasecmp(name, "sh"))
        return 127;
    char **arguments = calloc((size_t)argc + 2, sizeof *arguments);
    size_t count = 0;
    arguments[count++] = (char *)program;
    if (script)
        arguments[count++] = own;
    /* A script (a test's fake hg or tool) is shown the arguments as they were given. */
    for (int i = 1; i < argc; ++i)
        arguments[count++] = script ? utf8(argv[i]) : converted(utf8(argv[i]));
    WCHAR here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    const char *directory = wine_get_unix_file_name(here);

    /* The Windows environment, which the caller may have changed, but its PATH. */
    WCHAR *block = GetEnvironmentStringsW();
    size_t variables = 0;
    for (const WCHAR *at = block; *at; at += lstrlenW(at) + 1)
        ++variables;
    char **environment = calloc(variables + 2, sizeof *environment);
    size_t used = 0;
    for (const WCHAR *at = block; *at; at += lstrlenW(at) + 1) {
        char *entry = utf8(at);
        char *value = strchr(entry, '=');
        if (!strncasecmp(entry, "PATH=", 5) || entry[0] == '=' || !value)
            continue;
        /* A value that is a Windows path (a test's FAKE, HOME) is made the Unix one. */
        char *path = converted(value + 1);
        if (path != value + 1) {
            value[1] = '\0';
            char *whole = malloc(strlen(entry) + strlen(path) + 1);
            strcpy(whole, entry);
            strcat(whole, path);
            entry = whole;
        }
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
        execve(program, arguments, environment);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    struct pollfd pipes[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    HANDLE handles[2] = {GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    int open = 2;
    while (open > 0) {
        if (poll(pipes, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].fd < 0 || !pipes[i].revents)
                continue;
            char chunk[65536];
            const ssize_t got = read(pipes[i].fd, chunk, sizeof chunk);
            if (got <= 0) {
                close(pipes[i].fd);
                pipes[i].fd = -1;
                --open;
                continue;
            }
            DWORD written = 0;
            WriteFile(handles[i], chunk, (DWORD)got, &written, NULL);
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    /* Ended by a signal: as Windows ends a program that crashed, with an NTSTATUS error. */
    return WIFEXITED(status) ? WEXITSTATUS(status) : (int)(0xC0000000u | (unsigned)WTERMSIG(status));
}
