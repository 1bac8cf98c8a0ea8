# quorvel_stamp(TARGET <target> TEMPLATE <file> MAJOR <major> MINOR <minor>
#               [REPOSITORY <dir>] [VERBOSE] [OUTPUT_VARIABLE <var>])
#
# Stamps a copy of <file> that is kept in the build tree, so that nothing is ever written to
# or deleted from the source tree. The output is named after the template less its last
# suffix (buildinfo.cpp.in gives buildinfo.cpp); its directory is put on <target>'s include
# path, and a compiled output is built into <target>. OUTPUT_VARIABLE sets <var> to the
# output's path.
#
# The stamp is made again only when it can change: the template, the tool, an argument, the
# day (local, or that of SOURCE_DATE_EPOCH), the working copy's parents or the repository's
# history changed. A build that finds none of these changed runs one small program,
# quorvel-watch, and starts neither hg nor quorvel.
#
# REPOSITORY defaults to the Mercurial working copy that holds the template; a REPOSITORY
# given is resolved to its working copy's root. Relative paths are taken from the calling
# CMakeLists.txt's directory. VERBOSE passes -v.

# Policies as of 3.20 inside the function, whoever calls it: generated files then belong to
# every directory (CMP0118), so a stamp works for a target defined elsewhere.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# The root of the Mercurial working copy at or above directory, in out; empty if none.
function(_quorvel_working_copy directory out)
    set(candidate "${directory}")
    while(TRUE)
        if(IS_DIRECTORY "${candidate}/.hg")
            set(${out} "${candidate}" PARENT_SCOPE)
            return()
        endif()
        get_filename_component(parent "${candidate}" DIRECTORY)
        if(parent STREQUAL candidate)
            set(${out} "" PARENT_SCOPE)
            return()
        endif()
        set(candidate "${parent}")
    endwhile()
endfunction()

function(quorvel_stamp)
    cmake_parse_arguments(PARSE_ARGV 0 arg "VERBOSE" "TARGET;TEMPLATE;MAJOR;MINOR;REPOSITORY;OUTPUT_VARIABLE" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quorvel_stamp: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(required TARGET TEMPLATE MAJOR MINOR)
        if(NOT DEFINED arg_${required})
            message(FATAL_ERROR "quorvel_stamp: ${required} is required")
        endif()
    endforeach()
    if(NOT TARGET "${arg_TARGET}")
        message(FATAL_ERROR "quorvel_stamp: ${arg_TARGET} is not a target")
    endif()
    if(NOT TARGET Quorvel::quorvel OR NOT TARGET Quorvel::watch)
        message(FATAL_ERROR "quorvel_stamp: call find_package(Quorvel) first")
    endif()

    get_filename_component(template "${arg_TEMPLATE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${template}" OR IS_DIRECTORY "${template}")
        message(FATAL_ERROR "quorvel_stamp: the template ${template} does not exist")
    endif()
    get_filename_component(name "${template}" NAME)
    string(FIND "${name}" "." dot REVERSE)
    if(dot LESS 1)
        message(FATAL_ERROR "quorvel_stamp: the template ${template} needs a suffix for the output to drop")
    endif()
    string(SUBSTRING "${name}" 0 ${dot} output_name)
    if(output_name STREQUAL "." OR output_name STREQUAL "..")
        message(FATAL_ERROR "quorvel_stamp: the template ${template} gives no output name")
    endif()

    if(DEFINED arg_REPOSITORY)
        get_filename_component(start "${arg_REPOSITORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(NOT IS_DIRECTORY "${start}")
            message(FATAL_ERROR "quorvel_stamp: the repository ${start} does not exist")
        endif()
    else()
        # The working copy that holds the file itself, also when the template is a link.
        get_filename_component(start "${template}" REALPATH)
        get_filename_component(start "${start}" DIRECTORY)
    endif()
    get_filename_component(start "${start}" REALPATH)
    _quorvel_working_copy("${start}" repository)
    if(repository STREQUAL "")
        message(WARNING "quorvel_stamp: no Mercurial working copy at or above ${start}: "
                        "${output_name} will carry revision 0 and an empty id")
        set(repository "${start}")
        set(watched "")
    else()
        set(watched "${repository}")
    endif()

    # One directory per target and template, so that no two stamps ever share a file; hidden,
    # so that it cannot be the name of a program the project builds.
    string(SHA1 key "${arg_TARGET}\n${template}")
    string(SUBSTRING "${key}" 0 12 key)
    set(directory "${CMAKE_CURRENT_BINARY_DIR}/.quorvel/${key}")
    set(copy "${directory}/${name}")
    set(output "${directory}/${output_name}")
    set(verbose)
    if(arg_VERBOSE)
        set(verbose -v)
    endif()
    # Rewritten only when its content changes, so that a changed argument re-stamps under
    # every generator, Make too.
    set(arguments "${verbose}\n${arg_MAJOR}\n${arg_MINOR}\n${repository}\n")
    set(previous "")
    if(EXISTS "${directory}/arguments")
        file(READ "${directory}/arguments" previous)
    endif()
    if(NOT previous STREQUAL arguments)
        file(WRITE "${directory}/arguments" "${arguments}")
    endif()

    # One watcher for each working copy, run by every build; its key file is rewritten only
    # when the day, the parents or the history changed.
    string(SHA1 watch "${watched}")
    string(SUBSTRING "${watch}" 0 12 watch)
    set(watch_target "quorvel_watch_${watch}")
    set(watch_key "${CMAKE_BINARY_DIR}/.quorvel/watch-${watch}.key")
    if(NOT TARGET ${watch_target})
        # Make, unlike Ninja, makes no directory for what a command writes.
        file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/.quorvel")
        add_custom_target(${watch_target}
            COMMAND Quorvel::watch "${watched}" "${watch_key}"
                    "$<TARGET_PROPERTY:${watch_target},QUORVEL_OUTPUTS>"
            BYPRODUCTS "${watch_key}"
            COMMENT "Checking for a new day or revision"
            COMMAND_EXPAND_LISTS VERBATIM)
    endif()
    # The watcher also notices an output that was deleted.
    set_property(TARGET ${watch_target} APPEND PROPERTY QUORVEL_OUTPUTS "${output}")

    add_custom_command(OUTPUT "${copy}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${template}" "${copy}"
        DEPENDS "${template}"
        VERBATIM)
    add_custom_command(OUTPUT "${directory}/stamp"
        BYPRODUCTS "${output}"
        COMMAND Quorvel::quorvel ${verbose} "${arg_MAJOR}" "${arg_MINOR}" "${repository}" "${copy}"
        # Copied, not touched: a new file gets the system's time even under a faked clock.
        COMMAND "${CMAKE_COMMAND}" -E copy "${directory}/arguments" "${directory}/stamp"
        DEPENDS "${copy}" "${watch_key}" "${directory}/arguments" Quorvel::quorvel
        COMMENT "Stamping ${output_name}"
        VERBATIM)
    set(stamp_target "quorvel_stamp_${key}")
    add_custom_target(${stamp_target} DEPENDS "${directory}/stamp")
    add_dependencies(${stamp_target} ${watch_target})

    get_filename_component(extension "${output_name}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    if(extension MATCHES "^\\.(c|cc|cpp|cxx|c\\+\\+)$")
        # A library of its own, linked by its file: only this file and the link wait for the
        # stamp, while the target's other sources compile (Make knows no such partial order,
        # and builds the library first). It compiles as the target's own sources do, and
        # finds the headers beside its template. A static library's object is linked when the
        # target uses what it defines, as it does a version string.
        set(library "quorvel_library_${key}")
        add_library(${library} STATIC "${output}")
        get_filename_component(template_directory "${template}" DIRECTORY)
        target_include_directories(${library} PRIVATE "${directory}" "${template_directory}"
            "$<TARGET_PROPERTY:${arg_TARGET},INCLUDE_DIRECTORIES>")
        target_compile_definitions(${library} PRIVATE
            "$<TARGET_PROPERTY:${arg_TARGET},COMPILE_DEFINITIONS>")
        target_compile_options(${library} PRIVATE "$<TARGET_PROPERTY:${arg_TARGET},COMPILE_OPTIONS>")
        set_target_properties(${library} PROPERTIES POSITION_INDEPENDENT_CODE
            "$<BOOL:$<TARGET_PROPERTY:${arg_TARGET},POSITION_INDEPENDENT_CODE>>")
        add_dependencies(${library} ${stamp_target})
        target_link_libraries(${arg_TARGET} PRIVATE "$<TARGET_FILE:${library}>")
        if(NOT CMAKE_GENERATOR MATCHES "Ninja")
            add_dependencies(${arg_TARGET} ${library})
        endif()
    else()
        add_dependencies(${arg_TARGET} ${stamp_target})
    endif()
    target_include_directories(${arg_TARGET} PRIVATE "${directory}")

    if(DEFINED arg_OUTPUT_VARIABLE)
        set(${arg_OUTPUT_VARIABLE} "${output}" PARENT_SCOPE)
    endif()
endfunction()

cmake_policy(POP)
