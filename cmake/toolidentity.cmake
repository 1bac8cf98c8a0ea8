# Writes OUTPUT, a source file that puts the tool's identity note (src/toolidentity.h) into
# the program: a SHA-256 of VERSION and of each file in SOURCES, by name and content. OUTPUT
# is left untouched when the identity is unchanged, so that nothing is rebuilt for it.
# Usage: cmake -DOUTPUT=<file> -DVERSION=<version> -DSOURCES=<a;b> -P toolidentity.cmake
cmake_minimum_required(VERSION 3.20)
set(text "quorvel ${VERSION}\n")
list(SORT SOURCES)
foreach(source IN LISTS SOURCES)
    file(SHA256 "${source}" digest)
    cmake_path(GET source FILENAME name)
    string(APPEND text "${name} ${digest}\n")
endforeach()
string(SHA256 identity "${text}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${identity}")
file(WRITE "${OUTPUT}.new" "// Made by cmake/toolidentity.cmake: the identity of this quorvel.
#include \"toolidentity.h\"

#if defined(_MSC_VER)
// Kept by the linker although nothing refers to it.
#pragma section(\".quorvel\", read)
#pragma comment(linker, \"/include:identityNote\")
extern \"C\" __declspec(allocate(\".quorvel\")) const ToolIdentityNote identityNote =
#elif defined(_WIN32)
__attribute__((section(\".quorvel\"), used, aligned(4))) static const ToolIdentityNote identityNote =
#else
__attribute__((section(\".note.quorvel\"), used, aligned(4))) static const ToolIdentityNote
    identityNote =
#endif
    {sizeof toolIdentityName, 32, toolIdentityType, \"quorvel\", {${bytes}}};
")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
