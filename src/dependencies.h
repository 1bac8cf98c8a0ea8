#pragma once

#include "mercurial.h"
#include "result.h"

#include <QByteArray>

// What a stamp was made from, for quorvel-watch to watch, in the form of dependencylist.h.
// A failure when a path holds a line break, which the format cannot carry.
Result<QByteArray> dependencyReport(const QByteArray &templatePath,
                                    const QByteArray &repositoryPath, const RevisionSource &source);
