#include "views/MenuElidedLabel.h"

#include "base/OutsideText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

MenuElidedLabel::MenuElidedLabel(int maxLines, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), m_maxLines(std::max(1, maxLines)), m_mode(mode) {
    // Lines are broken here, not by QLabel, so its width never grows past what it is given.
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void MenuElidedLabel::setFullText(const QString& given) {
    // What it shows (errors, file names) is made of outside text.
    const QString text = OutsideText::message(given);
    if (text == m_fullText)
        return;
    m_fullText = text;
    setToolTip(OutsideText::toolTip(text));
    refit();
}

QSize MenuElidedLabel::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

QSize MenuElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines = std::max<qsizetype>(1, text().count(QLatin1Char('\n')) + 1);
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(m_fullText.left(12)) + m.left() + m.right(),
            lines * metrics.lineSpacing() + m.top() + m.bottom()};
}

void MenuElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void MenuElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void MenuElidedLabel::refit() {
    const int width = contentsRect().width();
    const QFontMetrics metrics(font());
    QString shown;
    if (width <= 0) {
        shown = m_fullText;
    } else if (m_maxLines == 1) {
        shown = metrics.elidedText(m_fullText, m_mode, width);
    } else {
        // Its own line breaks stay; a word longer than the line (a device's name) is broken
        // rather than let out of the label.
        const QString text = QString(m_fullText).replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (lines.size() == m_maxLines - 1) {
                // The last line allowed takes the rest of the text, elided.
                const QString rest = text.mid(line.textStart()).simplified();
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
                break;
            }
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        shown = lines.join(QLatin1Char('\n'));
    }
    if (shown != text()) {
        QLabel::setText(shown);
        updateGeometry();
    }
}
