#include "diagnostics.h"

#include "platform.h"

#include <cerrno>
#include <cstring>
#include <new>

// Only the type decides whether the trace switch matters.
Diagnostic::Diagnostic(Type type, bool verbose) : shown(type != Debug || verbose)
{
}

// Writes the message and a line feed to the standard error stream; a failed write is ignored.
Diagnostic::~Diagnostic()
{
    if (!shown)
        return;
    append("\n", 1, false, false);
    if (!shown)
        return;
    // A reader that went away fails the write with EPIPE (SIGPIPE is ignored from the start),
    // which is ignored like any other failure.
    // Straight to the file descriptor, in one piece, so that no logging setting of the
    // environment can reformat, filter or redirect the message.
    const char *data = buffer.constData();
    qsizetype left = buffer.size();
    while (left > 0) {
        const long long written = writeSome(2, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

// Appends a literal and a space.
Diagnostic &Diagnostic::operator<<(const char *literal)
{
    append(literal, qsizetype(std::strlen(literal)), false, true);
    return *this;
}

// Appends a value as its bytes, between double quotes, and a space.
Diagnostic &Diagnostic::operator<<(const QByteArray &value)
{
    append(value.constData(), value.size(), true, true);
    return *this;
}

// Appends plain bytes and a space.
Diagnostic &Diagnostic::operator<<(const Plain &plain)
{
    append(plain.bytes.constData(), plain.bytes.size(), false, true);
    return *this;
}

// Appends a line feed alone.
Diagnostic &Diagnostic::operator<<(LineBreak)
{
    append("\n", 1, false, false);
    return *this;
}

// Appends one item; a message that runs out of memory is dropped without a word.
void Diagnostic::append(const char *data, qsizetype size, bool quoted, bool spaced)
{
    if (!shown)
        return;
    try {
        if (quoted)
            buffer.append('"');
        buffer.append(data, size);
        if (quoted)
            buffer.append('"');
        if (spaced)
            buffer.append(' ');
    } catch (const std::bad_alloc &) {
        buffer = QByteArray();
        shown = false;
    }
}

Diagnostic::Plain because(const QByteArray &reason)
{
    return {'(' + reason + ')'};
}

QByteArray systemReason(int error)
{
    return QByteArray(std::strerror(error));
}

void traceText(bool verbose, const char *heading, const QByteArray &text)
{
    Diagnostic::debug(verbose) << Diagnostic::Break << Diagnostic::Break << Diagnostic::Break
                               << Diagnostic::Break << heading << Diagnostic::Break
                               << Diagnostic::Break << text;
}
