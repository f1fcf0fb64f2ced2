#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DesktopNotifications;
class Workspace;

// Tells the desktop how a recording ended: "Recording saved" with the file's name and the
// actions "Show in File Manager" and, when a note was filed, "Open Note"; or the fault that
// stopped it ("Recording stopped: …"). One notification at a time (the newer replaces the
// older). Main thread.
class RecordingNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTag = "recording";
    static constexpr const char* kShowInFileManagerKey = "show-in-file-manager";
    static constexpr const char* kOpenNoteKey = "open-note";

    struct Dependencies {
        std::shared_ptr<DesktopNotifications> notifications; // null: nothing is posted
        std::shared_ptr<Workspace> workspace;
        // The note filed for the recording at this path, if one was.
        std::function<std::optional<QString>(const QString& recordingPath)> findNote;
    };

    explicit RecordingNotifier(Dependencies deps, QObject* parent = nullptr);

    // After the recorder is idle again. stopReason: the recorder's error when a fault stopped
    // the recording ("Recording stopped: …"), else empty.
    void recordingFinished(const QUrl& url, bool completed, const QString& stopReason);

private:
    Dependencies m_deps;
};
