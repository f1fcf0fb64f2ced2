// The popover, the settings window and the onboarding, built as the app builds them, while the
// private sound server is stopped (SIGSTOP): each returns to the event loop at once, no server
// query runs on the main thread, and the rights read unknown, never denied. When the server
// goes on, the state comes back by itself.
#include "composition/desktop/DesktopComposition.h"
#include "platform/pulse/PulseQuery.h"
#include "platform/pulse/PulseSoundServer.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsView.h"
#include "views/MenuView.h"
#include "views/OnboardingView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <functional>

namespace {

pid_t serverPid() {
    QFile file(qEnvironmentVariable("PARLOTTE_PULSE_DIR") + "/pulse/pid");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<pid_t>(file.readAll().trimmed().toLong());
}

// Milliseconds from the call until control is back in the event loop.
qint64 timeToEventLoop(const std::function<void()>& action) {
    QElapsedTimer timer;
    timer.start();
    action();
    QCoreApplication::processEvents();
    return timer.elapsed();
}

} // namespace

class TestGuiNeverWaits : public QObject {
    Q_OBJECT

    pid_t m_pid = 0;

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
            QSKIP("needs the private sound server (scripts/with-sound-server)");
        QVERIFY2(qEnvironmentVariableIsSet("PARLOTTE_TEST_TMP"), "run under scripts/run-isolated");
        m_pid = serverPid();
        QVERIFY(m_pid > 0);
        QCOMPARE(::kill(m_pid, SIGSTOP), 0);
        installDesktopServices();
        buildDesktopGraph();
    }

    void cleanupTestCase() {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }

    void windowsOpenWhileTheServerHangs() {
        PermissionManager& permissions = PermissionManager::shared();
        QCOMPARE(permissions.microphoneStatus(), PermissionStatus::notDetermined);

        MenuView* menu = nullptr;
        const qint64 popover = timeToEventLoop([&] {
            menu = new MenuView;
            menu->show();
        });
        SettingsView* settings = nullptr;
        const qint64 settingsWindow = timeToEventLoop([&] {
            settings = new SettingsView;
            settings->resize(720, 520);
            settings->show();
        });
        OnboardingView* onboarding = nullptr;
        const qint64 onboardingShow = timeToEventLoop([&] {
            onboarding = new OnboardingView;
            onboarding->resize(480, 560);
            onboarding->show();
        });
        const qint64 onboardingStep = timeToEventLoop([&] {
            onboarding->primaryButton()->click(); // to the microphone step
            onboarding->primaryButton()->click(); // "Grant Access"
        });
        qInfo("server stopped: popover %lld ms, settings %lld ms, onboarding %lld ms, "
              "onboarding step %lld ms",
              popover, settingsWindow, onboardingShow, onboardingStep);
        QCOMPARE(PulseQuery::mainThreadSnapshotCount(), 0);

        // The connection gives up waiting and says so; unknown, never denied.
        QTRY_COMPARE_WITH_TIMEOUT(permissions.soundServerStatus(), SoundServerStatus::unreachable,
                                  3 * PulseSoundServer::kAnswerTimeout.count());
        QCOMPARE(permissions.microphoneStatus(), PermissionStatus::notDetermined);
        QCOMPARE(permissions.screenCaptureStatus(), PermissionStatus::notDetermined);
        QVERIFY(menu->soundServerUnreachableBox()->isVisible());
        QVERIFY(onboarding->soundServerUnreachableBox()->isVisible());
        QVERIFY(onboarding->skipMicrophoneButton()->isVisible());
        const qint64 popoverAgain = timeToEventLoop([&] {
            menu->hide();
            menu->show();
        });
        qInfo("server stopped, reconnecting: popover shown again in %lld ms", popoverAgain);

        // Going on, the server is found again without anyone asking.
        QCOMPARE(::kill(m_pid, SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(permissions.hasRequiredPermissions(), 10000);
        QVERIFY(!menu->soundServerUnreachableBox()->isVisible());
        QVERIFY(onboarding->hasMicrophoneAccess());
        QCOMPARE(PulseQuery::mainThreadSnapshotCount(), 0);
        delete onboarding;
        delete settings;
        delete menu;
    }

    void tryAgainAndSkip() {
        PermissionManager& permissions = PermissionManager::shared();
        QTRY_VERIFY_WITH_TIMEOUT(permissions.hasRequiredPermissions(), 10000);
        OnboardingView onboarding;
        onboarding.show();
        onboarding.primaryButton()->click();
        QCOMPARE(onboarding.currentStep(), 1);
        // Granted: nothing to skip. Try Again reconnects and comes back to the same state.
        QVERIFY(!onboarding.skipMicrophoneButton()->isVisible());
        onboarding.tryAgainButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(permissions.hasRequiredPermissions(), 10000);
    }
};

QTEST_MAIN(TestGuiNeverWaits)
#include "tst_gui_never_waits.moc"
