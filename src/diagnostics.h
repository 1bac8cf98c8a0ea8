#pragma once

#include <QByteArray>

// One message for a person on the standard error stream. Items are appended in one
// chain and the message is written, with a line end, in a single write when the object
// goes away:
//
//     Diagnostic::debug(verbose) << "build:" << build;
//
// A literal is followed by one space; a value is put between double quotes, unescaped,
// and followed by one space; a plain item (a reason) goes in as it is and is followed by
// one space; a line break adds a line feed and nothing else.
class Diagnostic
{
public:
    enum Type { Debug, Warning, Critical };
    enum LineBreak { Break };

    // Bytes appended without quotes, such as the system's reason for a failure.
    struct Plain
    {
        QByteArray bytes;
    };

    // A trace, written only when verbose is set.
    static Diagnostic debug(bool verbose) { return Diagnostic(Debug, verbose); }
    // A warning, always written: the run still succeeds.
    static Diagnostic warning() { return Diagnostic(Warning, false); }
    // An error, always written.
    static Diagnostic critical() { return Diagnostic(Critical, false); }

    Diagnostic(const Diagnostic &) = delete;
    Diagnostic &operator=(const Diagnostic &) = delete;
    ~Diagnostic();

    Diagnostic &operator<<(const char *literal);
    Diagnostic &operator<<(const QByteArray &value);
    Diagnostic &operator<<(const Plain &plain);
    Diagnostic &operator<<(LineBreak);

private:
    Diagnostic(Type type, bool verbose);
    void append(const char *data, qsizetype size, bool quoted, bool spaced);

    QByteArray buffer;
    bool shown;
};

// A system reason as the tail of a message: "(reason)".
Diagnostic::Plain because(const QByteArray &reason);

// The reason for errno's value, in the local 8-bit encoding.
QByteArray systemReason(int error);

// Traces a whole text under a heading ("before : ", "after : "), set off by blank lines.
void traceText(bool verbose, const char *heading, const QByteArray &text);
