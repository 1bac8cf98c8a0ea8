#include "substitution.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Whether c may stand in a placeholder's name.
bool isNameByte(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Whether c can be a byte of a placeholder other than its closing "]".
bool mayOpenOrContinue(char c)
{
    return c == '[' || c == '%' || isNameByte(c);
}

// Whether placeholder has the form "[%NAME%]" with NAME in capitals, which can neither
// overlap itself nor another of that form.
bool isPlainPlaceholder(QByteArrayView placeholder)
{
    if (placeholder.size() < 5 || !placeholder.startsWith("[%") || !placeholder.endsWith("%]"))
        return false;
    return std::all_of(placeholder.begin() + 2, placeholder.end() - 2, isNameByte);
}

// Whether value can take part in no placeholder at all.
bool isInert(QByteArrayView value)
{
    return !value.contains('[') && !value.contains('%') && !value.contains(']');
}

// Tells which placeholder starts at a place of the text. Each candidate's first eight bytes
// are compared as one word, which rules out all but the right one without a call.
class PlaceholderMatcher
{
public:
    explicit PlaceholderMatcher(const std::vector<Replacement> &replacements)
    {
        for (const Replacement &replacement : replacements) {
            const QByteArrayView placeholder = replacement.placeholder;
            const qsizetype size = std::min<qsizetype>(8, placeholder.size());
            candidates.push_back({word(placeholder.data(), size),
                                  size == 8 ? ~quint64(0) : (quint64(1) << (8 * size)) - 1,
                                  &replacement});
        }
    }

    // The first replacement whose placeholder starts at at, or null.
    const Replacement *match(const char *at, const char *end) const
    {
        const qsizetype left = end - at;
        const quint64 head = word(at, std::min<qsizetype>(8, left));
        for (const Candidate &candidate : candidates) {
            const QByteArrayView placeholder = candidate.replacement->placeholder;
            if ((head & candidate.mask) == candidate.head && placeholder.size() <= left &&
                (placeholder.size() <= 8 ||
                 std::memcmp(at + 8, placeholder.data() + 8, size_t(placeholder.size() - 8)) == 0))
                return candidate.replacement;
        }
        return nullptr;
    }

private:
    struct Candidate
    {
        quint64 head;
        quint64 mask;
        const Replacement *replacement;
    };

    // Up to eight bytes as one word, the rest zero.
    static quint64 word(const char *data, qsizetype size)
    {
        quint64 value = 0;
        std::memcpy(&value, data, size_t(size));
        return value;
    }

    std::vector<Candidate> candidates;
};

// The next "[" from at on, or null. Placeholders often stand close together, where a look at
// the next few bytes beats a call.
const char *nextOpening(const char *at, const char *end)
{
    // Counted before it is added: the text of an empty array has no bytes and no address.
    for (const char *near = at + std::min<qsizetype>(end - at, 16); at < near; ++at) {
        if (*at == '[')
            return at;
    }
    return at < end ? static_cast<const char *>(std::memchr(at, '[', size_t(end - at))) : nullptr;
}

// Copies size bytes that may overlap; the short runs between and of placeholders by hand,
// where a call costs more than the copy.
void moveBytes(char *to, const char *from, qsizetype size)
{
    if (size > 16) {
        std::memmove(to, from, size_t(size));
        return;
    }
    for (qsizetype i = 0; i < size; ++i)
        to[i] = from[i];
}

// A placeholder found in the text, and what replaces it; at is null when none was found.
struct Match
{
    const char *at;
    const Replacement *replacement;
};

// The next placeholder of matcher from at on.
Match nextOfAny(const PlaceholderMatcher &matcher, const char *at, const char *end)
{
    for (; (at = nextOpening(at, end)); ++at) {
        if (const Replacement *replacement = matcher.match(at, end))
            return {at, replacement};
    }
    return {nullptr, nullptr};
}

// The next occurrence of replacement's placeholder from at on.
Match nextOf(const Replacement &replacement, const char *at, const char *end)
{
    const qsizetype found = QByteArrayView(at, end - at).indexOf(replacement.placeholder);
    return {found < 0 ? nullptr : at + found, &replacement};
}

// Calls visit with each match that next finds in [begin, end), left to right, each search
// starting after the previous match, until visit gives false; false when it did.
template <typename Next, typename Visit>
bool forEachMatch(const char *begin, const char *end, Next next, Visit visit)
{
    for (Match match = next(begin, end); match.at;
         match = next(match.at + match.replacement->placeholder.size(), end)) {
        if (!visit(match))
            return false;
    }
    return true;
}

// The most that rewriting the matches ever runs ahead of its reading, or -1 as soon as
// accept refuses a match.
template <typename Next, typename Accept>
qsizetype leadOf(QByteArrayView text, Next next, Accept accept)
{
    qsizetype growth = 0;
    qsizetype lead = 0;
    const bool accepted =
        forEachMatch(text.data(), text.data() + text.size(), next, [&](const Match &match) {
            growth += match.replacement->value.size() - match.replacement->placeholder.size();
            lead = std::max(lead, growth);
            return accept(match);
        });
    return accepted ? lead : -1;
}

// text with each match that next finds replaced by its value, rewritten in place so that it
// never exists twice in memory: it is first moved up by lead, the most that the output ever
// runs ahead of the input, so that writing never overtakes reading.
template <typename Next> QByteArray rewrite(QByteArray text, qsizetype lead, Next next)
{
    const qsizetype oldSize = text.size();
    text.resize(oldSize + lead);
    char *const data = text.data();
    if (lead > 0)
        std::memmove(data + lead, data, size_t(oldSize));
    const char *const inputEnd = data + lead + oldSize;
    const char *read = data + lead;
    char *write = data;
    forEachMatch(read, inputEnd, next, [&](const Match &match) {
        moveBytes(write, read, match.at - read);
        write += match.at - read;
        const QByteArrayView value = match.replacement->value;
        moveBytes(write, value.data(), value.size());
        write += value.size();
        read = match.at + match.replacement->placeholder.size();
        return true;
    });
    std::memmove(write, read, size_t(inputEnd - read));
    write += inputEnd - read;
    text.truncate(write - data);
    return text;
}

// The lead of a one-pass rewrite, or -1 when one pass could give another text than replacing
// in turn. One pass is sure to be right when every placeholder is "[%NAME%]", no value holds
// "[", "%" or "]", and no placeholder in the text stands right after "[", "%" or a capital:
// then no value holds a placeholder, and a placeholder made by joining a value (or the gap
// that a removal leaves) to the text around it would need one of those bytes on its left.
// The one pass is what keeps large templates within their time and memory (bench/
// substitution_perftest.cpp measures it): six passes would read and move the text six times.
template <typename Next>
qsizetype onePassLead(QByteArrayView text, const std::vector<Replacement> &replacements, Next next)
{
    for (const Replacement &replacement : replacements) {
        if (!isPlainPlaceholder(replacement.placeholder) || !isInert(replacement.value))
            return -1;
    }
    const char *const begin = text.data();
    return leadOf(text, next, [begin](const Match &match) {
        return match.at == begin || !mayOpenOrContinue(match.at[-1]);
    });
}

} // namespace

QByteArray replaceAll(QByteArray text, QByteArrayView placeholder, QByteArrayView value)
{
    Q_ASSERT(!placeholder.isEmpty());
    const Replacement replacement{placeholder, value};
    const auto next = [&replacement](const char *at, const char *end) {
        return nextOf(replacement, at, end);
    };
    const qsizetype lead = leadOf(text, next, [](const Match &) { return true; });
    return rewrite(std::move(text), lead, next);
}

QByteArray replaceInTurn(QByteArray text, const std::vector<Replacement> &replacements)
{
    const PlaceholderMatcher matcher(replacements);
    const auto next = [&matcher](const char *at, const char *end) {
        return nextOfAny(matcher, at, end);
    };
    const qsizetype lead = onePassLead(text, replacements, next);
    if (lead < 0) {
        for (const Replacement &replacement : replacements)
            text = replaceAll(std::move(text), replacement.placeholder, replacement.value);
        return text;
    }
    return rewrite(std::move(text), lead, next);
}

Result<QByteArray> substitutedInTurn(QByteArray text, const std::vector<Replacement> &replacements)
{
    try {
        return replaceInTurn(std::move(text), replacements);
    } catch (const std::bad_alloc &) {
        return Failure{outOfMemory};
    }
}
