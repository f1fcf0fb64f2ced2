/*
 * Derives text styles from a body font, supplies colours, and builds labels, symbols and button
 * looks from them. The named sizes go through scaled(), which holds the minimum. A button look is
 * a style sheet with its colours written in by css(), plus a "labelColor" property that
 * setSymbol() reads to tint the icon; call the apply function first and the symbol function after
 * it. Colours end up fixed in style sheets and pixmaps, so a later palette change reaches them
 * only through another call.
 */
#include "ui/Style.h"

#include "ui/Symbols.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

namespace Style {

namespace {

// The steps of the scale as ratios to the body: a 14 px body gives titles of 26 and 20 px, a
// 13 px body a subheadline of 12, a caption of 11 and a caption 2 of 10 px.
constexpr qreal kTitle = 26.0 / 14.0;
constexpr qreal kTitle2 = 20.0 / 14.0;
constexpr qreal kSubheadline = 12.0 / 13.0;
constexpr qreal kCaption = 11.0 / 13.0;
constexpr qreal kCaption2 = 10.0 / 13.0;

// Floors for the two units: caption2 of a 10 pt body would be 7.7 pt and comes out at 8.
constexpr qreal kMinimumPt = 8.0;
constexpr int kMinimumPx = 10;

// Keeps the base's unit. pointSizeF() is -1 for a font set in pixels, so such a base takes the
// pixel branch: 13 px × 11/13 gives 11 px.
QFont scaled(const QFont& base, qreal ratio) {
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(qMax(kMinimumPt, base.pointSizeF() * ratio));
    else
        font.setPixelSize(qMax(kMinimumPx, qRound(base.pixelSize() * ratio)));
    return font;
}

QPalette paletteOf(const QWidget* widget) {
    return widget ? widget->palette() : QApplication::palette();
}

qreal devicePixelRatio(const QWidget* widget) {
    return widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
}

// Renders at physical size, then tags the ratio: a side of 16 at ratio 2 is a 32 px image shown 16
// wide. Without the tag it would show at double size.
QPixmap symbolPixmap(const QString& name, const QColor& color, int sidePx, qreal ratio) {
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(name, qRound(sidePx * ratio), color));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The label colour of a button in its look; "labelColor" is set by the apply functions.
QColor labelColorOf(const QPushButton* button) {
    // Falls back to the palette for a button that no apply function has styled.
    const QVariant stored = button->property("labelColor");
    return stored.isValid() ? stored.value<QColor>()
                            : button->palette().color(QPalette::ButtonText);
}

} // namespace

QFont applicationBody() {
    return QApplication::font();
}

QFont pixelBody(int px) {
    QFont font = QApplication::font();
    font.setPixelSize(px);
    return font;
}

QFont title(const QFont& base) {
    return scaled(base, kTitle);
}

QFont title2(const QFont& base) {
    return scaled(base, kTitle2);
}

// Scaling by 1.0 keeps the size but still applies the minimum.
QFont headline(const QFont& base) {
    return withWeight(scaled(base, 1.0), QFont::Bold);
}

QFont body(const QFont& base) {
    return scaled(base, 1.0);
}

QFont subheadline(const QFont& base) {
    return scaled(base, kSubheadline);
}

QFont caption(const QFont& base) {
    return scaled(base, kCaption);
}

QFont caption2(const QFont& base) {
    return scaled(base, kCaption2);
}

QFont withWeight(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

QFont monospaced(const QFont& font) {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font.pointSizeF() > 0)
        fixed.setPointSizeF(font.pointSizeF());
    else
        fixed.setPixelSize(font.pixelSize());
    return fixed;
}

QFont withMonospacedDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    // The digits 1 to 9 are compared with the width of 0; the first that differs switches the
    // whole font, letters included.
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char d = '1'; d <= '9'; ++d) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(d)), zero))
            return monospaced(font);
    }
    return font;
}

QColor secondary(const QWidget* widget) {
    // The text colour dimmed, not the palette's placeholder colour: that is half transparent in
    // most styles, too faint for body text, and equal to the text colour in some.
    QColor color = paletteOf(widget).color(QPalette::Active, QPalette::WindowText);
    // Multiplied rather than set, so a text colour that is already translucent gets fainter still:
    // 0.5 becomes 0.31.
    color.setAlphaF(color.alphaF() * 0.62);
    return color;
}

QColor accent(const QWidget* widget) {
    // Taking the Active group keeps the colour the same when the window loses focus.
    return paletteOf(widget).color(QPalette::Active, QPalette::Highlight);
}

QColor red() {
    return QColor(215, 38, 30);
}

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

bool isDark() {
    // Lightness runs from 0 to 255, so the split is at the middle.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Fixed notation with three decimals: an alpha of 36 out of 255 is written as 0.141, and with an
// opacity of 0.4 as 0.056.
QString css(const QColor& color, qreal opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF() * opacity, 0, 'f', 3);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // Labels draw with WindowText, inputs with Text and buttons with ButtonText.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

QLabel* symbol(const QString& name, const QColor& color, int sidePx, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(sidePx, sidePx);
    label->setPixmap(symbolPixmap(name, color, sidePx, devicePixelRatio(parent)));
    label->setAccessibleName(name);
    label->setProperty("symbol", name);
    return label;
}

void setSymbol(QLabel* label, const QString& name, const QColor& color) {
    // The side is read back from the width that symbol() fixed; a label sized by a layout would
    // give whatever width it has.
    label->setPixmap(symbolPixmap(name, color, label->width(), label->devicePixelRatioF()));
    label->setAccessibleName(name);
    label->setProperty("symbol", name);
}

// The application palette is read once, here, so a switch between light and dark needs another
// call. The fills are translucent white or black, which lets the window colour show through.
void applyBordered(QPushButton* button, int verticalPaddingPx, int horizontalPaddingPx) {
    const QColor text = QApplication::palette().color(QPalette::ButtonText);
    const bool dark = isDark();
    const QColor fill = dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 18);
    const QColor hover = dark ? QColor(255, 255, 255, 52) : QColor(0, 0, 0, 28);
    const QColor pressed = dark ? QColor(255, 255, 255, 72) : QColor(0, 0, 0, 44);
    const QColor edge = dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 30);
    button->setProperty("labelColor", text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 6px; padding: %4px %5px; }"
                       "QPushButton:hover { background: %6; }"
                       "QPushButton:pressed { background: %7; }"
                       "QPushButton:disabled { color: %8; }"
                       "QPushButton:focus { border: 1px solid %9; }")
            .arg(css(fill), css(text), css(edge))
            .arg(verticalPaddingPx)
            .arg(horizontalPaddingPx)
            .arg(css(hover), css(pressed), css(text, 0.4), css(accent(), 0.8)));
}

void applyProminentBordered(QPushButton* button, const QColor& tint, int verticalPaddingPx,
                            int horizontalPaddingPx) {
    const QColor label = Qt::white;
    button->setProperty("tint", tint);
    button->setProperty("labelColor", label);
    button->setCursor(Qt::PointingHandCursor);
    // Rule order matters: of rules that match equally well the last one wins, so pressed overrides
    // hover and disabled overrides both.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 7px; padding: %4px %5px; font-weight: 600; }"
                       "QPushButton:hover { background: %6; }"
                       "QPushButton:pressed { background: %7; }"
                       "QPushButton:disabled { background: %8; }")
            .arg(css(tint), css(label), css(tint.darker(115)))
            .arg(verticalPaddingPx)
            .arg(horizontalPaddingPx)
            .arg(css(tint.lighter(108)), css(tint.darker(118)), css(tint, 0.45)));
}

void applySecondaryPlain(QPushButton* button) {
    const QColor label = secondary();
    button->setFlat(true);
    button->setProperty("labelColor", label);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                       " padding: 4px 8px; }")
            .arg(css(label)));
}

void setSymbol(QPushButton* button, const QString& name) {
    // The colour is painted into the icon here, so an apply function called later leaves the icon
    // in the old colour until this runs again.
    button->setIcon(Symbols::icon(name, labelColorOf(button)));
    button->setProperty("symbol", name);
}

void setTrailingSymbol(QPushButton* button, const QString& name) {
    // Right-to-left only moves the icon behind the text; the text itself reads as before.
    button->setLayoutDirection(Qt::RightToLeft);
    setSymbol(button, name);
}

} // namespace Style
