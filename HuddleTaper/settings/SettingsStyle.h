#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Text styles and colours of the settings window, scaled from the application font so the
// window follows the desktop's font settings. Main thread.
namespace SettingsStyle {

QFont title2();   // section headings, semibold
QFont headline(); // sheet titles
QFont body();
QFont bodyMedium();  // the transcription engine's name
QFont subheadline(); // the automation row
QFont caption();     // hints, status rows, the recordings path

QColor secondary(const QWidget* w);
QColor red();
QColor green();
QColor orange();
QColor blue();
QColor purple();

// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& c, qreal opacity = 1.0);

// A label with the given font and text colour.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// A symbol in the given colour, sidePx points square, sharp on high-density screens.
QLabel* symbol(const QString& name, const QColor& color, int sidePx, QWidget* parent);

} // namespace SettingsStyle
