/*
 * Drives a real PermissionManager with fake rights, a fake workspace and a hand-moved clock, and
 * checks the statuses, stored flags and signals that result. Tests change the fakes and then call
 * the manager, which reads them again on a refresh or request. The automation check is a callback
 * that counts its runs; it runs from the event loop, so a test must process events before it sees
 * a result. Both automation flags live in a settings file that is new for each case.
 */
#include "FakePermissionProvider.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"

#include "platform/system/SettingsUserDefaults.h"
#include "settings/PermissionManager.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using Status = PermissionStatus;

// Lets these enums be used as columns of the data tables.
Q_DECLARE_METATYPE(PermissionStatus)
Q_DECLARE_METATYPE(MicrophoneAuthorization)

class TestPermissionManager : public QObject {
    Q_OBJECT

    std::unique_ptr<PermissionManager> makeManager() {
        // Built on demand rather than in init(), because many cases must set flags or rights
        // before the constructor reads them. The callback captures the test object, not the
        // manager, so it can still run after the manager is gone.
        return std::make_unique<PermissionManager>(
            m_defaults, m_provider, m_workspace,
            [this] {
                // Counted even when the answer is a refusal, so the tests can tell "not run" from
                // "run and refused".
                ++m_scriptRuns;
                m_scriptThreadIsMain = QThread::currentThread() == thread();
                // As the real runner: nothing to automate without the notes library.
                return m_workspace->notesInstalled && m_notesAllowsAutomation;
            },
            m_scheduler);
    }

    // A missing key and a stored false look the same here; cached() keeps them apart by returning
    // no value for a missing key.
    bool attempted() const {
        return m_defaults->boolForKey(PermissionManager::kAutomationPromptAttemptedKey);
    }
    std::optional<bool> cached() const {
        return m_defaults->boolValue(PermissionManager::kAutomationGrantedCachedKey);
    }

private slots:
    // Runs before each test function and each data row. The rising number gives prefs-1.conf,
    // prefs-2.conf and so on, so no flag stored by one case is seen by another.
    void init() {
        m_defaults = std::make_shared<SettingsUserDefaults>(
            m_dir.filePath(QStringLiteral("prefs-%1.conf").arg(++m_run)));
        m_provider = std::make_shared<FakePermissionProvider>();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_scheduler = std::make_shared<ManualScheduler>();
        m_scriptRuns = 0;
        m_notesAllowsAutomation = false;
    }

    // Queued script tests of the last case must not count in the next one.
    void cleanup() { QCoreApplication::processEvents(); }

    // Each row gives the stored flags and the real answer, then the status before and after the
    // queued test. The last number is how many tests one construction queues: 1 if automation was
    // attempted before, otherwise 0.
    void automationSituations_data() {
        QTest::addColumn<bool>("notesInstalled");
        QTest::addColumn<std::optional<bool>>("attemptedBefore");
        QTest::addColumn<std::optional<bool>>("cachedBefore");
        QTest::addColumn<bool>("notesAllows");
        QTest::addColumn<Status>("atConstruction");
        QTest::addColumn<Status>("afterTest");
        QTest::addColumn<int>("scriptRuns");

        using O = std::optional<bool>;
        const O absent;
        // An absent application outweighs the stored grant at once. The test still runs, because
        // an attempt is stored, and its refusal replaces the cached true with false.
        QTest::newRow("notes absent, stored grant ignored")
            << false << O(true) << O(true) << true << Status::denied << Status::denied << 1;
        QTest::newRow("notes absent, never attempted")
            << false << absent << absent << true << Status::denied << Status::denied << 0;
        // The only row that stays undetermined: without an earlier attempt no test is queued,
        // although it would succeed.
        QTest::newRow("never attempted") << true << absent << absent << true
                                         << Status::notDetermined << Status::notDetermined << 0;
        QTest::newRow("attempted and granted")
            << true << O(true) << O(true) << true << Status::granted << Status::granted << 1;
        QTest::newRow("attempted, refused")
            << true << O(true) << O(false) << false << Status::denied << Status::denied << 1;
        // An attempt without a stored result reads as denied until the queued test answers; here
        // it then turns to granted.
        QTest::newRow("attempted, no result stored yet")
            << true << O(true) << absent << true << Status::denied << Status::granted << 1;
        QTest::newRow("refused earlier, allowed since")
            << true << O(true) << O(false) << true << Status::denied << Status::granted << 1;
    }

    void automationSituations() {
        QFETCH(bool, notesInstalled);
        QFETCH(std::optional<bool>, attemptedBefore);
        QFETCH(std::optional<bool>, cachedBefore);
        QFETCH(bool, notesAllows);
        QFETCH(Status, atConstruction);
        QFETCH(Status, afterTest);
        QFETCH(int, scriptRuns);

        m_workspace->notesInstalled = notesInstalled;
        m_notesAllowsAutomation = notesAllows;
        // An absent value leaves the key unwritten, which is a different case from storing false.
        if (attemptedBefore)
            m_defaults->setBool(PermissionManager::kAutomationPromptAttemptedKey, *attemptedBefore);
        if (cachedBefore)
            m_defaults->setBool(PermissionManager::kAutomationGrantedCachedKey, *cachedBefore);

        auto manager = makeManager();
        QCOMPARE(manager->automationStatus(), atConstruction);
        // The script test never runs inside the constructor's call.
        QCOMPARE(m_scriptRuns, 0);

        // Runs the test that the constructor queued, if there was one.
        QCoreApplication::processEvents();
        QCOMPARE(m_scriptRuns, scriptRuns);
        QCOMPARE(manager->automationStatus(), afterTest);
        // Neither construction nor the queued test may mark automation as attempted; only a
        // request does that.
        QCOMPARE(attempted(), attemptedBefore.value_or(false));
        if (scriptRuns > 0) {
            QVERIFY(m_scriptThreadIsMain);
            // The cache has to follow the latest test, not the value stored before: the first row
            // goes from true to false.
            QCOMPARE(cached(), std::optional(afterTest == Status::granted));
        } else {
            // Without a test the cache must stay as it was, including not being there at all.
            QCOMPARE(cached(), cachedBefore);
        }

        // Every later refresh is followed by a fresh test once automation was attempted.
        manager->refreshStatus();
        QCoreApplication::processEvents();
        // One test from construction and one from the refresh make 2; rows that never attempted
        // stay at 2 * 0 = 0.
        QCOMPARE(m_scriptRuns, 2 * scriptRuns);
        QCOMPARE(manager->automationStatus(), afterTest);
    }

    void refusedTestTurnsGrantedAfterUserAllows() {
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &PermissionManager::automationStatusChanged);
        // Starts as true so that the wait below ends only when the callback has delivered a
        // refusal.
        bool answer = true;
        manager->requestAutomationAccess([&](bool granted) { answer = granted; });
        QTRY_VERIFY(!answer);
        QCoreApplication::processEvents();
        QCOMPARE(manager->automationStatus(), Status::denied);
        QCOMPARE(cached(), std::optional(false));

        m_notesAllowsAutomation = true; // allowed in the desktop's settings meanwhile
        manager->refreshStatus();       // the settings window appears again
        // The refresh itself still shows the cached refusal; only the test it queues can bring the
        // new answer.
        QCOMPARE(manager->automationStatus(), Status::denied);
        QTRY_COMPARE(manager->automationStatus(), Status::granted);
        QCOMPARE(cached(), std::optional(true));
        // One change from undetermined to denied and one from denied to granted. The refresh in
        // between, which left the status at denied, must not signal.
        QCOMPARE(changed.count(), 2);
    }

    void requestAutomationAnswersAfterCallerReturns() {
        m_notesAllowsAutomation = true;
        auto manager = makeManager();
        QCOMPARE(manager->automationStatus(), Status::notDetermined);
        std::optional<bool> answer;
        Status statusWhenAnswered = Status::notDetermined;
        manager->requestAutomationAccess([&](bool granted) {
            answer = granted;
            statusWhenAnswered = manager->automationStatus();
        });
        // The attempt is stored before the test runs, while the answer is still open.
        QVERIFY(attempted());
        QCOMPARE(m_scriptRuns, 0);
        QVERIFY(!answer);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, true);
        // The status is already updated when the callback runs, so callers may read it there.
        QCOMPARE(statusWhenAnswered, Status::granted);
        QCOMPARE(cached(), std::optional(true));
    }

    // Uses two managers on the same settings: the first must leave no attempt behind, or the
    // second would not start from an untouched state.
    void triggerRunsTheTestOnlyWhenNotesIsPresent() {
        m_workspace->notesInstalled = false;
        auto absent = makeManager();
        absent->triggerNotesAutomationPermissionPromptIfNeeded();
        QCoreApplication::processEvents();
        QCOMPARE(m_scriptRuns, 0);
        QVERIFY(!attempted());
        QCOMPARE(absent->automationStatus(), Status::denied);

        m_workspace->notesInstalled = true;
        m_notesAllowsAutomation = true;
        auto present = makeManager();
        present->triggerNotesAutomationPermissionPromptIfNeeded();
        QVERIFY(attempted());
        QTRY_COMPARE(present->automationStatus(), Status::granted);
        // Earlier results do not stop it: each call tests again.
        const int runs = m_scriptRuns;
        m_notesAllowsAutomation = false;
        present->triggerNotesAutomationPermissionPromptIfNeeded();
        QTRY_COMPARE(present->automationStatus(), Status::denied);
        // Compared with "more than" because only a further run matters here, not the exact number.
        QVERIFY(m_scriptRuns > runs);
    }

    // The queued test must own what it needs: it still runs once and stores its result after the
    // manager is destroyed.
    void pendingTestOutlivesItsManager() {
        m_defaults->setBool(PermissionManager::kAutomationPromptAttemptedKey, true);
        m_notesAllowsAutomation = true;
        makeManager().reset(); // gone before its queued test runs
        QCoreApplication::processEvents();
        QCOMPARE(m_scriptRuns, 1);
        QCOMPARE(cached(), std::optional(true));
    }

    // Four authorizations become three statuses: restricted and denied are both shown as denied.
    void microphoneStatusFromAuthorization_data() {
        QTest::addColumn<MicrophoneAuthorization>("authorization");
        QTest::addColumn<Status>("status");
        QTest::newRow("not determined")
            << MicrophoneAuthorization::notDetermined << Status::notDetermined;
        QTest::newRow("restricted") << MicrophoneAuthorization::restricted << Status::denied;
        QTest::newRow("denied") << MicrophoneAuthorization::denied << Status::denied;
        QTest::newRow("authorized") << MicrophoneAuthorization::authorized << Status::granted;
    }

    void microphoneStatusFromAuthorization() {
        QFETCH(MicrophoneAuthorization, authorization);
        QFETCH(Status, status);
        m_provider->microphone = authorization;
        QCOMPARE(makeManager()->microphoneStatus(), status);
    }

    // The screen right is only held or not held, so unlike the microphone it has no undetermined
    // state here, and reading it must not prompt the user.
    void screenRightNotHeldIsDeniedBeforeAnyRequest() {
        auto manager = makeManager();
        QCOMPARE(manager->screenCaptureStatus(), Status::denied);
        QCOMPARE(m_provider->screenRequests, 0);
    }

    void screenRequestReturnsFalseAndRefreshesHalfASecondLater() {
        auto manager = makeManager();
        QCOMPARE(manager->requestScreenCaptureAccess(), false);
        QCOMPARE(m_provider->screenRequests, 1);
        m_provider->screenHeld = true; // the user allows it after the prompt
        // The status is a stored value, so the right given in the fake does not show until a
        // refresh.
        QCOMPARE(manager->screenCaptureStatus(), Status::denied);
        m_scheduler->advance(499ms);
        QCOMPARE(manager->screenCaptureStatus(), Status::denied);
        // 499 ms plus 1 ms reaches the 500 ms at which the refresh is due. The manual scheduler
        // makes this exact, with no real waiting.
        m_scheduler->advance(1ms);
        QCOMPARE(manager->screenCaptureStatus(), Status::granted);
        QCOMPARE(manager->requestScreenCaptureAccess(), true);

        // A manager gone before its delayed refresh is left alone.
        auto other = makeManager();
        other->requestScreenCaptureAccess();
        other.reset();
        // Moves past the time at which the destroyed manager's refresh would have been due; it
        // must not touch the dead object.
        m_scheduler->advance(500ms);
    }

    void requiredPermissionsIgnoreAutomation() {
        m_provider->screenHeld = true;
        m_workspace->notesInstalled = false;
        auto manager = makeManager();
        // The screen right is held, but the fake's microphone starts as not determined, and both
        // are required.
        QCOMPARE(manager->hasRequiredPermissions(), false);
        QSignalSpy required(manager.get(), &PermissionManager::hasRequiredPermissionsChanged);

        m_provider->microphone = MicrophoneAuthorization::authorized;
        manager->refreshStatus();
        QCOMPARE(manager->automationStatus(), Status::denied);
        QCOMPARE(manager->hasRequiredPermissions(), true);
        // Signalled once for the change from false to true, although automation is denied the
        // whole time.
        QCOMPARE(required.count(), 1);
        // The value must also be readable by name through Qt's property system.
        QCOMPARE(manager->property("hasRequiredPermissions").toBool(), true);
    }

    // The fake answers from a detached thread, so the manager has to bring the answer to its own
    // thread and refresh before it calls back.
    void microphoneRequestAnswersOnMainThreadAfterRefresh() {
        auto manager = makeManager();
        QCOMPARE(manager->microphoneStatus(), Status::notDetermined);
        std::optional<bool> answer;
        bool onMainThread = false;
        Status statusWhenAnswered = Status::notDetermined;
        manager->requestMicrophoneAccess([&](bool granted) {
            answer = granted;
            onMainThread = QThread::currentThread() == thread();
            statusWhenAnswered = manager->microphoneStatus();
        });
        // Keeps the event loop running, through which the answer from the other thread is
        // delivered.
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, true);
        QVERIFY(onMainThread);
        QCOMPARE(statusWhenAnswered, Status::granted);
    }

    void settingsPagesOpenThroughWorkspace() {
        auto manager = makeManager();
        manager->openScreenCapturePreferences();
        manager->openMicrophonePreferences();
        manager->openAutomationPreferences();
        const std::vector<std::string> expected{
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation",
        };
        // Compares the whole list, so order, number and text must all match: one URL for each
        // call.
        QVERIFY(m_workspace->openedURLs == expected);
    }

private:
    // Holds the settings files of all cases and is removed together with the test object.
    QTemporaryDir m_dir;
    int m_run = 0;
    // Shared with the managers; the test keeps its own reference to change the fakes and to read
    // results after a manager is gone.
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<FakePermissionProvider> m_provider;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::shared_ptr<ManualScheduler> m_scheduler;
    int m_scriptRuns = 0;
    // Set at each run and read only in cases where the test has run, so init() does not need to
    // reset it.
    bool m_scriptThreadIsMain = false;
    bool m_notesAllowsAutomation = false;
};

QTEST_GUILESS_MAIN(TestPermissionManager)
#include "tst_permissionmanager.moc"
