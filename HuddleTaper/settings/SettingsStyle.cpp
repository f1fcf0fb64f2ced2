#include "SettingsStyle.h"

#include "platform/desktop/Symbols.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace {
// Ratios of the reference sizes (title-2 17, body 13, subheadline 11, caption 10) to the body
// size; captions keep at least 8 pt so they stay legible on small desktop fonts.
QFont scaled(qreal ratio, QFont::Weight weight = QFont::Normal, qreal minimumPt = 8.0) {
    QFont f = QApplication::font();
    if (f.pointSizeF() > 0)
        f.setPointSizeF(qMax(minimumPt, f.pointSizeF() * ratio));
    else
        f.setPixelSize(qMax(10, qRound(f.pixelSize() * ratio)));
    f.setWeight(weight);
    return f;
}
} // namespace

namespace SettingsStyle {

QFont title2() {
    return scaled(17.0 / 13.0, QFont::DemiBold);
}

QFont headline() {
    return scaled(1.0, QFont::Bold);
}

QFont body() {
    return scaled(1.0);
}

QFont bodyMedium() {
    return scaled(1.0, QFont::Medium);
}

QFont subheadline() {
    return scaled(11.0 / 13.0);
}

QFont caption() {
    return scaled(10.0 / 13.0);
}

QColor secondary(const QWidget* w) {
    return (w ? w->palette() : QApplication::palette()).color(QPalette::PlaceholderText);
}

QColor red() {
    return QColor(215, 38, 30);
}

// A shade darker than the usual system green and orange, so caption text stays readable on a
// light window.
QColor green() {
    return QColor(36, 138, 61);
}

QColor orange() {
    return QColor(201, 96, 0);
}

QColor blue() {
    return QColor(0, 122, 255);
}

QColor purple() {
    return QColor(175, 82, 222);
}

QString css(const QColor& c, qreal opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF() * opacity, 0, 'f', 3);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QLabel* symbol(const QString& name, const QColor& color, int sidePx, QWidget* parent) {
    auto* l = new QLabel(parent);
    const qreal dpr = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    QPixmap pm = QPixmap::fromImage(Symbols::image(name, qRound(sidePx * dpr), color));
    pm.setDevicePixelRatio(dpr);
    l->setPixmap(pm);
    l->setFixedSize(sidePx, sidePx);
    l->setAccessibleName(name);
    return l;
}

} // namespace SettingsStyle
