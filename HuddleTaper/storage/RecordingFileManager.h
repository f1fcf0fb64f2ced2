#pragma once

#include "storage/RecordingFileManagerError.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

class UserDefaults;
class BookmarkService;
class VolumeInfo;
class Workspace;

// Where recordings go and what they are called: the user's chosen folder (kept as a bookmark
// in the preferences) or "Recordings" in the Application Support folder
// ($XDG_DATA_HOME/Parlotte). Also the free-space check, the file-manager actions and the log of
// finished recordings.
//
// Threads: the folder changes and the display path run on the main thread; file URLs and the
// free-space checks on the engine queue; the log on the writer's completion thread. The custom
// folder is the only state shared between them and sits behind one mutex.
class RecordingFileManager {
public:
    static constexpr std::string_view kBookmarkKey =
        "quillwork.huddle-taper.recordingsFolderBookmark";
    // A folder qualifies when strictly more bytes than this are free (at least 100 MiB).
    static constexpr std::int64_t kFreeBytesThreshold = 104857599;

    // The process instance the composition root installed.
    static RecordingFileManager& shared();
    // The composition root only, once, before the first shared().
    static void installShared(RecordingFileManager* instance);

    // applicationSupportPath: the Application Support folder; when not given,
    // $XDG_DATA_HOME/Parlotte. now: the clock used for file names and defaults to the local time.
    RecordingFileManager(std::shared_ptr<UserDefaults> defaults,
                         std::shared_ptr<BookmarkService> bookmarks,
                         std::shared_ptr<VolumeInfo> volumes, std::shared_ptr<Workspace> workspace,
                         std::optional<QString> applicationSupportPath = std::nullopt,
                         std::function<QDateTime()> now = {});
    RecordingFileManager(const RecordingFileManager&) = delete;
    RecordingFileManager& operator=(const RecordingFileManager&) = delete;

    // Any thread.
    std::optional<QString> applicationSupportDirectoryPath() const;
    std::optional<QString> defaultRecordingsDirectoryPath() const;
    std::optional<QString> currentRecordingsDirectoryPath() const;
    std::optional<QString> resolvedCustomDirectoryPath() const;
    bool isSecurityScopedAccessStarted() const;
    std::optional<QString> testLogPath() const;
    // What isFirstMention remembers.
    std::optional<QString> mentionsPath() const;
    // The existence test the engine uses for a finished file.
    bool fileExists(const QString& path) const;

    // Engine queue. The URL of a new recording in the current folder (created when missing,
    // free space checked). A name already taken in that folder in the same minute gets "-2",
    // "-3", ... so a second recording never destroys the first.
    StorageResult<QUrl> generateFileURL() const;
    // Engine queue. As above, but always in the default folder.
    StorageResult<QUrl> generateFileURLInApplicationSupport() const;
    // Engine queue. The next free name in `directory`, as generateFileURL names it; for a
    // name that another recorder claimed between the choice and the claim.
    StorageResult<QUrl> generateFileURLInDirectory(const QString& directory) const;

    // Main thread, before the first recording. Every new recording goes to `path` instead of
    // the folders above, with no fallback: a folder (the usual name, made unique there) or the
    // name of a file that must not exist yet. Empty: back to the folders.
    void setOutputOverride(const QString& path);
    StorageResult<void> ensureRecordingsDirectoryExists() const;
    StorageResult<void> checkDiskSpace() const;
    StorageResult<void> checkDiskSpaceForDirectory(const QUrl& directory) const;
    // Free bytes of the folder's file system; nullopt when it does not say.
    StorageResult<std::optional<std::int64_t>> freeBytesForDirectory(const QString& path) const;

    // Main thread.
    void setCustomRecordingsDirectory(const std::optional<QUrl>& directory);
    void resetToDefaultRecordingsDirectory();
    // The current folder with the home folder shown as "~"; "—" when there is none.
    QString recordingsDirectoryDisplayPath() const;
    void showInFinder(const QUrl& selecting) const;
    void openRecordingsFolderInFinder() const;

    // Any thread; fails silently. One line: ISO 8601 time (UTC), a space, the path (see
    // escapedForLine), a line feed.
    void appendToTestLog(const QDateTime& timestamp, const QString& recordingAbsolutePath) const;
    // Any thread; fails silently. A line in the same form for something recovery has to say
    // (audio it could not keep, a file it moved aside or left alone) instead of a path.
    void appendNoteToTestLog(const QDateTime& timestamp, const QString& note) const;
    // Any thread. True the first time `key` is met, false ever after: remembered in the
    // Application Support folder (true when that cannot be read or written), so a notice
    // about a file that stays as it is is said once, not at every start.
    bool isFirstMention(const QString& key) const;

    // Any thread. `text` made safe to stand on one line: a backslash is doubled, a line feed,
    // carriage return and tab become \n, \r and \t, any other control character \xHH, and
    // the Unicode line and paragraph separators \u2028 and \u2029.
    static QString escapedForLine(const QString& text);

private:
    void resolveCustomRecordingsBookmarkIfNeeded();
    void saveBookmark(const QString& directoryPath);
    void releaseCustomDirectory();
    QString fileNameForNow() const;
    StorageResult<QUrl> uniqueFileURL(const QString& directory) const;
    StorageResult<QUrl> overrideFileURL(const QString& path) const;

    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<BookmarkService> m_bookmarks;
    std::shared_ptr<VolumeInfo> m_volumes;
    std::shared_ptr<Workspace> m_workspace;
    std::optional<QString> m_applicationSupportPath;
    std::function<QDateTime()> m_now;

    mutable std::mutex m_mutex; // guards the three fields below
    QString m_outputOverride;
    std::optional<QString> m_resolvedCustomDirectory;
    bool m_isSecurityScopedAccessStarted = false;
};
