# The watcher built as MSVC builds it: clang-cl and lld-link for x86_64-pc-windows-msvc, against
# Wine's C runtime and Win32 headers and import libraries (Debian's libwine-dev), with the few
# pieces they lack in cmake/msvc-wine (the C++ names of the C headers, a struct timespec and
# localtime_s, the program's start). Only the watcher, -DQUORVEL_WATCHER_ONLY=ON: the tool needs
# a Qt built with MSVC. Stack cookies (/GS) need MSVC's own runtime, which Wine does not have.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
file(GLOB quorvel_llvm_bins /usr/lib/llvm-*/bin)
find_program(CMAKE_CXX_COMPILER clang-cl PATHS ${quorvel_llvm_bins} REQUIRED)
find_program(CMAKE_LINKER lld-link PATHS ${quorvel_llvm_bins} REQUIRED)
find_program(CMAKE_AR llvm-lib PATHS ${quorvel_llvm_bins} REQUIRED)
find_program(CMAKE_RC_COMPILER llvm-rc PATHS ${quorvel_llvm_bins} REQUIRED)
find_program(CMAKE_MT llvm-mt PATHS ${quorvel_llvm_bins} REQUIRED)
set(quorvel_shims ${CMAKE_CURRENT_LIST_DIR}/msvc-wine)
set(quorvel_wine /usr/include/wine/wine)
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-pc-windows-msvc /GS- /FI${quorvel_shims}/prelude.h \
-imsvc ${quorvel_shims} -imsvc ${quorvel_wine}/msvcrt -imsvc ${quorvel_wine}/windows \
-D_UCRT -DWINE_UNICODE_NATIVE")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "/nodefaultlib /manifest:no /entry:wmainCRTStartup /libpath:/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
set(CMAKE_CXX_STANDARD_LIBRARIES "libucrtbase.a libkernel32.a libadvapi32.a libntdll.a"
    CACHE STRING "Wine's import libraries, in place of MSVC's")
set(CMAKE_PROJECT_INCLUDE ${quorvel_shims}/project.cmake)
# The compiler's checks make no program: the start above is not built yet.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
