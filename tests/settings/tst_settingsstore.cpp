/*
 * Tests the settings store: loading the notes folder list after a delay, choosing the recordings
 * folder through a panel, and reading the notes folder name. init() builds fresh fakes around a
 * new temporary folder, then a test makes the permissions first and the store second, as the store
 * is handed a reference to them. By default time moves only when a test advances the manual
 * scheduler, and fetches wait in m_fetches until the test answers them. Two tests use the real
 * notes integration with the main-queue scheduler instead, and so wait on the event loop.
 */
#include "FakePermissionProvider.h"
#include "support/FakeFilePanels.h"
#include "support/FakeNotesAutomation.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/ScopedServices.h"

#include "base/MainQueueScheduler.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/StatvfsVolumeInfo.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "storage/RecordingFileManager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Holds every fetch until the test answers it.
struct FolderFetchLog {
    // The completions take the folder names and a flag that is true when the fetch failed.
    std::vector<std::function<void(QStringList, bool)>> pending;
    // Scheduler time at which each fetch began, at the same index as its completion in pending.
    std::vector<std::chrono::milliseconds> startedAt;
};
} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

    void grantAutomation(bool granted) {
        // The cached answer is stored along with the record that the prompt was made. Call this
        // before makePermissions() and makeStore(), because the store looks at the automation
        // status while it is being constructed.
        m_defaults->setBool(PermissionManager::kAutomationPromptAttemptedKey, granted);
        m_defaults->setBool(PermissionManager::kAutomationGrantedCachedKey, granted);
    }

    std::unique_ptr<PermissionManager>
    makePermissions(PermissionManager::AutomationCheck check = {}) {
        // Without a check of its own, a test gets one that reads the cached answer from the
        // preferences at the time of the call, so grantAutomation() decides the result and no real
        // notes code runs.
        if (!check)
            check = [this] {
                return m_defaults->boolForKey(PermissionManager::kAutomationGrantedCachedKey);
            };
        return std::make_unique<PermissionManager>(m_defaults, m_provider, m_workspace,
                                                   std::move(check), m_scheduler);
    }

    std::unique_ptr<SettingsStore> makeStore(PermissionManager& permissions,
                                             SettingsStore::FolderFetch fetch = {},
                                             std::shared_ptr<WorkScheduler> scheduler = {}) {
        // The default fetch does no work: it parks the completion and notes the time, which lets a
        // test choose when, in which order and with what result fetches end.
        if (!fetch)
            fetch = [this](std::function<void(QStringList, bool)> completion) {
                m_fetches.pending.push_back(std::move(completion));
                m_fetches.startedAt.push_back(m_scheduler->now());
            };
        // An empty scheduler means the manual one. The recordings manager and the permissions are
        // passed as references, so both must outlive the store.
        return std::make_unique<SettingsStore>(m_defaults, *m_recordings, permissions, m_panels,
                                               std::move(fetch),
                                               scheduler ? scheduler : m_scheduler);
    }

    QString defaultFolder() const { return *m_recordings->defaultRecordingsDirectoryPath(); }

private slots:
    void init() {
        // Qt Test runs init() before each test function and each data row, so no preferences,
        // folders or parked fetches carry over from one to the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_defaults = std::make_shared<SettingsUserDefaults>(m_dir->filePath("prefs.conf"));
        m_provider = std::make_shared<FakePermissionProvider>();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_scheduler = std::make_shared<ManualScheduler>();
        m_panels = std::make_shared<FakeFilePanels>();
        m_recordings = std::make_unique<RecordingFileManager>(
            m_defaults, std::make_shared<FsBookmarkService>(),
            std::make_shared<StatvfsVolumeInfo>(), m_workspace, m_dir->filePath("support"));
        m_fetches = {};
        m_services = std::make_unique<ScopedServices>();
        // Tests that go through the real notes code put in the services they need, and must do so
        // before they make or refresh a store.
        services().notesAutomation = nullptr;
        services().workspace = nullptr;
        services().scriptHost = nullptr;
    }

    void cleanup() {
        // Lets work still queued on the main thread run while this test's services and fakes
        // exist.
        QCoreApplication::processEvents();
        m_services.reset();
    }

    void noFetchAtConstructionWithoutAutomation() {
        auto permissions = makePermissions();
        QCOMPARE(permissions->automationStatus(), PermissionStatus::notDetermined);
        auto store = makeStore(*permissions);
        QCOMPARE(store->isLoadingFolders(), false);
        QCOMPARE(store->notesFoldersLoadFailed(), false);
        QCOMPARE(store->availableFolders(), QStringList{});
        // Nothing may even be scheduled. Advancing well past the 300 ms delay then confirms that
        // no fetch starts late.
        QCOMPARE(m_scheduler->pendingCount(), 0);
        m_scheduler->advance(1s);
        QVERIFY(m_fetches.pending.empty());
    }

    void constructionWithAutomationFetchesAfterTheDebounce() {
        grantAutomation(true);
        auto permissions = makePermissions();
        QCOMPARE(permissions->automationStatus(), PermissionStatus::granted);
        auto store = makeStore(*permissions);
        // Loading is reported from the moment the fetch is scheduled, not from when it starts.
        QCOMPARE(store->isLoadingFolders(), true);
        // The two steps pin the delay exactly: nothing at 299 ms, one fetch at 300 ms.
        m_scheduler->advance(299ms);
        QVERIFY(m_fetches.pending.empty());
        m_scheduler->advance(1ms);
        QCOMPARE(m_fetches.pending.size(), size_t(1));
    }

    void burstGivesOneFetchAfterTheLastCall() {
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        QSignalSpy loading(store.get(), &SettingsStore::isLoadingFoldersChanged);

        // The calls fall at 0, 100 and 200 ms, and each restarts the delay. The 299 ms step below
        // therefore ends at 499 ms with nothing started, and the last millisecond brings the fetch
        // at 500 ms.
        for (int call = 0; call < 3; ++call) {
            if (call > 0)
                m_scheduler->advance(100ms);
            store->refreshFolders();
            QCOMPARE(store->isLoadingFolders(), true);
        }
        m_scheduler->advance(299ms);
        QVERIFY(m_fetches.pending.empty());
        QCOMPARE(store->isLoadingFolders(), true);
        m_scheduler->advance(1ms);
        QCOMPARE(m_fetches.startedAt, std::vector{500ms}); // 300 ms after the third call
        // Timers left over from the first two calls would show up here as extra fetches. Loading
        // stays on because the one fetch is still unanswered.
        m_scheduler->advance(1s);
        QCOMPARE(m_fetches.pending.size(), size_t(1));
        QCOMPARE(store->isLoadingFolders(), true);

        m_fetches.pending[0]({"Work", "Home"}, false);
        QCOMPARE(store->availableFolders(), (QStringList{"Work", "Home"}));
        QCOMPARE(store->notesFoldersLoadFailed(), false);
        QCOMPARE(store->isLoadingFolders(), false);
        QCOMPARE(loading.count(), 2); // on once, off once: true throughout the burst
    }

    void failedFetchKeepsItsFlagUntilTheNextOneCompletes() {
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        store->refreshFolders();
        m_scheduler->advance(300ms);
        m_fetches.pending[0]({}, true);
        QCOMPARE(store->notesFoldersLoadFailed(), true);
        QCOMPARE(store->isLoadingFolders(), false);

        store->refreshFolders();
        m_scheduler->advance(300ms);
        // The second fetch is running but unanswered, so the earlier failure must still show.
        // Clearing the flag when a refresh starts would break this.
        QCOMPARE(store->notesFoldersLoadFailed(), true);
        m_fetches.pending[1]({"Work"}, false);
        QCOMPARE(store->notesFoldersLoadFailed(), false);
        QCOMPARE(store->availableFolders(), QStringList{"Work"});
    }

    void overtakenFetchDoesNotEndTheNewerLoading() {
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        store->refreshFolders();
        m_scheduler->advance(300ms);
        // Made at 300 ms, so its own fetch is due at 600 ms and the two requests overlap.
        store->refreshFolders(); // while the first fetch is under way

        m_fetches.pending[0]({"Old"}, false); // cancelling cannot stop it: it still reports
        QCOMPARE(store->availableFolders(), QStringList{"Old"});
        // The older result is shown, but it must not switch loading off, since a newer request is
        // still waiting. The store has to tell whether a completion belongs to its latest request.
        QCOMPARE(store->isLoadingFolders(), true);

        m_scheduler->advance(300ms);
        m_fetches.pending[1]({"New"}, false);
        QCOMPARE(store->availableFolders(), QStringList{"New"});
        QCOMPARE(store->isLoadingFolders(), false);
    }

    void storeGoneBeforeItsFetchIsLeftAlone() {
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        store->refreshFolders();
        m_scheduler->advance(300ms);
        // When the store goes away there is one fetch running and one still in its delay, so both
        // ways of outliving it are covered.
        store->refreshFolders();
        store.reset();
        m_scheduler->advance(300ms);
        QCOMPARE(m_fetches.pending.size(), size_t(1)); // the pending one never ran
        // A completion that used the destroyed store would go wrong here; there is nothing left to
        // compare, so getting through the call is the test.
        m_fetches.pending[0]({"Work"}, false);         // the running one reports to nobody
    }

    void notesMissingEndsWithEmptyFailedList() {
        // Through the real notes integration and the real main-queue timer.
        m_workspace->notesInstalled = false;
        auto permissions = makePermissions();
        services().workspace = m_workspace;
        // Automation is granted, so the absent Notes app is what stands in the way of the fetch.
        services().notesAutomation =
            std::make_shared<FakeNotesAutomation>(PermissionStatus::granted);
        // The manual scheduler would never fire by itself while the test waits. The main-queue one
        // runs its delay on the event loop, which QTRY_VERIFY_WITH_TIMEOUT keeps turning.
        auto store = makeStore(*permissions, &NoteIntegrator::fetchFoldersAsyncDetailed,
                               MainQueueScheduler::shared());
        store->refreshFolders();
        QVERIFY(store->isLoadingFolders());
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoadingFolders(), 5000);
        QCOMPARE(store->availableFolders(), QStringList{});
        QCOMPARE(store->notesFoldersLoadFailed(), true);
    }

    void foldersFromTheLocalNotesLibrary() {
        // Real runner and script host over a notes library in a temporary folder.
        const QString root = m_dir->filePath("Notes");
        QVERIFY(QDir().mkpath(root + "/Work") && QDir().mkpath(root + "/Family"));
        // The root is captured by value, and the host asks for it through the function instead of
        // holding a fixed path.
        services().scriptHost = std::make_shared<LocalNotesScriptHost>([root] { return root; });
        services().workspace = m_workspace;
        // The real check replaces the cached one, so the script host and workspace above have to
        // be in place before it is asked.
        auto permissions = makePermissions(&NotesAppleScriptRunner::checkNotesAutomationAccess);
        services().notesAutomation = permissions->makeNotesAutomation();

        std::optional<bool> granted;
        // Must be answered before the store is made: construction starts a fetch only when
        // automation is already granted.
        permissions->requestAutomationAccess([&](bool answer) { granted = answer; });
        QTRY_VERIFY(granted.has_value());
        QCOMPARE(*granted, true);
        QCOMPARE(permissions->automationStatus(), PermissionStatus::granted);

        auto store = makeStore(*permissions, &NoteIntegrator::fetchFoldersAsyncDetailed,
                               MainQueueScheduler::shared());
        QVERIFY(store->isLoadingFolders()); // granted at start-up: fetched at once
        QTRY_VERIFY_WITH_TIMEOUT(!store->isLoadingFolders(), 5000);
        // Alphabetical order, although Work was created first.
        QCOMPARE(store->availableFolders(), (QStringList{"Family", "Work"}));
        QCOMPARE(store->notesFoldersLoadFailed(), false);
    }

    void panelStartsInTheCurrentFolder_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("nothing created yet") << "none";
        QTest::newRow("default folder exists") << "default";
        QTest::newRow("custom folder") << "custom";
    }

    void panelStartsInTheCurrentFolder() {
        QFETCH(QString, situation);
        // Stays empty for the "none" row: with no folder on disk, the panel is given no start
        // directory. The default folder is offered only once it exists, which is why the "default"
        // row creates it.
        QString expected;
        if (situation == "default") {
            QVERIFY(QDir().mkpath(defaultFolder()));
            expected = defaultFolder();
        } else if (situation == "custom") {
            expected = m_dir->filePath("custom");
            QVERIFY(QDir().mkpath(expected));
            m_recordings->setCustomRecordingsDirectory(QUrl::fromLocalFile(expected));
        }
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        store->chooseRecordingsFolder();
        QCOMPARE(m_panels->directoryRequests.size(), size_t(1));
        // Refers into the fake's list, so it holds as long as no further panel is requested.
        const FilePanels::DirectoryRequest& request = m_panels->directoryRequests[0];
        QCOMPARE(QString::fromStdString(request.title), QStringLiteral("Choose Recordings Folder"));
        QCOMPARE(QString::fromStdString(request.message),
                 QStringLiteral("Select the folder where meeting recordings will be saved."));
        QVERIFY(request.canCreateDirectories);
        QCOMPARE(QString::fromStdString(request.startDirectory), expected);
    }

    void choosingAFolder() {
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        const QString before = store->recordingPath();
        QCOMPARE(before, m_recordings->recordingsDirectoryDisplayPath());

        store->chooseRecordingsFolder();
        QVERIFY(m_panels->isShowing()); // returned without waiting for the user
        // No value stands for a cancelled panel. Events are processed before the checks, so that a
        // queued update would have had its chance to change the path.
        m_panels->answer(std::nullopt);
        QCoreApplication::processEvents();
        QCOMPARE(store->recordingPath(), before);
        QVERIFY(!m_defaults->contains(RecordingFileManager::kBookmarkKey));

        const QString chosen = m_dir->filePath("Meetings");
        QVERIFY(QDir().mkpath(chosen));
        store->chooseRecordingsFolder();
        m_panels->answer(chosen.toStdString());
        // The choice is saved within the answer itself, while the store's path lags behind it.
        QVERIFY(m_defaults->contains(RecordingFileManager::kBookmarkKey));
        QCOMPARE(store->recordingPath(), before); // follows on the next turn of the main queue
        // Created after the answer but before the event loop turns again, so the queued change
        // cannot slip past the spy.
        QSignalSpy changed(store.get(), &SettingsStore::recordingPathChanged);
        QVERIFY(changed.wait(1000));
        QCOMPARE(store->recordingPath(), chosen);

        store->resetToDefaultFolder();
        // Unlike a choice from the panel, a reset shows in the path at once, without a turn of the
        // event loop.
        QCOMPARE(store->recordingPath(), before);
        QVERIFY(!m_recordings->resolvedCustomDirectoryPath());
    }

    void panelAnsweredAfterTheStoreIsGone() {
        auto permissions = makePermissions();
        auto store = makeStore(*permissions);
        store->chooseRecordingsFolder();
        store.reset();
        const QString chosen = m_dir->filePath("Later");
        QVERIFY(QDir().mkpath(chosen));
        // The choice must be saved even though nobody is left to show it. The panel's callback
        // therefore has to reach the recordings manager without going through the destroyed store.
        m_panels->answer(chosen.toStdString());
        QCoreApplication::processEvents();
        QCOMPARE(m_recordings->resolvedCustomDirectoryPath(), std::optional(chosen));
    }

    void notesFolderNameIsReadOnceAndNeverWritten() {
        auto permissions = makePermissions();
        // This store lives just for the one expression; with no key in the preferences the name is
        // empty.
        QCOMPARE(makeStore(*permissions)->notesFolderName(), QString());

        m_defaults->setString(SettingsStore::kNotesFolderNameKey, "Meetings");
        auto store = makeStore(*permissions);
        QCOMPARE(store->notesFolderName(), QStringLiteral("Meetings"));

        m_defaults->setString(SettingsStore::kNotesFolderNameKey, "Work"); // the window's binding
        // The living store keeps the value it read when it was made, while a store made now sees
        // the new one.
        QCOMPARE(store->notesFolderName(), QStringLiteral("Meetings"));
        QCOMPARE(makeStore(*permissions)->notesFolderName(), QStringLiteral("Work"));

        store->setNotesFolderName("Elsewhere");
        // The setter leaves the preferences alone, so "Work" is still there and not "Elsewhere".
        QCOMPARE(m_defaults->stringValue(SettingsStore::kNotesFolderNameKey),
                 std::optional<std::string>("Work"));
    }

private:
    // Declared first and so destroyed last: the folder outlives the preferences and the recordings
    // manager, whose paths lie inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScopedServices> m_services;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<FakePermissionProvider> m_provider;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::shared_ptr<ManualScheduler> m_scheduler;
    std::shared_ptr<FakeFilePanels> m_panels;
    std::unique_ptr<RecordingFileManager> m_recordings;
    // Emptied by init(), so index 0 is the first fetch of the current test.
    FolderFetchLog m_fetches;
};

// Runs under a QCoreApplication: the event loop is needed for the queued updates and real timers,
// a display is not.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
