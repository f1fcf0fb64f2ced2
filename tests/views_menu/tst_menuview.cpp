/*
 * Drives the menu view and its widgets with simulated mouse and key input, then checks what is
 * visible, which texts are shown and what reached the settings, the workspace and the engine.
 * Tests of the whole view start from a Rig, which joins real managers and a real engine to fakes;
 * a test sets a fake, clicks or reopens the view, and reads the result back. Recording starts,
 * stops and permission answers finish later than the click that caused them, so checks after them
 * wait with a time limit. The elapsed time view and the level meter are also tested alone. The
 * font is pinned before any test runs, because the width and elision checks depend on text
 * metrics.
 */
#include "capture/EngineFakes.h"
#include "capture/MixerTestSupport.h"
#include "settings/FakePermissionProvider.h"
#include "support/FakeNotifications.h"
#include "support/FakeSoundServer.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/PinnedFont.h"
#include "support/ScopedServices.h"

#include "app/CallDetector.h"
#include "app/RecorderUIModel.h"
#include "base/NotificationCenter.h"
#include "capture/AudioCaptureEngine.h"
#include "platform/DeviceChoice.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "settings/PermissionManager.h"
#include "shell/Popover.h"
#include "storage/RecordingFileManager.h"
#include "ui/LevelMeter.h"
#include "ui/Style.h"
#include "views/ElapsedTimeView.h"
#include "views/MenuAlertPanel.h"
#include "views/MenuElidedLabel.h"
#include "views/MenuView.h"
#include "views/PermissionRow.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

// Lets the enum travel through QVariant, which is how addColumn and QFETCH carry the values of the
// test tables.
Q_DECLARE_METATYPE(MicrophoneAuthorization)

namespace {

// An upper limit, not a delay: the waits poll and return as soon as their condition holds, so a
// generous value costs time only when a test fails.
constexpr int kWaitMs = 5000;
// Has to match the key the view itself uses, since autoCreateNote plants a value under it and
// reads the check box's writes back from it.
const char* const kAutoCreateNoteKey = "quillwork.huddle-taper.autoCreateNote";

// The view over real managers: the engine and the permission manager run on fakes of their
// platform services, the file manager on a temporary folder with a fixed clock.
struct Rig {
    // Declared first, so it is destroyed after all other members: the preferences file and the
    // recordings lie inside it and are removed with it.
    QTemporaryDir dir;
    std::shared_ptr<SettingsUserDefaults> defaults;
    // The fakes are shared pointers so that a test can still change them, or read what they
    // recorded, after the managers and the engine have received them.
    std::shared_ptr<FakePermissionProvider> provider = std::make_shared<FakePermissionProvider>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<enginefakes::FakeSystemAudio> system =
        std::make_shared<enginefakes::FakeSystemAudio>();
    std::shared_ptr<enginefakes::FakeMicrophone> mic =
        std::make_shared<enginefakes::FakeMicrophone>();
    std::shared_ptr<enginefakes::FakeWriterFactory> writers =
        std::make_shared<enginefakes::FakeWriterFactory>();
    std::unique_ptr<RecordingFileManager> files;
    // This and the alert model are handed to the engine as plain pointers, so both have to be
    // declared before it and outlive it.
    NotificationCenter center;
    RecorderUIModel alerts;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<AudioCaptureEngine> engine;
    // Counts the ends of recordings. A start that fails for want of a microphone is counted too,
    // which is what the failure cases of recordSection wait for.
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<MenuView> view;

    // By default both rights are held, so the view opens on the record section. The fake provider
    // gets its answers before the permission manager is built on it.
    explicit Rig(bool screenGranted = true,
                 MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized) {
        defaults = std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf"));
        provider->screenHeld = screenGranted;
        provider->microphone = microphone;
        // The clock stands still at 09:05 on 14 March 2025, which makes file names predictable:
        // the first recording is Meeting_2025-03-14_09-05.m4a, and another one meets the same name
        // again.
        files = std::make_unique<RecordingFileManager>(
            defaults, std::make_shared<FsBookmarkService>(),
            std::make_shared<enginefakes::FakeVolumeInfo>(), workspace, dir.filePath("Parlotte"),
            [] { return QDateTime(QDate(2025, 3, 14), QTime(9, 5)); });
        permissions = std::make_unique<PermissionManager>(
            defaults, provider, workspace, [] { return false; }, scheduler);

        // The file manager, the notification center and the alert model stay owned by the rig; the
        // engine only gets their addresses.
        AudioCaptureEngine::Dependencies d;
        d.systemAudio = system;
        d.microphone = mic;
        d.writers = writers;
        d.fileManager = files.get();
        d.defaults = defaults;
        d.notifications = &center;
        d.alerts = &alerts;
        // Replaces note creation with a fixed answer given at once, so no test touches real notes.
        d.createNote = [](const QUrl&, const QDateTime&) {
            return std::optional(AudioCaptureEngine::CreateNoteResult{true, false});
        };
        engine = std::make_unique<AudioCaptureEngine>(std::move(d));
        // Attached before any recording can start, so no finish goes uncounted.
        finished =
            std::make_unique<QSignalSpy>(engine.get(), &AudioCaptureEngine::finalizationFinished);
    }
    // The view was built on the engine and the managers, so it goes first, then the engine.
    ~Rig() {
        view.reset();
        engine.reset(); // before the fakes it uses
    }

    // Kept apart from the constructor so that a test can first adjust the fakes or the stored
    // settings which the view reads when it is built and shown. The returned reference is valid
    // until the rig is destroyed or build() is called again.
    MenuView& build() {
        view = std::make_unique<MenuView>(*permissions, *engine, alerts, *files, defaults);
        view->show();
        return *view;
    }

    // Asks whether the widget would be visible if the view were, so the state of the window itself
    // does not matter. A null pointer counts as not shown, which lets callers pass an elapsed time
    // view that may not exist. Being scrolled out of sight still counts as shown.
    bool shown(const QWidget* w) const { return w && w->isVisibleTo(view.get()); }

    // Blocks of both sources, so the writer is created and a file is written at stop.
    void feed(int blocks) {
        // Neither the stream nor the session is checked for null, so this is meant for a running
        // recording, after clickRecordAndWaitRecording() has returned true.
        for (int b = 0; b < blocks; ++b) {
            // Time stamps follow on without gaps: a block of 1024 frames at 48 kHz lasts about
            // 21.3 ms, so block 0 starts at 100.0 s and block 3 at 100.064 s. Each call starts
            // again at 100.0.
            const double t = 100.0 + b * 1024 / 48000.0;
            // The constant amplitudes, 0.3 for system audio and 0.1 for the microphone, are the
            // source of the decibel values expected in metersAndPause.
            std::atomic_load(&system->stream)->handler(mixertest::constant(t, 1024, 0.3f));
            std::atomic_load(&mic->session)->handler(mixertest::constant(t, 1024, 0.1f, 1));
        }
    }
    // The same button starts and stops, so this must be called while nothing is being recorded.
    // The click only requests the start; the result is false if the engine is not recording within
    // the time limit.
    bool clickRecordAndWaitRecording() {
        QTest::mouseClick(view->recordButton(), Qt::LeftButton);
        return QTest::qWaitFor([this] { return engine->isRecording(); }, kWaitMs);
    }
    bool clickStopAndWaitFinished() {
        // Taken before the click, so a finish from an earlier recording in the same test is not
        // mistaken for this one.
        const int before = finished->count();
        QTest::mouseClick(view->recordButton(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return finished->count() > before; }, kWaitMs);
    }
    // A whole recording that leaves a file behind. Without the blocks in between, no writer would
    // be created and there would be no latest file to show.
    bool recordOnce() {
        if (!clickRecordAndWaitRecording())
            return false;
        feed(4);
        return clickStopAndWaitFinished();
    }
};

// Nothing is wider than the popover: the content never needs a horizontal scroll.
bool fitsWidth(MenuView& view) {
    // Sizes mean little until the window is exposed and its layout has run, so both happen before
    // anything is measured.
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    QCoreApplication::processEvents(); // pending layout requests
    QWidget* content = view.scrollArea()->widget();
    // Two separate conditions: the width the content needs at least, and the width it was really
    // given. Either one exceeding the viewport would call for sideways scrolling.
    return content->minimumSizeHint().width() <= view.scrollArea()->viewport()->width() &&
           content->width() <= view.scrollArea()->viewport()->width();
}

// Titles come in the order findChildren walks the widget tree, and callers compare the whole list,
// so the order of the rows is tested along with their presence.
QStringList visibleRowTitles(Rig& rig) {
    QStringList titles;
    for (auto* row : rig.view->findChildren<PermissionRow*>())
        if (rig.shown(row))
            titles << row->title();
    return titles;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Every test builds its own rig or widget, so none relies on what another left behind
// and each can be run alone.
class TestMenuView : public QObject {
    Q_OBJECT

private slots:
    void permissionsSection_data();
    void permissionsSection();
    void grantedWhileOpenSwitchesAtNextShow();
    void stopStaysWhileRightsLapse();
    void allowButtons_data();
    void allowButtons();
    void recordSection_data();
    void recordSection();
    void latestFollowsEachRecording();
    void lastErrorAtMostTwoLines();
    void elapsedString_data();
    void elapsedString();
    void elapsedTimeTicks();
    void alertButtons_data();
    void alertButtons();
    void alertKeepsPopoverOpen();
    void metersAndPause();
    void levelMeterHoldsPeaks();
    void autoCreateNote_data();
    void autoCreateNote();
    void outsideNamesStayPlain_data();
    void outsideNamesStayPlain();
};

void TestMenuView::permissionsSection_data() {
    QTest::addColumn<bool>("screen");
    QTest::addColumn<MicrophoneAuthorization>("microphone");
    QTest::addColumn<QStringList>("rows"); // empty: the record section instead

    using M = MicrophoneAuthorization;
    // Besides authorized, the table goes through denied, notDetermined and restricted: each of
    // them counts as a missing right and keeps the microphone row in place.
    QTest::newRow("both granted") << true << M::authorized << QStringList();
    QTest::newRow("screen granted, microphone denied")
        << true << M::denied << QStringList{"Microphone"};
    QTest::newRow("screen granted, microphone never asked")
        << true << M::notDetermined << QStringList{"Microphone"};
    QTest::newRow("screen missing, microphone granted")
        << false << M::authorized << QStringList{"System Audio"};
    QTest::newRow("both missing") << false << M::restricted
                                  << QStringList{"System Audio", "Microphone"};
}

void TestMenuView::permissionsSection() {
    QFETCH(bool, screen);
    QFETCH(MicrophoneAuthorization, microphone);
    QFETCH(QStringList, rows);

    Rig rig(screen, microphone);
    MenuView& view = rig.build();
    // One flag decides all three checks below, because the two sections exclude each other: a
    // single missing right is enough to hide the recorder.
    const bool missing = !rows.isEmpty();
    QCOMPARE(rig.shown(view.permissionsSection()), missing);
    QCOMPARE(rig.shown(view.recordSection()), !missing);
    QCOMPARE(rig.shown(view.recordButton()), !missing);
    if (missing) {
        QCOMPARE(visibleRowTitles(rig), rows);
        QCOMPARE(view.permissionsText()->text(),
                 QStringLiteral("To record meetings, Parlotte needs access to:"));
        // Goes through hidden rows as well, so the button text is checked even for a right that is
        // already granted.
        for (auto* row : view.findChildren<PermissionRow*>())
            QCOMPARE(row->allowButton()->text(), QStringLiteral("Allow"));
    }
    QVERIFY(fitsWidth(view));
}

// A right granted while the view is open changes nothing by itself; hiding and showing the view
// makes it ask again. The test pins down both halves.
void TestMenuView::grantedWhileOpenSwitchesAtNextShow() {
    Rig rig(false, MicrophoneAuthorization::denied);
    MenuView& view = rig.build();
    QVERIFY(rig.shown(view.permissionsSection()));

    rig.provider->screenHeld = true;
    rig.provider->microphone = MicrophoneAuthorization::authorized;
    // Gives any queued reaction its chance to run, so the next check shows that the section really
    // stayed and was not merely late.
    QCoreApplication::processEvents();
    QVERIFY2(rig.shown(view.permissionsSection()), "nothing refreshed the manager yet");

    view.hide();
    view.show(); // the popover opening again
    QVERIFY(rig.shown(view.recordSection()));
    QVERIFY(!rig.shown(view.permissionsSection()));
}

// A sound server that goes away mid-recording reads as rights withdrawn; the recording goes on,
// and so does its Stop button. Once stopped, the rows come back.
void TestMenuView::stopStaysWhileRightsLapse() {
    Rig rig;
    MenuView& view = rig.build();
    // The recording has to be running before the rights are taken away, since it is the recording
    // that keeps the record section in place.
    QVERIFY(rig.clickRecordAndWaitRecording());
    rig.provider->screenHeld = false;
    rig.provider->microphone = MicrophoneAuthorization::denied;
    view.hide();
    view.show(); // the popover opening again refreshes the rights
    // Waits until the manager itself reports the loss. Otherwise the checks below could pass
    // simply because the refresh had not happened yet.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.permissions->hasRequiredPermissions(), kWaitMs);
    QVERIFY(rig.shown(view.recordSection()));
    QVERIFY(rig.shown(view.recordButton()));
    QCOMPARE(view.recordButton()->text(), QStringLiteral("Stop"));
    QVERIFY(!rig.shown(view.permissionsSection()));

    QVERIFY(rig.clickStopAndWaitFinished());
    // The finish signal and the view's change of section need not come together, hence another
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(rig.shown(view.permissionsSection()), kWaitMs);
    QVERIFY(!rig.shown(view.recordSection()));
}

void TestMenuView::allowButtons_data() {
    QTest::addColumn<MicrophoneAuthorization>("answer");
    QTest::addColumn<bool>("opensMicrophoneSettings");
    QTest::addColumn<bool>("switchesToRecorder");

    // The two answers lead to opposite results: consent brings up the recorder without opening
    // settings, refusal opens the microphone settings page and leaves the rows showing.
    QTest::newRow("microphone allowed") << MicrophoneAuthorization::authorized << false << true;
    QTest::newRow("microphone refused") << MicrophoneAuthorization::denied << true << false;
}

void TestMenuView::allowButtons() {
    QFETCH(MicrophoneAuthorization, answer);
    QFETCH(bool, opensMicrophoneSettings);
    QFETCH(bool, switchesToRecorder);

    Rig rig(false, MicrophoneAuthorization::notDetermined);
    // The status the fake takes on once the microphone prompt is answered. The rig starts from
    // notDetermined, the state in which there is still something to ask.
    rig.provider->microphoneAfterPrompt = answer;
    MenuView& view = rig.build();

    // Screen capture: the request, then its settings page straight away.
    QTest::mouseClick(view.screenCaptureRow()->allowButton(), Qt::LeftButton);
    QCOMPARE(rig.provider->screenRequests, 1);
    // The whole list is compared, so any further page opened by this click would fail the test.
    QCOMPARE(rig.workspace->openedURLs,
             std::vector<std::string>{PermissionManager::kScreenCapturePreferencesURL});

    // The user grants screen capture in the settings page meanwhile.
    rig.provider->screenHeld = true;
    QTest::mouseClick(view.microphoneRow()->allowButton(), Qt::LeftButton);
    // The answer comes from another thread; the view reacts once the manager has refreshed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.permissions->microphoneStatus(),
                              answer == MicrophoneAuthorization::authorized
                                  ? PermissionStatus::granted
                                  : PermissionStatus::denied,
                              kWaitMs);
    // The wait above watches the manager, not the view, so events still queued for the view are
    // run before its state is read.
    QCoreApplication::processEvents();
    // Entry 0 is the screen capture page from the first click, so a microphone page can only be
    // entry 1, and the size of exactly 2 rules out further pages.
    const bool opened =
        rig.workspace->openedURLs.size() == 2 &&
        rig.workspace->openedURLs[1] == PermissionManager::kMicrophonePreferencesURL;
    QCOMPARE(opened, opensMicrophoneSettings);
    QCOMPARE(rig.shown(view.recordSection()), switchesToRecorder);
}

void TestMenuView::recordSection_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("elapsed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("latest"); // empty: the "Latest" block is hidden
    QTest::addColumn<QString>("button");

    // Follows from the rig's fixed clock: 14 March 2025, 09:05.
    const QString file = "Meeting_2025-03-14_09-05.m4a";
    QTest::newRow("idle, nothing recorded") << "idle" << false << ""
                                            << ""
                                            << "Record";
    QTest::newRow("recording") << "recording" << true << ""
                               << ""
                               << "Stop";
    QTest::newRow("stopped after recording") << "stopped" << false << "" << file << "Record";
    QTest::newRow("start failed, no file written")
        << "noMicrophone" << false << "No microphone available."
        << ""
        << "Record";
    // The temporary folder differs from run to run, so the table carries the mark <recordings> and
    // the test puts the real path in before comparing.
    QTest::newRow("writer failed after start")
        << "writerFailed" << false << "Could not record in <recordings>: Permission denied"
        << ""
        << "Record";
}

void TestMenuView::recordSection() {
    QFETCH(QString, state);
    QFETCH(bool, elapsed);
    QFETCH(QString, error);
    QFETCH(QString, latest);
    QFETCH(QString, button);

    Rig rig;
    // Both faults are planted before the click on Record. The refused prefix is the temporary
    // folder itself, so it covers any recording path below it.
    if (state == "noMicrophone")
        rig.mic->device.reset();
    if (state == "writerFailed")
        rig.writers->refusedPrefixes = {rig.dir.path().toStdString()};
    MenuView& view = rig.build();

    if (state == "recording") {
        QVERIFY(rig.clickRecordAndWaitRecording());
    } else if (state == "stopped") {
        QVERIFY(rig.recordOnce());
    } else if (state == "noMicrophone") {
        // The helper is no use here: it waits for the engine to be recording, and this start
        // fails. The finish signal is awaited instead.
        QTest::mouseClick(view.recordButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(rig.finished->count() == 1, kWaitMs);
    } else if (state == "writerFailed") {
        // This start does succeed. The writer is created only when audio arrives, so it takes the
        // one block fed below to bring the failure out.
        QVERIFY(rig.clickRecordAndWaitRecording());
        rig.feed(1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.finished->count() == 1, kWaitMs);
    }
    error.replace("<recordings>", rig.dir.filePath("Parlotte/Recordings"));
    // In the failing cases the error may come after the finish signal, so it is waited for; where
    // none is expected, the empty text matches at once.
    QTRY_COMPARE_WITH_TIMEOUT(rig.engine->lastError(), error, kWaitMs);

    QCOMPARE(rig.shown(view.elapsedTimeView()), elapsed);
    QCOMPARE(rig.shown(view.errorLabel()), !error.isEmpty());
    // The complete text is compared, because the label may be showing a shortened form of it.
    QCOMPARE(view.errorLabel()->fullText(), error);
    QCOMPARE(rig.shown(view.latestBlock()), !latest.isEmpty());
    if (!latest.isEmpty()) {
        QCOMPARE(view.latestFileNameLabel()->fullText(), latest);
        QCOMPARE(view.showInFinderButton()->text(),
                 QStringLiteral("Show Last Recording in File Manager"));
    }
    QCOMPARE(view.recordButton()->text(), button);
    const bool recording = button == "Stop";
    // Symbol and tint have to change together with the text, so all three are tied to the one
    // expected button label.
    QCOMPARE(view.recordButton()->property("symbol").toString(),
             recording ? QStringLiteral("stop.circle.fill") : QStringLiteral("record.circle"));
    QCOMPARE(view.recordButton()->property("tint").value<QColor>(),
             recording ? Style::red() : Style::accent());
    // Always there, whatever the state.
    QVERIFY(rig.shown(view.autoCreateNoteCheckBox()));
    QCOMPARE(view.autoCreateNoteCheckBox()->text(), QStringLiteral("Auto-create Note"));
    QVERIFY(rig.shown(view.openRecordingsFolderButton()));
    QCOMPARE(view.openRecordingsFolderButton()->text(), QStringLiteral("Open Recordings Folder"));
    // The popover keeps its size in every state; content that is too tall scrolls.
    QCOMPARE(view.size(), QSize(280, 280));
    QCOMPARE(view.scrollArea()->size(), QSize(280, 280));
    QVERIFY(fitsWidth(view));
}

void TestMenuView::latestFollowsEachRecording() {
    Rig rig;
    MenuView& view = rig.build();

    QVERIFY(rig.recordOnce());
    QCOMPARE(view.latestFileNameLabel()->fullText(),
             QStringLiteral("Meeting_2025-03-14_09-05.m4a"));
    QTest::mouseClick(view.showInFinderButton(), Qt::LeftButton);
    // Revealing a file and opening a folder are recorded in separate lists by the fake workspace,
    // so mixing up the two buttons would show here.
    QCOMPARE(rig.workspace->revealedFiles,
             std::vector<std::string>{rig.dir
                                          .filePath("Parlotte/Recordings/"
                                                    "Meeting_2025-03-14_09-05.m4a")
                                          .toStdString()});
    QTest::mouseClick(view.openRecordingsFolderButton(), Qt::LeftButton);
    QCOMPARE(
        rig.workspace->openedURLs,
        std::vector<std::string>{
            QUrl::fromLocalFile(rig.dir.filePath("Parlotte/Recordings")).toString().toStdString()});

    // While the next one runs, the earlier file is not offered; the time is a new view.
    QVERIFY(rig.clickRecordAndWaitRecording());
    QVERIFY(!rig.shown(view.latestBlock()));
    // QPointer turns null when the widget is destroyed, which makes the deletion observable
    // without touching freed memory.
    QPointer<ElapsedTimeView> first = view.elapsedTimeView();
    QVERIFY(first);
    QCOMPARE(first->startDate(), rig.engine->recordingStartDate());
    rig.feed(4);
    QVERIFY(rig.clickStopAndWaitFinished());
    // Waited for, not checked at once, since the widget may be deleted only when events are next
    // processed.
    QTRY_VERIFY(!first); // gone with its timer
    QVERIFY(rig.shown(view.latestBlock()));
    // The clock has not moved, so the second recording would get the first one's name; the suffix
    // -2 keeps the earlier file from being overwritten.
    QCOMPARE(view.latestFileNameLabel()->fullText(),
             QStringLiteral("Meeting_2025-03-14_09-05-2.m4a"));

    // A third run shows that removing the earlier elapsed time view did not prevent a fresh one
    // with a running timer.
    QVERIFY(rig.clickRecordAndWaitRecording());
    QVERIFY(view.elapsedTimeView());
    QVERIFY(view.elapsedTimeView()->timer()->isActive());
    rig.feed(4);
    QVERIFY(rig.clickStopAndWaitFinished());
}

void TestMenuView::lastErrorAtMostTwoLines() {
    Rig rig;
    // Long enough to need more than two lines at the popover's width, and free of line breaks, so
    // a break found in the label later was put there by the label.
    const std::string detail =
        "The audio device reported an unexpected condition while opening the input stream, "
        "and the sound server refused to hand over the default source for this session";
    rig.mic->sessionError = MicrophoneCapture::SessionError{
        MicrophoneCapture::SessionFailure::inputCreationFailed, Error{"pulse", 16, detail}};
    MenuView& view = rig.build();
    QTest::mouseClick(view.recordButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->lastError().isEmpty(), kWaitMs);
    QVERIFY(fitsWidth(view));

    const QString full =
        QStringLiteral("Microphone input failed: ") + QString::fromStdString(detail);
    MenuElidedLabel* label = view.errorLabel();
    QCOMPARE(label->fullText(), full);
    QCOMPARE(label->toolTip(), full);
    // Exactly one line break means exactly two lines. The ellipsis marks the cut, and the tooltip
    // checked above still offers the whole message.
    QCOMPARE(label->text().count('\n'), 1);
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QCOMPARE(label->palette().color(QPalette::WindowText), Style::red());
    QVERIFY(fitsWidth(view));

    // The next start clears it.
    rig.mic->sessionError.reset();
    // With the fault removed, a successful start has to hide the old error while recording, not
    // only once a file is finished.
    QVERIFY(rig.clickRecordAndWaitRecording());
    QVERIFY(!rig.shown(view.errorLabel()));
    rig.feed(2);
    QVERIFY(rig.clickStopAndWaitFinished());
}

void TestMenuView::elapsedString_data() {
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("shown");

    // Minutes are padded to two digits only when an hour stands before them: 75 s gives 1:15,
    // while 3725 s is 1 h, 2 min and 5 s and gives 1:02:05. Fractions are dropped, not rounded, so
    // 59.999 s is still 0:59, and a negative span shows as 0:00.
    QTest::newRow("start") << qint64(0) << "0:00";
    QTest::newRow("59 s") << qint64(59'000) << "0:59";
    QTest::newRow("fraction dropped") << qint64(59'999) << "0:59";
    QTest::newRow("75 s") << qint64(75'000) << "1:15";
    QTest::newRow("last minute of the first hour") << qint64(3'599'000) << "59:59";
    QTest::newRow("3600 s") << qint64(3'600'000) << "1:00:00";
    QTest::newRow("3725 s") << qint64(3'725'000) << "1:02:05";
    QTest::newRow("ten hours") << qint64(36'061'000) << "10:01:01";
    QTest::newRow("clock set back") << qint64(-5'000) << "0:00";
}

void TestMenuView::elapsedString() {
    QFETCH(qint64, milliseconds);
    QFETCH(QString, shown);

    const QDateTime start(QDate(2025, 3, 14), QTime(9, 5));
    // The clock is passed in as a function, so any span can be tested without waiting. The label
    // is expected to be right straight after construction, before the first tick.
    ElapsedTimeView view(start, [&] { return start.addMSecs(milliseconds); });
    QCOMPARE(view.elapsedString(), shown);
    QCOMPARE(view.timeLabel()->text(), shown);
}

void TestMenuView::elapsedTimeTicks() {
    QDateTime now = QDateTime::currentDateTime();
    // Starting 59 s in means that a single further second crosses the minute, from 0:59 to 1:00.
    const QDateTime start = now.addSecs(-59);
    // Captures now by reference, so that moving the variable later moves the view's clock.
    ElapsedTimeView view(start, [&] { return now; });
    QCOMPARE(view.timer()->interval(), 1000);
    QVERIFY(view.timer()->isActive());
    QCOMPARE(view.timeLabel()->text(), QStringLiteral("0:59"));

    // Only a tick reads the clock again.
    now = now.addSecs(1);
    QCOMPARE(view.timeLabel()->text(), QStringLiteral("0:59"));
    QSignalSpy changed(&view, &ElapsedTimeView::elapsedStringChanged);
    // Here the real timer runs: at an interval of 1000 ms, 2.5 s leaves room for two ticks on a
    // slow machine.
    QVERIFY(changed.wait(2500));
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("1:00"));
    QCOMPARE(view.timeLabel()->text(), QStringLiteral("1:00"));
}

void TestMenuView::alertButtons_data() {
    QTest::addColumn<bool>("automation");
    QTest::addColumn<bool>("pressOpenSettings");

    // There is no row for a plain alert with Open Notes Folder, because that button is hidden
    // there.
    QTest::newRow("plain alert, OK") << false << false;
    QTest::newRow("automation alert, OK") << true << false;
    QTest::newRow("automation alert, Open Notes Folder") << true << true;
}

void TestMenuView::alertButtons() {
    QFETCH(bool, automation);
    QFETCH(bool, pressOpenSettings);

    Rig rig;
    MenuView& view = rig.build();
    QVERIFY(!rig.shown(view.alertPanel()));
    if (automation)
        rig.alerts.showNotesAutomationDenied();
    else
        rig.alerts.showDiskFull();
    // A copy, because answering the alert clears the model's active one.
    const AppAlert alert = *rig.alerts.activeAlert();
    QCOMPARE(alert.isAutomationDenied, automation);

    MenuAlertPanel* panel = view.alertPanel();
    QVERIFY(rig.shown(panel));
    QCOMPARE(panel->title(), alert.title);
    QCOMPARE(panel->message(), alert.message);
    QCOMPARE(panel->okButton()->text(), QStringLiteral("OK"));
    QVERIFY(rig.shown(panel->okButton()));
    QCOMPARE(rig.shown(panel->openSettingsButton()), automation);
    QCOMPARE(panel->openSettingsButton()->text(), QStringLiteral("Open Notes Folder"));
    // The button that leads to a remedy is the default where it exists; a plain alert falls back
    // to OK.
    QCOMPARE(panel->defaultButton(), automation ? panel->openSettingsButton() : panel->okButton());
    // Modal to the popover: the recorder underneath takes no clicks meanwhile.
    QTest::mouseClick(view.recordButton(), Qt::LeftButton);
    // Lets a start that wrongly got through show itself before the engine is checked.
    QCoreApplication::processEvents();
    QVERIFY(!rig.engine->isRecording());
    QCOMPARE(rig.finished->count(), 0);

    QTest::mouseClick(pressOpenSettings ? panel->openSettingsButton() : panel->okButton(),
                      Qt::LeftButton);
    QVERIFY(!rig.alerts.activeAlert());
    QVERIFY(!rig.shown(panel));
    // OK must open nothing at all, so the list is compared with an empty one in those cases.
    QCOMPARE(rig.workspace->openedURLs,
             pressOpenSettings
                 ? std::vector<std::string>{PermissionManager::kAutomationPreferencesURL}
                 : std::vector<std::string>{});
    QVERIFY(view.scrollArea()->isEnabled());
}

void TestMenuView::alertKeepsPopoverOpen() {
    Rig rig;
    Popover popover(QSize(280, 280));
    // Built by hand, not through rig.build(), because the view has to sit inside a popover. The
    // popover is declared after the rig and so goes away before the managers the view was built
    // on. As rig.view stays empty, the checks here use isVisible().
    auto* view = new MenuView(*rig.permissions, *rig.engine, rig.alerts, *rig.files, rig.defaults);
    popover.setContentWidget(view);
    popover.showRelativeTo(QRect(600, 0, 24, 24));
    QVERIFY(QTest::qWaitForWindowExposed(&popover));

    // Raised while the popover is open, answered with the mouse, then with Escape.
    rig.alerts.showNotesAutomationDenied();
    QVERIFY(view->alertPanel()->isVisible());
    QTest::mouseClick(view->alertPanel()->openSettingsButton(), Qt::LeftButton);
    QVERIFY(!rig.alerts.activeAlert());
    QVERIFY(popover.isVisible());

    rig.alerts.showAppleScriptFailure();
    QVERIFY(view->alertPanel()->isVisible());
    // The alert has to use the key up itself: Escape answers it and must not close the popover as
    // well.
    QTest::keyClick(view->alertPanel()->defaultButton(), Qt::Key_Escape);
    QVERIFY(!rig.alerts.activeAlert());
    QVERIFY(popover.isVisible());

    // An alert raised while the popover is closed waits and shows when it opens.
    popover.performClose();
    rig.alerts.showDiskFull();
    popover.showRelativeTo(QRect(600, 0, 24, 24));
    QVERIFY(QTest::qWaitForWindowExposed(&popover));
    QVERIFY(view->alertPanel()->isVisible());
    // Return on the default button answers the alert just as a click would.
    QTest::keyClick(view->alertPanel()->defaultButton(), Qt::Key_Return);
    QVERIFY(!rig.alerts.activeAlert());
    QVERIFY(popover.isVisible());
}

void TestMenuView::autoCreateNote_data() {
    // An optional, so that a key never written can be told apart from a stored false; both leave
    // the box unchecked.
    QTest::addColumn<std::optional<bool>>("stored");
    QTest::addColumn<bool>("checked");

    QTest::newRow("never written") << std::optional<bool>() << false;
    QTest::newRow("stored true") << std::optional<bool>(true) << true;
    QTest::newRow("stored false") << std::optional<bool>(false) << false;
}

void TestMenuView::autoCreateNote() {
    QFETCH(std::optional<bool>, stored);
    QFETCH(bool, checked);

    Rig rig;
    if (stored)
        rig.defaults->setBool(kAutoCreateNoteKey, *stored);
    MenuView& view = rig.build();
    QCheckBox* box = view.autoCreateNoteCheckBox();
    QCOMPARE(box->isChecked(), checked);
    // Building and showing the view must not write the setting: the key exists now only if the
    // test stored it.
    QVERIFY(!rig.defaults->contains(kAutoCreateNoteKey) == !stored);

    // The first click stores the opposite value and the second restores the original, so both
    // directions are written whatever the starting state.
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(rig.defaults->boolValue(kAutoCreateNoteKey), std::optional<bool>(!checked));
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(rig.defaults->boolValue(kAutoCreateNoteKey), std::optional<bool>(checked));

    // Changed elsewhere (the settings window): the popover shows it when it opens again.
    rig.defaults->setBool(kAutoCreateNoteKey, !checked);
    view.hide();
    view.show();
    QCOMPARE(box->isChecked(), !checked);
}

void TestMenuView::outsideNamesStayPlain_data() {
    QTest::addColumn<QString>("name"); // a program's name, and a chosen microphone's
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("onButton"); // "&" is no shortcut there
    const QString markup = "<b>BOLD</b><br><font color=red size=7>RED</font>";
    QTest::newRow("markup") << markup << markup << markup;
    // 99 characters and the ellipsis make 100 in all, the longest form in which a name is shown.
    const QString cut = QString(99, QLatin1Char('x')) + QChar(0x2026);
    QTest::newRow("10 KB name") << QString(10240, QLatin1Char('x')) << cut << cut;
    // The control characters vanish without leaving a space, unlike the line break in the next
    // row, which turns into one.
    QTest::newRow("bidirectional controls")
        << QString::fromUtf16(u"Zoom‮gnp.exe⁦‏؜") << "Zoomgnp.exe"
        << "Zoomgnp.exe";
    // On a button a single ampersand would mark a shortcut and disappear from the text, so it is
    // doubled there and nowhere else.
    QTest::newRow("ampersand and a line break") << "Tom & Jerry\nMeet"
                                                << "Tom & Jerry Meet"
                                                << "Tom && Jerry Meet";
}

// Names from the sound server are shown as they are written, never as markup, cut to a sane
// length, and with no control that reorders the text around them: in the popover's call offer
// and device line and in the call's desktop notification.
void TestMenuView::outsideNamesStayPlain() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, onButton);
    // Declared before the rig, so the fake sound server is in place when the view is built and
    // stays until the view is gone.
    ScopedServices scoped;
    auto server = std::make_shared<FakeSoundServer>();
    scoped->soundServer = server;
    Rig rig;
    // Stores the outside name as the chosen microphone. The state published below lists a single
    // source, mic, so the choice is not connected and the device line has to mention it.
    rig.defaults->setString(DeviceChoice::kMicrophoneDeviceKey, name.toStdString());
    auto notifications = std::make_shared<FakeNotifications>();
    CallDetector detector(rig.defaults, rig.scheduler, notifications, {});
    MenuView& view = rig.build();
    view.showCallOffers(&detector);

    SoundServerState state;
    state.status = SoundServerStatus::ready;
    state.defaultSourceName = "mic";
    state.sources = {{"mic", "Microphone", false}};
    // The same name again, now as a program capturing from the microphone, which is what sets off
    // the call offer.
    state.captureStreams = {{3, "mic", name.toStdString(), "", false}};
    server->publish(state);
    // The detector is handed the state directly, besides the server publishing it.
    detector.update(state);

    const QString offer = shown + " is using the microphone. Record this meeting?";
    QCOMPARE(view.callOfferText()->textFormat(), Qt::PlainText);
    QCOMPARE(view.callOfferText()->fullText(), offer);
    // The button's text as it is, or cut to fit the popover.
    const QString never = "Never for " + onButton;
    const QString onNever = view.callOfferNeverButton()->text();
    // A shortened text is accepted if what comes before its ellipsis is the start of the expected
    // one: "Never for Tom && J…" would pass for "Never for Tom && Jerry Meet".
    QVERIFY2(onNever == never ||
                 (onNever.endsWith(QChar(0x2026)) && never.startsWith(onNever.chopped(1))),
             qPrintable(onNever));
    QCOMPARE(view.deviceNoticeLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(view.deviceNoticeLabel()->fullText(),
             "Using the default microphone: " + shown + " is not connected.");
    QVERIFY(rig.shown(view.callOfferBox()) && rig.shown(view.deviceNoticeLabel()));

    QCOMPARE(notifications->shown.size(), size_t(1));
    const DesktopNotifications::Notification& n = notifications->shown.front();
    QCOMPARE(QString::fromStdString(n.summary), offer);
    // The notification's label shows the ampersand once, as it is not a button text of the view.
    QCOMPARE(QString::fromStdString(n.actions.at(2).label), "Never for " + shown);
    // What is matched stays the program's own name.
    QCOMPARE(detector.offeredApp().value_or(QString()), name.simplified());
    QVERIFY(fitsWidth(view));
}

// While recording the popover shows a meter per source, fed only while it is shown, and a
// Pause/Resume button.
void TestMenuView::metersAndPause() {
    Rig rig;
    MenuView& view = rig.build();
    QVERIFY(!rig.shown(view.metersSection()));
    QVERIFY(!rig.shown(view.pauseButton()));
    QVERIFY(rig.clickRecordAndWaitRecording());
    QVERIFY(rig.shown(view.metersSection()));
    QVERIFY(rig.engine->metersWanted());
    rig.feed(8);
    // Readings reach the meter some time after the blocks are fed, so the test waits for the level
    // to come near its goal before measuring it closely.
    QTRY_VERIFY_WITH_TIMEOUT(view.microphoneMeter()->peakDbfs() > -21.0f, kWaitMs);
    // An amplitude of 0.1 is 20 * log10(0.1) = -20 dBFS.
    QVERIFY(std::fabs(view.microphoneMeter()->peakDbfs() - -20.0f) < 0.1f);
    // For a constant signal the RMS equals the peak, so 0.3 gives 20 * log10(0.3), about -10.46
    // dBFS.
    QVERIFY(std::fabs(view.systemAudioMeter()->rmsDbfs() - -10.46f) < 0.1f);
    view.hide();
    // Checked with no wait: hiding the view has to withdraw the request for readings at once, and
    // showing it has to renew it, all while the recording goes on.
    QVERIFY(!rig.engine->metersWanted());
    view.show();
    QVERIFY(rig.engine->metersWanted());

    QVERIFY(rig.shown(view.pauseButton()));
    QCOMPARE(view.pauseButton()->text(), QStringLiteral("Pause"));
    QTest::mouseClick(view.pauseButton(), Qt::LeftButton);
    // The label changes only after the click has been handled further on, so the new text is
    // waited for before the engine's own state is read.
    QTRY_COMPARE_WITH_TIMEOUT(view.pauseButton()->text(), QStringLiteral("Resume"), kWaitMs);
    QVERIFY(rig.engine->isPaused());
    QTest::mouseClick(view.pauseButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view.pauseButton()->text(), QStringLiteral("Pause"), kWaitMs);

    QVERIFY(rig.clickStopAndWaitFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.shown(view.metersSection()), kWaitMs);
    QVERIFY(!rig.engine->metersWanted());
    QVERIFY(!rig.shown(view.pauseButton()));
}

// A peak is held for kHoldReadings readings, then follows the signal down; a higher one takes
// over at once.
void TestMenuView::levelMeterHoldsPeaks() {
    LevelMeter meter;
    meter.setLevels(-10.0f, -13.0f);
    // These lower readings use up the whole hold and the peak still stands at -10; the one reading
    // after the loop is what lets it drop to -40.
    for (int i = 0; i < LevelMeter::kHoldReadings; ++i)
        meter.setLevels(-40.0f, -43.0f);
    QCOMPARE(meter.heldPeakDbfs(), -10.0f);
    meter.setLevels(-40.0f, -43.0f);
    QCOMPARE(meter.heldPeakDbfs(), -40.0f);
    meter.setLevels(-5.0f, -8.0f);
    QCOMPARE(meter.heldPeakDbfs(), -5.0f);
    // The bar's filled share is limited at both ends: -30 dBFS lies in the middle, -90 gives an
    // empty bar and +3 a full one, never less than 0 or more than 1.
    QCOMPARE(LevelMeter::fraction(-30.0f), 0.5);
    QCOMPARE(LevelMeter::fraction(-90.0f), 0.0);
    QCOMPARE(LevelMeter::fraction(3.0f), 1.0);
    meter.clear();
    // Clearing skips the hold and puts the peak straight back to the bottom of the scale.
    QCOMPARE(meter.heldPeakDbfs(), LevelMeter::kMinDbfs);
}

// Written out in place of the usual Qt Test macro, because the font has to be pinned after the
// application object exists and before any widget is measured. Without that font the run ends with
// status 1, as the text widths would be those of some other font.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (!pinApplicationFont()) {
        qWarning("needs fonts-dejavu-core (scripts/install-deps test)");
        return 1;
    }
    TestMenuView test;
    // Tells Qt Test where this source lies; it has to come before qExec.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_menuview.moc"
