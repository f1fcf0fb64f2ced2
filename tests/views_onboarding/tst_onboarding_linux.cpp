// The onboarding built as the app builds it, with no arguments, over the real Linux services:
// rights from the private sound server, the local notes library, the XDG autostart entry and the
// preferences file, all inside the test's temporary folders.
#include "composition/desktop/DesktopComposition.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "platform/system/XdgLoginItemService.h"
#include "settings/PermissionManager.h"
#include "views/OnboardingProgressDots.h"
#include "views/OnboardingView.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestOnboardingLinux : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("PARLOTTE_TEST_TMP"), "run under scripts/run-isolated");
        installDesktopServices();
        buildDesktopGraph();
    }

    void wholeFlowOverTheRealServices() {
        OnboardingView view;
        view.resize(480, 560);
        view.show();
        // The sound server has a default source and a default sink monitor; the view learns it
        // from the subscribed connection, not from the show.
        QTRY_VERIFY_WITH_TIMEOUT(view.hasMicrophoneAccess(), 3000);
        QVERIFY(view.hasScreenCaptureAccess());
        // No on-device model framework on Linux: the AI step is offered.
        QVERIFY(view.shouldShowAIStep());
        QCOMPARE(view.progressDots()->dotCount(), 6);

        view.primaryButton()->click();
        QCOMPARE(view.primaryButton()->text(), QString("Continue"));
        view.primaryButton()->click();
        QCOMPARE(view.primaryButton()->text(), QString("Continue"));
        view.primaryButton()->click();
        QCOMPARE(view.currentStep(), 3);

        // No notes folder chosen yet: the test fails even though the library can be used.
        view.findChild<QPushButton*>("testConnectionButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!view.notesTestInProgress(), 5000);
        QCOMPARE(view.notesTestSuccess(), std::optional<bool>(false));
        QCOMPARE(PermissionManager::shared().automationStatus(), PermissionStatus::granted);

        view.primaryButton()->click();
        view.primaryButton()->click();
        QCOMPARE(view.currentStep(), 5);
        QVERIFY(services().userDefaults->boolForKey(OnboardingView::kOnboardingAIShownKey));
        view.primaryButton()->click();
        QVERIFY(services().userDefaults->boolForKey(OnboardingView::kHasCompletedOnboardingKey));
        QVERIFY(QFile::exists(XdgLoginItemService::defaultEntryPath()));
        QCOMPARE(services().loginItems->status(), LoginItemService::Status::enabled);
    }
};

QTEST_MAIN(TestOnboardingLinux)
#include "tst_onboarding_linux.moc"
