#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

// The symbol set the interface names ("mic.circle.fill", "record.circle.fill", ...), drawn by
// us so that nothing depends on the desktop's icon theme. Main thread (uses QPainter on images).
namespace Symbols {

// The symbol as a square image of the given side in device pixels, shape in `color` on a
// transparent background; a null image when the set has no such name.
QImage image(const QString& name, int sidePx = 64, const QColor& color = Qt::black);
QIcon icon(const QString& name, const QColor& color = Qt::black);
bool has(const QString& name);

} // namespace Symbols
