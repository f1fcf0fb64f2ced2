/*
 * Derives the fonts and colours of the templates page from the application font and palettes.
 * Every text size except the monospaced one goes through scaled(), and nothing is cached, so each
 * call sees the current settings.
 */
#include "TemplateStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace {
// Ratios of the reference sizes (body 13, subheadline 11, caption 10) to the body size.
QFont scaled(qreal ratio, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    // A font set in pixels reports a point size of -1 and is scaled in pixels instead, with a
    // floor of 8. At ratio 10/13, a 13 pt font becomes 10 pt, while 9 px rounds to 7 and is raised
    // to 8.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * ratio);
    else
        f.setPixelSize(qMax(8, qRound(f.pixelSize() * ratio)));
    f.setWeight(weight);
    return f;
}
} // namespace

namespace TemplateStyle {

QFont subheadline() {
    return scaled(11.0 / 13.0);
}

QFont headline() {
    return scaled(1.0, QFont::Bold);
}

QFont caption() {
    return scaled(10.0 / 13.0);
}

QFont caption2() {
    return scaled(10.0 / 13.0);
}

QFont monospacedBody() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont body = QApplication::font();
    // With a pixel-sized application font the fixed font keeps its own system size.
    if (body.pointSizeF() > 0)
        f.setPointSizeF(body.pointSizeF());
    return f;
}

QColor secondary(const QWidget* w) {
    // A null widget falls back to the application palette.
    return (w ? w->palette() : QApplication::palette()).color(QPalette::PlaceholderText);
}

QColor accent(const QWidget* w) {
    return (w ? w->palette() : QApplication::palette()).color(QPalette::Highlight);
}

QColor blue() {
    return QColor(0, 122, 255);
}

QColor red() {
    return QColor(255, 59, 48);
}

// Multiplies the colour's own alpha by the opacity: blue() at 0.5 gives "rgba(0, 122, 255,
// 0.500)".
QString css(const QColor& c, qreal opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF() * opacity, 0, 'f', 3);
}

} // namespace TemplateStyle
