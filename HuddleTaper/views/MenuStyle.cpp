/*
 * Builds fonts, colours and button style sheets from the application's font and palette. The
 * colours are read when a function is called and stored in the widget as fixed values, so a later
 * palette change shows only after another call. The apply functions leave the label colour in the
 * button's "labelColor" property, where setSymbol finds the colour for the icon: style a button
 * first, then set its symbol.
 */
#include "views/MenuStyle.h"

#include "platform/desktop/Symbols.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace MenuStyle {

namespace {

// Starts from the application's font, so family and weight follow the desktop and just the size is
// fixed, in pixels.
QFont sized(int pixelSize) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    return font;
}

// Writes the alpha as a fraction with a decimal point in any locale, as style sheets expect: black
// with alpha 18 becomes "rgba(0, 0, 0, 0.071)".
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(alpha);
    return c;
}

// The label colour of a button in its look; "labelColor" is set by the apply functions.
QColor labelColorOf(const QPushButton* button) {
    // A button that no apply function has styled falls back to its own palette.
    const QVariant stored = button->property("labelColor");
    return stored.isValid() ? stored.value<QColor>()
                            : button->palette().color(QPalette::ButtonText);
}

} // namespace

QFont bodyFont() {
    return sized(kBodyPx);
}

QFont captionFont() {
    return sized(kCaptionPx);
}

QFont caption2Font() {
    return sized(kCaption2Px);
}

QFont subheadlineFont() {
    return sized(kSubheadlinePx);
}

QFont monospacedDigitsCaptionFont() {
    const QFont font = captionFont();
    const QFontMetricsF metrics(font);
    // If each digit is as wide as "0", the caption font already keeps a running number from
    // jittering and is returned as it is. One digit of another width is enough to switch to the
    // system's fixed-width font at the same size.
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char d = '1'; d <= '9'; ++d) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(d)), zero)) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPixelSize(kCaptionPx);
            return fixed;
        }
    }
    return font;
}

QColor systemRed() {
    return QColor(255, 59, 48);
}

QColor accentColor() {
    return QApplication::palette().color(QPalette::Highlight);
}

// The result must differ from the main text, so where the palette makes no difference the text
// colour is used at 55% opacity.
QColor secondaryTextColor() {
    const QPalette palette = QApplication::palette();
    QColor color = palette.color(QPalette::PlaceholderText);
    // Some styles leave the placeholder colour equal to the text colour.
    if (color == palette.color(QPalette::WindowText))
        color = withAlpha(palette.color(QPalette::WindowText), 0.55);
    return color;
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Changes a copy of the widget's own palette, so its other colour roles stay as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setSecondaryStyle(QLabel* label) {
    setTextColor(label, secondaryTextColor());
}

void applyBordered(QPushButton* button, int verticalPaddingPx) {
    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::ButtonText);
    // Dark windows get translucent white layers and light ones translucent black; the alpha rises
    // from fill to hover to pressed, so each state stands out on either background.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    const QColor fill = dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 18);
    const QColor hover = dark ? QColor(255, 255, 255, 52) : QColor(0, 0, 0, 28);
    const QColor pressed = dark ? QColor(255, 255, 255, 72) : QColor(0, 0, 0, 44);
    const QColor edge = dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 30);
    button->setProperty("labelColor", text);
    button->setCursor(Qt::PointingHandCursor);
    // Each arg call fills the lowest place markers left: three colours take %1 to %3, the padding
    // %4, and the last call the rest. Adding a marker means keeping this order.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 6px; padding: %4px 10px; }"
                       "QPushButton:hover { background: %5; }"
                       "QPushButton:pressed { background: %6; }"
                       "QPushButton:disabled { color: %7; }"
                       "QPushButton:focus { border: 1px solid %8; }")
            .arg(css(fill), css(text), css(edge))
            .arg(verticalPaddingPx)
            .arg(css(hover), css(pressed), css(withAlpha(text, 0.4)),
                 css(withAlpha(accentColor(), 0.8))));
}

void applyProminentBordered(QPushButton* button, const QColor& tint, int verticalPaddingPx) {
    const QColor label = Qt::white;
    // Lets a caller read back which tint the button wears.
    button->setProperty("tint", tint);
    button->setProperty("labelColor", label);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 7px; padding: %4px 12px; font-weight: 600; }"
                       "QPushButton:hover { background: %5; }"
                       "QPushButton:pressed { background: %6; }"
                       "QPushButton:disabled { background: %7; }")
            .arg(css(tint), css(label), css(tint.darker(115)))
            .arg(verticalPaddingPx)
            .arg(css(tint.lighter(108)), css(tint.darker(118)), css(withAlpha(tint, 0.45))));
}

void setSymbol(QPushButton* button, const QString& symbolName) {
    // The icon is drawn in one colour, so it needs setting again after a restyle that changes the
    // label colour.
    button->setIcon(Symbols::icon(symbolName, labelColorOf(button)));
    button->setProperty("symbol", symbolName);
}

} // namespace MenuStyle
