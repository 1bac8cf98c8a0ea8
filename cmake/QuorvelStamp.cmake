# quorvel_stamp(TARGET <target> TEMPLATE <file> MAJOR <major> MINOR <minor>
#               [REPOSITORY <dir>]
#               [INCLUDE_PREFIX <dir>]
#               [VISIBILITY <PRIVATE|PUBLIC|INTERFACE>]
#               [VERBOSE]
#               [OUTPUT_VARIABLE <var>])
#
# Stamps <file> into an output in the build tree that becomes a source of <target>, made again
# by quorvel-watch whenever the stamp can change; the cache option QUORVEL_STAMP_WITHOUT_HG
# stamps revision 0 and an empty id where hg cannot answer for a working copy. What each
# argument does and what a build promises: quorvel's README, "Use from CMake"; the watcher's
# rules: quorvel(1), WATCHER.

# A working copy built where hg is not installed (a container given the tree with its .hg)
# fails every build, since a stamp without the revision is wrong; a user who knows it may
# choose to stamp revision 0 and an empty id there instead.
set(QUORVEL_STAMP_WITHOUT_HG OFF CACHE BOOL
    "Stamp revision 0 and an empty id where hg cannot answer for a working copy")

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

# Stops the configure when value, named subject in the message, holds a line break: the
# watcher's arguments are kept one a line.
function(_quorvel_check_line_break subject value)
    if(value MATCHES "\n")
        message(FATAL_ERROR "quorvel_stamp: ${subject} holds a line break, which the settings of a stamp cannot carry")
    endif()
endfunction()

# Stops the configure when value of keyword cannot reach the watcher as it stands.
function(_quorvel_check_value keyword value)
    _quorvel_check_line_break(${keyword} "${value}")
    if(value MATCHES "\\$<")
        message(FATAL_ERROR "quorvel_stamp: ${keyword} holds a generator expression, which is not evaluated: ${value}")
    endif()
endfunction()

# Stops the configure when path, given for keyword, cannot name a file of a build rule: the
# output's path holds the template's name, and a rule's OUTPUT is a list.
function(_quorvel_check_path keyword path)
    if(path MATCHES ";")
        message(FATAL_ERROR "quorvel_stamp: the ${keyword} ${path} holds a \";\", which CMake takes apart in the output's name")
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
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
        message(FATAL_ERROR "quorvel_stamp: ${name} is a ${type} target, which has no sources or include path to stamp: stamp an executable or a library")
    endif()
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

# The name of template's output in name (its file name less the last suffix, or the whole
# name where that leaves none, for the watcher to refuse), the suffixes that the enabled
# languages compile in suffixes, and in compiled whether that name is one of them.
function(_quorvel_output_name template name suffixes compiled)
    _quorvel_check_path(template "${template}")
    cmake_path(GET template FILENAME file)
    cmake_path(GET template STEM LAST_ONLY output)
    if(output STREQUAL "" OR output STREQUAL "." OR output STREQUAL "..")
        set(output "${file}")
    endif()
    cmake_path(GET output EXTENSION LAST_ONLY extension)
    string(REGEX REPLACE "^\\." "" extension "${extension}")
    set(compiled_suffixes "")
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    foreach(language IN LISTS languages)
        list(APPEND compiled_suffixes ${CMAKE_${language}_SOURCE_FILE_EXTENSIONS})
    endforeach()
    list(REMOVE_DUPLICATES compiled_suffixes)
    set(${compiled} FALSE PARENT_SCOPE)
    if(NOT extension STREQUAL "" AND extension IN_LIST compiled_suffixes)
        set(${compiled} TRUE PARENT_SCOPE)
    endif()
    list(JOIN compiled_suffixes "," compiled_suffixes)
    set(${suffixes} "${compiled_suffixes}" PARENT_SCOPE)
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

# The repository path that quorvel starts its search from, in out: REPOSITORY when given
# (from the calling directory), else the TEMPLATE itself, whose real directory quorvel then
# starts from, so that a linked template stamps the revision of the file it leads to.
#     _quorvel_repository(<out> TEMPLATE <file> [REPOSITORY <dir>])
function(_quorvel_repository out)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEMPLATE;REPOSITORY" "")
    if(NOT DEFINED arg_REPOSITORY)
        set(${out} "${arg_TEMPLATE}" PARENT_SCOPE)
        return()
    endif()
    _quorvel_check_line_break(REPOSITORY "${arg_REPOSITORY}")
    set(from "${arg_REPOSITORY}")
    cmake_path(ABSOLUTE_PATH from BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    set(${out} "${from}" PARENT_SCOPE)
endfunction()

# Writes the watcher's arguments to file, one a line, so that no value is ever split, and
# asks the watcher, where it is already built, whether it will stamp them: a mistake stops the
# configure in the watcher's own words, as it would stop the build.
#     _quorvel_write_settings(<file> DIRECTORY <dir> SUFFIXES <list> OUTPUT <file>
#         INCLUDE_DIRECTORIES <dir>... MAJOR <major> MINOR <minor> REPOSITORY <repository>
#         TEMPLATE <template> [VERBOSE])
function(_quorvel_write_settings file)
    cmake_parse_arguments(PARSE_ARGV 1 arg "VERBOSE"
        "DIRECTORY;SUFFIXES;OUTPUT;MAJOR;MINOR;REPOSITORY;TEMPLATE" "INCLUDE_DIRECTORIES")
    set(settings "--dir=${arg_DIRECTORY}\n--compiled=${arg_SUFFIXES}\n")
    foreach(directory IN LISTS arg_INCLUDE_DIRECTORIES)
        string(APPEND settings "--include-dir=${directory}\n")
    endforeach()
    if(arg_VERBOSE)
        string(APPEND settings "--verbose\n")
    endif()
    if(QUORVEL_STAMP_WITHOUT_HG)
        string(APPEND settings "--without-hg\n")
    endif()
    string(APPEND settings "${arg_OUTPUT}\n${arg_MAJOR}\n${arg_MINOR}\n${arg_REPOSITORY}\n"
                           "${arg_TEMPLATE}\n")
    _quorvel_write_if_changed("${file}" "${settings}")
    # Deleting the file (or the whole .quorvel directory) makes CMake write it again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    get_target_property(imported Quorvel::watch IMPORTED)
    if(imported)
        get_target_property(watch Quorvel::watch LOCATION)
        execute_process(COMMAND "${watch}" --check "@${file}"
            RESULT_VARIABLE status ERROR_VARIABLE said)
        string(STRIP "${said}" said)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${said}")
        elseif(NOT said STREQUAL "")
            message(WARNING "${said}")
        endif()
    endif()
endfunction()

# The rule that makes output: quorvel-watch run by every build (under Ninja through a
# symbolic second output, under Make through a phony input) on the settings in the file
# settings, which rewrites the output only when the stamp changed.
function(_quorvel_add_rule directory output settings)
    cmake_path(GET output FILENAME name)
    # One key for every configuration: the watcher keys the tool by its identity, which each
    # configuration's build of one quorvel shares, so that a commit costs one hg run however
    # many configurations are built, and switching configurations stamps nothing.
    set(key "${directory}/key")
    set(command
        COMMAND Quorvel::watch "--quorvel=$<TARGET_FILE:Quorvel::quorvel>" "@${settings}"
        VERBATIM
        DEPENDS Quorvel::watch Quorvel::quorvel)
    if(CMAKE_GENERATOR MATCHES "Ninja")
        # Ninja checks the output's time again after the run (restat), so a stamp that did
        # not change recompiles nothing; a comment costs nothing there.
        add_custom_command(OUTPUT "${output}" "${directory}/run"
            BYPRODUCTS "${key}"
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

# Makes OUTPUT a source of TARGET, compiled as its other sources are when COMPILED is given,
# and puts INCLUDE_DIRECTORY on its include path with VISIBILITY, TEMPLATE_DIRECTORY after
# it, so that a stamped header finds its template's neighbours as it would beside them; KEY
# names the small target that a call from another directory adds.
#     _quorvel_attach(TARGET <t> OUTPUT <file> INCLUDE_DIRECTORY <dir> TEMPLATE_DIRECTORY <dir>
#                     VISIBILITY <v> KEY <key> [COMPILED])
function(_quorvel_attach)
    cmake_parse_arguments(PARSE_ARGV 0 arg "COMPILED"
        "TARGET;OUTPUT;INCLUDE_DIRECTORY;TEMPLATE_DIRECTORY;VISIBILITY;KEY" "")
    set(target "${arg_TARGET}")
    set(output "${arg_OUTPUT}")
    set(compiled ${arg_COMPILED})
    set(include_directory "${arg_INCLUDE_DIRECTORY}")
    set(template_directory "${arg_TEMPLATE_DIRECTORY}")
    set(visibility ${arg_VISIBILITY})
    set(key "${arg_KEY}")
    set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY GENERATED TRUE)
    set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY SKIP_AUTOGEN TRUE)
    if(compiled)
        # It finds the headers beside its template; a unity build would compile it again.
        set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY SKIP_UNITY_BUILD_INCLUSION TRUE)
        set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY INCLUDE_DIRECTORIES "${template_directory}")
    endif()
    target_sources("${target}" PRIVATE "${output}")
    target_include_directories("${target}" ${visibility} "$<BUILD_INTERFACE:${include_directory}>")
    if(NOT compiled)
        target_include_directories("${target}" ${visibility} "$<BUILD_INTERFACE:${template_directory}>")
    endif()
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
    # Parsed one argument at a time, so that an empty value and a ";" in a value survive
    # (CMake 3.25's cmake_parse_arguments loses MAJOR "").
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

    set(template "${arg_TEMPLATE}")
    cmake_path(ABSOLUTE_PATH template BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    _quorvel_output_name("${template}" output_name suffixes compiled)
    _quorvel_resolve_target("${arg_TARGET}" ${compiled} target)
    _quorvel_visibility("${target}" "${arg_VISIBILITY}" visibility)
    get_target_property(stamped "${target}" _QUORVEL_TEMPLATES)
    if(stamped AND template IN_LIST stamped)
        message(FATAL_ERROR "quorvel_stamp: ${template} is already stamped for ${target}")
    endif()
    set_property(TARGET "${target}" APPEND PROPERTY _QUORVEL_TEMPLATES "${template}")
    # Each header's directory is on the include path: an #include of the name would find the
    # first one's stamp from every source.
    if(NOT compiled)
        get_target_property(headers "${target}" _QUORVEL_HEADERS)
        foreach(other IN LISTS headers)
            cmake_path(GET other FILENAME other_name)
            cmake_path(GET other_name STEM LAST_ONLY other_name)
            if(other_name STREQUAL output_name)
                message(FATAL_ERROR "quorvel_stamp: ${other} and ${template} both give ${output_name} to ${target}, whose sources would all include the first: rename one")
            endif()
        endforeach()
        set_property(TARGET "${target}" APPEND PROPERTY _QUORVEL_HEADERS "${template}")
    endif()

    # Named apart rather than through a list, which would split a ";" in the path.
    if(DEFINED arg_REPOSITORY)
        _quorvel_repository(repository TEMPLATE "${template}" REPOSITORY "${arg_REPOSITORY}")
    else()
        _quorvel_repository(repository TEMPLATE "${template}")
    endif()
    cmake_path(GET template PARENT_PATH template_directory)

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
    set(output "${output_directory}/${output_name}")
    set(verbose "")
    if(arg_VERBOSE)
        set(verbose VERBOSE)
    endif()
    # CMAKE_INCLUDE_CURRENT_DIR, set now or later, puts these before the stamp's directory.
    get_target_property(target_source_directory "${target}" SOURCE_DIR)
    get_target_property(target_binary_directory "${target}" BINARY_DIR)
    _quorvel_write_settings("${directory}/watch" DIRECTORY "${directory}" SUFFIXES "${suffixes}"
        OUTPUT "${output}"
        INCLUDE_DIRECTORIES "${target_source_directory}" "${target_binary_directory}"
        MAJOR "${arg_MAJOR}" MINOR "${arg_MINOR}" REPOSITORY "${repository}"
        TEMPLATE "${template}" ${verbose})
    if(QUORVEL_STAMP_WITHOUT_HG)
        message(WARNING "quorvel_stamp: QUORVEL_STAMP_WITHOUT_HG is ON: where hg cannot answer for the working copy, ${output_name} carries revision 0 and an empty id")
    endif()
    _quorvel_add_rule("${directory}" "${output}" "${directory}/watch")
    set(compiled_flag "")
    if(compiled)
        set(compiled_flag COMPILED)
    endif()
    _quorvel_attach(TARGET "${target}" OUTPUT "${output}" INCLUDE_DIRECTORY "${include_directory}"
        TEMPLATE_DIRECTORY "${template_directory}" VISIBILITY ${visibility} KEY ${key}
        ${compiled_flag})

    if(DEFINED arg_OUTPUT_VARIABLE)
        set(${arg_OUTPUT_VARIABLE} "${output}" PARENT_SCOPE)
    endif()
endfunction()

cmake_policy(POP)
