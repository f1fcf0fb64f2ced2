/*
 * Walks the onboarding view through its steps by clicking its buttons, with fakes for rights,
 * workspace, language model and scheduling, while preferences, login entry and notes library are
 * real classes working in a temporary folder. init() builds the lasting collaborators anew for
 * each test, makeView() puts recordings, settings and the view on top of them, and pressOnTo()
 * leads the view to the step under test. Rights are set on the fake provider before that walk,
 * since a refused microphone ends it at step 1. Results are read from the view's state and visible
 * texts, from what the fakes recorded, and from the stored preferences.
 */
#include "settings/FakePermissionProvider.h"
#include "support/FakeFilePanels.h"
#include "support/FakeLanguageModelProbe.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/ScopedServices.h"

#include "app/LaunchManager.h"
#include "base/NotificationCenter.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/LanguageModelProbe.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/StatvfsVolumeInfo.h"
#include "platform/system/XdgLoginItemService.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "shell/AppDelegate.h"
#include "storage/RecordingFileManager.h"
#include "ui/ToggleSwitch.h"
#include "views/OnboardingProgressDots.h"
#include "views/OnboardingStepStack.h"
#include "views/OnboardingView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What a step view shows: the texts of its labels and buttons that are not hidden.
QStringList shownTexts(const QWidget* page) {
    // A null page gives an empty list, so a check that a text is present fails cleanly, but a
    // check that a text is absent would pass. Callers that only look for absence need a page they
    // know exists.
    QStringList texts;
    if (!page)
        return texts;
    // isVisibleTo(page) looks only at the widgets between the label and the page, so a text counts
    // as shown even while the page itself or its window is hidden.
    for (const QLabel* label : page->findChildren<QLabel*>())
        if (label->isVisibleTo(page) && !label->text().isEmpty())
            texts << label->text();
    for (const QPushButton* button : page->findChildren<QPushButton*>())
        if (button->isVisibleTo(page))
            texts << button->text();
    return texts;
}

// Returns null when no button has that object name. The callers use the result at once, so the
// view must stand on a step whose buttons already exist.
QPushButton* button(const QWidget* view, const char* name) {
    return view->findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace

// Qt Test runs init() and cleanup() around every data row, not just every test function, so a row
// starts with empty preferences and rights at the fake's defaults.
class TestOnboardingView : public QObject {
    Q_OBJECT

    std::unique_ptr<OnboardingView> makeView(bool aiFramework = false) {
        // Meant to be called once per test. A second call would replace the recordings and
        // settings that an earlier view was built on. The probe is kept in a member so that a test
        // can read its session count afterwards.
        m_probe = std::make_shared<FakeLanguageModelProbe>(aiFramework);
        m_recordings = std::make_unique<RecordingFileManager>(
            m_defaults, std::make_shared<FsBookmarkService>(),
            std::make_shared<StatvfsVolumeInfo>(), m_workspace, m_dir->filePath("support"));
        // Comes after the file manager because it is built from *m_recordings, and cleanup()
        // therefore destroys the two in the opposite order.
        m_settings = std::make_unique<SettingsStore>(
            m_defaults, *m_recordings, *m_permissions, std::make_shared<FakeFilePanels>(),
            [](auto) {}, m_scheduler);
        // The first three dependencies are raw pointers into the fixture, so the view must not
        // outlive them. Tests hold the view in a local variable, which is gone before cleanup()
        // resets those members.
        OnboardingView::Dependencies deps;
        deps.permissionManager = m_permissions.get();
        deps.settingsStore = m_settings.get();
        deps.launchManager = m_launch.get();
        deps.userDefaults = m_defaults;
        deps.workspace = m_workspace;
        deps.languageModel = m_probe;
        auto view = std::make_unique<OnboardingView>(std::move(deps));
        view->resize(480, 560);
        return view;
    }

    // Presses the primary button until the view stands on the step; rights requests answer
    // asynchronously, so each press waits for the step to move.
    static bool pressOnTo(OnboardingView& view, int step) {
        // Starting at step 0 with a target of 3, this presses three times, on steps 0, 1 and 2. A
        // press that does not move the view within three seconds ends the walk with false, so a
        // refused right cannot make it loop forever.
        while (view.currentStep() < step) {
            const int from = view.currentStep();
            view.primaryButton()->click();
            // qWaitFor runs the event loop, which the microphone answer needs in order to arrive.
            // Steps that move within the click satisfy the condition at once and cost no waiting.
            if (!QTest::qWaitFor([&] { return view.currentStep() > from; }, 3000))
                return false;
        }
        // Catches a view that is already past the target: asked for step 1 while standing on step
        // 2, the loop does not run and the result is false.
        return view.currentStep() == step;
    }

    // Sets up the process-wide services, which the notes runner works through, rather than the
    // view's own dependencies. The automation object comes from m_permissions, so the outcome of a
    // connection test shows up in the automationStatus() that the tests read.
    void useNotesLibrary(const QString& root) {
        // The lambda copies root because the script host keeps it beyond this call, when the
        // caller's string may be gone.
        services().scriptHost = std::make_shared<LocalNotesScriptHost>([root] { return root; });
        services().workspace = m_workspace;
        services().userDefaults = m_defaults;
        services().notesAutomation = m_permissions->makeNotesAutomation();
    }

private slots:
    // The order matters: the folder comes before the preferences and the login entry that take
    // paths inside it, and the provider, workspace and scheduler come before the permission
    // manager that receives them. If the folder is not valid, the QVERIFY makes Qt Test skip the
    // test function.
    void init() {
        m_services = std::make_unique<ScopedServices>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_defaults = std::make_shared<SettingsUserDefaults>(m_dir->filePath("prefs.conf"));
        m_provider = std::make_shared<FakePermissionProvider>();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_scheduler = std::make_shared<ManualScheduler>();
        m_permissions = std::make_unique<PermissionManager>(
            m_defaults, m_provider, m_workspace,
            [] { return NotesAppleScriptRunner::checkNotesAutomationAccess(); }, m_scheduler);
        // The entry path lies in the temporary folder, so completing the flow never writes to the
        // autostart folder of the person running the tests.
        m_loginItems = std::make_shared<XdgLoginItemService>(
            QStringLiteral("/usr/bin/parlotte"), m_dir->filePath("autostart/parlotte.desktop"));
        m_launch = std::make_unique<LaunchManager>(m_loginItems);
    }

    void cleanup() {
        // Delivers events still queued by the test while the objects they may concern are alive;
        // after the resets below it would be too late.
        QCoreApplication::processEvents();
        // The settings store goes first because it was built from both the recordings and the
        // permission manager. The shared objects and the folder stay until the next init()
        // replaces them.
        m_settings.reset();
        m_recordings.reset();
        m_launch.reset();
        m_permissions.reset();
        m_services.reset();
    }

    void stepsAsShown_data() {
        QTest::addColumn<bool>("aiFramework");
        QTest::addColumn<bool>("aiShownBefore");
        QTest::addColumn<bool>("rightsGranted");
        // The step to walk to, counted from zero. It also yields two expectations without columns
        // of their own: the back button shows from step 1 on, and step + 1 dots are filled.
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("buttonTitle");
        QTest::addColumn<QString>("buttonSymbol");
        // Six dots also mean that the AI step is offered and five that it is left out;
        // stepsAsShown() derives that check from this number.
        QTest::addColumn<int>("dots");
        // Texts are compared whole, not as fragments, so an entry must equal the full text of a
        // label or button.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");

        const QString arrow = "arrow.right";
        const QString check = "checkmark.circle.fill";
        const QString micGranted = "Microphone access granted";
        const QString screenGranted = "System audio access granted";
        const QString redirect = "You'll be redirected to your sound settings to enable this.";

        QTest::newRow("0 welcome")
            << false << false << false << 0 << "welcomeStep"
            << "Welcome to Parlotte"
            << "Get Started" << arrow << 6 << QStringList{"Your meetings, remembered privately."}
            << QStringList{};
        // Needs no rights although the step asks for one: the walk stops on step 1 before the
        // request is made.
        QTest::newRow("1 microphone, not granted")
            << false << false << false << 1 << "microphoneStep"
            << "Microphone Access"
            << "Grant Access" << arrow << 6
            << QStringList{"Parlotte needs your microphone to capture your voice during "
                           "meetings. Your audio is processed entirely on this computer."}
            << QStringList{micGranted};
        QTest::newRow("1 microphone, granted at opening")
            << false << false << true << 1 << "microphoneStep"
            << "Microphone Access"
            << "Continue" << arrow << 6 << QStringList{micGranted} << QStringList{};
        QTest::newRow("2 system audio, granted")
            << false << false << true << 2 << "screenCaptureStep"
            << "System Audio Capture"
            << "Continue" << arrow << 6
            << QStringList{"To record audio from Zoom, Teams, Google Meet, and other apps, "
                           "Parlotte needs access to system audio. This captures system "
                           "audio \u2014 not your screen content.",
                           screenGranted}
            << QStringList{redirect};
        QTest::newRow("3 notes") << false << false << true << 3 << "notesStep"
                                 << "Connect Your Notes"
                                 << "Continue" << arrow << 6
                                 << QStringList{"Your meeting notes will appear in your notes "
                                                "folder automatically.",
                                                "Test Connection", "Skip"}
                                 << QStringList{"Connection successful!", "Connection failed"};
        QTest::newRow("4 on-device AI")
            << false << false << true << 4 << "aiStep"
            << "On-Device AI"
            << "Continue" << arrow << 6
            << QStringList{"On-device summaries are not available on Linux yet. Parlotte still "
                           "records and files every meeting \u2014 no internet needed, and "
                           "nothing ever leaves your device.",
                           "Notes are filed without a summary until on-device AI becomes "
                           "available.",
                           "Skip for now"}
            << QStringList{};
        const QStringList readyRows{
            "Parlotte lives in your system tray. Click the icon to start recording.",
            "Parlotte launches automatically at startup so it's always ready when you need it."};
        QTest::newRow("5 ready after the AI step")
            << false << false << true << 5 << "readyStep"
            << "You're all set!"
            << "Start Recording" << check << 6 << readyRows << QStringList{};
        // The same step number as the AI row above but another page: with the AI step left out,
        // number 4 is the ready step and the last of five.
        QTest::newRow("4 ready, AI step already seen")
            << false << true << true << 4 << "readyStep"
            << "You're all set!"
            << "Start Recording" << check << 5 << readyRows << QStringList{};
        QTest::newRow("4 ready, on-device model present")
            << true << false << true << 4 << "readyStep"
            << "You're all set!"
            << "Start Recording" << check << 5 << readyRows << QStringList{};
        // The number of dots is settled from the first step on, not when the walk reaches the
        // place of the AI step.
        QTest::newRow("0 welcome, five dots")
            << true << false << false << 0 << "welcomeStep"
            << "Welcome to Parlotte"
            << "Get Started" << arrow << 5 << QStringList{} << QStringList{};
    }

    void stepsAsShown() {
        QFETCH(bool, aiFramework);
        QFETCH(bool, aiShownBefore);
        QFETCH(bool, rightsGranted);
        QFETCH(int, step);
        QFETCH(QString, view);
        QFETCH(QString, title);
        QFETCH(QString, buttonTitle);
        QFETCH(QString, buttonSymbol);
        QFETCH(int, dots);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);

        // Preferences and rights are put in place before makeView(), because the rows describe
        // what the view finds when it opens.
        if (aiShownBefore)
            m_defaults->setBool(OnboardingView::kOnboardingAIShownKey, true);
        if (rightsGranted) {
            m_provider->microphone = MicrophoneAuthorization::authorized;
            m_provider->screenHeld = true;
        }
        auto onboarding = makeView(aiFramework);
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, step));

        QWidget* page = onboarding->currentStepView();
        QVERIFY(page);
        QCOMPARE(page->objectName(), view);
        QVERIFY(page->isVisible());
        const QStringList texts = shownTexts(page);
        QVERIFY2(texts.contains(title), qPrintable(texts.join(" | ")));
        for (const QString& text : shown)
            QVERIFY2(texts.contains(text), qPrintable(text));
        for (const QString& text : hidden)
            QVERIFY2(!texts.contains(text), qPrintable(text));

        QCOMPARE(onboarding->primaryButton()->text(), buttonTitle);
        QCOMPARE(onboarding->primaryButton()->property("symbol").toString(), buttonSymbol);
        // The check mark belongs to the last step alone, so the symbol column also tells whether
        // isLastStep() must be true.
        QCOMPARE(onboarding->isLastStep(), buttonSymbol == "checkmark.circle.fill");
        QCOMPARE(onboarding->backButton()->isVisible(), step >= 1);
        QCOMPARE(onboarding->shouldShowAIStep(), dots == 6);
        // With the framework present the probe must have been asked for exactly one session over
        // the whole walk, and without it for none.
        QCOMPARE(m_probe->sessions, aiFramework ? 1 : 0);

        OnboardingProgressDots* progress = onboarding->progressDots();
        QCOMPARE(progress->dotCount(), dots);
        QCOMPARE(progress->filledCount(), step + 1);
        // Dots up to the current step are drawn strongly and later ones faintly. On step 2 of 6,
        // dots 0 to 2 have an alpha of at least 0.5 and dots 3 to 5 lie below it.
        for (int i = 0; i < dots; ++i)
            QCOMPARE(progress->dotColor(i).alphaF() < 0.5, i > step);
    }

    // Both rights are granted so that the walk can reach step 5; the loop then goes back through
    // 4, 3, 2, 1 and 0.
    void backStepsOneAtATime() {
        m_provider->microphone = MicrophoneAuthorization::authorized;
        m_provider->screenHeld = true;
        auto onboarding = makeView();
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 5));
        for (int step = 4; step >= 0; --step) {
            onboarding->backButton()->click();
            // The step number changes within the click, while the page is still sliding. The
            // geometry is compared only after the animation has ended.
            QCOMPARE(onboarding->currentStep(), step);
            // The step slides in; afterwards it fills the stack alone.
            QVERIFY(onboarding->stepStack()->isAnimating());
            QTRY_VERIFY_WITH_TIMEOUT(!onboarding->stepStack()->isAnimating(), 2000);
            QCOMPARE(onboarding->currentStepView()->geometry(), onboarding->stepStack()->rect());
            // Only direct children of the stack are pages. A recursive search would also count the
            // labels and buttons inside the visible page.
            int shownPages = 0;
            for (QWidget* page : onboarding->stepStack()->findChildren<QWidget*>(
                     QString(), Qt::FindDirectChildrenOnly))
                shownPages += page->isVisible() ? 1 : 0;
            QCOMPARE(shownPages, 1);
        }
        QVERIFY(!onboarding->backButton()->isVisible());
    }

    void refusedMicrophoneKeepsTheStep() {
        m_provider->microphoneAfterPrompt = MicrophoneAuthorization::denied;
        auto onboarding = makeView();
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 1));

        // The spy is connected before the click so that it cannot miss the answer.
        QSignalSpy statusChanged(m_permissions.get(), &PermissionManager::microphoneStatusChanged);
        onboarding->primaryButton()->click();
        QVERIFY(statusChanged.wait(3000));
        // Gives a step change queued by the answer the chance to happen; without this turn of the
        // loop, the check for step 1 could pass too early.
        QCoreApplication::processEvents();
        QCOMPARE(m_permissions->microphoneStatus(), PermissionStatus::denied);
        QCOMPARE(onboarding->currentStep(), 1);
        QCOMPARE(onboarding->hasMicrophoneAccess(), false);
        QCOMPARE(onboarding->primaryButton()->text(), QString("Grant Access"));
        QVERIFY(!shownTexts(onboarding->currentStepView()).contains("Microphone access granted"));

        // Asking again; this time the user allows it.
        m_provider->microphoneAfterPrompt = MicrophoneAuthorization::authorized;
        onboarding->primaryButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(onboarding->currentStep(), 2, 3000);
        QVERIFY(onboarding->hasMicrophoneAccess());
    }

    // Leaves the provider at its defaults, under which the prompt ends in a grant. The grant must
    // be remembered, but must not move a user who has gone back in the meantime.
    void lateMicrophoneAnswerDoesNotPullTheUserOn() {
        auto onboarding = makeView();
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 1));
        onboarding->primaryButton()->click(); // the answer comes on a later turn
        // Has to follow the first click without running the event loop in between, so that the
        // request is still open when the view returns to step 0.
        onboarding->backButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(onboarding->hasMicrophoneAccess(), 3000);
        QCOMPARE(onboarding->currentStep(), 0);
        // Moves from step 0 to step 1, where the late grant now shows as "Continue" and the
        // granted text instead of a new request.
        onboarding->primaryButton()->click();
        QCOMPARE(onboarding->primaryButton()->text(), QString("Continue"));
        QVERIFY(shownTexts(onboarding->currentStepView()).contains("Microphone access granted"));
    }

    void screenCaptureNeverHoldsTheUserBack() {
        m_provider->microphone = MicrophoneAuthorization::authorized;
        auto onboarding = makeView();
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 2));
        QVERIFY(shownTexts(onboarding->currentStepView())
                    .contains("You'll be redirected to your sound settings to enable this."));
        QCOMPARE(onboarding->primaryButton()->text(), QString("Grant Access"));

        onboarding->primaryButton()->click();
        // Compared without waiting: unlike the microphone step, this one moves on within the
        // click, whether or not the right is held.
        QCOMPARE(onboarding->currentStep(), 3);
        QCOMPARE(m_provider->screenRequests, 1);
        QCOMPARE(m_workspace->openedURLs,
                 std::vector<std::string>{PermissionManager::kScreenCapturePreferencesURL});
        QCOMPARE(onboarding->hasScreenCaptureAccess(), false);

        // The user allows it in the settings; the view reads it again a second later.
        m_provider->screenHeld = true;
        // The three seconds leave room for the delayed second reading. The step must then still be
        // 3, since a late grant only updates the state.
        QTRY_VERIFY_WITH_TIMEOUT(onboarding->hasScreenCaptureAccess(), 3000);
        QCOMPARE(onboarding->currentStep(), 3);
        onboarding->backButton()->click();
        QCOMPARE(onboarding->primaryButton()->text(), QString("Continue"));
        const QStringList texts = shownTexts(onboarding->currentStepView());
        QVERIFY(texts.contains("System audio access granted"));
        QVERIFY(!texts.contains("You'll be redirected to your sound settings to enable this."));
    }

    // "usable" creates a library holding the single folder "Work", and any other value puts a
    // plain file in its place. Only the first row has both a working library and a chosen folder
    // that exists in it.
    void notesConnectionTest_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<bool>("success");
        QTest::newRow("chosen folder exists") << "usable"
                                              << "Work" << true;
        QTest::newRow("no folder chosen") << "usable"
                                          << "" << false;
        QTest::newRow("chosen folder missing") << "usable"
                                               << "Holidays" << false;
        QTest::newRow("automation refused") << "unusable"
                                            << "Work" << false;
    }

    void notesConnectionTest() {
        QFETCH(QString, library);
        QFETCH(QString, folderName);
        QFETCH(bool, success);

        // The real runner and script host over a notes library in the temporary folder.
        const QString root = m_dir->filePath("Notes");
        if (library == "usable") {
            // Creates the library root and its folder in one call; "Holidays" is never created,
            // which makes the row with the missing folder fail.
            QVERIFY(QDir().mkpath(root + "/Work"));
        } else {
            QFile file(root); // a plain file where the library should be
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        useNotesLibrary(root);
        // An empty name leaves the key unset, so that row tests a preference that was never stored
        // rather than a stored empty string.
        if (!folderName.isEmpty())
            m_defaults->setString(SettingsStore::kNotesFolderNameKey, folderName.toStdString());

        m_provider->microphone = MicrophoneAuthorization::authorized;
        m_provider->screenHeld = true;
        auto onboarding = makeView();
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 3));
        QPushButton* test = button(onboarding.get(), "testConnectionButton");
        const QString expected = success ? "Connection successful!" : "Connection failed";
        const QString other = success ? "Connection failed" : "Connection successful!";

        // The second round is what proves the clearing: only then is there an earlier outcome that
        // the click must remove before the new one arrives.
        for (int round = 0; round < 2; ++round) {
            test->click();
            // A new test clears the last outcome and cannot be started twice.
            QVERIFY(onboarding->notesTestInProgress());
            QVERIFY(!onboarding->notesTestSuccess().has_value());
            QVERIFY(!test->isEnabled());
            QVERIFY(!shownTexts(onboarding->currentStepView()).contains(expected));

            // The test finishes on a later turn of the event loop, which is why the checks above
            // can still see it in progress straight after the click.
            QTRY_VERIFY_WITH_TIMEOUT(!onboarding->notesTestInProgress(), 5000);
            QCOMPARE(onboarding->notesTestSuccess(), std::optional<bool>(success));
            QVERIFY(test->isEnabled());
            const QStringList texts = shownTexts(onboarding->currentStepView());
            QVERIFY2(texts.contains(expected), qPrintable(texts.join(" | ")));
            QVERIFY(!texts.contains(other));
        }
        // The status follows access to the library, not the outcome of the test: with no folder
        // chosen or a missing one the connection fails, yet automation counts as granted.
        QCOMPARE(m_permissions->automationStatus(),
                 library == "usable" ? PermissionStatus::granted : PermissionStatus::denied);
        // A failed test never holds the flow.
        QCOMPARE(onboarding->currentStep(), 3);
        onboarding->primaryButton()->click();
        QCOMPARE(onboarding->currentStep(), 4);
    }

    void notesSkipGoesToStepFour_data() {
        QTest::addColumn<bool>("aiFramework");
        QTest::addColumn<QString>("view");
        QTest::newRow("with AI step") << false << "aiStep";
        // With the on-device framework present the AI step drops out, so skipping the notes leads
        // straight to the ready step, still numbered 4.
        QTest::newRow("without AI step") << true << "readyStep";
    }

    void notesSkipGoesToStepFour() {
        QFETCH(bool, aiFramework);
        QFETCH(QString, view);
        m_provider->microphone = MicrophoneAuthorization::authorized;
        m_provider->screenHeld = true;
        auto onboarding = makeView(aiFramework);
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 3));
        button(onboarding.get(), "skipNotesButton")->click();
        QCOMPARE(onboarding->currentStep(), 4);
        QCOMPARE(onboarding->currentStepView()->objectName(), view);
    }

    void aiStepButtons_data() {
        // Holds the object name of the button to press, which button() looks up once the AI step
        // is showing.
        QTest::addColumn<QString>("press");
        QTest::newRow("Continue") << "primaryButton";
        QTest::newRow("Skip for now") << "skipAIButton";
    }

    void aiStepButtons() {
        QFETCH(QString, press);
        m_provider->microphone = MicrophoneAuthorization::authorized;
        m_provider->screenHeld = true;
        auto onboarding = makeView();
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, 4));
        QCOMPARE(onboarding->currentStepView()->objectName(), QString("aiStep"));

        button(onboarding.get(), qPrintable(press))->click();
        QCOMPARE(onboarding->currentStep(), 5);
        // Either button marks the AI step as seen, which is the preference that leaves the step
        // out at a later opening.
        QVERIFY(m_defaults->boolForKey(OnboardingView::kOnboardingAIShownKey));
        // No on-device AI here, so the step has no settings page to open.
        QVERIFY(m_workspace->openedURLs.empty());
        QVERIFY(!onboarding->findChild<QPushButton*>("openSystemSettingsButton"));
        QCOMPARE(onboarding->currentStepView()->objectName(), QString("readyStep"));
        // Reaching the ready step is not completion; that is stored only by the press on the last
        // step.
        QVERIFY(!m_defaults->boolForKey(OnboardingView::kHasCompletedOnboardingKey));
    }

    void completionRegistersStoresAndPosts_data() {
        QTest::addColumn<bool>("aiFramework");
        QTest::addColumn<int>("lastStep");
        QTest::addColumn<bool>("launchAtLogin");
        QTest::newRow("six steps") << false << 5 << true;
        QTest::newRow("five steps") << true << 4 << true;
        // Differs from the first row only in the switch, to show that completion is stored and
        // posted even when no login entry is wanted.
        QTest::newRow("login switch turned off") << false << 5 << false;
    }

    void completionRegistersStoresAndPosts() {
        QFETCH(bool, aiFramework);
        QFETCH(int, lastStep);
        QFETCH(bool, launchAtLogin);
        m_provider->microphone = MicrophoneAuthorization::authorized;
        m_provider->screenHeld = true;
        auto onboarding = makeView(aiFramework);
        QObject observer;
        int posts = 0;
        const auto token = NotificationCenter::defaultCenter().observe(
            AppNotification::onboardingDidComplete, &observer, [&](const Notification& n) {
                // Counted before the check because a failing QVERIFY returns from this lambda
                // only, not from the test.
                ++posts;
                QVERIFY(n.userInfo.isEmpty());
            });
        onboarding->show();
        QVERIFY(pressOnTo(*onboarding, lastStep));
        // Before the last press nothing may have happened yet: no post and no login entry,
        // although the switch is already on.
        QCOMPARE(posts, 0);
        QVERIFY(!m_launch->isEnabled());
        QVERIFY(onboarding->launchAtLoginSwitch()->isChecked());
        if (!launchAtLogin)
            onboarding->launchAtLoginSwitch()->click();

        onboarding->primaryButton()->click();
        QCOMPARE(onboarding->currentStep(), lastStep);
        QCOMPARE(m_launch->isEnabled(), launchAtLogin);
        QCOMPARE(QFile::exists(m_loginItems->entryPath()), launchAtLogin);
        // boolValue() returns an optional, so this tells a stored true from a key that is missing.
        QCOMPARE(m_defaults->boolValue(OnboardingView::kHasCompletedOnboardingKey),
                 std::optional<bool>(true));
        // Waits for the post, as it may arrive after the click has returned.
        QTRY_COMPARE(posts, 1);
        // The handler refers to the local posts, so it is removed before that variable goes out of
        // scope.
        NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Through the shell: the window closes on completion and the next launch shows none.
    void completionClosesTheWindowForGood() {
        m_provider->microphone = MicrophoneAuthorization::authorized;
        m_provider->screenHeld = true;
        // Both launches share m_defaults, and that is how the second learns that onboarding was
        // completed. The other callbacks are empty or return plain labels, as only the onboarding
        // window matters here.
        auto launch = [this] {
            AppDelegate::Dependencies deps;
            deps.userDefaults = m_defaults;
            deps.workspace = m_workspace;
            deps.makeMenuView = [] { return new QLabel("menu"); };
            deps.makeSettingsView = [] { return new QLabel("settings"); };
            // release() gives up ownership, so the view belongs to the shell and its window and
            // not to the test.
            deps.makeOnboardingView = [this] { return makeView().release(); };
            deps.isRecording = [] { return false; };
            deps.startRecording = [] {};
            deps.stopRecording = [] {};
            deps.subscribeRecordingState = [](QObject*, std::function<void(bool)>) {};
            deps.quit = [] {};
            deps.createTrayIcon = false;
            deps.scheduler = m_scheduler;
            auto delegate = std::make_unique<AppDelegate>(std::move(deps));
            delegate->applicationDidFinishLaunching({"parlotte"});
            return delegate;
        };

        const auto delay = std::chrono::milliseconds(AppDelegate::kOnboardingDelayMs);
        auto first = launch();
        // Time moves only when the test advances it, so reaching exactly the delay is what makes
        // the window appear, without a real wait.
        m_scheduler->advance(delay);
        QVERIFY(first->onboardingWindow() != nullptr);
        auto* onboarding = first->onboardingWindow()->findChild<OnboardingView*>();
        QVERIFY(onboarding);
        QVERIFY(onboarding->isVisible());
        QVERIFY(pressOnTo(*onboarding, 5));
        // QPointer turns null when the window is destroyed, so the check below tells a deleted
        // window from one that the shell has merely let go of.
        QPointer<QWidget> window = first->onboardingWindow();
        onboarding->primaryButton()->click();
        QTRY_VERIFY(first->onboardingWindow() == nullptr);
        QVERIFY(window.isNull());
        first.reset();

        auto second = launch();
        // An hour of simulated time lies far beyond the onboarding delay and costs no real time,
        // so a window scheduled late would still be noticed.
        m_scheduler->advance(std::chrono::hours(1));
        QVERIFY(second->onboardingWindow() == nullptr);
        QVERIFY(!second->hasShownOnboarding());
    }

private:
    // Declared first and therefore destroyed last, so the folder is removed only after the members
    // holding paths inside it are gone.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScopedServices> m_services;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<FakePermissionProvider> m_provider;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::shared_ptr<ManualScheduler> m_scheduler;
    // Null until makeView() has run, as are m_recordings and m_settings.
    std::shared_ptr<FakeLanguageModelProbe> m_probe;
    std::shared_ptr<XdgLoginItemService> m_loginItems;
    // Declared before the settings store that is built from it, so it also outlives that store
    // when the fixture is destroyed.
    std::unique_ptr<PermissionManager> m_permissions;
    std::unique_ptr<RecordingFileManager> m_recordings;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<LaunchManager> m_launch;
};

// Creates the application object before any test runs, which widgets require. The moc file is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
