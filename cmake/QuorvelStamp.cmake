# quorvel_stamp(TARGET <target> TEMPLATE <file> MAJOR <major> MINOR <minor>
#               [REPOSITORY <dir>]
#               [INCLUDE_PREFIX <dir>]
#               [VISIBILITY <PRIVATE|PUBLIC|INTERFACE>]
#               [VERBOSE]
#               [OUTPUT_VARIABLE <var>])
#
# Stamps a copy of <file> that is kept in the build tree, so that nothing is ever written to
# or deleted from the source tree. The output is named after the template less its last
# suffix (buildinfo.cpp.in gives buildinfo.cpp) and becomes a source of <target>: a compiled
# output is compiled with the target's other sources, into the target itself; any other
# output (a header) is made before they compile. The output's include directory, below which
# INCLUDE_PREFIX puts it (for #include <prefix/version.h>), is on <target>'s include path with
# the given VISIBILITY (PRIVATE by default, INTERFACE for an INTERFACE library), as a
# $<BUILD_INTERFACE:...>. OUTPUT_VARIABLE sets <var> to the output's path.
#
# Every build runs quorvel-watch, which runs quorvel (and so hg) only when the stamp can
# change: the template, the tool, an argument, the day (local, or that of SOURCE_DATE_EPOCH),
# the working copy's parents, the repository's history or a release archive's file changed,
# or the output was deleted. A stamp that fails fails the build and is tried again by the next.
#
# REPOSITORY defaults to the Mercurial working copy (or release archive made by hg archive)
# that holds the template; a REPOSITORY given is resolved to its working copy's root.
# Relative paths are taken from the calling CMakeLists.txt's directory. The values are taken
# as they stand (an empty one must be quoted); generator expressions are not evaluated.
# VERBOSE passes -v.

# Policies as of 3.20 inside the function, whoever calls it: generated files then belong to
# every directory (CMP0118), so a stamp works for a target defined elsewhere.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# The first twelve hexadecimal digits of the SHA-1 of text, in out.
function(_quorvel_short_hash text out)
    string(SHA1 hash "${text}")
    string(SUBSTRING "${hash}" 0 12 hash)
    set(${out} "${hash}" PARENT_SCOPE)
endfunction()

# Whether file is a release archive's .hg_archival.txt that names its changeset, in out.
function(_quorvel_is_archive file out)
    set(${out} FALSE PARENT_SCOPE)
    if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
        file(STRINGS "${file}" node REGEX "^node: [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\\+?$")
        if(node)
            set(${out} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

# Where the revision of directory comes from, as quorvel finds it: the nearest directory at
# or above it that holds .hg (kind "working-copy", path its root) or a release archive's
# .hg_archival.txt (kind "archive", path that file), .hg first; kind "" when there is none.
function(_quorvel_revision_source directory kind path)
    set(candidate "${directory}")
    while(TRUE)
        _quorvel_is_archive("${candidate}/.hg_archival.txt" archive)
        if(IS_DIRECTORY "${candidate}/.hg")
            set(${kind} working-copy PARENT_SCOPE)
            set(${path} "${candidate}" PARENT_SCOPE)
            return()
        elseif(archive)
            set(${kind} archive PARENT_SCOPE)
            set(${path} "${candidate}/.hg_archival.txt" PARENT_SCOPE)
            return()
        endif()
        cmake_path(GET candidate PARENT_PATH parent)
        if(parent STREQUAL candidate)
            set(${kind} "" PARENT_SCOPE)
            set(${path} "" PARENT_SCOPE)
            return()
        endif()
        set(candidate "${parent}")
    endwhile()
endfunction()

# Stops the configure when value, named subject in the message, holds a line break: the
# watcher's settings are one a line, and a build rule cannot carry one either.
function(_quorvel_check_line_break subject value)
    if(value MATCHES "\n")
        message(FATAL_ERROR "quorvel_stamp: ${subject} holds a line break, which a build rule cannot carry")
    endif()
endfunction()

# Stops the configure when value of keyword cannot reach quorvel as it stands.
function(_quorvel_check_value keyword value)
    _quorvel_check_line_break(${keyword} "${value}")
    if(value MATCHES "\\$<")
        message(FATAL_ERROR "quorvel_stamp: ${keyword} holds a generator expression, which is not evaluated: ${value}")
    endif()
    if(value STREQUAL "-v" OR value STREQUAL "--require-hg")
        message(FATAL_ERROR "quorvel_stamp: ${keyword} cannot be \"${value}\", which quorvel takes for its switch")
    endif()
endfunction()

# Stops the configure when path, given for keyword, cannot name a file of a build rule.
function(_quorvel_check_path keyword path)
    if(path MATCHES ";")
        message(FATAL_ERROR "quorvel_stamp: the ${keyword} ${path} holds a \";\", which CMake cannot carry in a build rule")
    endif()
    _quorvel_check_line_break("the ${keyword} path" "${path}")
endfunction()

# The real target behind name, in out; stops the configure for what cannot take a source.
function(_quorvel_resolve_target name compiled out)
    if(NOT TARGET "${name}")
        message(FATAL_ERROR "quorvel_stamp: ${name} is not a target")
    endif()
    get_target_property(aliased "${name}" ALIASED_TARGET)
    if(aliased)
        set(name "${aliased}")
    endif()
    get_target_property(imported "${name}" IMPORTED)
    if(imported)
        message(FATAL_ERROR "quorvel_stamp: ${name} is an imported target, which builds nothing to stamp")
    endif()
    get_target_property(type "${name}" TYPE)
    if(compiled AND NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        message(FATAL_ERROR "quorvel_stamp: ${name} is an ${type} target, which compiles nothing: stamp a header for it")
    endif()
    set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Writes text to file unless it already holds it, so that its time changes only with it.
function(_quorvel_write_if_changed file text)
    set(previous "")
    if(EXISTS "${file}")
        file(READ "${file}" previous)
    endif()
    if(NOT previous STREQUAL text)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()

# The name of template's output in name and, in compiled, whether a compiler takes it; stops
# the configure when there is none.
function(_quorvel_output_name template name compiled)
    _quorvel_check_path(template "${template}")
    if(NOT EXISTS "${template}" OR IS_DIRECTORY "${template}")
        message(FATAL_ERROR "quorvel_stamp: the template ${template} does not exist")
    endif()
    cmake_path(GET template FILENAME file)
    string(FIND "${file}" "." dot REVERSE)
    if(dot LESS 1)
        message(FATAL_ERROR "quorvel_stamp: the template ${template} needs a suffix for the output to drop")
    endif()
    string(SUBSTRING "${file}" 0 ${dot} output)
    if(output STREQUAL "." OR output STREQUAL "..")
        message(FATAL_ERROR "quorvel_stamp: the template ${template} gives no output name")
    endif()
    get_filename_component(extension "${output}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    set(${compiled} FALSE PARENT_SCOPE)
    if(extension MATCHES "^\\.(c|cc|cpp|cxx|c\\+\\+)$")
        set(${compiled} TRUE PARENT_SCOPE)
    endif()
    set(${name} "${output}" PARENT_SCOPE)
endfunction()

# The visibility of the output's include directory for target, in out: given, or PRIVATE
# (INTERFACE for an INTERFACE library).
function(_quorvel_visibility target given out)
    get_target_property(type "${target}" TYPE)
    set(visibility PRIVATE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(visibility INTERFACE)
    endif()
    if(NOT given STREQUAL "")
        if(NOT given MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
            message(FATAL_ERROR "quorvel_stamp: VISIBILITY must be PRIVATE, PUBLIC or INTERFACE, not \"${given}\"")
        endif()
        if(type STREQUAL "INTERFACE_LIBRARY" AND NOT given STREQUAL "INTERFACE")
            message(FATAL_ERROR "quorvel_stamp: ${target} is an INTERFACE library, whose VISIBILITY can only be INTERFACE")
        endif()
        set(visibility "${given}")
    endif()
    set(${out} "${visibility}" PARENT_SCOPE)
endfunction()

# Where the revision comes from: the real directory to start from (REPOSITORY when given,
# else the template's), in start, and the kind and path of what was found there, in kind
# and source (see _quorvel_revision_source).
function(_quorvel_revision_start given repository template start kind source)
    if(given)
        _quorvel_check_line_break(REPOSITORY "${repository}")
        get_filename_component(from "${repository}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(NOT IS_DIRECTORY "${from}")
            message(FATAL_ERROR "quorvel_stamp: the repository ${from} does not exist")
        endif()
    else()
        # The working copy that holds the file itself, also when the template is a link.
        get_filename_component(from "${template}" REALPATH)
        get_filename_component(from "${from}" DIRECTORY)
    endif()
    get_filename_component(from "${from}" REALPATH)
    _quorvel_revision_source("${from}" found path)
    set(${start} "${from}" PARENT_SCOPE)
    set(${kind} "${found}" PARENT_SCOPE)
    set(${source} "${path}" PARENT_SCOPE)
endfunction()

# Writes what quorvel-watch needs to file, one setting a line, so that no value is ever split:
# the output, the key, the template's copy, the working copy or archive that it watches, and
# quorvel's arguments (with --require-hg when a working copy is there, so that an hg that
# cannot answer fails the stamp).
function(_quorvel_write_settings file output key copy kind source start major minor verbose)
    set(settings "output ${output}\nkey ${key}\ninput ${copy}\n")
    if(kind STREQUAL "working-copy")
        string(APPEND settings "working-copy ${source}\n")
    elseif(kind STREQUAL "archive")
        string(APPEND settings "archive ${source}\n")
    endif()
    if(verbose)
        string(APPEND settings "argument -v\n")
    endif()
    set(repository "${start}")
    if(kind STREQUAL "working-copy")
        string(APPEND settings "argument --require-hg\n")
        set(repository "${source}")
    endif()
    string(APPEND settings "argument ${major}\nargument ${minor}\nargument ${repository}\nargument ${copy}\n")
    _quorvel_write_if_changed("${file}" "${settings}")
    # Deleting the file (or the whole .quorvel directory) makes CMake write it again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()

# The rule that makes output: quorvel-watch run by every build (under Ninja through a
# symbolic second output, under Make through a phony input), which rewrites the output only
# when the stamp changed.
function(_quorvel_add_rule directory output configuration)
    get_filename_component(name "${output}" NAME)
    set(command
        COMMAND Quorvel::watch "${configuration}" "$<TARGET_FILE:Quorvel::quorvel>"
        VERBATIM
        DEPENDS Quorvel::watch Quorvel::quorvel)
    if(CMAKE_GENERATOR MATCHES "Ninja")
        # Ninja checks the output's time again after the run (restat), so a stamp that did
        # not change recompiles nothing; a comment costs nothing there.
        add_custom_command(OUTPUT "${output}" "${directory}/run"
            BYPRODUCTS "${directory}/key"
            COMMENT "Checking the stamp of ${name}"
            ${command})
        set_source_files_properties("${directory}/run" PROPERTIES SYMBOLIC TRUE)
    else()
        # Make too looks at the output's time again after the run. A comment would cost one
        # more process on every build here.
        add_custom_command(OUTPUT "${directory}/run" COMMENT "")
        set_source_files_properties("${directory}/run" PROPERTIES SYMBOLIC TRUE)
        add_custom_command(OUTPUT "${output}" COMMENT "" ${command} "${directory}/run")
    endif()
endfunction()

# Makes output a source of target, compiled as its other sources are when compiled is set,
# and puts include_directory on its include path.
function(_quorvel_attach target output compiled include_directory template_directory visibility key)
    set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY GENERATED TRUE)
    set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY SKIP_AUTOGEN TRUE)
    if(compiled)
        # It finds the headers beside its template; a unity build would compile it again.
        set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY SKIP_UNITY_BUILD_INCLUSION TRUE)
        set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY INCLUDE_DIRECTORIES "${template_directory}")
    endif()
    target_sources("${target}" PRIVATE "${output}")
    target_include_directories("${target}" ${visibility} "$<BUILD_INTERFACE:${include_directory}>")
    # A rule made here reaches only the targets of this directory: a target defined elsewhere
    # gets a small target of this directory to run it first.
    get_target_property(target_directory "${target}" BINARY_DIR)
    if(NOT target_directory STREQUAL CMAKE_CURRENT_BINARY_DIR)
        add_custom_target("quorvel_stamp_${key}" DEPENDS "${output}")
        add_dependencies("${target}" "quorvel_stamp_${key}")
    endif()
endfunction()

function(quorvel_stamp)
    set(keywords TARGET TEMPLATE MAJOR MINOR REPOSITORY INCLUDE_PREFIX VISIBILITY OUTPUT_VARIABLE)
    # Parsed one argument at a time, so that an empty value and a ";" in a value survive.
    set(keyword "")
    set(unknown "")
    set(arg_VERBOSE FALSE)
    if(ARGC GREATER 0)
        math(EXPR last "${ARGC} - 1")
        foreach(i RANGE ${last})
            set(word "${ARGV${i}}")
            if(NOT keyword STREQUAL "")
                set(arg_${keyword} "${word}")
                set(keyword "")
            elseif(word STREQUAL "VERBOSE")
                set(arg_VERBOSE TRUE)
            elseif(word IN_LIST keywords)
                set(keyword "${word}")
                math(EXPR next "${i} + 1")
                if(next GREATER last OR "${ARGV${next}}" IN_LIST keywords OR "${ARGV${next}}" STREQUAL "VERBOSE")
                    message(FATAL_ERROR "quorvel_stamp: ${word} given without a value (an empty value must be quoted: ${word} \"\")")
                endif()
            else()
                list(APPEND unknown "${word}")
            endif()
        endforeach()
    endif()
    if(unknown)
        message(FATAL_ERROR "Unknown keywords given to quorvel_stamp(): \"${unknown}\"")
    endif()
    foreach(required TARGET TEMPLATE MAJOR MINOR)
        if(NOT DEFINED arg_${required})
            message(FATAL_ERROR "quorvel_stamp: ${required} is required")
        endif()
    endforeach()
    _quorvel_check_value(MAJOR "${arg_MAJOR}")
    _quorvel_check_value(MINOR "${arg_MINOR}")
    if(NOT TARGET Quorvel::quorvel OR NOT TARGET Quorvel::watch)
        message(FATAL_ERROR "quorvel_stamp: call find_package(Quorvel) first")
    endif()

    get_filename_component(template "${arg_TEMPLATE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    _quorvel_output_name("${template}" output_name compiled)
    _quorvel_resolve_target("${arg_TARGET}" ${compiled} target)
    _quorvel_visibility("${target}" "${arg_VISIBILITY}" visibility)
    get_target_property(stamped "${target}" _QUORVEL_TEMPLATES)
    if(stamped AND template IN_LIST stamped)
        message(FATAL_ERROR "quorvel_stamp: ${template} is already stamped for ${target}")
    endif()
    set_property(TARGET "${target}" APPEND PROPERTY _QUORVEL_TEMPLATES "${template}")

    set(repository_given FALSE)
    if(DEFINED arg_REPOSITORY)
        set(repository_given TRUE)
    endif()
    _quorvel_revision_start(${repository_given} "${arg_REPOSITORY}" "${template}" start kind source)
    if(kind STREQUAL "")
        message(WARNING "quorvel_stamp: no Mercurial working copy or release archive at or above ${start}: "
                        "${output_name} will carry revision 0 and an empty id")
    endif()

    # One directory per target and template, so that no two stamps ever share a file, with
    # the output and the template's copy below include/, where none of the function's own
    # files can be; hidden, so that it cannot be the name of a program the project builds.
    _quorvel_short_hash("${target}\n${template}" key)
    set(directory "${CMAKE_CURRENT_BINARY_DIR}/.quorvel/${key}")
    set(include_directory "${directory}/include")
    set(output_directory "${include_directory}")
    if(DEFINED arg_INCLUDE_PREFIX)
        _quorvel_check_path(INCLUDE_PREFIX "${arg_INCLUDE_PREFIX}")
        if(IS_ABSOLUTE "${arg_INCLUDE_PREFIX}" OR arg_INCLUDE_PREFIX MATCHES "(^|/)\\.\\.(/|$)")
            message(FATAL_ERROR "quorvel_stamp: INCLUDE_PREFIX must be a relative path without \"..\", not \"${arg_INCLUDE_PREFIX}\"")
        endif()
        set(output_directory "${include_directory}/${arg_INCLUDE_PREFIX}")
    endif()
    cmake_path(GET template FILENAME name)
    set(copy "${output_directory}/${name}")
    set(output "${output_directory}/${output_name}")

    _quorvel_write_settings("${directory}/watch" "${output}" "${directory}/key" "${copy}"
        "${kind}" "${source}" "${start}" "${arg_MAJOR}" "${arg_MINOR}" ${arg_VERBOSE})
    # The template's copy, made again when the template changes (which runs CMake again): no
    # rule of the build makes it, so that CMake never takes it for another name of the output.
    configure_file("${template}" "${copy}" COPYONLY NO_SOURCE_PERMISSIONS)
    _quorvel_add_rule("${directory}" "${output}" "${directory}/watch")
    get_filename_component(template_directory "${template}" DIRECTORY)
    _quorvel_attach("${target}" "${output}" ${compiled} "${include_directory}" "${template_directory}"
                    ${visibility} ${key})

    if(DEFINED arg_OUTPUT_VARIABLE)
        set(${arg_OUTPUT_VARIABLE} "${output}" PARENT_SCOPE)
    endif()
endfunction()

cmake_policy(POP)
