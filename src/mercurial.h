#pragma once

#include "result.h"

#include <QByteArray>
#include <QByteArrayList>

#include <optional>

// The revision of a working copy: its local revision number and short changeset id.
struct Revision
{
    QByteArray local;
    QByteArray global;
};

// Where the working copy's first parent stands among releases: its latest tag as hg's
// {latesttag} gives it (tags of one changeset joined with ":", "null" when there is none),
// the changesets since that tag, and the parent's branch.
struct Release
{
    QByteArray tag;
    QByteArray distance = QByteArrayLiteral("0");
    QByteArray branch;
};

// One state of the working copy, or what a release archive names: the revision and, when it was
// asked for, the release.
struct RevisionState
{
    Revision revision;
    std::optional<Release> release;
    // A required hg succeeded and answered nothing: the working copy has no commit yet, or was
    // updated to null.
    bool noCommit = false;
};

// Where a revision comes from: the nearest directory at or above a path that holds .hg (a
// working copy, path its root) or a well-formed .hg_archival.txt (a release archive made by
// hg archive, path that file), .hg first where both stand in one directory. Either may be a
// link, followed as hg follows it. An entry in a sticky directory that others may write to
// counts only when it belongs to the caller or to the directory's owner, and so does a link
// on the way to what it leads to, so that no other user can choose the revision stamped.
struct RevisionSource
{
    enum Kind { None, WorkingCopy, Archive };
    Kind kind = None;
    QByteArray path;
    // What an archive names.
    RevisionState archived;
    // Every directory looked in, from the first up to the one that decided (or "/").
    QByteArrayList searched;
    // Where the search began: the canonical path, or the path as given when it has none.
    QByteArray start;
    // What hg wrote on its standard error, when it was asked.
    QByteArray hgErrors;
    // Whether the revision was read from the working copy's own files; why hg was asked instead.
    bool readFromFiles = false;
    QByteArray whyAskHg;

    // What hg is asked about or the archive read: the working copy's root or the archive's
    // file; where neither was found, where the search began.
    QByteArray asked() const { return kind == None ? start : path; }
};

// The revision source at or above the canonical path (its directory, when it is no
// directory); None when there is none.
RevisionSource findRevisionSource(const QByteArray &path);

// The line of hg's standard error that says why it failed: its first "abort: " line, else its
// first line that is not blank, without the blanks around it; empty when there is none.
QByteArray failureLine(const QByteArray &errors);

// Whether revision is one that hg gives for a changeset: a revision number in decimal digits
// and a changeset id of up to 40 lower-case hexadecimal digits.
bool isRevision(const Revision &revision);

// The revision number and short id in Mercurial's answer "rev;node;", up to its first NUL
// byte; "0" and "" when there was no answer at all.
Revision revisionFromAnswer(const QByteArray &answer);

// The revision and release in hg's answer "rev\nnode\ntag\ndistance\nbranch\n", written once
// for each parent (the first counts), up to its first NUL byte; fields missing at its end are
// empty, the distance "0"; "0", "", "", "0" and "" when there was no answer at all.
RevisionState stateFromAnswer(const QByteArray &answer);

// What a release archive's .hg_archival.txt names: revision "0" and the first twelve digits of
// its node, with the "+" of a modified working directory kept; its "tag:" lines with distance
// 0 when the archived changeset is tagged, else its "latesttag:" lines and
// "latesttagdistance:" (several tags joined with ":" in the file's order; distance "0" when
// the file gives none), and its "branch:". None when the file names no node of 40 lower-case
// hexadecimal digits. Lines may end in CR LF.
std::optional<RevisionState> stateFromArchival(const QByteArray &contents);

// The revision of the working copy or release archive at or above path, found by
// findRevisionSource into source, with the release when withRelease is set (hg is asked once
// either way); "0" and "" and the empty release when there is neither, and no hg is started.
// Without the release, a working copy's revision is read from its own files where their
// formats are known for certain, and hg is asked only otherwise, or always when
// QUORVEL_ASK_HG is set to anything but "" or "0".
// Where the path does not exist or hg cannot answer for the working copy (not found, ended
// with a failure, past the 30-second deadline), the same, unless required is set: then the
// reason; a root that hg cannot be given as it is gives the reason in any case.
Result<RevisionState> revisionAt(const QByteArray &path, bool required, bool withRelease,
                                 RevisionSource *source);
