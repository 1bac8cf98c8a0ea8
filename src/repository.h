#pragma once

#include "mercurial.h"
#include "result.h"

#include <QByteArray>

// The working copy's first parent as its own files give it: the revision that hg's
// "{rev};{node|short};" names, or none where there is no parent (a new repository, the null
// revision).
struct ParentRead
{
    Revision revision;
    bool none = false;
};

// The first requirement in the text of a requires file whose format this tool does not read for
// certain; empty when it reads them all.
QByteArray unreadRequirement(const QByteArray &requires);

// The 20-byte node of the first parent in a dirstate's first bytes (with v2, its docket's); the
// reason when they are too few or not of that format.
Result<QByteArray> firstParentNode(const QByteArray &start, bool v2);

// Where the first revlog version 1 index entry in entries whose node is node stands among them,
// counted from the last; -1 when none is.
qsizetype entryFromEnd(const QByteArray &entries, const QByteArray &node);

// The revision number of node in an inline changelog (index entries with their data between
// them), -1 when it holds none; the reason when its entries do not end where the file does.
Result<qsizetype> inlineRevision(const QByteArray &changelog, const QByteArray &node);

// The working copy's first parent at root, read from its .hg and its store (a share's through
// .hg/sharedpath) where each file's format is one this tool reads; the reason to ask hg instead
// whenever anything is not known for certain: a requirement not on the list, a transaction
// under way, a file cut short or of another version, a parent not in the changelog.
Result<ParentRead> readFirstParent(const QByteArray &root);
