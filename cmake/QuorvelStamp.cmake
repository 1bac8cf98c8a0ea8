# quorvel_stamp(TARGET <target> TEMPLATE <file> MAJOR <major> MINOR <minor>
#               [REPOSITORY <dir>] [VERBOSE])
#
# Stamps <file> with quorvel before <target> is built, on every build. The output lies next
# to the template, named after it less its last suffix (buildinfo.cpp.in gives buildinfo.cpp),
# and is added to the target's sources. quorvel rewrites it only when the stamp changes, so
# a build with the same stamp recompiles nothing. REPOSITORY defaults to CMAKE_SOURCE_DIR;
# relative paths are taken from the calling CMakeLists.txt's directory. VERBOSE passes -v.
function(quorvel_stamp)
    cmake_parse_arguments(PARSE_ARGV 0 arg "VERBOSE" "TARGET;TEMPLATE;MAJOR;MINOR;REPOSITORY" "")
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
    if(NOT DEFINED arg_REPOSITORY)
        set(arg_REPOSITORY "${CMAKE_SOURCE_DIR}")
    endif()

    get_filename_component(template "${arg_TEMPLATE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(repository "${arg_REPOSITORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(name "${template}" NAME)
    get_filename_component(directory "${template}" DIRECTORY)
    # quorvel writes into the template's directory with links resolved.
    get_filename_component(directory "${directory}" REALPATH)
    string(FIND "${name}" "." dot REVERSE)
    if(dot LESS 1)
        message(FATAL_ERROR "quorvel_stamp: the template ${template} needs a suffix for the output to drop")
    endif()
    string(SUBSTRING "${name}" 0 ${dot} output_name)
    set(output "${directory}/${output_name}")

    set(verbose)
    if(arg_VERBOSE)
        set(verbose -v)
    endif()
    string(MAKE_C_IDENTIFIER "${arg_TARGET}_stamp_${output_name}" stamp)
    add_custom_target(${stamp}
        COMMAND Quorvel::quorvel ${verbose} "${arg_MAJOR}" "${arg_MINOR}" "${repository}" "${template}"
        BYPRODUCTS "${output}"
        COMMENT "Stamping ${output_name}"
        VERBATIM)
    add_dependencies(${arg_TARGET} ${stamp})
    target_sources(${arg_TARGET} PRIVATE "${output}")
endfunction()
