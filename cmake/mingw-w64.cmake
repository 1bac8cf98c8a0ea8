# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix): the
# toolchain that make test-windows builds Qt and quorvel with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUORVEL_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# What reads a Windows program's imports on this host (cmake/windowsruntime.cmake).
set(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump)
# Where the C++ runtime's DLLs lie (libstdc++, libgcc_s), which the Windows zip holds.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE quorvel_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(QUORVEL_WINDOWS_RUNTIME_DIR "${quorvel_libgcc}" DIRECTORY)
