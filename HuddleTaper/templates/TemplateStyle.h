#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

// Text sizes and colours of the templates page, scaled from the application font so the page
// follows the desktop's font settings. Main thread.
namespace TemplateStyle {

QFont subheadline(); // list names, section labels
QFont headline();    // sheet titles
QFont caption();     // chips, "Placeholders"
QFont caption2();    // badges
QFont monospacedBody();

QColor secondary(const QWidget* w);
QColor accent(const QWidget* w);
QColor blue();
QColor red();

// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& c, qreal opacity = 1.0);

} // namespace TemplateStyle
