#pragma once

// The dependency list that quorvel writes after a stamp and quorvel-watch reads, one line each
// of a word, one blank and a path up to the line's end:
//
//     template <path>      the template as given, made absolute
//     repository <path>    the repository path as given, made absolute
//     look <directory>     a directory that the search for the revision's source looked in,
//                          from the first up to the one that decided (or "/")
//     working-copy <root>  the working copy found, or
//     archive <file>       the release archive's file found
//     asked-hg <root>      after working-copy: its revision was asked of hg, not read from
//                          its files, so that hg's configuration made the answer
//
// C library only, so that quorvel-watch can use it too.

inline constexpr char templateWord[] = "template";
inline constexpr char repositoryWord[] = "repository";
inline constexpr char lookWord[] = "look";
inline constexpr char workingCopyWord[] = "working-copy";
inline constexpr char archiveWord[] = "archive";
inline constexpr char askedHgWord[] = "asked-hg";
