#pragma once

#include "app/UpdaterManager.h"
#include "shell/StatusItemView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class NoTrayWindow;
class Popover;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class TrayHostMonitor;
class UserDefaults;
class WorkScheduler;
class Workspace;

// The tray agent's shell: launch sequence, tray icon with its popover and context menu, the
// settings and onboarding windows, the window that stands in for a missing tray, and the way
// out: every ending (Quit, the session ending, SIGTERM/SIGINT, QCoreApplication::quit) first
// finishes a running recording, its note included. Tests drive it without a tray host. Main
// thread only.
class AppDelegate : public QObject, public StatusItemViewDelegate {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<Workspace> workspace;
        // Root views, created on demand; the shell owns what they return.
        std::function<QWidget*()> makeMenuView;
        std::function<QWidget*()> makeSettingsView;
        std::function<QWidget*()> makeOnboardingView;
        // The recorder: current state, start/stop, and a subscription that calls back on every
        // change (from any thread) while the context object lives.
        std::function<bool()> isRecording;
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
        std::function<void(QObject* context, std::function<void(bool)>)> subscribeRecordingState;
        // Pause and resume of the running recording; each may be null (no pause offered).
        std::function<bool()> isPaused;
        std::function<void()> pauseRecording;
        std::function<void()> resumeRecording;
        std::function<void(QObject* context, std::function<void(bool)>)> subscribePausedState;
        // Calls back on the main thread once the recorder is idle after a recording: its file,
        // log line and note are done.
        std::function<void(QObject* context, std::function<void()>)> subscribeFinalization;
        // Ends the event loop (QCoreApplication::quit when null); called once nothing is left
        // to finish.
        std::function<void()> quit;
        // The StatusNotifier watcher on the session bus; null: none is watched.
        std::shared_ptr<TrayHostMonitor> trayHosts;
        // Whether any tray (StatusNotifier or XEmbed) shows icons; null:
        // QSystemTrayIcon::isSystemTrayAvailable.
        std::function<bool()> isSystemTrayAvailable;
        // Drives the onboarding delay and the wait for a tray host at start; null: the main queue.
        std::shared_ptr<WorkScheduler> scheduler;
        // Off in tests that want no QSystemTrayIcon at all.
        bool createTrayIcon = true;
    };

    static constexpr const char* kHasCompletedOnboarding = "hasCompletedOnboarding";
    static constexpr int kOnboardingDelayMs = 500;
    static constexpr int kBlinkIntervalMs = 600;
    // How long a start without a StatusNotifier watcher waits for one (a panel starting at
    // login), before settling on what there is.
    static constexpr int kTrayHostGraceMs = 5000;
    static constexpr const char* kTrayIconThemeName = "app.parlotte.Parlotte-symbolic";
    static QColor systemRedColor();
    // The drawn icon: a light glyph in a dark outline reads on dark and light panels alike.
    static QColor trayGlyphColor();
    static QColor trayOutlineColor();

    explicit AppDelegate(Dependencies deps, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; arguments include the program path first.
    void applicationDidFinishLaunching(const QStringList& arguments);

    void menuStartStopRecording();
    void menuPauseResumeRecording();
    void menuOpenSettings();
    void menuCheckForUpdates();
    void menuQuit();

    // Quit from anywhere: finishes a running (or finishing) recording first, showing
    // "Finishing recording…", then calls the quit dependency once.
    void requestQuit();
    // The session is ending: finishes a running recording before returning (runs the event
    // loop meanwhile). Also the last guard after the event loop has ended.
    void finishBeforeSessionEnds();
    bool isFinishingRecording() const { return m_finishing; }
    // Seen by the tray: a StatusNotifier watcher came or went.
    void trayHostChanged(bool present);

    void statusItemViewTogglePopover() override;
    // Opens the popover (where the tray icon is, else at the pointer); open already, it stays.
    // A later start of the app calls this through the running instance.
    void showPopover();
    QMenu* makeContextMenu() override;
    // Fills a menu with the context entries for the recorder's state right now.
    void populateContextMenu(QMenu* menu);

    // State, for the tests and the screenshot script.
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    StatusItemView* statusItemView() const { return m_statusItemView; }
    Popover* popover() const { return m_popover.get(); }
    QTimer* recordingBlinkTimer() const { return m_recordingBlinkTimer; }
    bool blinkState() const { return m_blinkState; }
    bool hasShownOnboarding() const { return m_hasShownOnboarding; }
    QWidget* onboardingWindow() const { return m_onboardingWindow.get(); }
    QWidget* settingsWindow() const { return m_settingsWindow.get(); }
    QMenu* trayMenu() const { return m_trayMenu.get(); }
    NoTrayWindow* noTrayWindow() const { return m_noTrayWindow.get(); }
    bool usesStatusNotifierHost() const { return m_statusNotifierHost; }
    // How many QSystemTrayIcons were made (one more each time a host appears).
    int trayIconGeneration() const { return m_trayIconGeneration; }
    UpdaterManager& updaterManager() { return m_updaterManager; }

    // While paused the icon shows the pause symbol and does not blink.
    void updateMenuBarIcon(bool isRecording, bool isPaused = false);
    // One tick of the blink timer.
    void blinkStep();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WorkScheduler& scheduler();
    void setupMenuBar();
    void createTrayIcon();
    void trayWaitEnded();
    void showNoTrayWindow();
    // Starts finishing; false when there is nothing to finish.
    bool beginFinishing();
    void recordingFinalized();
    void finishQuit();
    QString trayToolTip() const;
    void observeRecordingState();
    void showOnboarding();
    void refreshTrayIcon();
    QRect trayAnchor() const;

    Dependencies m_deps;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QPointer<StatusItemView> m_statusItemView;
    std::unique_ptr<Popover> m_popover;
    QTimer* m_recordingBlinkTimer = nullptr;
    bool m_blinkState = false;
    bool m_trayRecording = false; // as the icon shows it
    bool m_hasShownOnboarding = false;
    UpdaterManager m_updaterManager;
    std::unique_ptr<QWidget> m_onboardingWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<NoTrayWindow> m_noTrayWindow;
    bool m_statusNotifierHost = false;
    bool m_trayWaitOver = false;
    int m_trayIconGeneration = 0;
    // A recording has started and its finalisation has not been seen yet.
    bool m_awaitingFinalization = false;
    bool m_finishing = false;
    bool m_quitRequested = false;
    bool m_quitDone = false;
    std::vector<std::function<void()>> m_afterFinishing;
};
