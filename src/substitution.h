#pragma once

#include "result.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// text with every occurrence of placeholder, found left to right, replaced by value; the
// values put in are not searched again. Linear in the size of text; placeholder must not be
// empty.
QByteArray replaceAll(QByteArray text, QByteArrayView placeholder, QByteArrayView value);

struct Replacement
{
    QByteArrayView placeholder;
    QByteArrayView value;
};

// text with each placeholder replaced in turn by its value, exactly as replaceAll one
// placeholder after another would; in one pass when that is sure to give the same text.
// Linear in the size of text for any number of replacements; no placeholder may be empty.
QByteArray replaceInTurn(QByteArray text, const std::vector<Replacement> &replacements);

// replaceInTurn's text; "Out of memory" when it does not fit in memory.
Result<QByteArray> substitutedInTurn(QByteArray text, const std::vector<Replacement> &replacements);
