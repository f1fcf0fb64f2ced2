#include "DesktopWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

DesktopWorkspace::DesktopWorkspace(std::function<bool()> notesAvailable)
    : m_notesAvailable(std::move(notesAvailable))
{
}

bool DesktopWorkspace::openSoundSettings()
{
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

bool DesktopWorkspace::openURL(const std::string& url)
{
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid())
        return false;
    if (u.scheme() == QLatin1String("x-apple.systempreferences")) {
        // Only the capture rights have a counterpart here: the desktop's sound settings.
        const QString pane = u.query();
        if (pane == QLatin1String("Privacy_ScreenCapture") || pane == QLatin1String("Privacy_Microphone"))
            return openSoundSettings();
        return false;
    }
    return QDesktopServices::openUrl(u);
}

void DesktopWorkspace::revealFile(const std::string& absolutePath)
{
    const QString path = QString::fromStdString(absolutePath);
    const QString uri = QUrl::fromLocalFile(path).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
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

bool DesktopWorkspace::isApplicationInstalled(const std::string& bundleIdentifier)
{
    if (bundleIdentifier == "com.apple.Notes")
        return m_notesAvailable ? m_notesAvailable() : false;
    return false;
}
