/*
 * Walks the places on Windows that can configure hg: the registry's lists, hg's own directory,
 * PROGRAMDATA and the homes. The paths go through the shared helpers of hgconfig.h with the
 * caller's file count, so they use up the same limit. A place that is absent is passed over, and
 * false ends the walk at once.
 */
#include "hgconfig.h"

#include <cstring>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace watch {

bool appendWindowsConfiguration(Key &key, const Perspective &perspective, const char *hg,
                                int &files)
{
    const DWORD views[] = {0, RRF_SUBKEY_WOW6432KEY};
    for (const DWORD view : views) {
        wchar_t value[4096];
        DWORD size = sizeof value;
        // A UTF-16 unit takes at most 3 bytes in UTF-8, so the whole of value fits.
        char list[3 * 4096];
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Mercurial", nullptr,
                           RRF_RT_REG_SZ | view, nullptr, value, &size) != ERROR_SUCCESS ||
            !utf8FromWide(value, list, int(sizeof list))) {
            key.line("registry", "-");
            continue;
        }
        // Recorded before the loop, which cuts the list up in place with zeros.
        key.line("registry", list);
        for (char *at = list; *at;) {
            char *end = std::strchr(at, ';');
            if (end)
                *end = '\0';
            // Registry entries are used as written, without expandPath; empty ones, as in "a;;b",
            // are skipped.
            if (*at && !appendConfigEntry(key, at, perspective, files))
                return false;
            if (!end)
                break;
            at = end + 1;
        }
    }
    Path beside, besideIni, besideDirectory;
    if (hg && (!directoryOf(hg, beside) || !besideIni.join(beside.text, "/Mercurial.ini") ||
               !besideDirectory.join(beside.text, "/hgrc.d") ||
               !appendConfigDirectory(key, besideDirectory.text, perspective, files) ||
               !appendConfigFile(key, besideIni.text, perspective, 0, files)))
        return false;
    if (const char *data = perspective.value("PROGRAMDATA")) {
        Path file, ini, directory;
        if (!file.join(data, "/Mercurial/hgrc") || !ini.join(data, "/Mercurial/Mercurial.ini") ||
            !directory.join(data, "/Mercurial/hgrc.d") ||
            !appendConfigFile(key, file.text, perspective, 0, files) ||
            !appendConfigFile(key, ini.text, perspective, 0, files) ||
            !appendConfigDirectory(key, directory.text, perspective, files))
            return false;
    }
    // On this platform configHome serves as a second home, with the files directly in it; either
    // may be null.
    const char *const homes[] = {perspective.home, perspective.configHome};
    for (const char *home : homes) {
        Path hgrc, ini;
        if (home && (!hgrc.join(home, "/.hgrc") || !ini.join(home, "/Mercurial.ini") ||
                     !appendConfigFile(key, hgrc.text, perspective, 0, files) ||
                     !appendConfigFile(key, ini.text, perspective, 0, files)))
            return false;
    }
    return true;
}

} // namespace watch
