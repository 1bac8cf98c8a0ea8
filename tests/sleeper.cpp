// A Windows program for tst_windows to leave running behind an hg: waits the milliseconds that
// its first argument gives, then makes the file that its second names.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    ::Sleep(DWORD(std::wcstoul(argv[1], nullptr, 10)));
    const HANDLE file =
        ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    ::CloseHandle(file);
    return 0;
}
