#pragma once

#include "mercurial.h"
#include "result.h"

#include <QByteArray>

// What a stamp was made from, for quorvel-watch to watch, one line each of a word, one blank
// and a path up to the line's end:
//
//     template <path>      the template as given, made absolute
//     repository <path>    the repository path as given, made absolute
//     look <directory>     a directory that the search for the revision's source looked in,
//                          from the first up to the one that decided (or "/")
//     working-copy <root>  the working copy found, or
//     archive <file>       the release archive's file found
//
// A failure when a path holds a line break, which the format cannot carry.
Result<QByteArray> dependencyReport(const QByteArray &templatePath,
                                    const QByteArray &repositoryPath, const RevisionSource &source);
