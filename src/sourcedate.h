#pragma once

// SOURCE_DATE_EPOCH as both quorvel and quorvel-watch read it: a count of seconds since 1970
// in plain decimal, with an optional leading "-" and nothing else (no blanks, no "+").
// C library only, so that quorvel-watch can use it too.

#include <climits>

// Sets seconds to the count that text writes; false when text is not such a count or does
// not fit in 64 bits.
inline bool sourceDateSeconds(const char *text, long long *seconds)
{
    const bool negative = *text == '-';
    const char *digit = negative ? text + 1 : text;
    if (*digit == '\0')
        return false;
    long long value = 0;
    for (; *digit; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        const int next = *digit - '0';
        // Built on the negative side, which holds one more value than the positive.
        if (value < (LLONG_MIN + next) / 10)
            return false;
        value = value * 10 - next;
    }
    if (!negative && value == LLONG_MIN)
        return false;
    *seconds = negative ? value : -value;
    return true;
}
