// The substitution engine alone, without the process, the disk or the flush around it: what
// each of its ways earns on a large template, against Qt's own replace one placeholder after
// another. Prints one line for each, the least of several runs. Usage: substitution_perftest
// [megabytes]

#include "substitution.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const QByteArray line = "[%MAJOR%].[%MINOR%].[%BUILD%] [%LOCAL%]:[%GLOBAL%] [%GUARD%]\n";

// The least time of five runs of work on a fresh copy of text, in milliseconds, and the size
// of what the last run gave.
double leastTime(const QByteArray &text, const std::function<QByteArray(QByteArray)> &work,
                 qsizetype *size)
{
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        QByteArray copy = text;
        copy.detach();
        QElapsedTimer timer;
        timer.start();
        const QByteArray result = work(std::move(copy));
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
        *size = result.size();
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 80;
    QByteArray text;
    text.reserve(qsizetype(megabytes) * 1000 * 1000);
    while (text.size() + line.size() <= qsizetype(megabytes) * 1000 * 1000)
        text += line;
    const QByteArray longValue(40, 'v');
    struct Case
    {
        const char *name;
        std::vector<Replacement> replacements;
    };
    // Inert values take the one pass; a value holding "%" forces one pass per placeholder.
    const std::vector<Case> cases = {
        {"short values, one pass",
         {{"[%MAJOR%]", "1"},
          {"[%MINOR%]", "2"},
          {"[%BUILD%]", "26359"},
          {"[%LOCAL%]", "0"},
          {"[%GLOBAL%]", ""},
          {"[%GUARD%]", "BIG_H"}}},
        {"40-character values, one pass",
         {{"[%MAJOR%]", longValue},
          {"[%MINOR%]", longValue},
          {"[%BUILD%]", "26359"},
          {"[%LOCAL%]", "0"},
          {"[%GLOBAL%]", ""},
          {"[%GUARD%]", "BIG_H"}}},
        {"a value with \"%\": in turn",
         {{"[%MAJOR%]", "1%"},
          {"[%MINOR%]", "2"},
          {"[%BUILD%]", "26359"},
          {"[%LOCAL%]", "0"},
          {"[%GLOBAL%]", ""},
          {"[%GUARD%]", "BIG_H"}}},
    };
    std::printf("%d MB template of lines with all six placeholders; least of 5 runs\n", megabytes);
    for (const Case &each : cases) {
        qsizetype engineSize = 0;
        qsizetype qtSize = 0;
        const double engine = leastTime(
            text, [&](QByteArray in) { return replaceInTurn(std::move(in), each.replacements); },
            &engineSize);
        const double qt = leastTime(
            text,
            [&](QByteArray in) {
                for (const Replacement &replacement : each.replacements)
                    in.replace(replacement.placeholder, replacement.value);
                return in;
            },
            &qtSize);
        if (engineSize != qtSize) {
            std::fprintf(stderr, "substitution_perftest: %s: sizes differ\n", each.name);
            return 1;
        }
        std::printf("%-32s engine %8.1f ms   QByteArray::replace in turn %8.1f ms   %.3f\n",
                    each.name, engine, qt, engine / qt);
    }
    return 0;
}
