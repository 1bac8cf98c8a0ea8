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
    // The revision and the release that an archive names.
    Revision archived;
    Release archivedRelease;
    // Every directory looked in, from the first up to the one that decided (or "/").
    QByteArrayList searched;
    // Where the search began: the canonical path, or the path as given when it has none.
    QByteArray start;

    // What hg is asked about or the archive read: the working copy's root or the archive's
    // file; where neither was found, where the search began.
    QByteArray asked() const { return kind == None ? start : path; }
};

// The revision source at or above the canonical path (its directory, when it is no
// directory); None when there is none.
RevisionSource findRevisionSource(const QByteArray &path);

// The revision number and short id in Mercurial's answer "rev;node;", up to its first NUL
// byte; "0" and "" when there was no answer at all.
Revision revisionFromAnswer(const QByteArray &answer);

// The revision that a release archive's .hg_archival.txt names: "0" and the first twelve
// digits of its node, with the "+" of a modified working directory kept; none when the file
// names no node of 40 hexadecimal digits. Lines may end in CR LF.
std::optional<Revision> revisionFromArchival(const QByteArray &contents);

// The release in hg's answer "tag\ndistance\nbranch\n", written once for each parent (the
// first counts), up to its first NUL byte; the empty tag and branch and distance "0" when
// there was no answer.
Release releaseFromAnswer(const QByteArray &answer);

// The release that a release archive's .hg_archival.txt names: its "tag:" lines with distance
// 0 when the archived changeset is tagged, else its "latesttag:" lines and
// "latesttagdistance:" (several tags joined with ":" in the file's order), and its "branch:";
// the empty tag with distance "0" when it names none (an archive of an older hg).
Release releaseFromArchival(const QByteArray &contents);

// The revision of the working copy or release archive at or above path, found by
// findRevisionSource into source; "0" and "" when there is neither, and no hg is started.
// Where the path does not exist or hg cannot answer for the working copy (not found, ended
// with a failure, past the 30-second deadline), the revision is "0" and "" too, unless
// required is set: then the reason; a root that hg cannot be given as it is gives the reason
// in any case.
Result<Revision> revisionAt(const QByteArray &path, bool required, RevisionSource *source);

// The release of the source that revisionAt found: an archive's, hg's answer for a working
// copy (one more run of hg), or the empty release where there is neither. An hg that cannot
// answer gives the empty release too, unless required is set: then the reason.
Result<Release> releaseAt(const RevisionSource &source, bool required);
