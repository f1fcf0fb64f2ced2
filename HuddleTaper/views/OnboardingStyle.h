#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The onboarding window's type scale, colours and button looks. Main thread.
namespace OnboardingStyle {

// Pixel sizes of the named text styles.
inline constexpr int kTitlePx = 26;
inline constexpr int kTitle2Px = 20;
inline constexpr int kBodyPx = 14;
inline constexpr int kSubheadlinePx = 13;
inline constexpr int kCaptionPx = 12;

QFont titleFont();
QFont title2Font();
QFont bodyFont();
QFont subheadlineFont();
QFont captionFont();

QColor purple();
QColor green();
QColor red();
// The desktop's highlight colour, as the accent.
QColor accentColor();
QColor secondaryTextColor();

void setTextColor(QWidget* widget, const QColor& color);
// A centred, wrapping label in the font and colour.
QLabel* makeText(const QString& text, const QFont& font, const QColor& color,
                 QWidget* parent = nullptr);
// A label showing the symbol as a square of sidePx, sharp on high-density screens. The name is
// kept in the "symbol" property.
QLabel* makeSymbol(const QString& name, int sidePx, const QColor& color, QWidget* parent = nullptr);

// A grey rounded button.
void applyBordered(QPushButton* button);
// A button filled with the accent colour, label and symbol in white.
void applyProminentBordered(QPushButton* button);
// A borderless button with its label in the secondary colour.
void applySecondaryPlain(QPushButton* button);
// Puts the symbol after the title; the name is kept in the "symbol" property.
void setTrailingSymbol(QPushButton* button, const QString& name, const QColor& color);

} // namespace OnboardingStyle
