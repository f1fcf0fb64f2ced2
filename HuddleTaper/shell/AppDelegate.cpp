#include "shell/AppDelegate.h"

#include "shell/Popover.h"
#include "platform/UserDefaults.h"
#include "base/Dispatch.h"
#include "base/NotificationCenter.h"
#include "ui/Style.h"
#include "ui/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSymbolSidePx = 128;

QWidget* makeWindow(QWidget* content, const QString& title, Qt::WindowFlags flags)
{
    auto* window = new QWidget(nullptr, flags);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content);
    return window;
}

void centreOnScreen(QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    window->move(avail.center() - QPoint(window->width() / 2, window->height() / 2));
}

void bringToFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

QColor AppDelegate::systemRedColor()
{
    return Style::red();
}

QColor AppDelegate::labelColor()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

AppDelegate::AppDelegate(Dependencies deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_updaterManager(m_deps.workspace)
{
}

AppDelegate::~AppDelegate()
{
    // Windows and the popover go before the tray icon; none of them outlives the delegate.
    m_settingsWindow.reset();
    m_onboardingWindow.reset();
    m_popover.reset();
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments)
{
    if (m_deps.userDefaults) {
        if (arguments.contains(QStringLiteral("--reset-onboarding")))
            m_deps.userDefaults->remove(kHasCompletedOnboarding);
        if (arguments.contains(QStringLiteral("--skip-onboarding")))
            m_deps.userDefaults->setBool(kHasCompletedOnboarding, true);
    }

    setupMenuBar();
    observeRecordingState();

    QPointer<AppDelegate> weak(this);
    NotificationCenter::defaultCenter().observe(AppNotification::openSettingsRequested, this,
                                                [weak](const Notification&) {
                                                    if (weak)
                                                        weak->menuOpenSettings();
                                                });

    const bool completed =
        m_deps.userDefaults && m_deps.userDefaults->boolForKey(kHasCompletedOnboarding);
    if (!completed)
        Dispatch::mainAfter(std::chrono::milliseconds(kOnboardingDelayMs), this,
                            [this] { showOnboarding(); });
}

void AppDelegate::setupMenuBar()
{
    const qreal thickness = StatusItemView::statusItemLength;
    m_statusItemView = new StatusItemView(QSizeF(StatusItemView::statusItemLength, thickness), this);
    m_statusItemView->setDelegate(this, this);
    m_statusItemView->setImage(Symbols::image(QStringLiteral("mic.circle.fill"), kSymbolSidePx, labelColor()),
                               QStringLiteral("Parlotte"));
    connect(m_statusItemView, &StatusItemView::needsDisplay, this, &AppDelegate::refreshTrayIcon);

    m_trayMenu = std::make_unique<QMenu>();
    // The menu is rebuilt at every opening so its first entry matches the recorder right now.
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] { populateContextMenu(m_trayMenu.get()); });
    populateContextMenu(m_trayMenu.get());

    if (m_deps.createTrayIcon) {
        m_statusItem = std::make_unique<QSystemTrayIcon>();
        m_statusItem->setContextMenu(m_trayMenu.get());
        m_statusItem->setToolTip(QStringLiteral("Parlotte"));
        connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (!m_statusItemView)
                        return;
                    if (reason == QSystemTrayIcon::Trigger)
                        m_statusItemView->mouseDown(0);
                });
        refreshTrayIcon();
        // Shown even when no tray host is up yet: Qt embeds the icon once one appears.
        m_statusItem->show();
    }

    m_popover = std::make_unique<Popover>(QSize(280, 280));
    if (m_deps.makeMenuView)
        m_popover->setContentWidget(m_deps.makeMenuView());
}

void AppDelegate::refreshTrayIcon()
{
    if (!m_statusItem || !m_statusItemView)
        return;
    QIcon icon;
    for (qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(m_statusItemView->render(ratio)));
    m_statusItem->setIcon(icon);
    m_statusItem->setToolTip(m_statusItemView->accessibilityDescription());
}

void AppDelegate::observeRecordingState()
{
    QPointer<AppDelegate> weak(this);
    auto deliver = [weak](bool recording) {
        Dispatch::mainAsync([weak, recording] {
            if (weak)
                weak->updateMenuBarIcon(recording);
        });
    };
    // The current value first, then every change.
    deliver(m_deps.isRecording ? m_deps.isRecording() : false);
    if (m_deps.subscribeRecordingState)
        m_deps.subscribeRecordingState(this, deliver);
}

void AppDelegate::updateMenuBarIcon(bool isRecording)
{
    if (m_recordingBlinkTimer) {
        m_recordingBlinkTimer->stop();
        m_recordingBlinkTimer->deleteLater();
        m_recordingBlinkTimer = nullptr;
    }
    if (!m_statusItemView)
        return;
    if (!isRecording) {
        m_statusItemView->setImage(
            Symbols::image(QStringLiteral("mic.circle.fill"), kSymbolSidePx, labelColor()),
            QStringLiteral("Parlotte"));
        m_statusItemView->setContentTintColor(std::nullopt);
        return;
    }
    m_statusItemView->setImage(
        Symbols::image(QStringLiteral("record.circle.fill"), kSymbolSidePx, labelColor()),
        QStringLiteral("Recording"));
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

void AppDelegate::blinkStep()
{
    if (!m_statusItemView)
        return;
    const bool old = m_blinkState;
    m_blinkState = !old;
    m_statusItemView->setContentTintColor(old ? labelColor() : systemRedColor());
}

void AppDelegate::populateContextMenu(QMenu* menu)
{
    menu->clear();
    const bool recording = m_deps.isRecording && m_deps.isRecording();
    menu->addAction(recording ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording"),
                    this, &AppDelegate::menuStartStopRecording);
    menu->addSeparator();
    QAction* settings =
        menu->addAction(QStringLiteral("Settings\u2026"), this, &AppDelegate::menuOpenSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Check for Updates..."), this, &AppDelegate::menuCheckForUpdates);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit"), this, &AppDelegate::menuQuit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction* action : menu->actions())
        action->setShortcutVisibleInContextMenu(true);
}

QMenu* AppDelegate::makeContextMenu()
{
    auto* menu = new QMenu;
    populateContextMenu(menu);
    return menu;
}

void AppDelegate::menuStartStopRecording()
{
    const bool recording = m_deps.isRecording && m_deps.isRecording();
    if (recording) {
        if (m_deps.stopRecording)
            m_deps.stopRecording();
    } else if (m_deps.startRecording) {
        m_deps.startRecording();
    }
}

void AppDelegate::menuCheckForUpdates()
{
    m_updaterManager.checkForUpdates();
}

void AppDelegate::menuQuit()
{
    if (m_deps.quit)
        m_deps.quit();
    else
        QCoreApplication::quit();
}

QRect AppDelegate::trayAnchor() const
{
    if (m_statusItem) {
        const QRect g = m_statusItem->geometry();
        if (g.isValid() && !g.isEmpty())
            return g;
    }
    return QRect(QCursor::pos(), QSize(1, 1));
}

void AppDelegate::statusItemViewTogglePopover()
{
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

void AppDelegate::showPopover()
{
    if (!m_popover || m_popover->isShown())
        return;
    m_popover->showRelativeTo(trayAnchor());
}

void AppDelegate::menuOpenSettings()
{
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        bringToFront(m_settingsWindow.get());
        return;
    }
    QWidget* content = m_deps.makeSettingsView ? m_deps.makeSettingsView() : nullptr;
    auto window = std::unique_ptr<QWidget>(
        makeWindow(content, QStringLiteral("Parlotte Settings"),
                   Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMaximizeButtonHint));
    window->resize(720, 520);
    window->setMinimumSize(620, 460);
    centreOnScreen(window.get());
    bringToFront(window.get());
    m_settingsWindow = std::move(window);
}

void AppDelegate::showOnboarding()
{
    if (m_hasShownOnboarding)
        return;
    m_hasShownOnboarding = true;
    QWidget* content = m_deps.makeOnboardingView ? m_deps.makeOnboardingView() : nullptr;
    auto window = std::unique_ptr<QWidget>(
        makeWindow(content, QStringLiteral("Welcome to Parlotte"),
                   Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowStaysOnTopHint));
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
