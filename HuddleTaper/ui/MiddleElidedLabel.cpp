/*
 * Measures, shortens and paints wrapped text with QTextLayout. lineCount() is the base:
 * elideMiddle() uses it to test how much text fits, and heightForWidth() to tell the layout how
 * much room is needed. paintEvent() elides anew from m_text at the current width, so no shortened
 * copy is kept that a resize could make stale. Measuring and painting share wrapOption() and must
 * go on doing so.
 */
#include "MiddleElidedLabel.h"

#include "base/OutsideText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace {
// Breaks at word ends where it can and inside a word otherwise, so a long path without spaces
// still wraps.
QTextOption wrapOption() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}
} // namespace

MiddleElidedLabel::MiddleElidedLabel(int maxLines, QWidget* parent)
    : QWidget(parent), m_maxLines(qMax(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MiddleElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(OutsideText::toolTip(text));
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString MiddleElidedLabel::displayedText() const {
    return elideMiddle(m_text, font(), width(), m_maxLines);
}

int MiddleElidedLabel::lineCount(const QString& text, const QFont& font, int width) {
    if (text.isEmpty())
        return 1;
    QTextLayout layout(text, font);
    layout.setTextOption(wrapOption());
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax(1, width));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString MiddleElidedLabel::elideMiddle(const QString& text, const QFont& font, int width,
                                       int maxLines) {
    if (lineCount(text, font, width) <= maxLines)
        return text;
    // Binary search on how many characters survive; fewer kept never needs more lines.
    const QChar ellipsis(0x2026);
    // The start gets the odd character: kept = 5 leaves 3 before the ellipsis and 2 after it.
    auto candidate = [&](int kept) {
        const int head = (kept + 1) / 2;
        return text.left(head) + ellipsis + text.right(kept - head);
    };
    int lo = 0, hi = int(text.size()) - 1;
    while (lo < hi) {
        // Rounded up so the range shrinks when lo and hi are neighbours: with 3 and 4, a mid of 3
        // that fits would leave lo at 3 forever.
        const int mid = (lo + hi + 1) / 2;
        if (lineCount(candidate(mid), font, width) <= maxLines)
            lo = mid;
        else
            hi = mid - 1;
    }
    // When no kept count fits, lo is still 0 and the bare ellipsis is returned.
    return candidate(lo);
}

int MiddleElidedLabel::heightForWidth(int width) const {
    const int lines = qMin(m_maxLines, lineCount(m_text, font(), width));
    return lines * fontMetrics().lineSpacing();
}

QSize MiddleElidedLabel::sizeHint() const {
    const int w = qMin(fontMetrics().horizontalAdvance(m_text), 420);
    return {qMax(w, 40), heightForWidth(qMax(w, 40))};
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {40, fontMetrics().lineSpacing()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(displayedText(), font());
    layout.setTextOption(wrapOption());
    layout.beginLayout();
    const int lineHeight = fontMetrics().lineSpacing();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width());
        line.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    // Centred vertically, but text taller than the widget starts at the top so its first line
    // stays visible.
    const qreal top = (height() - lines * lineHeight) / 2.0;
    layout.draw(&p, QPointF(0, qMax<qreal>(0, top)));
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
