/*
 * Reads and writes the desktop clipboard as plain text, converting between UTF-8 std::string and
 * QString on the way.
 */
#include "QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

void QtPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear();
}

void QtPasteboard::setString(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string QtPasteboard::string() const {
    return QGuiApplication::clipboard()->text().toStdString();
}
