/*
 * Manages one desktop entry file whose content is the whole login-item state; nothing is cached,
 * so status() reads the file afresh on each call. registerItem() writes the entry with a marker
 * line, unregisterItem() deletes it, and status() looks for the marker, an Exec line and the two
 * off switches. launchCommand() serves to pick the executable path given to the constructor, and
 * quoteExecArgument() makes that path fit for the Exec line.
 */
#include "XdgLoginItemService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// registerItem() writes this line and status() compares whole lines with it, so changing it makes
// entries already on disk read as notFound.
const char* const kMarker = "X-Parlotte-Autostart=true";

Error fileError(const QString& what, const QString& path, const QString& reason) {
    return Error{"LoginItem", 1,
                 (what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason).toStdString()};
}
} // namespace

XdgLoginItemService::XdgLoginItemService(QString executablePath, QString entryPath)
    : m_executablePath(std::move(executablePath)), m_entryPath(std::move(entryPath)) {}

QString XdgLoginItemService::defaultEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/parlotte.desktop");
}

QString XdgLoginItemService::launchCommand(const QString& runningBinary, const QString& pathHit) {
    // canonicalFilePath() resolves symbolic links and is empty for a file that does not exist. If
    // /usr/bin/parlotte links to /opt/p/parlotte and the latter is running, both resolve alike and
    // the result is "parlotte". The emptiness check below keeps two unresolvable paths from
    // counting as a match.
    const QString running = QFileInfo(runningBinary).canonicalFilePath();
    if (!pathHit.isEmpty() && !running.isEmpty() &&
        QFileInfo(pathHit).canonicalFilePath() == running)
        return QFileInfo(pathHit).fileName();
    return running.isEmpty() ? QFileInfo(runningBinary).absoluteFilePath() : running;
}

QString XdgLoginItemService::quoteExecArgument(const QString& argument) {
    // Desktop Entry quoting rules: quote, escaping " ` $ and \ inside; % must be doubled.
    QString out;
    out.reserve(argument.size() + 2);
    out += QLatin1Char('"');
    // Two escaping passes, in this order: a$b becomes "a\$b" here and "a\\$b" after the final
    // replace, while one backslash ends up as four. A percent sign is only doubled, so 5% gives
    // 5%%.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    // Backslashes are also an escape of the string type itself, so they are doubled again.
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return out;
}

Result<void> XdgLoginItemService::registerItem() {
    const QFileInfo info(m_entryPath);
    if (!QDir().mkpath(info.absolutePath()))
        return fileError(QStringLiteral("Could not create"), info.absolutePath(),
                         QStringLiteral("the folder cannot be made"));
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failure
    // leaves the previous entry intact. Replacing it whole also drops an earlier Hidden=true,
    // which switches the item on again.
    QSaveFile file(m_entryPath);
    if (!file.open(QIODevice::WriteOnly))
        return fileError(QStringLiteral("Could not write"), m_entryPath, file.errorString());
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Parlotte\n");
    text += QStringLiteral("Comment=Meeting recorder in the system tray\n");
    text += QStringLiteral("Exec=") + quoteExecArgument(m_executablePath) + QStringLiteral("\n");
    // A string value: only the backslash is escaped; a line break cannot be in a path we start.
    QString tryExec = m_executablePath;
    tryExec.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    if (!tryExec.contains(QLatin1Char('\n')))
        text += QStringLiteral("TryExec=") + tryExec + QStringLiteral("\n");
    text += QStringLiteral("Icon=app.parlotte.Parlotte\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    text += QString::fromLatin1(kMarker) + QStringLiteral("\n");
    file.write(text.toUtf8());
    // An earlier failed write makes commit() fail too, so this one check covers both.
    if (!file.commit())
        return fileError(QStringLiteral("Could not write"), m_entryPath, file.errorString());
    return {};
}

Result<void> XdgLoginItemService::unregisterItem() {
    // An entry that is already absent counts as success, so calling this twice is harmless.
    if (!QFileInfo::exists(m_entryPath))
        return {};
    QFile file(m_entryPath);
    if (!file.remove())
        return fileError(QStringLiteral("Could not remove"), m_entryPath, file.errorString());
    return {};
}

LoginItemService::Status XdgLoginItemService::status() const {
    QFile file(m_entryPath);
    if (!file.exists())
        return Status::notRegistered;
    if (!file.open(QIODevice::ReadOnly))
        return Status::notFound;
    bool ours = false;
    bool switchedOff = false;
    bool hasExec = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Lines are matched whole after trimming, apart from Exec, where the prefix is enough. The
    // order of lines does not matter, because the verdict is reached only after the loop.
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line == kMarker)
            ours = true;
        else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            switchedOff = true;
        else if (line.startsWith("Exec="))
            hasExec = true;
    }
    if (!ours || !hasExec)
        return Status::notFound;
    return switchedOff ? Status::requiresApproval : Status::enabled;
}
