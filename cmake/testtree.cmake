# A second build tree for the suites: configured with the options in CONFIGURE (a comma-separated
# list: the sanitizers, or the portable path) and built with the suites named in SUITES (a
# comma-separated list); or, with RUN, one suite of that tree run, but for the test functions
# named in SKIP (those that cannot run in that tree). Any report or failure fails the script.
# With PREFER_CLANG the tree is built with clang where it is installed, so that make test builds
# quorvel with two compilers; else, and where clang is missing, with COMPILER, the parent
# build's. NAME says which tree in the messages.
# Usage: cmake -DNAME=<name> -DSOURCE=<quorvel> -DBINARY=<build tree> -DSUITES=a,b
#              [-DCONFIGURE=-DX=ON,...] [-DCOMPILER=<c++ compiler>] [-DPREFER_CLANG=ON]
#              -P testtree.cmake
#        cmake -DNAME=<name> -DBINARY=<build tree> -DRUN=<suite> [-DSKIP=f,g] -P testtree.cmake
cmake_minimum_required(VERSION 3.20)

if(DEFINED RUN)
    # The watcher's suite preloads a shim, which comes before GCC's shared sanitizer runtime.
    set(ENV{ASAN_OPTIONS}
        "detect_leaks=1:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0")
    set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
    set(program "${BINARY}/tests/tst_${RUN}")
    execute_process(COMMAND "${program}" -functions OUTPUT_VARIABLE listed
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NAME}: tst_${RUN} cannot list its functions")
    endif()
    string(REGEX REPLACE "\\(\\)" "" listed "${listed}")
    string(REPLACE "\n" ";" listed "${listed}")
    string(REPLACE "," ";" skipped "${SKIP}")
    set(functions "")
    foreach(function IN LISTS listed)
        string(STRIP "${function}" function)
        if(NOT function STREQUAL "" AND NOT function IN_LIST skipped)
            list(APPEND functions "${function}")
        endif()
    endforeach()
    foreach(function IN LISTS skipped)
        message(STATUS "tst_${RUN}: ${function} does not run in the ${NAME} tree")
    endforeach()
    execute_process(COMMAND "${program}" ${functions} OUTPUT_VARIABLE out ERROR_VARIABLE out
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NAME}: tst_${RUN} failed\n${out}")
    endif()
    message(STATUS "tst_${RUN}: passed in the ${NAME} tree")
    return()
endif()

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
