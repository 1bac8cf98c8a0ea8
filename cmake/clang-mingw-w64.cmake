# Cross-compiling for 64-bit Windows with clang and lld against MinGW-w64's headers and
# libraries and GCC's C++ runtime (Debian's g++-mingw-w64-x86-64-posix): the second compiler
# that make test-windows builds quorvel with, against the same Windows QtCore.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
# clang finds no GCC of the "-posix" flavour by itself: its C++ headers and runtime named here.
set(quorvel_gcc_lib "${QUORVEL_WINDOWS_RUNTIME_DIR}")
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${quorvel_gcc_lib}/include/c++ -isystem ${quorvel_gcc_lib}/include/c++/x86_64-w64-mingw32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${quorvel_gcc_lib}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -L${quorvel_gcc_lib}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${quorvel_gcc_lib}")
