#include "base/OutsideText.h"

#include <algorithm>

namespace {

// Embeddings, overrides, isolates and marks: each changes the order of the text around it.
bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

bool breaksLine(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x0085;
}

QString cleaned(const QString& text, qsizetype maxLength, bool keepLineBreaks) {
    QString out;
    out.reserve(std::min(text.size(), maxLength + 1));
    for (qsizetype i = 0; i < text.size() && out.size() <= maxLength; ++i) {
        const QChar ch = text.at(i);
        const char16_t c = ch.unicode();
        if (isBidiControl(c))
            continue;
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // the line break is the \n that follows
        if (breaksLine(c))
            out += keepLineBreaks ? QLatin1Char('\n') : QLatin1Char(' ');
        else if (ch.category() == QChar::Other_Control)
            out += QLatin1Char(' ');
        else
            out += ch;
    }
    if (out.size() <= maxLength)
        return out;
    qsizetype keep = std::max<qsizetype>(0, maxLength - 1);
    // Never half of a surrogate pair.
    if (keep > 0 && out.at(keep - 1).isHighSurrogate())
        --keep;
    return out.left(keep) + QChar(0x2026);
}

} // namespace

namespace OutsideText {

QString name(const QString& text, qsizetype maxLength) {
    return cleaned(text, maxLength, false);
}

QString message(const QString& text, qsizetype maxLength) {
    return cleaned(text, maxLength, true);
}

QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (ch == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (ch == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (ch == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += ch;
    }
    return out;
}

QString withoutMnemonic(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString toolTip(const QString& text) {
    const QString shown = message(text);
    // Qt takes a tool tip for rich text only for a "<" or "&lt;" in it; anything else shows as
    // it is already.
    if (!shown.contains(QLatin1Char('<')) && !shown.contains(QLatin1Char('&')))
        return shown;
    // Rich text on purpose then, so nothing in it is markup; pre-wrap keeps its spaces and line
    // breaks.
    return QLatin1String("<p style=\"white-space:pre-wrap\">") + escaped(shown) +
           QLatin1String("</p>");
}

} // namespace OutsideText
