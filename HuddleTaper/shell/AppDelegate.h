#pragma once

#include "shell/StatusItemView.h"
#include "app/UpdaterManager.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class Popover;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class UserDefaults;
class Workspace;

// The tray agent's shell: launch sequence, tray icon with its popover and context menu, and the
// settings and onboarding windows. Tests drive it without a tray host. Main thread only.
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
        std::function<void()> quit;
        // Off in tests that want no QSystemTrayIcon at all.
        bool createTrayIcon = true;
    };

    static constexpr const char* kHasCompletedOnboarding = "hasCompletedOnboarding";
    static constexpr int kOnboardingDelayMs = 500;
    static constexpr int kBlinkIntervalMs = 600;
    static QColor systemRedColor();
    static QColor labelColor();

    explicit AppDelegate(Dependencies deps, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; arguments include the program path first.
    void applicationDidFinishLaunching(const QStringList& arguments);

    void menuStartStopRecording();
    void menuOpenSettings();
    void menuCheckForUpdates();
    void menuQuit();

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
    UpdaterManager& updaterManager() { return m_updaterManager; }

    void updateMenuBarIcon(bool isRecording);
    // One tick of the blink timer.
    void blinkStep();

private:
    void setupMenuBar();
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
    bool m_hasShownOnboarding = false;
    UpdaterManager m_updaterManager;
    std::unique_ptr<QWidget> m_onboardingWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
    std::unique_ptr<QMenu> m_trayMenu;
};
