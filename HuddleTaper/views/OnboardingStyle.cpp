/*
 * Builds the fonts, colours, labels and button looks from the application's font and palette plus
 * a few fixed values. The button functions turn palette colours into style sheet text through
 * cssColor, while the label functions set the palette of the widget itself. Colours are read at
 * the time of the call, so a widget styled earlier keeps its old ones after a palette change until
 * it is styled again.
 */
#include "OnboardingStyle.h"

#include "platform/desktop/Symbols.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace OnboardingStyle {

namespace {
// Starts from the application font, so the family follows the desktop while size and weight are
// set here.
QFont sized(int px, bool bold = false) {
    QFont font = QApplication::font();
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

// Gives the colour as style sheet text with alpha as a fraction to three places: green() becomes
// "rgba(36, 138, 61, 1.000)".
QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

// Without a widget to ask, the application's ratio stands in.
qreal devicePixelRatio(const QWidget* widget) {
    return widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
}
} // namespace

QFont titleFont() {
    return sized(kTitlePx, true);
}
QFont title2Font() {
    return sized(kTitle2Px, true);
}
QFont bodyFont() {
    return sized(kBodyPx);
}
QFont subheadlineFont() {
    return sized(kSubheadlinePx);
}
QFont captionFont() {
    return sized(kCaptionPx);
}

QColor purple() {
    return QColor(0xAF, 0x52, 0xDE);
}
// Darker than the usual system green so the text stays legible on a light window.
QColor green() {
    return QColor(0x24, 0x8A, 0x3D);
}
QColor red() {
    return QColor(0xD7, 0x00, 0x15);
}

QColor accentColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

QColor secondaryTextColor() {
    QColor c = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // The window's text colour made partly transparent, so it stays readable on light and dark
    // palettes alike.
    c.setAlphaF(0.62);
    return c;
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Labels draw their text with WindowText and push buttons with ButtonText, so setting both
    // lets one function serve either.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* makeText(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, color);
    return label;
}

QLabel* makeSymbol(const QString& name, int sidePx, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal ratio = devicePixelRatio(parent);
    // The image is drawn in device pixels and then tagged with the ratio: 50 at a ratio of 1.5 is
    // drawn 75 pixels wide and still takes up 50 in the layout.
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(name, qRound(sidePx * ratio), color));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(sidePx, sidePx);
    label->setProperty("symbol", name);
    return label;
}

void applyBordered(QPushButton* button) {
    const QPalette palette = QApplication::palette();
    // The third colour serves twice, as the border and as the fill while pressed.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 6px; padding: 5px 14px; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { color: %4; }")
            .arg(cssColor(palette.color(QPalette::Button)),
                 cssColor(palette.color(QPalette::ButtonText)),
                 cssColor(palette.color(QPalette::Mid)), cssColor(secondaryTextColor())));
    button->setCursor(Qt::PointingHandCursor);
}

void applyProminentBordered(QPushButton* button) {
    const QColor accent = accentColor();
    // darker(120) divides the colour's brightness by 1.2 for the pressed look.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 6px 16px; }"
                                         "QPushButton:pressed { background: %2; }")
                              .arg(cssColor(accent), cssColor(accent.darker(120))));
    button->setCursor(Qt::PointingHandCursor);
}

void applySecondaryPlain(QPushButton* button) {
    button->setFlat(true);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                       " padding: 4px 8px; }")
            .arg(cssColor(secondaryTextColor())));
    button->setCursor(Qt::PointingHandCursor);
}

void setTrailingSymbol(QPushButton* button, const QString& name, const QColor& color) {
    // Right-to-left only moves the icon behind the text; the text itself reads as before.
    button->setLayoutDirection(Qt::RightToLeft);
    button->setIcon(Symbols::icon(name, color));
    button->setIconSize(QSize(14, 14));
    // The icon itself can't be asked for its name, so the property keeps it readable from the
    // button.
    button->setProperty("symbol", name);
}

} // namespace OnboardingStyle
