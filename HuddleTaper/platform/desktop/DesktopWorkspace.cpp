#include "DesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

DesktopWorkspace::DesktopWorkspace(std::function<bool()> notesAvailable,
                                   std::function<QString()> notesFolder)
    : m_notesAvailable(std::move(notesAvailable)), m_notesFolder(std::move(notesFolder)) {}

bool DesktopWorkspace::openNotesFolder() const {
    if (!m_notesFolder)
        return false;
    // The folder may not exist yet; the nearest folder that does is where the user fixes it.
    QDir dir(m_notesFolder());
    while (!dir.exists() && !dir.isRoot())
        dir.setPath(QFileInfo(dir.absolutePath()).absolutePath());
    return QDesktopServices::openUrl(QUrl::fromLocalFile(dir.absolutePath()));
}

bool DesktopWorkspace::openSoundSettings() {
    // An application counts as installed when its desktop file is in the XDG data folders; it
    // is then started as a fixed program with fixed arguments, so nothing from outside (not
    // even the desktop file's Exec line) reaches the command line.
    struct Tool {
        const char* desktopFile;
        const char* program;
        QStringList args;
    };
    const Tool tools[] = {
        {"gnome-sound-panel.desktop", "gnome-control-center", {QStringLiteral("sound")}},
        {"kcm_pulseaudio.desktop", "systemsettings", {QStringLiteral("kcm_pulseaudio")}},
        {"pavucontrol-qt.desktop", "pavucontrol-qt", {}},
        {"org.pulseaudio.pavucontrol.desktop", "pavucontrol", {}},
        {"pavucontrol.desktop", "pavucontrol", {}},
    };
    for (const Tool& tool : tools) {
        if (QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                   QString::fromLatin1(tool.desktopFile))
                .isEmpty())
            continue;
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (!path.isEmpty() && QProcess::startDetached(path, tool.args))
            return true;
    }
    return false;
}

bool DesktopWorkspace::openURL(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid())
        return false;
    if (u.scheme() == QLatin1String("x-apple.systempreferences")) {
        // The capture rights live in the desktop's sound settings; the notes right is the
        // notes folder being writable.
        const QString pane = u.query();
        if (pane == QLatin1String("Privacy_ScreenCapture") ||
            pane == QLatin1String("Privacy_Microphone"))
            return openSoundSettings();
        if (pane == QLatin1String("Privacy_Automation"))
            return openNotesFolder();
        return false;
    }
    return QDesktopServices::openUrl(u);
}

void DesktopWorkspace::revealFile(const std::string& absolutePath) {
    const QString path = QString::fromStdString(absolutePath);
    const QString uri = QUrl::fromLocalFile(path).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool DesktopWorkspace::isApplicationInstalled(const std::string& bundleIdentifier) {
    if (bundleIdentifier == "com.apple.Notes")
        return m_notesAvailable ? m_notesAvailable() : false;
    return false;
}
