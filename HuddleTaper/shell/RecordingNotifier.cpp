/*
 * Turns the outcome of a recording into one desktop notification and carries out the action the
 * user picks on it. The text depends on whether there is a stop reason, the buttons on whether the
 * file and a note exist.
 */
#include "shell/RecordingNotifier.h"

#include "base/OutsideText.h"
#include "platform/DesktopNotifications.h"
#include "platform/Workspace.h"

#include <QFileInfo>
#include <QPointer>

RecordingNotifier::RecordingNotifier(Dependencies deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)) {}

void RecordingNotifier::recordingFinished(const QUrl& url, bool completed,
                                          const QString& stopReason) {
    if (!m_deps.notifications)
        return;
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    const bool kept = !path.isEmpty() && QFileInfo(path).isFile();
    // Without a stop reason, a recording that did not complete or left no file passes silently; a
    // stop reason is reported even when no file was kept.
    if (stopReason.isEmpty() && !(completed && kept))
        return;

    DesktopNotifications::Notification n;
    n.tag = kTag;
    if (!stopReason.isEmpty()) {
        n.summary = OutsideText::name(stopReason, OutsideText::kMessageLength).toStdString();
        if (kept)
            n.body = tr("What was recorded is in %1.")
                         .arg(OutsideText::name(QFileInfo(path).fileName()))
                         .toStdString();
    } else {
        n.summary = tr("Recording saved").toStdString();
        n.body = OutsideText::name(QFileInfo(path).fileName()).toStdString();
    }
    if (kept)
        n.actions.push_back({kShowInFileManagerKey, tr("Show in File Manager").toStdString()});
    // Looked up once, so the button and the callback below rely on the same answer.
    std::optional<QString> note;
    if (kept && m_deps.findNote)
        note = m_deps.findNote(path);
    if (note)
        n.actions.push_back({kOpenNoteKey, tr("Open Note").toStdString()});

    // The callback can run after this object is gone, so it checks a guarded pointer and holds its
    // own copies of the path and note.
    QPointer<RecordingNotifier> self(this);
    m_deps.notifications->show(n, [self, path, note](const std::string& key) {
        if (!self || !self->m_deps.workspace)
            return;
        if (key == kShowInFileManagerKey)
            self->m_deps.workspace->revealFile(path.toStdString());
        else if (key == kOpenNoteKey && note)
            self->m_deps.workspace->openURL(QUrl::fromLocalFile(*note).toString().toStdString());
    });
}
