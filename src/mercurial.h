#pragma once

#include <QByteArray>
#include <QString>

// Mercurial's answer "rev;node;" on the revision of the working copy at path; empty when hg
// cannot be started, writes nothing to its standard output, or does not finish by itself
// within the caps (an answer cut short is no answer). No hg outlives the call.
QByteArray askMercurial(const QString &path);
