#include "substitution.h"

#include <algorithm>
#include <cstring>

QByteArray replaceAll(QByteArray text, QByteArrayView placeholder, QByteArrayView value)
{
    Q_ASSERT(!placeholder.isEmpty());
    std::vector<qsizetype> found;
    for (qsizetype at = text.indexOf(placeholder); at >= 0;
         at = text.indexOf(placeholder, at + placeholder.size()))
        found.push_back(at);
    if (found.empty())
        return text;

    // The text is rewritten in place, so that it never exists twice in memory: towards the
    // end when it grows, towards the start when it shrinks, each byte moved once.
    const qsizetype oldSize = text.size();
    const qsizetype step = value.size() - placeholder.size();
    const qsizetype newSize = oldSize + step * qsizetype(found.size());
    if (step > 0) {
        text.resize(newSize);
        char *data = text.data();
        qsizetype source = oldSize;
        qsizetype target = newSize;
        for (auto match = found.rbegin(); match != found.rend(); ++match) {
            const qsizetype tail = source - (*match + placeholder.size());
            target -= tail;
            std::memmove(data + target, data + *match + placeholder.size(), size_t(tail));
            target -= value.size();
            std::memcpy(data + target, value.data(), size_t(value.size()));
            source = *match;
        }
    } else {
        char *data = text.data();
        qsizetype target = found.front();
        for (size_t i = 0; i < found.size(); ++i) {
            std::memcpy(data + target, value.data(), size_t(value.size()));
            target += value.size();
            const qsizetype from = found[i] + placeholder.size();
            const qsizetype to = i + 1 < found.size() ? found[i + 1] : oldSize;
            std::memmove(data + target, data + from, size_t(to - from));
            target += to - from;
        }
        text.truncate(newSize);
    }
    return text;
}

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
    for (const char *near = std::min(end, at + 16); at < near; ++at) {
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

// The most that a one-pass rewrite ever runs ahead of its reading, or -1 when one pass could
// give another text than replacing in turn.
//
// One pass is sure to be right when every placeholder is "[%NAME%]", no value holds "[",
// "%" or "]", and no placeholder in the text stands right after "[", "%" or a capital:
// then no value holds a placeholder, and a placeholder made by joining a value (or the gap
// that a removal leaves) to the text around it would need one of those bytes on its left.
qsizetype onePassLead(QByteArrayView text, const std::vector<Replacement> &replacements,
                      const PlaceholderMatcher &matcher)
{
    for (const Replacement &replacement : replacements) {
        if (!isPlainPlaceholder(replacement.placeholder) || !isInert(replacement.value))
            return -1;
    }
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    qsizetype growth = 0;
    qsizetype lead = 0;
    for (const char *at = begin; (at = nextOpening(at, end));) {
        const Replacement *replacement = matcher.match(at, end);
        if (!replacement) {
            ++at;
            continue;
        }
        if (at > begin && mayOpenOrContinue(at[-1]))
            return -1;
        growth += replacement->value.size() - replacement->placeholder.size();
        lead = std::max(lead, growth);
        at += replacement->placeholder.size();
    }
    return lead;
}

} // namespace

QByteArray replaceInTurn(QByteArray text, const std::vector<Replacement> &replacements)
{
    const PlaceholderMatcher matcher(replacements);
    const qsizetype lead = onePassLead(text, replacements, matcher);
    if (lead < 0) {
        for (const Replacement &replacement : replacements)
            text = replaceAll(std::move(text), replacement.placeholder, replacement.value);
        return text;
    }

    // Rewritten in place: the text is first moved up by the most the output ever runs ahead
    // of the input, so that writing never overtakes reading.
    const qsizetype oldSize = text.size();
    text.resize(oldSize + lead);
    char *const data = text.data();
    if (lead > 0)
        std::memmove(data + lead, data, size_t(oldSize));
    const char *const inputEnd = data + lead + oldSize;
    const char *read = data + lead;
    char *write = data;
    for (const char *at = read; (at = nextOpening(at, inputEnd));) {
        const Replacement *replacement = matcher.match(at, inputEnd);
        if (!replacement) {
            ++at;
            continue;
        }
        moveBytes(write, read, at - read);
        write += at - read;
        moveBytes(write, replacement->value.data(), replacement->value.size());
        write += replacement->value.size();
        read = at = at + replacement->placeholder.size();
    }
    std::memmove(write, read, size_t(inputEnd - read));
    write += inputEnd - read;
    text.truncate(write - data);
    return text;
}
