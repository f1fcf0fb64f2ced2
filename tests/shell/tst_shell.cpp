/*
 * Drives the tray shell through AppDelegate with its surroundings replaced: a recorder made of
 * flags and signals, a clock moved by hand, a workspace that notes what it was asked to open, and
 * a counter in place of quitting. A delegate case writes its preferences first, builds the
 * delegate through makeDelegate, launches it, then changes the fakes and reads back windows,
 * menus, tints and counters. Preferences and dependency changes must come before the launch,
 * because the launch acts on them. Popover painting, icon rendering, alerts and notifications are
 * tested on their own objects, without a delegate.
 */
#include "app/RecorderUIModel.h"
#include "app/UpdaterManager.h"
#include "base/NotificationCenter.h"
#include "platform/DesktopNotifications.h"
#include "platform/TrayHostMonitor.h"
#include "platform/system/SettingsUserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/NoTrayWindow.h"
#include "shell/Popover.h"
#include "shell/PopoverFrame.h"
#include "shell/RecordingNotifier.h"
#include "shell/StatusItemView.h"
#include "shell/TerminationSignals.h"
#include "support/FakeNotifications.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "ui/Symbols.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

// A recorder the shell can follow: a flag with a change signal.
class FakeRecorder : public QObject {
    Q_OBJECT
public:
    // The delegate reads this through deps.isRecording whenever it asks. Writing it directly
    // changes that answer without a signal; set() does both.
    bool recording = false;
    // Requests received, not state: a start or stop request leaves the flag alone, so a case must
    // call set() itself to play the recorder's reaction.
    int starts = 0;
    int stops = 0;
    // The flag changes before the signal goes out, so a slot that asks isRecording sees the new
    // value. Setting the same value again still emits.
    void set(bool value) {
        recording = value;
        emit changed(value);
    }
    // Independent of the recording flag. The delegate sees it only in the case that wires the
    // pause dependencies; makeDelegate leaves them out.
    bool paused = false;
    int pauses = 0;
    int resumes = 0;
    void setPaused(bool value) {
        paused = value;
        emit pausedChanged(value);
    }
    // The recorder idle again after a recording: file, log line and note done.
    void finalize() { emit finalized(); }
signals:
    void changed(bool);
    void pausedChanged(bool);
    void finalized();
};

// Stands in for the desktop's tray host detection. A case sets the answer before launch and later
// calls the stored handler to play a panel coming or going.
class FakeTrayHosts : public TrayHostMonitor {
public:
    // The answer to a direct query. Calling the handler does not update it, so the two can
    // disagree when a case changes just one.
    bool present = false;
    std::function<void(bool)> handler;
    bool isStatusNotifierWatcherPresent() const override { return present; }
    // Keeps one handler; a later call replaces the earlier one. It stays empty until somebody
    // registers, which a case can test before calling it.
    void setChangeHandler(std::function<void(bool)> h) override { handler = std::move(h); }
};

namespace {
// WCAG relative luminance and contrast ratio.
double luminance(const QColor& c) {
    // Undoes the sRGB curve for one channel in the range 0 to 1, with the straight segment near
    // black. For 0x20, v is 0.1255, which gives about 0.0144; for 0xF0 it is 0.9412, which gives
    // about 0.871.
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// Sorting the two luminances makes the argument order irrelevant, and the result runs from 1 for
// equal colours to 21 for black on white. Black on the 0x20 panel gives 0.0644 / 0.05, about 1.3.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Each case, and each data row of a case, runs between init() and cleanup(), so the fakes below
// are fresh every time. Delegates are local to a case and therefore die before cleanup() drops the
// recorder their callbacks point to.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void launchFlagsDecideOnboarding_data();
    void launchFlagsDecideOnboarding();
    void onboardingCompletionClosesTheWindow();
    void openSettingsRaisesTheVisibleWindow();
    void recordingBlinksWithOneTimer();
    void pausedShowsStillInTrayAndMenu();
    void contextMenuFollowsRecordingState();
    void leftClickTogglesThePopover();
    void popoverHasAFrame();
    void checkForUpdatesOpensTheDownloadPage();
    void statusIconDrawing();
    void trayIconReadsOnAnyPanel_data();
    void trayIconReadsOnAnyPanel();
    void missingTrayOpensTheWindowOnce_data();
    void missingTrayOpensTheWindowOnce();
    void appearingHostGetsANewIcon();
    void everyEndingFinishesTheRecording_data();
    void everyEndingFinishesTheRecording();
    void shortcutsWorkWhileTheMenuIsOpen_data();
    void shortcutsWorkWhileTheMenuIsOpen();
    void recordingNotifications_data();
    void recordingNotifications();
    void alertTexts_data();
    void alertTexts();
    void alertsReplaceAndClear();

private:
    std::unique_ptr<AppDelegate>
    makeDelegate(const std::function<void(AppDelegate::Dependencies&)>& adjust = {});

    // Shared by the whole run and removed with the test object, so files made in it need distinct
    // names unless reuse is harmless.
    QTemporaryDir m_dir;
    std::shared_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::unique_ptr<FakeRecorder> m_recorder;
    // Delayed work given to this scheduler runs when a case calls advance(), which makes delays
    // exact to the millisecond and costs no real time.
    std::shared_ptr<ManualScheduler> m_scheduler;
    // Raised by deps.quit instead of ending the process, so a case can tell no quit, one quit and
    // a repeated quit apart.
    int m_quits = 0;
};

void TestShell::init() {
    // A fresh file each case: QSettings shares what it read of a path across the process.
    static int cases = 0;
    // The counter is static and goes up before use, giving prefs-1.conf, prefs-2.conf and so on,
    // one for each data row too. A value stored by one row therefore cannot decide the launch of
    // the next.
    m_defaults = std::make_shared<SettingsUserDefaults>(
        m_dir.filePath(QStringLiteral("prefs-%1.conf").arg(++cases)));
    m_workspace = std::make_shared<FakeWorkspace>();
    m_recorder = std::make_unique<FakeRecorder>();
    m_scheduler = std::make_shared<ManualScheduler>();
    m_quits = 0;
}

void TestShell::cleanup() {
    // Windows closed during the case go now, before the next case's fakes replace these.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Released last, since makeDelegate hands its raw pointer to the callbacks of the delegate.
    m_recorder.reset();
}

// Fills in working defaults for everything the cases share, lets the caller change them, then
// moves the set into the delegate. The adjustment has to happen here: after the move the case has
// no access to the dependencies.
std::unique_ptr<AppDelegate>
TestShell::makeDelegate(const std::function<void(AppDelegate::Dependencies&)>& adjust) {
    AppDelegate::Dependencies deps;
    deps.userDefaults = m_defaults;
    deps.workspace = m_workspace;
    // The three views are bare labels whose text tells them apart, so a case can check which
    // content a window received.
    deps.makeMenuView = [] { return new QLabel("menu"); };
    deps.makeSettingsView = [] { return new QLabel("settings"); };
    deps.makeOnboardingView = [] { return new QLabel("onboarding"); };
    FakeRecorder* recorder = m_recorder.get();
    deps.isRecording = [recorder] { return recorder->recording; };
    deps.startRecording = [recorder] { ++recorder->starts; };
    deps.stopRecording = [recorder] { ++recorder->stops; };
    // The context object is the receiver of the connection, so Qt drops the callback when that
    // object is destroyed and a later change of the recorder cannot reach a dead delegate.
    deps.subscribeRecordingState = [recorder](QObject* context, std::function<void(bool)> cb) {
        QObject::connect(recorder, &FakeRecorder::changed, context, cb);
    };
    deps.subscribeFinalization = [recorder](QObject* context, std::function<void()> cb) {
        QObject::connect(recorder, &FakeRecorder::finalized, context, cb);
    };
    deps.quit = [this] { ++m_quits; };
    deps.scheduler = m_scheduler;
    // Claims a tray so that the cases not about trays never meet the missing tray window.
    // missingTrayOpensTheWindowOnce overrides it.
    deps.isSystemTrayAvailable = [] { return true; };
    // No real icon goes into the desktop's tray, yet the status view and the tray menu still exist
    // and can be driven directly. appearingHostGetsANewIcon turns it on.
    deps.createTrayIcon = false;
    // Runs after all defaults are set, so a case can replace a default as well as add a dependency
    // that has none.
    if (adjust)
        adjust(deps);
    return std::make_unique<AppDelegate>(std::move(deps));
}

void TestShell::launchFlagsDecideOnboarding_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("stored"); // -1 absent, 0 false, 1 true
    QTest::addColumn<int>("expectedStored");
    QTest::addColumn<bool>("opens");
    const QString app = "/usr/bin/parlotte";
    QTest::newRow("first run") << QStringList{app} << -1 << -1 << true;
    QTest::newRow("completed before") << QStringList{app} << 1 << 1 << false;
    QTest::newRow("stored false") << QStringList{app} << 0 << 0 << true;
    QTest::newRow("skip") << QStringList{app, "--skip-onboarding"} << -1 << 1 << false;
    // Reset removes the stored value rather than writing false: the row starts at 1 and expects
    // -1, absent, not 0.
    QTest::newRow("reset after completion")
        << QStringList{app, "--reset-onboarding"} << 1 << -1 << true;
    QTest::newRow("both, reset first")
        << QStringList{app, "--reset-onboarding", "--skip-onboarding"} << 1 << 1 << false;
    // The row that settles precedence. Applied in command line order, skip would store true and
    // reset would then remove it, leaving -1. Expecting 1 means reset is handled first wherever it
    // stands.
    QTest::newRow("both, skip first")
        << QStringList{app, "--skip-onboarding", "--reset-onboarding"} << -1 << 1 << false;
    QTest::newRow("flags match whole and exact")
        << QStringList{app, "--Skip-Onboarding", "--skip-onboarding=1"} << -1 << -1 << true;
}

void TestShell::launchFlagsDecideOnboarding() {
    QFETCH(QStringList, arguments);
    QFETCH(int, stored);
    QFETCH(int, expectedStored);
    QFETCH(bool, opens);
    // For -1 nothing is written, which keeps an absent key distinct from a stored false. This must
    // precede the launch, which reads the key.
    if (stored >= 0)
        m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, stored == 1);

    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching(arguments);

    // Folds the optional into the column's coding: no value becomes -1, false becomes 0 and true
    // becomes 1.
    const auto value = m_defaults->boolValue(AppDelegate::kHasCompletedOnboarding);
    QCOMPARE(value.has_value() ? int(*value) : -1, expectedStored);
    // The status item is there before the onboarding; the window comes about half a second later.
    QVERIFY(delegate->statusItemView() != nullptr);
    QVERIFY(delegate->onboardingWindow() == nullptr);
    // Stops one millisecond short of the delay and then takes the last one, so the window can be
    // neither early nor late.
    m_scheduler->advance(std::chrono::milliseconds(AppDelegate::kOnboardingDelayMs - 1));
    QVERIFY(delegate->onboardingWindow() == nullptr);
    m_scheduler->advance(std::chrono::milliseconds(1));
    if (opens) {
        QVERIFY(delegate->onboardingWindow() != nullptr);
        QWidget* w = delegate->onboardingWindow();
        QCOMPARE(w->windowTitle(), QString("Welcome to Parlotte"));
        QCOMPARE(w->size(), QSize(480, 560));
        // Equal minimum and maximum sizes are what make the window impossible to resize.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(w->isVisible());
    } else {
        // An hour on the manual clock rules out a late opening as well as one at the usual moment.
        m_scheduler->advance(std::chrono::hours(1));
        QVERIFY(delegate->onboardingWindow() == nullptr);
    }
}

void TestShell::onboardingCompletionClosesTheWindow() {
    auto delegate = makeDelegate();
    // Posted while no onboarding window exists: nothing happens.
    NotificationCenter::defaultCenter().post(AppNotification::onboardingDidComplete);
    delegate->applicationDidFinishLaunching({"parlotte"});
    m_scheduler->advance(std::chrono::milliseconds(AppDelegate::kOnboardingDelayMs));
    QVERIFY(delegate->onboardingWindow() != nullptr);
    // A guarded pointer turns null when the window is destroyed. It lets the case tell a deleted
    // window from one that is merely hidden or no longer referenced by the delegate.
    QPointer<QWidget> window = delegate->onboardingWindow();
    NotificationCenter::defaultCenter().post(AppNotification::onboardingDidComplete);
    QTRY_VERIFY(delegate->onboardingWindow() == nullptr);
    QVERIFY(window.isNull());
    QVERIFY(delegate->hasShownOnboarding()); // once per process
}

void TestShell::openSettingsRaisesTheVisibleWindow() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});

    NotificationCenter::defaultCenter().post(AppNotification::openSettingsRequested);
    QTRY_VERIFY(delegate->settingsWindow() != nullptr);
    // Guarded for two reasons: the second request must leave this very window in place, and after
    // the close it must be seen to be destroyed.
    QPointer<QWidget> first = delegate->settingsWindow();
    QCOMPARE(first->windowTitle(), QString("Parlotte Settings"));
    QCOMPARE(first->size(), QSize(720, 520));
    QCOMPARE(first->minimumSize(), QSize(620, 460));
    QVERIFY(!(first->windowFlags() & Qt::WindowMinimizeButtonHint));

    NotificationCenter::defaultCenter().post(AppNotification::openSettingsRequested);
    // Gives the second request time to be delivered. Without the wait the comparison below could
    // pass before anything had happened.
    QTest::qWait(50);
    QCOMPARE(delegate->settingsWindow(), first.data());

    // Closed, then asked again: a fresh window replaces (and releases) the old one.
    first->close();
    // Called directly instead of through a notification, so the new window is expected at once,
    // with no polling.
    delegate->menuOpenSettings();
    QVERIFY(delegate->settingsWindow() != nullptr);
    QVERIFY(first.isNull());
    QCOMPARE(delegate->settingsWindow()->size(), QSize(720, 520));
    QVERIFY(delegate->settingsWindow()->isVisible());
}

void TestShell::recordingBlinksWithOneTimer() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    StatusItemView* view = delegate->statusItemView();
    QTRY_COMPARE(view->accessibilityDescription(), QString("Parlotte"));
    QVERIFY(!view->contentTintColor().has_value());
    QVERIFY(delegate->recordingBlinkTimer() == nullptr);

    // Counts running timers among the delegate's children at every depth. Looking at
    // recordingBlinkTimer() alone would miss an older timer still ticking behind the current one.
    auto activeTimers = [&] {
        int n = 0;
        for (QTimer* t : delegate->findChildren<QTimer*>())
            n += t->isActive();
        return n;
    };

    m_recorder->set(true);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Recording"));
    QCOMPARE(view->contentTintColor(), std::optional<QColor>(AppDelegate::systemRedColor()));
    QVERIFY(delegate->recordingBlinkTimer() != nullptr);
    QCOMPARE(delegate->recordingBlinkTimer()->interval(), 600);
    QCOMPARE(activeTimers(), 1);

    // Ticks: label colour, red, label colour.
    const QList<QColor> expected = {AppDelegate::trayGlyphColor(), AppDelegate::systemRedColor(),
                                    AppDelegate::trayGlyphColor()};
    for (const QColor& colour : expected) {
        // Steps the blink by hand so the colours do not depend on real time. The tint starts at
        // red, so the first step shows the glyph colour and the second returns to red.
        delegate->blinkStep();
        QCOMPARE(view->contentTintColor(), std::optional<QColor>(colour));
    }

    // A second "recording" update: still one timer, and the tint starts again at red.
    delegate->updateMenuBarIcon(true);
    // The third step above left the glyph colour, so red here proves that the cycle was restarted
    // and not just continued.
    QCOMPARE(view->contentTintColor(), std::optional<QColor>(AppDelegate::systemRedColor()));
    QCoreApplication::processEvents(); // lets the replaced timer be deleted
    QCOMPARE(activeTimers(), 1);

    // The real timer fires on its own.
    QSignalSpy ticks(delegate->recordingBlinkTimer(), &QTimer::timeout);
    // Two full intervals are 1200 ms, so 1500 ms leaves room for a slow machine while still
    // failing if the timer was never started.
    QVERIFY(ticks.wait(1500));

    m_recorder->set(false);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Parlotte"));
    // Idle means no tint at all, not a tint in the glyph colour, so the icon is drawn in its own
    // colours again.
    QVERIFY(!view->contentTintColor().has_value());
    QVERIFY(delegate->recordingBlinkTimer() == nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(activeTimers(), 0);
}

// Paused: the pause symbol, not blinking, and "Resume Recording" in the menu.
void TestShell::pausedShowsStillInTrayAndMenu() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    FakeRecorder* recorder = m_recorder.get();
    // Pausing is optional to the delegate, so the query, the two commands and the subscription are
    // added here for this case alone.
    auto delegate = makeDelegate([recorder](AppDelegate::Dependencies& deps) {
        deps.isPaused = [recorder] { return recorder->paused; };
        deps.pauseRecording = [recorder] { ++recorder->pauses; };
        deps.resumeRecording = [recorder] { ++recorder->resumes; };
        deps.subscribePausedState = [recorder](QObject* context, std::function<void(bool)> cb) {
            QObject::connect(recorder, &FakeRecorder::pausedChanged, context, cb);
        };
    });
    delegate->applicationDidFinishLaunching({"parlotte"});
    StatusItemView* view = delegate->statusItemView();
    m_recorder->set(true);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Recording"));
    std::unique_ptr<QMenu> menu(delegate->makeContextMenu());
    // With a recording running and the pause dependencies set, entry 1 is the pause command. In
    // contextMenuFollowsRecordingState, idle and without them, the same index holds a separator.
    QCOMPARE(menu->actions().at(1)->text(), QString("Pause Recording"));
    // Triggering just counts a request. The menu and icon change after setPaused() below, which
    // plays the recorder's confirmation.
    menu->actions().at(1)->trigger();
    QCOMPARE(m_recorder->pauses, 1);

    m_recorder->setPaused(true);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Recording paused"));
    QVERIFY(delegate->recordingBlinkTimer() == nullptr);
    // The tint stays on steady red although the timer is gone: a paused recording must not look
    // idle, and must not freeze in the other blink phase.
    QCOMPARE(view->contentTintColor(), std::optional<QColor>(AppDelegate::systemRedColor()));
    // Makes a new menu to pick up the paused state. The caller owns what makeContextMenu returns,
    // and reset() deletes the earlier one.
    menu.reset(delegate->makeContextMenu());
    QCOMPARE(menu->actions().at(0)->text(), QString("Stop Recording"));
    QCOMPARE(menu->actions().at(1)->text(), QString("Resume Recording"));
    menu->actions().at(1)->trigger();
    QCOMPARE(m_recorder->resumes, 1);

    m_recorder->setPaused(false);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Recording"));
    QVERIFY(delegate->recordingBlinkTimer() != nullptr);
    m_recorder->set(false);
    QTRY_COMPARE(view->accessibilityDescription(), QString("Parlotte"));
}

void TestShell::contextMenuFollowsRecordingState() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});

    std::unique_ptr<QMenu> menu(delegate->makeContextMenu());
    const QList<QAction*> actions = menu->actions();
    // The size and positions are fixed on purpose: checkForUpdatesOpensTheDownloadPage also picks
    // its entry by index 4, so a new entry above it means changing both cases.
    QCOMPARE(actions.size(), 7);
    QCOMPARE(actions[0]->text(), QString("Start Recording"));
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QString("Settings\u2026"));
    QCOMPARE(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QVERIFY(actions[3]->isSeparator());
    QCOMPARE(actions[4]->text(), QString("Check for Updates..."));
    QVERIFY(actions[5]->isSeparator());
    QCOMPARE(actions[6]->text(), QString("Quit"));
    QCOMPARE(actions[6]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    actions[0]->trigger();
    QCOMPARE(m_recorder->starts, 1);

    // The tray's own menu is rebuilt at each opening.
    m_recorder->recording = true;
    // Emits the signal that QMenu sends before opening, without showing the menu. The flag above
    // was changed silently, so "Stop Recording" can only come from asking the recorder at this
    // moment.
    emit delegate->trayMenu()->aboutToShow();
    QCOMPARE(delegate->trayMenu()->actions().first()->text(), QString("Stop Recording"));
    delegate->trayMenu()->actions().first()->trigger();
    QCOMPARE(m_recorder->stops, 1);

    // Quit while recording: the recording is finished first.
    delegate->trayMenu()->actions().last()->trigger();
    // The first stop came from the menu's stop entry and this second one from Quit. The quit
    // itself has to wait until the recorder reports finalized, since file and note are still being
    // written.
    QCOMPARE(m_recorder->stops, 2);
    QCOMPARE(m_quits, 0);
    m_recorder->recording = false;
    m_recorder->finalize();
    QCOMPARE(m_quits, 1);
}

void TestShell::popoverHasAFrame() {
    // Content in the window's own light colour, as over a light window: only the frame shows.
    QPalette light;
    // Two clearly different colours for background and frame, set explicitly so the pixel checks
    // do not depend on the desktop's theme.
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    light.setColor(QPalette::Mid, QColor(0xA0, 0xA0, 0xA0));
    Popover popover(QSize(60, 40));
    popover.setPalette(light);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    popover.setContentWidget(content);
    popover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popover));
    QCOMPARE(popover.size(), QSize(60, 40));
    QCOMPARE(content->size(), QSize(60, 40)); // the frame takes nothing from the content

    const QImage image = popover.grab().toImage();
    const QColor frame = popover.frame()->color();
    QCOMPARE(frame, QColor(0xA0, 0xA0, 0xA0));
    // In a 60 by 40 window the last column is 59 and the last row 39, so these points cover all
    // four sides and two opposite corners.
    for (const QPoint edge : {QPoint(0, 0), QPoint(30, 0), QPoint(59, 20), QPoint(30, 39),
                              QPoint(0, 20), QPoint(59, 39)})
        QCOMPARE(image.pixelColor(edge), frame);
    // One pixel in from the corner is already content, which pins the frame's width to a single
    // pixel.
    QCOMPARE(image.pixelColor(QPoint(1, 1)), QColor(0xF0, 0xF0, 0xF0));
    QCOMPARE(image.pixelColor(QPoint(30, 20)), QColor(0xF0, 0xF0, 0xF0));

    // Clicks reach the content under the frame.
    QVERIFY(popover.frame()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The frame covers this corner, yet the lookup returns the content, so a click on the very
    // edge is not lost.
    QCOMPARE(popover.childAt(QPoint(0, 0)), content);
}

void TestShell::leftClickTogglesThePopover() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    Popover* popover = delegate->popover();
    QCOMPARE(popover->size(), QSize(280, 280));
    QVERIFY(popover->windowFlags() & Qt::Popup);
    QVERIFY(popover->contentWidget() != nullptr);

    delegate->statusItemView()->mouseDown(1); // not the primary button
    // Showing is deferred, so an immediate check would pass even if this button did open the
    // popover. The wait gives a wrong toggle time to show itself.
    QTest::qWait(20);
    QVERIFY(!popover->isVisible());

    delegate->statusItemView()->mouseDown(0);
    QVERIFY(!popover->isVisible()); // deferred by one turn of the event loop
    QTRY_VERIFY(popover->isVisible());
    // The second press has to hide and the third to show again, so the toggle must follow the
    // popover's actual state each time.
    delegate->statusItemView()->mouseDown(0);
    QTRY_VERIFY(!popover->isVisible());
    delegate->statusItemView()->mouseDown(0);
    QTRY_VERIFY(popover->isVisible());
}

void TestShell::checkForUpdatesOpensTheDownloadPage() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    std::unique_ptr<QMenu> menu(delegate->makeContextMenu());
    menu->actions()[4]->trigger();
    QCOMPARE(m_workspace->openedURLs, std::vector<std::string>{"https://parlotte.app/download"});
    // A repeated choice opens the page again; requests for the same address are not merged.
    menu->actions()[4]->trigger();
    QCOMPARE(m_workspace->openedURLs.size(), size_t(2));
}

void TestShell::statusIconDrawing() {
    StatusItemView view(QSizeF(24, 30));
    QCOMPARE(view.intrinsicContentSize(), QSizeF(24, 30));
    // The symbol is a centred square. Its side is 0.6 × 24 = 14.4, which leaves (24 - 14.4) / 2 =
    // 4.8 at the left and (30 - 14.4) / 2 = 7.8 at the top.
    QCOMPARE(StatusItemView::symbolRect(QRectF(0, 0, 24, 30)), QRectF(4.8, 7.8, 14.4, 14.4));

    // No image: nothing drawn.
    QImage blank = view.render(1.0);
    QCOMPARE(blank.pixelColor(12, 15).alpha(), 0);

    // A solid square "symbol" makes the drawn area easy to measure.
    QImage square(100, 100, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::black);
    view.setImage(square, "x");
    QImage plain = view.render(4.0); // 96 × 120 device pixels; symbol 57.6 px square
    // Grows a rectangle by every pixel more than half opaque, so faint antialiased edges do not
    // widen it. With nothing drawn the rectangle stays null.
    auto opaqueBounds = [](const QImage& img) {
        QRect r;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 128)
                    r |= QRect(x, y, 1, 1);
        return r;
    };
    const QRect drawn = opaqueBounds(plain);
    // The side of 57.6 px falls between whole pixels, running from 19.2 to 76.8 across, so 58 with
    // one pixel of slack allows for how the edges are rounded.
    QVERIFY2(qAbs(drawn.width() - 58) <= 1 && qAbs(drawn.height() - 58) <= 1,
             qPrintable(QString::number(drawn.width())));
    QVERIFY(qAbs(drawn.center().x() - 48) <= 1 && qAbs(drawn.center().y() - 60) <= 1);
    QCOMPARE(plain.pixelColor(48, 60), QColor(Qt::black));

    // Tinted: the symbol's shape in the colour, the background still transparent.
    QImage ring = Symbols::image("record.circle.fill", 100, Qt::black);
    view.setImage(ring, "Recording");
    view.setContentTintColor(QColor(Qt::red));
    QImage tinted = view.render(4.0);
    QCOMPARE(tinted.pixelColor(48, 60), QColor(Qt::red)); // centre dot
    QCOMPARE(tinted.pixelColor(2, 2).alpha(), 0);
    QCOMPARE(opaqueBounds(tinted).width(), opaqueBounds(view.render(4.0)).width());
}

// The first column is an index into the array of calls in alertTexts, so the rows and that array
// must keep the same order.
void TestShell::alertTexts_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("automation");
    QTest::newRow("disk full") << 0 << "Not Enough Space"
                               << QString::fromUtf8(
                                      "There isn\xE2\x80\x99t enough free disk space to save the "
                                      "recording. Free some space and try again.")
                               << false;
    QTest::newRow("permission")
        << 1 << "Permission Required"
        << QString::fromUtf8(
               "Screen capture and microphone access are required to record. Check that the sound "
               "server is running and a microphone is connected, then try again.")
        << false;
    QTest::newRow("notes automation")
        << 2 << "Notes Access Not Allowed"
        << QString::fromUtf8("Parlotte cannot write to the notes folder. Check that it exists and "
                             "that you can write to it.")
        << true;
    QTest::newRow("script failure") << 3 << "Could Not Create Note"
                                    << "The recording was saved, but a note could not be created. "
                                       "You can open the recordings folder from the menu."
                                    << false;
}

void TestShell::alertTexts() {
    QFETCH(int, which);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, automation);
    RecorderUIModel model;
    // Order matters: entry n belongs to the data row whose first column is n. Only entry 2, the
    // notes one, is expected to set the automation flag.
    const std::function<void()> raise[] = {
        [&] { model.showDiskFull(); }, [&] { model.showPermissionDenied(); },
        [&] { model.showNotesAutomationDenied(); }, [&] { model.showAppleScriptFailure(); }};
    raise[which]();
    QVERIFY(model.activeAlert().has_value());
    QCOMPARE(model.activeAlert()->title, title);
    QCOMPARE(model.activeAlert()->message, message);
    QCOMPARE(model.activeAlert()->isAutomationDenied, automation);
}

void TestShell::alertsReplaceAndClear() {
    RecorderUIModel model;
    QSignalSpy changed(&model, &RecorderUIModel::activeAlertChanged);
    model.showDiskFull();
    const QUuid first = model.activeAlert()->id;
    model.showDiskFull();
    // A fresh id is how a listener can tell that the same problem was raised again, since title
    // and message are identical.
    QVERIFY(model.activeAlert()->id != first); // same texts, a new alert
    model.showPermissionDenied();
    QCOMPARE(model.activeAlert()->title, QString("Permission Required")); // the last one wins
    model.clearActiveAlert();
    QVERIFY(!model.activeAlert().has_value());
    // Two disk alerts, one permission alert and the clearing make four signals. Raising an alert
    // with unchanged texts counts as a change.
    QCOMPARE(changed.count(), 4);
}

// Three states on two panels make six readable rows. The seventh row must fail the measure, which
// shows that the threshold can reject an icon at all.
void TestShell::trayIconReadsOnAnyPanel_data() {
    QTest::addColumn<QString>("state"); // idle, recording (red), blink (the other phase), bare
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<bool>("readable");
    const QColor dark(0x20, 0x20, 0x20), light(0xF0, 0xF0, 0xF0);
    for (const QString state : {"idle", "recording", "blink"}) {
        QTest::addRow("%s on dark", qPrintable(state)) << state << dark << true;
        QTest::addRow("%s on light", qPrintable(state)) << state << light << true;
    }
    // The old icon, a black glyph and no outline, is what the measure must catch.
    QTest::newRow("bare black glyph on dark") << "bare" << dark << false;
}

void TestShell::trayIconReadsOnAnyPanel() {
    QFETCH(QString, state);
    QFETCH(QColor, panel);
    QFETCH(bool, readable);
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    StatusItemView bare(QSizeF(24, 24));
    bare.setImage(Symbols::image("mic.circle.fill", 128, Qt::black), "Parlotte");
    StatusItemView* view = state == "bare" ? &bare : delegate->statusItemView();
    if (state != "idle" && state != "bare") {
        m_recorder->set(true);
        QTRY_COMPARE(view->accessibilityDescription(), QString("Recording"));
        // One step from the starting red leads to the glyph colour, the other phase of the blink.
        if (state == "blink")
            delegate->blinkStep();
        QCOMPARE(view->contentTintColor(),
                 std::optional<QColor>(state == "blink" ? AppDelegate::trayGlyphColor()
                                                        : AppDelegate::systemRedColor()));
    }
    // The share of the icon's pixels that stand out from the panel by at least 3:1: the light
    // glyph on a dark panel, its dark outline on a light one.
    for (qreal ratio : {1.0, 2.0}) {
        QImage icon = view->render(ratio);
        // At ratio 2 the painter would otherwise draw the image at half its pixel size, and icon
        // and panel pixels would no longer share coordinates.
        icon.setDevicePixelRatio(1.0); // compared pixel for pixel
        QImage onPanel(icon.size(), QImage::Format_ARGB32_Premultiplied);
        onPanel.fill(panel);
        // The temporary painter ends with this statement, so the drawing is finished before the
        // pixels are read.
        QPainter(&onPanel).drawImage(QPoint(0, 0), icon);
        int covered = 0, standing = 0;
        double best = 1;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                // Pixels less than half opaque are mostly panel and would drag the share down
                // without saying anything about the glyph.
                if (qAlpha(icon.pixel(x, y)) < 128)
                    continue;
                ++covered;
                const double c = contrast(onPanel.pixelColor(x, y), panel);
                best = std::max(best, c);
                standing += c >= 3.0;
            }
        // Guards the division below and fails an icon that drew nothing.
        QVERIFY(covered > 0);
        const double share = double(standing) / covered;
        const QString figures = QString("ratio %1: %2 % of %3 px at 3:1 or more, best %4:1")
                                    .arg(ratio)
                                    .arg(share * 100, 0, 'f', 1)
                                    .arg(covered)
                                    .arg(best, 0, 'f', 1);
        qInfo("%s", qPrintable(figures));
        // Readable takes both a fifth of the covered pixels and a best value of 3:1. A black glyph
        // on the 0x20 panel stays near 1.3:1, so its share is 0 and the result false, as its row
        // expects.
        QVERIFY2((share >= 0.2 && best >= 3.0) == readable, qPrintable(figures));
    }
}

// The window is expected only when both answers are no; a tray without a status notifier watcher
// is still enough.
void TestShell::missingTrayOpensTheWindowOnce_data() {
    QTest::addColumn<bool>("watcher");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("window");
    QTest::newRow("status notifier host") << true << true << false;
    QTest::newRow("XEmbed tray only") << false << true << false;
    QTest::newRow("no tray at all") << false << false << true;
}

void TestShell::missingTrayOpensTheWindowOnce() {
    QFETCH(bool, watcher);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, window);
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto hosts = std::make_shared<FakeTrayHosts>();
    hosts->present = watcher;
    auto delegate = makeDelegate([&](AppDelegate::Dependencies& d) {
        d.trayHosts = hosts;
        d.isSystemTrayAvailable = [trayAvailable] { return trayAvailable; };
    });
    delegate->applicationDidFinishLaunching({"parlotte"});
    QCOMPARE(delegate->usesStatusNotifierHost(), watcher);
    // A panel still starting at login gets its grace period before anything is said.
    m_scheduler->advance(std::chrono::milliseconds(AppDelegate::kTrayHostGraceMs - 1));
    QVERIFY(delegate->noTrayWindow() == nullptr);
    m_scheduler->advance(std::chrono::milliseconds(1));
    QCOMPARE(delegate->noTrayWindow() != nullptr, window);
    // Nothing may stay scheduled after the grace period, in any row, so the question is asked once
    // and the window cannot come back later.
    QCOMPARE(m_scheduler->pendingCount(), 0);
    if (!window)
        return;
    NoTrayWindow* w = delegate->noTrayWindow();
    QVERIFY(w->isVisible());
    QVERIFY(w->explanationLabel()->text().contains("AppIndicator and KStatusNotifierItem Support"));
    // The popover's content, so recording works without a tray.
    QCOMPARE(qobject_cast<QLabel*>(w->contentWidget())->text(), QString("menu"));
    // Closing it is quitting: nothing would show that the app still runs.
    w->close();
    // The recorder is idle, so the quit happens at once instead of waiting for a finalization.
    QCOMPARE(m_quits, 1);
}

void TestShell::appearingHostGetsANewIcon() {
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto hosts = std::make_shared<FakeTrayHosts>();
    auto delegate = makeDelegate([&](AppDelegate::Dependencies& d) {
        d.trayHosts = hosts;
        d.createTrayIcon = true;
    });
    delegate->applicationDidFinishLaunching({"parlotte"});
    // The fake reports no host at launch, so no icon is made yet even though icons are enabled in
    // this case.
    QCOMPARE(delegate->trayIconGeneration(), 0); // waiting for a host
    QVERIFY(hosts->handler);

    hosts->handler(true); // the panel came up during the wait
    QCOMPARE(delegate->trayIconGeneration(), 1);
    // The fake's own flag is still false here, so the delegate has to believe the value passed to
    // the handler.
    QVERIFY(delegate->usesStatusNotifierHost());
    QVERIFY(delegate->statusItem()->isVisible());
    m_scheduler->advance(std::chrono::milliseconds(AppDelegate::kTrayHostGraceMs));
    // The end of the grace period must not add a second icon or a window once a host has come.
    QCOMPARE(delegate->trayIconGeneration(), 1);
    QVERIFY(delegate->noTrayWindow() == nullptr);

    hosts->handler(false); // the panel restarts
    hosts->handler(true);
    // Losing the host and getting it back adds one generation in total, from 1 to 2.
    QCOMPARE(delegate->trayIconGeneration(), 2);
    QVERIFY(delegate->statusItem()->isVisible());
    // The replacement icon has to be given the existing menu again, or it would appear without its
    // commands.
    QCOMPARE(delegate->statusItem()->contextMenu(), delegate->trayMenu());
}

void TestShell::everyEndingFinishesTheRecording_data() {
    QTest::addColumn<QString>("ending");
    for (const char* ending :
         {"menu Quit", "QCoreApplication::quit", "session end", "SIGTERM", "SIGINT"})
        QTest::newRow(ending) << QString(ending);
}

void TestShell::everyEndingFinishesTheRecording() {
    QFETCH(QString, ending);
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    // Must exist before a signal is raised below: the default action of SIGTERM and SIGINT would
    // end the test process. The check that follows confirms the handlers are in place.
    TerminationSignals termination;
    QVERIFY(termination.isInstalled());
    auto delegate = makeDelegate();
    // Joins the signal to the same requestQuit() that a normal ending uses. The delegate is the
    // context, so the connection ends with it.
    connect(&termination, &TerminationSignals::received, delegate.get(),
            [&](int) { delegate->requestQuit(); });
    delegate->applicationDidFinishLaunching({"parlotte"});
    m_recorder->set(true);
    QTRY_COMPARE(delegate->statusItemView()->accessibilityDescription(), QString("Recording"));

    // Checks the state between the request and the real end, then plays the recorder finishing.
    // Calling it is what releases the held quit, so the final checks have to come after it.
    auto checkFinishing = [&] {
        QVERIFY(delegate->isFinishingRecording());
        QCOMPARE(m_recorder->stops, 1);
        QCOMPARE(m_quits, 0);
        emit delegate->trayMenu()->aboutToShow();
        QAction* first = delegate->trayMenu()->actions().first();
        QCOMPARE(first->text(), QString::fromUtf8("Finishing recording\xE2\x80\xA6"));
        QVERIFY(!first->isEnabled());
        // The recorder goes idle, then reports file, log line and note done.
        m_recorder->set(false);
        m_recorder->finalize();
    };
    // finishBeforeSessionEnds() returns only when the recording is done, so the checks are queued
    // first and run inside the event loop it keeps going. Called afterwards, they would come too
    // late to finish anything.
    if (ending == "session end") {
        // The session manager waits while this returns; the loop runs meanwhile.
        QTimer::singleShot(0, this, checkFinishing);
        delegate->finishBeforeSessionEnds();
        QVERIFY(!delegate->isFinishingRecording());
        QCOMPARE(m_recorder->stops, 1);
        return;
    }
    if (ending == "menu Quit") {
        delegate->trayMenu()->actions().last()->trigger();
    } else if (ending == "QCoreApplication::quit") {
        // Sent by hand so that its result can be read: true means the event was consumed and the
        // application did not act on it.
        QEvent quit(QEvent::Quit);
        QVERIFY(QCoreApplication::sendEvent(qApp, &quit)); // held back, not passed on
    } else {
        ::raise(ending == "SIGTERM" ? SIGTERM : SIGINT);
        // The signal reaches the delegate by way of the event loop, so the state is polled here,
        // while the menu and the quit event act before they return.
        QTRY_VERIFY(delegate->isFinishingRecording());
    }
    checkFinishing();
    QCOMPARE(m_quits, 1);
    QVERIFY(!delegate->isFinishingRecording());
    // A second request after that quits no second time.
    delegate->requestQuit();
    QCOMPARE(m_quits, 1);
}

void TestShell::shortcutsWorkWhileTheMenuIsOpen_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+, opens the settings") << int(Qt::Key_Comma);
    QTest::newRow("Ctrl+Q quits") << int(Qt::Key_Q);
}

void TestShell::shortcutsWorkWhileTheMenuIsOpen() {
    QFETCH(int, key);
    m_defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching({"parlotte"});
    QMenu* menu = delegate->trayMenu();
    // popup() returns at once, unlike exec(), so the case can go on to send keys while the menu is
    // open.
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The key goes to the menu itself, because an open menu holds the keyboard and shortcuts bound
    // to other windows would not see it.
    QTest::keyClick(menu, Qt::Key(key), Qt::ControlModifier);
    if (key == Qt::Key_Q) {
        QTRY_COMPARE(m_quits, 1);
    } else {
        QTRY_VERIFY(delegate->settingsWindow() != nullptr);
        QVERIFY(delegate->settingsWindow()->isVisible());
    }
    // Both shortcuts have to close the menu as well as act.
    QTRY_VERIFY(!menu->isVisible());
}

// An empty summary marks the row in which no notification may appear. An incomplete recording is
// reported when there is a stop reason, which then serves as the summary, and stays silent when
// there is none.
void TestShell::recordingNotifications_data() {
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("stopReason");
    QTest::addColumn<bool>("noteFiled");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("actions");
    const QStringList both{"Show in File Manager", "Open Note"};
    QTest::newRow("saved with a note") << true << "" << true << "Recording saved" << both;
    QTest::newRow("saved, no note")
        << true << "" << false << "Recording saved" << QStringList{"Show in File Manager"};
    QTest::newRow("stopped by a fault")
        << false << "Recording stopped: The disk is full." << false
        << "Recording stopped: The disk is full." << QStringList{"Show in File Manager"};
    QTest::newRow("failed, nothing kept") << false << "" << false << "" << QStringList{};
}

void TestShell::recordingNotifications() {
    QFETCH(bool, completed);
    QFETCH(QString, stopReason);
    QFETCH(bool, noteFiled);
    QFETCH(QString, summary);
    QFETCH(QStringList, actions);
    const QString file = m_dir.filePath("Meeting_2024-05-01_10-00-00.m4a");
    QFile(file).open(QIODevice::WriteOnly);
    const QString notePath = m_dir.filePath("Standup.md");
    auto notifications = std::make_shared<FakeNotifications>();
    // The lookup answers for this exact path and for no other, so the note action appears only if
    // the notifier asks with the local path of the finished file.
    RecordingNotifier notifier(
        {notifications, m_workspace, [&](const QString& path) -> std::optional<QString> {
             if (path != file)
                 return std::nullopt;
             return noteFiled ? std::optional<QString>(notePath) : std::nullopt;
         }});
    notifier.recordingFinished(QUrl::fromLocalFile(file), completed, stopReason);
    if (summary.isEmpty()) {
        QVERIFY(notifications->shown.empty());
        return;
    }
    QCOMPARE(notifications->shown.size(), size_t(1));
    const auto& n = notifications->shown.front();
    QCOMPARE(QString::fromStdString(n.summary), summary);
    QVERIFY2(QString::fromStdString(n.body).contains("Meeting_2024-05-01_10-00-00.m4a"),
             n.body.c_str());
    QCOMPARE(n.tag, std::string(RecordingNotifier::kTag));
    // Labels are gathered in the order given and compared as a list, so the file action has to
    // stay ahead of the note action.
    QStringList labels;
    for (const auto& a : n.actions)
        labels << QString::fromStdString(a.label);
    QCOMPARE(labels, actions);
    // Each action does what it says.
    notifications->handlers.front()(RecordingNotifier::kShowInFileManagerKey);
    // Compared as a whole list: the file is shown once and nothing else is revealed.
    QCOMPARE(m_workspace->revealedFiles, std::vector<std::string>{file.toStdString()});
    // The note file is never created here. What counts is the address handed to the workspace,
    // which is the path turned into a file URL.
    if (noteFiled) {
        notifications->handlers.front()(RecordingNotifier::kOpenNoteKey);
        QCOMPARE(m_workspace->openedURLs,
                 std::vector<std::string>{QUrl::fromLocalFile(notePath).toString().toStdString()});
    }
}

// Supplies main() with an application object and runs the private slots. The include after it is
// needed because classes with Q_OBJECT are defined in this source file, so their generated code
// has to be compiled along with it.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
