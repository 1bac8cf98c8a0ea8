#pragma once

#include <QByteArray>

#include <optional>
#include <utility>

// Why something failed, as a message's tail shows it: the system's reason, or one of the
// tool's own below.
struct Failure
{
    QByteArray reason;
};

// The tool's own reasons, each spelled once.
inline constexpr char notRegularFile[] = "Not a regular file";
inline constexpr char outOfMemory[] = "Out of memory";

// A value, or the failure that kept it from being had: the one way in which the tool's own
// functions fail. The caller that reports it gives the message its form:
//
//     const Result<QByteArray> path = canonicalPath(templateFile);
//     if (!path)
//         error() << "Cannot read template:" << templateFile << because(path.reason());
template <typename T> class Result
{
public:
    Result(T value) : stored(std::move(value)) {}
    Result(Failure failure) : why(std::move(failure.reason)) {}

    explicit operator bool() const { return stored.has_value(); }
    T &operator*() { return *stored; }
    const T &operator*() const { return *stored; }
    T *operator->() { return &*stored; }
    const T *operator->() const { return &*stored; }
    // Why there is no value; empty when there is one.
    const QByteArray &reason() const { return why; }

private:
    std::optional<T> stored;
    QByteArray why;
};

// Success, with nothing to give, or the failure.
struct Done
{
};
using Status = Result<Done>;
