#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

// The popover's type scale, colours and button looks, so every part of it reads alike.
// Main thread.
namespace MenuStyle {

// Sizes of the named text styles in the popover's own unit: the 280 × 280 frame is in logical
// pixels, so the type is too (Qt points would be a third larger at 96 dpi and crowd the frame).
inline constexpr int kBodyPx = 13;
inline constexpr int kCaptionPx = 11;
inline constexpr int kCaption2Px = 10;
inline constexpr int kSubheadlinePx = 12;

QFont bodyFont();
QFont captionFont();
QFont caption2Font();
QFont subheadlineFont();
// The caption font, or the fixed-pitch one when its digits differ in width, so a ticking time
// does not jitter.
QFont monospacedDigitsCaptionFont();

QColor systemRed();
QColor accentColor();
// Dimmer text for explanations and labels.
QColor secondaryTextColor();

void setSecondaryStyle(QLabel* label);
void setTextColor(QWidget* widget, const QColor& color);

// A grey rounded button with the label in the text colour. verticalPaddingPx is the space above
// and below the label.
void applyBordered(QPushButton* button, int verticalPaddingPx = 3);
// A button filled with the tint, label and symbol in white. The tint is kept in the "tint"
// property.
void applyProminentBordered(QPushButton* button, const QColor& tint, int verticalPaddingPx);
// The symbol drawn in the colour the button's label has in its look.
void setSymbol(QPushButton* button, const QString& symbolName);

} // namespace MenuStyle
