#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The interface's named text styles, colours and button looks, shared by every window so they
// all read alike. Main thread.
namespace Style {

// ---- Text styles ----
// One type scale: each named style is a step from a body font. Windows that follow the
// desktop's font settings scale from the application font; a frame of fixed size passes a base
// set in pixels, so its text cannot outgrow it. Sizes never fall below 8 pt (10 px).

// The application font: the body of windows that follow the desktop's font settings.
QFont applicationBody();
// The application's family at the given size in logical pixels.
QFont pixelBody(int px);

QFont title(const QFont& base = applicationBody());
QFont title2(const QFont& base = applicationBody());
QFont headline(const QFont& base = applicationBody()); // bold
QFont body(const QFont& base = applicationBody());
QFont subheadline(const QFont& base = applicationBody());
QFont caption(const QFont& base = applicationBody());
QFont caption2(const QFont& base = applicationBody());

QFont withWeight(QFont font, QFont::Weight weight);
// The fixed-pitch system font at the size of `font`.
QFont monospaced(const QFont& font);
// `font`, or the fixed-pitch one at its size when its digits differ in width, so a ticking time
// does not jitter.
QFont withMonospacedDigits(const QFont& font);

// ---- Colours ----
// Dimmer text for explanations and labels, from the widget's palette (the application's when
// null).
QColor secondary(const QWidget* widget = nullptr);
// The desktop's highlight colour.
QColor accent(const QWidget* widget = nullptr);
// Named colours a shade darker than the usual system ones, so text in them stays readable on a
// light window and white text on them stays readable too.
QColor red();
QColor green();
QColor orange();
QColor blue();
QColor purple();
// Whether the application's window colour is dark.
bool isDark();

// "rgba(r, g, b, a)" for style sheets, the alpha multiplied by opacity.
QString css(const QColor& color, qreal opacity = 1.0);

// ---- Labels and symbols ----
// Sets the text colour of labels, inputs and buttons alike.
void setTextColor(QWidget* widget, const QColor& color);
// A label with the given font and text colour.
QLabel* label(const QString& text, const QFont& font, const QColor& color,
              QWidget* parent = nullptr);
// A label showing the symbol as a square of sidePx, sharp on high-density screens. The name is
// its accessible name and its "symbol" property.
QLabel* symbol(const QString& name, const QColor& color, int sidePx, QWidget* parent = nullptr);
// Redraws a symbol label made by symbol() with another symbol or colour, at its size.
void setSymbol(QLabel* label, const QString& name, const QColor& color);

// ---- Button looks ----
// A grey rounded button with the label in the text colour; the padding is the space around the
// label.
void applyBordered(QPushButton* button, int verticalPaddingPx = 3, int horizontalPaddingPx = 10);
// A button filled with the tint, label and symbol in white. The tint is kept in the "tint"
// property.
void applyProminentBordered(QPushButton* button, const QColor& tint, int verticalPaddingPx,
                            int horizontalPaddingPx = 12);
// A borderless button with its label in the secondary colour.
void applySecondaryPlain(QPushButton* button);
// The symbol before the title, drawn in the colour the button's label has in its look; the name
// is kept in the "symbol" property.
void setSymbol(QPushButton* button, const QString& name);
// The same, after the title.
void setTrailingSymbol(QPushButton* button, const QString& name);

} // namespace Style
