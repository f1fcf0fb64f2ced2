/*
 * Runs the tray side of the application: the icon and its menu, the popover, the settings and
 * onboarding windows, and a quit that lets a recording finish first. Recorder changes arrive
 * through callbacks and are turned into an image and tint on the status item view, whose redraw
 * requests end in refreshTrayIcon(). Quit requests from the menu, the no-tray window or the
 * application itself meet in requestQuit(), which leaves at once when idle and otherwise queues
 * the exit until recordingFinalized() runs it. The session manager's request waits on that same
 * queue in a nested event loop. applicationDidFinishLaunching() must come first, once the
 * QApplication exists, since it builds the tray and installs the filter that catches quits.
 */
#include "shell/AppDelegate.h"

#include "base/Dispatch.h"
#include "base/MainQueueScheduler.h"
#include "base/NotificationCenter.h"
#include "base/WorkItem.h"
#include "platform/TrayHostMonitor.h"
#include "platform/UserDefaults.h"
#include "shell/NoTrayWindow.h"
#include "shell/Popover.h"
#include "ui/Style.h"
#include "ui/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSymbolSidePx = 128;
// Marks a menu that already has this object as its event filter. The mark outlives QMenu::clear(),
// so refilling does not install the filter again, and eventFilter() uses it to tell these menus
// from other ones.
constexpr const char* kShortcutMenuProperty = "parlotteShortcutMenu";

// Returns a window without a parent, so the caller owns it; the layout hands the content to the
// window, which deletes it in turn. Null content gives an empty window.
QWidget* makeWindow(QWidget* content, const QString& title, Qt::WindowFlags flags) {
    auto* window = new QWidget(nullptr, flags);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content);
    return window;
}

// Centres on the screen under the pointer, or the primary one, and leaves the window where it is
// when there is no screen. It reads the window's current size, so size the window first: 720x520
// on an available area of 1920x1040 at the origin has its centre at (959, 519) and lands at (599,
// 259).
void centreOnScreen(QWidget* window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    window->move(avail.center() - QPoint(window->width() / 2, window->height() / 2));
}

// show() alone does nothing for a window that is already visible but covered, so it is raised and
// activated as well.
void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

QColor AppDelegate::systemRedColor() {
    return Style::red();
}

// Near-white, used for the symbols and also as the tint of the blink's "off" phase.
QColor AppDelegate::trayGlyphColor() {
    return QColor(0xF4, 0xF4, 0xF4);
}

QColor AppDelegate::trayOutlineColor() {
    return QColor(0x14, 0x14, 0x14);
}

// The updater reads m_deps, not the moved-from parameter, so m_deps has to stay declared before
// m_updaterManager in the class: members are initialised in declaration order.
AppDelegate::AppDelegate(Dependencies deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_updaterManager(m_deps.workspace) {}

AppDelegate::~AppDelegate() {
    // The application object may already be gone when the delegate is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
    m_noTrayWindow.reset();
    // Windows and the popover go before the tray icon; none of them outlives the delegate.
    m_settingsWindow.reset();
    m_onboardingWindow.reset();
    m_popover.reset();
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    if (m_deps.userDefaults) {
        // Reset is handled before skip, so with both arguments given the skip wins and onboarding
        // counts as completed.
        if (arguments.contains(QStringLiteral("--reset-onboarding")))
            m_deps.userDefaults->remove(kHasCompletedOnboarding);
        if (arguments.contains(QStringLiteral("--skip-onboarding")))
            m_deps.userDefaults->setBool(kHasCompletedOnboarding, true);
    }

    // The status view has to exist before the recorder is observed, because updateMenuBarIcon()
    // draws nothing without it.
    setupMenuBar();
    observeRecordingState();

    // Every way out passes here: a quit from elsewhere (the settings window's button, the
    // desktop) waits for the recording as the tray's Quit does.
    qApp->installEventFilter(this);
    // The handler blocks until the recording is finalized, which holds back the reply to the
    // session manager for as long.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { finishBeforeSessionEnds(); });

    QPointer<AppDelegate> weak(this);
    NotificationCenter::defaultCenter().observe(AppNotification::openSettingsRequested, this,
                                                [weak](const Notification&) {
                                                    if (weak)
                                                        weak->menuOpenSettings();
                                                });

    // Without a preferences store nothing can be recorded as completed, so onboarding is shown.
    const bool completed =
        m_deps.userDefaults && m_deps.userDefaults->boolForKey(kHasCompletedOnboarding);
    if (!completed) {
        QPointer<AppDelegate> weak(this);
        scheduler().schedule(std::chrono::milliseconds(kOnboardingDelayMs),
                             std::make_shared<WorkItem>([weak] {
                                 if (weak)
                                     weak->showOnboarding();
                             }));
    }
}

// Falls back to the shared main queue on first use and keeps it in m_deps, so later calls get the
// same scheduler.
WorkScheduler& AppDelegate::scheduler() {
    if (!m_deps.scheduler)
        m_deps.scheduler = MainQueueScheduler::shared();
    return *m_deps.scheduler;
}

// Builds the status view, the menu and the popover before any tray icon, since createTrayIcon()
// attaches the menu and draws from the view. The icon is then made at once if a StatusNotifier
// watcher is present, or after the grace period by trayWaitEnded().
void AppDelegate::setupMenuBar() {
    const qreal thickness = StatusItemView::statusItemLength;
    m_statusItemView =
        new StatusItemView(QSizeF(StatusItemView::statusItemLength, thickness), this);
    m_statusItemView->setDelegate(this, this);
    m_statusItemView->setOutlineColor(trayOutlineColor());
    m_statusItemView->setImage(
        Symbols::image(QStringLiteral("mic.circle.fill"), kSymbolSidePx, trayGlyphColor()),
        QStringLiteral("Parlotte"));
    connect(m_statusItemView, &StatusItemView::needsDisplay, this, &AppDelegate::refreshTrayIcon);

    m_trayMenu = std::make_unique<QMenu>();
    // The menu is rebuilt at every opening so its first entry matches the recorder right now.
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this,
            [this] { populateContextMenu(m_trayMenu.get()); });
    // Filled now as well, so the menu has its entries before it is first opened.
    populateContextMenu(m_trayMenu.get());

    m_popover = std::make_unique<Popover>(QSize(280, 280));
    if (m_deps.makeMenuView)
        m_popover->setContentWidget(m_deps.makeMenuView());

    QPointer<AppDelegate> weak(this);
    if (m_deps.trayHosts) {
        // The handler is set before the current state is read, so a host that appears after the
        // read is still reported.
        m_deps.trayHosts->setChangeHandler([weak](bool present) {
            if (weak)
                weak->trayHostChanged(present);
        });
        m_statusNotifierHost = m_deps.trayHosts->isStatusNotifierWatcherPresent();
    }
    if (m_statusNotifierHost) {
        m_trayWaitOver = true;
        createTrayIcon();
        return;
    }
    // Qt settles on StatusNotifier or XEmbed when the first tray icon is made, so at login,
    // before the panel is up, the icon waits a little for the watcher.
    scheduler().schedule(std::chrono::milliseconds(kTrayHostGraceMs),
                         std::make_shared<WorkItem>([weak] {
                             if (weak)
                                 weak->trayWaitEnded();
                         }));
}

// Makes and shows a new icon, or does nothing when the dependencies switch the tray off.
// QSystemTrayIcon does not take ownership of its context menu, so the same m_trayMenu serves each
// icon that replaces an earlier one.
void AppDelegate::createTrayIcon() {
    if (!m_deps.createTrayIcon)
        return;
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    ++m_trayIconGeneration;
    m_statusItem->setContextMenu(m_trayMenu.get());
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (!m_statusItemView)
                    return;
                // Only a plain click goes to the view; the context menu is opened by the tray icon
                // itself.
                if (reason == QSystemTrayIcon::Trigger)
                    m_statusItemView->mouseDown(0);
            });
    // Needs m_statusItem to be set already, and runs before show() so the icon never appears
    // without an image.
    refreshTrayIcon();
    m_statusItem->show();
}

// End of the grace period. If a host turned up meanwhile, trayHostChanged() has set m_trayWaitOver
// and nothing is left to do. Otherwise the icon is made anyway, which serves an XEmbed tray, and
// the window stands in for it when the system reports no tray at all.
void AppDelegate::trayWaitEnded() {
    if (m_trayWaitOver)
        return;
    m_trayWaitOver = true;
    if (!m_statusItem)
        createTrayIcon();
    const bool available = m_deps.isSystemTrayAvailable ? m_deps.isSystemTrayAvailable()
                                                        : QSystemTrayIcon::isSystemTrayAvailable();
    if (!available)
        showNoTrayWindow();
}

// When the host goes, only the flag changes and the existing icon is kept. When one arrives, the
// wait is marked as over so that a pending trayWaitEnded() does nothing.
void AppDelegate::trayHostChanged(bool present) {
    m_statusNotifierHost = present;
    if (!present)
        return;
    // A host that comes after the icon was made (or after the one before it went) has not seen
    // the icon: a new one registers with it.
    m_trayWaitOver = true;
    // The old icon is destroyed before the new one is made, so two are never shown together.
    m_statusItem.reset();
    createTrayIcon();
}

// Shows the menu view in an ordinary window, using a second instance because the popover owns the
// first. Closing this window means quitting, with the same wait for a recording as the menu's
// Quit.
void AppDelegate::showNoTrayWindow() {
    if (m_noTrayWindow)
        return;
    m_noTrayWindow =
        std::make_unique<NoTrayWindow>(m_deps.makeMenuView ? m_deps.makeMenuView() : nullptr);
    connect(m_noTrayWindow.get(), &NoTrayWindow::closed, this, [this] { requestQuit(); });
    // The size must be settled before centring, which computes the position from it.
    m_noTrayWindow->adjustSize();
    centreOnScreen(m_noTrayWindow.get());
    bringToFront(m_noTrayWindow.get());
}

QString AppDelegate::trayToolTip() const {
    if (m_finishing)
        return tr("Finishing recording\u2026");
    return m_statusItemView ? m_statusItemView->accessibilityDescription() : QString();
}

void AppDelegate::refreshTrayIcon() {
    if (!m_statusItem || !m_statusItemView)
        return;
    QIcon drawn;
    // One pixmap for normal and one for double-density screens, from which QIcon picks.
    for (qreal ratio : {1.0, 2.0})
        drawn.addPixmap(QPixmap::fromImage(m_statusItemView->render(ratio)));
    // A StatusNotifier host draws the idle icon from the theme, recoloured like its own; the
    // red of a recording only the drawn icon keeps.
    const bool themed = m_statusNotifierHost && !m_trayRecording;
    // If the theme has no icon of that name, fromTheme() returns the drawn one. A paused recording
    // still counts as recording here, so it too keeps the drawn icon.
    m_statusItem->setIcon(themed ? QIcon::fromTheme(QString::fromLatin1(kTrayIconThemeName), drawn)
                                 : drawn);
    m_statusItem->setToolTip(trayToolTip());
}

void AppDelegate::observeRecordingState() {
    QPointer<AppDelegate> weak(this);
    // Hops to the main queue before touching the view or any member, whatever thread the recorder
    // reports from. The pointer is checked there, since the delegate may be gone by then.
    auto deliver = [weak](bool recording) {
        Dispatch::mainAsync([weak, recording] {
            if (!weak)
                return;
            // Stays set after the recorder stops, until recordingFinalized(). In that gap
            // isRecording() is already false, yet a quit still has to wait.
            if (recording)
                weak->m_awaitingFinalization = true;
            // The paused state is read when the update runs, and counts only while recording.
            weak->updateMenuBarIcon(recording,
                                    recording && weak->m_deps.isPaused && weak->m_deps.isPaused());
        });
    };
    // The current value first, then every change.
    deliver(m_deps.isRecording ? m_deps.isRecording() : false);
    if (m_deps.subscribeRecordingState)
        m_deps.subscribeRecordingState(this, deliver);
    if (m_deps.subscribePausedState)
        m_deps.subscribePausedState(this, [weak](bool paused) {
            Dispatch::mainAsync([weak, paused] {
                if (weak)
                    weak->updateMenuBarIcon(weak->m_trayRecording, paused);
            });
        });
    // Unlike the two callbacks above this one is not passed through the main queue, so it has to
    // be called on the main thread.
    if (m_deps.subscribeFinalization)
        m_deps.subscribeFinalization(this, [weak] {
            if (weak)
                weak->recordingFinalized();
        });
}

// Picks one of three looks: idle with no tint, paused in steady red, or recording in blinking red.
// The old timer is always dropped first, so repeated calls never leave two timers blinking.
void AppDelegate::updateMenuBarIcon(bool isRecording, bool isPaused) {
    // Set before the image changes, because the redraw that follows reads it to choose between the
    // themed and the drawn icon.
    m_trayRecording = isRecording;
    if (m_recordingBlinkTimer) {
        m_recordingBlinkTimer->stop();
        m_recordingBlinkTimer->deleteLater();
        m_recordingBlinkTimer = nullptr;
    }
    if (!m_statusItemView)
        return;
    if (!isRecording) {
        m_statusItemView->setImage(
            Symbols::image(QStringLiteral("mic.circle.fill"), kSymbolSidePx, trayGlyphColor()),
            QStringLiteral("Parlotte"));
        m_statusItemView->setContentTintColor(std::nullopt);
        return;
    }
    if (isPaused) {
        m_statusItemView->setImage(
            Symbols::image(QStringLiteral("pause.circle.fill"), kSymbolSidePx, trayGlyphColor()),
            QCoreApplication::translate("AppDelegate", "Recording paused"));
        m_statusItemView->setContentTintColor(systemRedColor());
        return;
    }
    m_statusItemView->setImage(
        Symbols::image(QStringLiteral("record.circle.fill"), kSymbolSidePx, trayGlyphColor()),
        QCoreApplication::translate("AppDelegate", "Recording"));
    m_blinkState = true;
    m_statusItemView->setContentTintColor(systemRedColor());

    // A Qt timer keeps firing while a menu is open, as the blink must.
    m_recordingBlinkTimer = new QTimer(this);
    m_recordingBlinkTimer->setInterval(kBlinkIntervalMs);
    QPointer<AppDelegate> weak(this);
    connect(m_recordingBlinkTimer, &QTimer::timeout, this, [weak] {
        if (weak)
            weak->blinkStep();
    });
    m_recordingBlinkTimer->start();
}

// m_blinkState is true while the tint is red. Recording starts red with true; the first tick shows
// the glyph colour and stores false, the second shows red and stores true, so a full cycle takes
// two intervals.
void AppDelegate::blinkStep() {
    if (!m_statusItemView)
        return;
    const bool old = m_blinkState;
    m_blinkState = !old;
    m_statusItemView->setContentTintColor(old ? trayGlyphColor() : systemRedColor());
}

// Rebuilds the entries from the recorder's present state. clear() deletes the actions the menu
// owns, so no pointer to an entry may be kept across a rebuild. While finishing, a disabled line
// replaces the recording entries, so nothing can be started or stopped from here.
void AppDelegate::populateContextMenu(QMenu* menu) {
    menu->clear();
    const bool recording = m_deps.isRecording && m_deps.isRecording();
    if (m_finishing) {
        menu->addAction(tr("Finishing recording\u2026"))->setEnabled(false);
    } else {
        menu->addAction(recording ? QCoreApplication::translate("AppDelegate", "Stop Recording")
                                  : QCoreApplication::translate("AppDelegate", "Start Recording"),
                        this, &AppDelegate::menuStartStopRecording);
        // The pause entry needs all three hooks; with one missing it is left out.
        if (recording && m_deps.isPaused && m_deps.pauseRecording && m_deps.resumeRecording)
            menu->addAction(m_deps.isPaused()
                                ? QCoreApplication::translate("AppDelegate", "Resume Recording")
                                : QCoreApplication::translate("AppDelegate", "Pause Recording"),
                            this, &AppDelegate::menuPauseResumeRecording);
    }
    menu->addSeparator();
    QAction* settings =
        menu->addAction(QCoreApplication::translate("AppDelegate", "Settings\u2026"), this,
                        &AppDelegate::menuOpenSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    menu->addAction(QCoreApplication::translate("AppDelegate", "Check for Updates..."), this,
                    &AppDelegate::menuCheckForUpdates);
    menu->addSeparator();
    QAction* quit = menu->addAction(QCoreApplication::translate("AppDelegate", "Quit"), this,
                                    &AppDelegate::menuQuit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction* action : menu->actions())
        action->setShortcutVisibleInContextMenu(true);
    if (!menu->property(kShortcutMenuProperty).toBool()) {
        menu->setProperty(kShortcutMenuProperty, true);
        menu->installEventFilter(this);
    }
}

// The caller owns the menu. It is not refilled on opening, so its entries show the state at this
// call.
QMenu* AppDelegate::makeContextMenu() {
    auto* menu = new QMenu;
    populateContextMenu(menu);
    return menu;
}

// Acts on the recorder's state at the moment of the click, not on the text the entry had when the
// menu was built.
void AppDelegate::menuStartStopRecording() {
    const bool recording = m_deps.isRecording && m_deps.isRecording();
    if (recording) {
        if (m_deps.stopRecording)
            m_deps.stopRecording();
    } else if (m_deps.startRecording) {
        m_deps.startRecording();
    }
}

void AppDelegate::menuPauseResumeRecording() {
    if (!m_deps.isPaused)
        return;
    if (m_deps.isPaused()) {
        if (m_deps.resumeRecording)
            m_deps.resumeRecording();
    } else if (m_deps.pauseRecording) {
        m_deps.pauseRecording();
    }
}

void AppDelegate::menuCheckForUpdates() {
    m_updaterManager.checkForUpdates();
}

void AppDelegate::menuQuit() {
    requestQuit();
}

// Only the first request counts; later ones return while the first is still waiting. With nothing
// to finish the application quits right here, otherwise finishQuit() is queued for
// recordingFinalized().
void AppDelegate::requestQuit() {
    if (m_quitRequested)
        return;
    m_quitRequested = true;
    if (!beginFinishing()) {
        finishQuit();
        return;
    }
    QPointer<AppDelegate> weak(this);
    m_afterFinishing.push_back([weak] {
        if (weak)
            weak->finishQuit();
    });
}

void AppDelegate::finishQuit() {
    if (m_quitDone)
        return;
    // Set before quitting, because QCoreApplication::quit() comes back through eventFilter() as a
    // Quit event, which is let through only once this is true.
    m_quitDone = true;
    if (m_deps.quit)
        m_deps.quit();
    else
        QCoreApplication::quit();
}

// Returns at once when there is nothing to finish. Otherwise it starts the finishing, or joins one
// already under way, and stays in a nested loop so that events are still handled until the
// recording is finalized.
void AppDelegate::finishBeforeSessionEnds() {
    if (!m_finishing && !beginFinishing())
        return;
    QEventLoop loop;
    m_afterFinishing.push_back([&loop] { loop.quit(); });
    loop.exec();
}

// Returns whether there is something to wait for. An active recording is stopped; one that has
// stopped but is not finalized is only waited for; when idle the result is false and nothing
// changes. A repeated call returns true without stopping again.
bool AppDelegate::beginFinishing() {
    const bool recording = m_deps.isRecording && m_deps.isRecording();
    if (m_finishing)
        return true;
    if (!recording && !m_awaitingFinalization)
        return false;
    // Set before stopRecording(), since recordingFinalized() runs the waiting callbacks only when
    // it finds this flag.
    m_finishing = true;
    if (m_statusItem)
        m_statusItem->setToolTip(trayToolTip());
    // Later, never while one of the menu's own actions is still being triggered.
    Dispatch::mainAsync(this, [this] { populateContextMenu(m_trayMenu.get()); });
    if (recording && m_deps.stopRecording)
        m_deps.stopRecording();
    return true;
}

void AppDelegate::recordingFinalized() {
    m_awaitingFinalization = false;
    if (!m_finishing)
        return;
    m_finishing = false;
    if (m_statusItem)
        m_statusItem->setToolTip(trayToolTip());
    // Later, never while one of the menu's own actions is still being triggered.
    Dispatch::mainAsync(this, [this] { populateContextMenu(m_trayMenu.get()); });
    // The callbacks are moved to a local list first, so one that queues another cannot disturb the
    // loop. They run in the order they were added.
    std::vector<std::function<void()>> waiting;
    waiting.swap(m_afterFinishing);
    for (auto& then : waiting)
        then();
}

// Installed on the application and on each menu filled here. The application-wide filter sees the
// events of other objects too, so both branches check what is being watched.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // An open menu takes the keyboard, and Qt does not look for its actions' shortcuts there:
    // the menu's own Ctrl+, and Ctrl+Q are matched here.
    if (event->type() == QEvent::KeyPress) {
        auto* menu = qobject_cast<QMenu*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (menu && menu->property(kShortcutMenuProperty).toBool() &&
            (key->modifiers() & Qt::ControlModifier)) {
            const QKeySequence pressed(key->keyCombination());
            for (QAction* action : menu->actions()) {
                if (action->isEnabled() && !action->shortcut().isEmpty() &&
                    action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                    menu->close();
                    // Triggered on the next turn of the event loop, after the menu has closed.
                    // With the action as context object, the call is dropped if a rebuild deletes
                    // the action first.
                    QTimer::singleShot(0, action, &QAction::trigger);
                    return true;
                }
            }
        }
    }
    // QCoreApplication::quit() from anywhere arrives here as a Quit event on the application.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !m_quitDone) {
        // A quit during a recording is swallowed here and requestQuit() stops the recorder; after
        // finalization finishQuit() sets m_quitDone and quits again, and that second event passes.
        // With nothing to finish, the first event passes straight away.
        const bool recording = m_deps.isRecording && m_deps.isRecording();
        if (recording || m_awaitingFinalization || m_finishing) {
            requestQuit();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Some trays report no geometry for the icon; the popover is then anchored to a one-pixel
// rectangle at the pointer.
QRect AppDelegate::trayAnchor() const {
    if (m_statusItem) {
        const QRect g = m_statusItem->geometry();
        if (g.isValid() && !g.isEmpty())
            return g;
    }
    return QRect(QCursor::pos(), QSize(1, 1));
}

// The toggle is posted so that it runs after the click has been handled, and everything is checked
// again there because it may be gone by then.
void AppDelegate::statusItemViewTogglePopover() {
    if (!m_statusItemView || !m_popover)
        return;
    QPointer<AppDelegate> weak(this);
    Dispatch::mainAsync([weak] {
        if (!weak || !weak->m_statusItemView || !weak->m_popover)
            return;
        Popover* popover = weak->m_popover.get();
        if (popover->isShown())
            popover->performClose();
        else
            popover->showRelativeTo(weak->trayAnchor());
    });
}

void AppDelegate::showPopover() {
    if (!m_popover || m_popover->isShown())
        return;
    m_popover->showRelativeTo(trayAnchor());
}

// A visible window is only brought forward. One the user closed is merely hidden and still held,
// so a new window with new content is built, and the assignment at the end destroys the old one.
void AppDelegate::menuOpenSettings() {
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        bringToFront(m_settingsWindow.get());
        return;
    }
    QWidget* content = m_deps.makeSettingsView ? m_deps.makeSettingsView() : nullptr;
    auto window = std::unique_ptr<QWidget>(
        makeWindow(content, QCoreApplication::translate("AppDelegate", "Parlotte Settings"),
                   Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMaximizeButtonHint));
    window->resize(720, 520);
    window->setMinimumSize(620, 460);
    centreOnScreen(window.get());
    bringToFront(window.get());
    m_settingsWindow = std::move(window);
}

// Shown at most once per run, even if the user closes it early. Completion is not stored here;
// this code only closes and frees the window when the completion notification arrives.
void AppDelegate::showOnboarding() {
    if (m_hasShownOnboarding)
        return;
    m_hasShownOnboarding = true;
    QWidget* content = m_deps.makeOnboardingView ? m_deps.makeOnboardingView() : nullptr;
    auto window = std::unique_ptr<QWidget>(makeWindow(
        content, QCoreApplication::translate("AppDelegate", "Welcome to Parlotte"),
        Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint));
    window->setFixedSize(480, 560);
    centreOnScreen(window.get());
    bringToFront(window.get());
    m_onboardingWindow = std::move(window);

    QPointer<AppDelegate> weak(this);
    NotificationCenter::defaultCenter().observe(AppNotification::onboardingDidComplete, this,
                                                [weak](const Notification&) {
                                                    if (!weak)
                                                        return;
                                                    if (weak->m_onboardingWindow)
                                                        weak->m_onboardingWindow->close();
                                                    weak->m_onboardingWindow.reset();
                                                });
}
