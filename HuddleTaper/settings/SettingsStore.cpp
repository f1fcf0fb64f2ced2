/*
 * Holds the values the settings window shows and signals each real change. The recordings folder
 * belongs to the RecordingFileManager; the store passes choices on to it and then reads the
 * display path back. The list of notes folders comes from a fetch function that runs after a short
 * delay, so repeated requests can merge, with a counter telling which request is the latest.
 * Callbacks reach the store through a QPointer, since they may arrive after it is gone.
 */
#include "SettingsStore.h"
#include "base/SharedInstance.h"

#include "base/Dispatch.h"
#include "base/MainQueueScheduler.h"
#include "notes/NoteIntegrator.h"
#include "platform/FilePanels.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "settings/PermissionManager.h"
#include "storage/RecordingFileManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

SettingsStore& SettingsStore::shared() {
    return SharedInstance<SettingsStore>::get("SettingsStore");
}

void SettingsStore::installShared(SettingsStore* instance) {
    SharedInstance<SettingsStore>::install(instance);
}

SettingsStore::SettingsStore(std::shared_ptr<UserDefaults> userDefaults,
                             RecordingFileManager& recordings, PermissionManager& permissions,
                             std::shared_ptr<FilePanels> filePanels, FolderFetch fetchFolders,
                             std::shared_ptr<WorkScheduler> scheduler, QObject* parent)
    : QObject(parent), m_userDefaults(std::move(userDefaults)), m_recordings(recordings),
      m_filePanels(std::move(filePanels)), m_fetchFolders(std::move(fetchFolders)),
      m_scheduler(scheduler ? std::move(scheduler) : MainQueueScheduler::shared()) {
    Q_ASSERT(Dispatch::isMainThread());
    Q_ASSERT(m_userDefaults && m_filePanels && m_fetchFolders);
    // The members are set directly, without signals, since nothing can be connected yet.
    m_recordingPath = m_recordings.recordingsDirectoryDisplayPath();
    m_notesFolderName =
        QString::fromStdString(m_userDefaults->stringValue(kNotesFolderNameKey).value_or(""));
    // The permission manager is consulted only here and not kept. Without the automation right,
    // constructing the store starts no fetch; a later refreshFolders() call has to do it.
    if (permissions.automationStatus() == PermissionStatus::granted)
        refreshFolders();
}

SettingsStore::~SettingsStore() {
    // Drops a refresh still waiting for its delay. A fetch already under way is not stopped; its
    // callback finds the QPointer null and returns.
    if (m_refreshFoldersWorkItem)
        m_refreshFoldersWorkItem->cancel();
}

void SettingsStore::setNotesFolderName(const QString& name) {
    Q_ASSERT(Dispatch::isMainThread());
    if (m_notesFolderName == name)
        return;
    m_notesFolderName = name;
    emit notesFolderNameChanged();
}

void SettingsStore::refreshFolders() {
    Q_ASSERT(Dispatch::isMainThread());
    // Set before the delay rather than when the fetch starts, so the loading state covers the
    // waiting time too.
    setIsLoadingFolders(true);
    if (m_refreshFoldersWorkItem)
        m_refreshFoldersWorkItem->cancel();

    // Numbers the requests, because cancelling cannot recall a fetch that has begun. If fetch 1 is
    // running when request 2 arrives, its answer finds 1 != 2 and leaves the loading state on; the
    // answer to fetch 2 then clears it.
    const quint64 request = ++m_refreshRequest;
    QPointer<SettingsStore> weak(this);
    m_refreshFoldersWorkItem = std::make_shared<WorkItem>([weak, request, fetch = m_fetchFolders] {
        if (!weak)
            return;
        // The fetch has to answer on the main thread, because the setters called here assert it.
        fetch([weak, request](QStringList folders, bool failed) {
            if (!weak)
                return;
            weak->setAvailableFolders(folders);
            weak->setNotesFoldersLoadFailed(failed);
            // A fetch overtaken by a newer request still shows its list, but the newer
            // request is still loading.
            if (request == weak->m_refreshRequest)
                weak->setIsLoadingFolders(false);
        });
    });
    m_scheduler->schedule(m_refreshDebounceInterval, m_refreshFoldersWorkItem);
}

void SettingsStore::refreshPath() {
    setRecordingPath(m_recordings.recordingsDirectoryDisplayPath());
}

void SettingsStore::resetToDefaultFolder() {
    Q_ASSERT(Dispatch::isMainThread());
    m_recordings.resetToDefaultRecordingsDirectory();
    refreshPath();
}

void SettingsStore::chooseRecordingsFolder() {
    Q_ASSERT(Dispatch::isMainThread());
    FilePanels::DirectoryRequest request;
    request.title = chooseFolderTitle().toStdString();
    request.message = chooseFolderMessage().toStdString();
    request.canCreateDirectories = true;
    // A resolved custom folder is used as it is, the default one only if it exists as a directory.
    // If neither applies, startDirectory is left unset.
    if (const auto custom = m_recordings.resolvedCustomDirectoryPath()) {
        request.startDirectory = custom->toStdString();
    } else if (const auto fallback = m_recordings.defaultRecordingsDirectoryPath();
               fallback && QFileInfo(*fallback).isDir()) {
        request.startDirectory = fallback->toStdString();
    }

    QPointer<SettingsStore> weak(this);
    // Captured apart from the store, so a chosen folder is saved even if the store is gone by
    // then. The file manager must therefore outlive an open panel.
    RecordingFileManager* recordings = &m_recordings;
    m_filePanels->chooseDirectory(request, [weak, recordings](std::optional<std::string> chosen) {
        // No choice or an empty path leaves the current folder as it is.
        if (!chosen || chosen->empty())
            return;
        recordings->setCustomRecordingsDirectory(
            QUrl::fromLocalFile(QString::fromStdString(*chosen)));
        // refreshPath() ends in a setter that asserts the main thread, so it is queued there.
        Dispatch::mainAsync(weak, [weak] { weak->refreshPath(); });
    });
}

// Like the three setters below, this stores the value before emitting, so a slot that calls the
// getter sees the new one, and an equal value emits nothing.
void SettingsStore::setRecordingPath(const QString& path) {
    Q_ASSERT(Dispatch::isMainThread());
    if (m_recordingPath == path)
        return;
    m_recordingPath = path;
    emit recordingPathChanged();
}

void SettingsStore::setAvailableFolders(const QStringList& folders) {
    Q_ASSERT(Dispatch::isMainThread());
    // The comparison includes order, so the same folders in another order count as a change.
    if (m_availableFolders == folders)
        return;
    m_availableFolders = folders;
    emit availableFoldersChanged();
}

void SettingsStore::setIsLoadingFolders(bool loading) {
    Q_ASSERT(Dispatch::isMainThread());
    if (m_isLoadingFolders == loading)
        return;
    m_isLoadingFolders = loading;
    emit isLoadingFoldersChanged();
}

void SettingsStore::setNotesFoldersLoadFailed(bool failed) {
    Q_ASSERT(Dispatch::isMainThread());
    if (m_notesFoldersLoadFailed == failed)
        return;
    m_notesFoldersLoadFailed = failed;
    emit notesFoldersLoadFailedChanged();
}
