#pragma once

#include <QByteArray>

#include <optional>

// The revision of a working copy: its local revision number and short changeset id.
struct Revision
{
    QByteArray local;
    QByteArray global;
};

// Where a revision comes from: the nearest directory at or above a path that holds .hg (a
// working copy, path its root) or a well-formed .hg_archival.txt (a release archive made by
// hg archive, path that file), .hg first where both stand in one directory. An entry in a
// sticky directory that others may write to counts only when it belongs to the caller or to
// the directory's owner, so that no other user can choose the revision stamped.
struct RevisionSource
{
    enum Kind { None, WorkingCopy, Archive };
    Kind kind = None;
    QByteArray path;
    // The revision an archive names.
    Revision archived;
};

// The revision source at or above the canonical directory; None when there is none.
RevisionSource findRevisionSource(const QByteArray &directory);

// The revision number and short id in Mercurial's answer "rev;node;", up to its first NUL
// byte; "0" and "" when there was no answer at all.
Revision revisionFromAnswer(const QByteArray &answer);

// The revision that a release archive's .hg_archival.txt names: "0" and the first twelve
// digits of its node, with the "+" of a modified working directory kept; none when the file
// names no node of 40 hexadecimal digits.
std::optional<Revision> revisionFromArchival(const QByteArray &contents);

// The revision of the working copy or release archive at or above path (or hg's answer for
// the path itself when neither is found). Where the path does not exist or hg cannot give a
// revision (not found, ended with a failure, past the 30-second caps), the revision is "0"
// and "" unless required is set: then none, with the reason; a path that hg cannot be given
// as it is gives none, with the reason, in any case. asked is set to what was asked: the
// working copy's root, the archive's file, or the path.
std::optional<Revision> revisionAt(const QByteArray &path, bool required, QByteArray *asked,
                                   QByteArray *reason);
