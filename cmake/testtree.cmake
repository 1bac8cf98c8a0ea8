# Builds the suites named in SUITES (a comma-separated list) in a build tree of their own,
# BINARY, configured with the options in CONFIGURE (a comma-separated list: the sanitizers,
# or the portable path), and runs each, but for the test functions named in SKIP (exhaustive
# searches that take minutes under the sanitizers); any report or failure fails the script.
# With PREFER_CLANG the tree is built with clang where it is installed, so that make test
# builds quorvel with two compilers; else, and where clang is missing, with COMPILER, the
# parent build's. NAME says which tree in the messages.
# Usage: cmake -DNAME=<name> -DSOURCE=<quorvel> -DBINARY=<build tree> -DSUITES=a,b
#              [-DCONFIGURE=-DX=ON,...] [-DSKIP=f,g] [-DCOMPILER=<c++ compiler>]
#              [-DPREFER_CLANG=ON] -P testtree.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" suites "${SUITES}")
string(REPLACE "," ";" options "${CONFIGURE}")
set(compiler "${COMPILER}")
if(PREFER_CLANG)
    find_program(clang NAMES clang++)
    if(clang)
        set(compiler "${clang}")
    endif()
endif()
if(NOT EXISTS "${BINARY}/build.ninja")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G Ninja
                            -DCMAKE_BUILD_TYPE=Debug ${options}
                            -DCMAKE_CXX_COMPILER=${compiler}
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NAME}: the configure failed")
    endif()
endif()
set(targets "")
foreach(suite IN LISTS suites)
    list(APPEND targets "tst_${suite}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" --target ${targets}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAME}: the build failed\n${log}")
endif()
# The watcher's suite preloads a shim, which comes before GCC's shared sanitizer runtime.
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
string(REPLACE "," ";" skipped "${SKIP}")
foreach(suite IN LISTS suites)
    execute_process(COMMAND "${BINARY}/tests/tst_${suite}" -functions OUTPUT_VARIABLE listed)
    string(REGEX REPLACE "\\(\\)" "" listed "${listed}")
    string(REPLACE "\n" ";" listed "${listed}")
    set(functions "")
    foreach(function IN LISTS listed)
        string(STRIP "${function}" function)
        if(NOT function STREQUAL "" AND NOT function IN_LIST skipped)
            list(APPEND functions "${function}")
        endif()
    endforeach()
    execute_process(COMMAND "${BINARY}/tests/tst_${suite}" ${functions} OUTPUT_VARIABLE out
                    ERROR_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NAME}: tst_${suite} failed\n${out}")
    endif()
    message(STATUS "tst_${suite}: passed in the ${NAME} tree")
endforeach()
