#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class FilePanels;
class PermissionManager;
class RecordingFileManager;
class UserDefaults;
class WorkItem;
class WorkScheduler;

// The model behind the settings window and the onboarding's notes step: where recordings are
// saved, the notes folders offered for selection (with loading and failure flags) and the notes
// folder name as it stood when the store was made. Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString recordingPath READ recordingPath NOTIFY recordingPathChanged)
    Q_PROPERTY(QStringList availableFolders READ availableFolders NOTIFY availableFoldersChanged)
    Q_PROPERTY(bool isLoadingFolders READ isLoadingFolders NOTIFY isLoadingFoldersChanged)
    Q_PROPERTY(bool notesFoldersLoadFailed READ notesFoldersLoadFailed NOTIFY
                   notesFoldersLoadFailedChanged)
    Q_PROPERTY(QString notesFolderName READ notesFolderName WRITE setNotesFolderName NOTIFY
                   notesFolderNameChanged)

public:
    static constexpr const char* kNotesFolderNameKey = "quillwork.huddle-taper.notesFolderName";
    static QString chooseFolderTitle() {
        return QCoreApplication::translate("SettingsStore", "Choose Recordings Folder");
    }
    static QString chooseFolderMessage() {
        return QCoreApplication::translate(
            "SettingsStore", "Select the folder where meeting recordings will be saved.");
    }

    // Lists the notes folders; the completion runs once, later, on the main queue, with failed
    // true exactly when the list is empty.
    using FolderFetch =
        std::function<void(std::function<void(QStringList folders, bool failed)> completion)>;

    // The process instance the composition root installed.
    static SettingsStore& shared();
    // The composition root only, once, before the first shared().
    static void installShared(SettingsStore* instance);

    // recordings and permissions must outlive the store. A null scheduler means the main queue.
    // Fetches the folder list at once (debounced) when automation is granted.
    SettingsStore(std::shared_ptr<UserDefaults> userDefaults, RecordingFileManager& recordings,
                  PermissionManager& permissions, std::shared_ptr<FilePanels> filePanels,
                  FolderFetch fetchFolders, std::shared_ptr<WorkScheduler> scheduler = nullptr,
                  QObject* parent = nullptr);
    ~SettingsStore() override;

    QString recordingPath() const { return m_recordingPath; }
    QStringList availableFolders() const { return m_availableFolders; }
    bool isLoadingFolders() const { return m_isLoadingFolders; }
    bool notesFoldersLoadFailed() const { return m_notesFoldersLoadFailed; }
    QString notesFolderName() const { return m_notesFolderName; }
    // Not saved: the settings window writes the preference itself.
    void setNotesFolderName(const QString& name);
    std::chrono::milliseconds refreshDebounceInterval() const { return m_refreshDebounceInterval; }

    // Marks loading at once; one fetch runs refreshDebounceInterval after the last of a burst.
    void refreshFolders();
    void refreshPath();
    void resetToDefaultFolder();
    // Shows the folder panel without blocking; a confirmed folder becomes the recordings folder
    // and recordingPath follows on the next turn of the main queue.
    void chooseRecordingsFolder();

signals:
    void recordingPathChanged();
    void availableFoldersChanged();
    void isLoadingFoldersChanged();
    void notesFoldersLoadFailedChanged();
    void notesFolderNameChanged();

private:
    void setRecordingPath(const QString& path);
    void setAvailableFolders(const QStringList& folders);
    void setIsLoadingFolders(bool loading);
    void setNotesFoldersLoadFailed(bool failed);

    std::shared_ptr<UserDefaults> m_userDefaults;
    RecordingFileManager& m_recordings;
    std::shared_ptr<FilePanels> m_filePanels;
    FolderFetch m_fetchFolders;
    std::shared_ptr<WorkScheduler> m_scheduler;

    QString m_recordingPath;
    QStringList m_availableFolders;
    bool m_isLoadingFolders = false;
    bool m_notesFoldersLoadFailed = false;
    QString m_notesFolderName;
    std::shared_ptr<WorkItem> m_refreshFoldersWorkItem;
    std::chrono::milliseconds m_refreshDebounceInterval{300};
    // Counts refresh requests, so only the answer to the latest one ends the loading state.
    quint64 m_refreshRequest = 0;
};
