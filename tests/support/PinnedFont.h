#pragma once

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

// Checks of what fits where measure text, so they pin one font instead of whatever the machine
// resolves "sans" to (DejaVu here, Noto elsewhere). The font comes from Debian's
// fonts-dejavu-core, which the test dependencies install; returns false when it is missing.
inline bool pinApplicationFont() {
    static const int id = QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id < 0)
        return false;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return false;
    QFont font(families.first());
    font.setPointSizeF(10);
    QApplication::setFont(font);
    return true;
}
