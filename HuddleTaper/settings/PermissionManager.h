#pragma once

#include "platform/PermissionStatus.h"
#include "platform/SoundServerState.h"

#include <QObject>

#include <functional>
#include <memory>

class PermissionProvider;
class NotesAutomation;
class UserDefaults;
class WorkScheduler;
class Workspace;

// The three rights the recorder needs: screen (system-audio) capture, the microphone and
// automation of the notes application. Screen and microphone come from the PermissionProvider,
// which answers from cached state and tells when it changed, so no call here waits for the
// sound server; while the server does not answer both read notDetermined (unknown, not
// denied). Automation is never queried, only remembered in two preferences and re-tested by
// running a trivial script. Main thread only: every operation, every property write and every
// completion.
class PermissionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(PermissionStatus screenCaptureStatus READ screenCaptureStatus NOTIFY
                   screenCaptureStatusChanged)
    Q_PROPERTY(
        PermissionStatus microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
    Q_PROPERTY(
        PermissionStatus automationStatus READ automationStatus NOTIFY automationStatusChanged)
    Q_PROPERTY(bool hasRequiredPermissions READ hasRequiredPermissions NOTIFY
                   hasRequiredPermissionsChanged)
    Q_PROPERTY(
        SoundServerStatus soundServerStatus READ soundServerStatus NOTIFY soundServerStatusChanged)

public:
    // Set once an automation test has been started; never cleared.
    static constexpr const char* kAutomationPromptAttemptedKey =
        "quillwork.huddle-taper.automationPromptAttempted";
    // The outcome of the last automation test.
    static constexpr const char* kAutomationGrantedCachedKey =
        "quillwork.huddle-taper.automationGrantedCached";
    static constexpr const char* kNotesBundleIdentifier = "com.apple.Notes";
    // Kept as the settings-page addresses; the workspace maps them to the desktop's settings.
    static constexpr const char* kScreenCapturePreferencesURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr const char* kMicrophonePreferencesURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    static constexpr const char* kAutomationPreferencesURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

    // Main thread; blocks while the notes application answers. True when it could be automated.
    using AutomationCheck = std::function<bool()>;

    // The process instance the composition root installed.
    static PermissionManager& shared();
    // The composition root only, once, before the first shared().
    static void installShared(PermissionManager* instance);

    // This manager's automation state as note composition reads it (services().notesAutomation);
    // it reads notDetermined once the manager is gone. Main thread.
    std::shared_ptr<NotesAutomation> makeNotesAutomation();

    // Starts with every status notDetermined, then refreshes. A null scheduler means the main
    // queue.
    PermissionManager(std::shared_ptr<UserDefaults> userDefaults,
                      std::shared_ptr<PermissionProvider> provider,
                      std::shared_ptr<Workspace> workspace, AutomationCheck automationCheck,
                      std::shared_ptr<WorkScheduler> scheduler = nullptr,
                      QObject* parent = nullptr);
    ~PermissionManager() override;

    PermissionStatus screenCaptureStatus() const { return m_screenCaptureStatus; }
    PermissionStatus microphoneStatus() const { return m_microphoneStatus; }
    PermissionStatus automationStatus() const { return m_automationStatus; }
    // Screen capture and microphone granted; automation is not required.
    bool hasRequiredPermissions() const;
    SoundServerStatus soundServerStatus() const { return m_soundServerStatus; }
    // Asks the sound server again now ("Try Again"); the statuses follow by themselves.
    void retrySoundServer();

    // Recomputes the three statuses from what the provider already knows and returns at once;
    // once automation was attempted, a fresh script test follows on a later turn of the main
    // queue. Also runs by itself whenever the provider reports a change.
    void refreshStatus();
    // The screen right as held right now; the statuses are refreshed again 0.5 s later.
    bool requestScreenCaptureAccess();
    // The completion runs on the main queue, after the statuses were refreshed.
    void requestMicrophoneAccess(std::function<void(bool granted)> completion);
    // Marks automation as attempted and runs the test on a later turn of the main queue; the
    // completion gets its result after the statuses were refreshed.
    void requestAutomationAccess(std::function<void(bool granted)> completion);
    // As requestAutomationAccess without a completion, when the notes application is present.
    // Runs the test again on every call.
    void triggerNotesAutomationPermissionPromptIfNeeded();

    // Each opens the desktop's settings for it; false when nothing could be opened (no sound
    // settings application installed), so the caller explains instead.
    bool openScreenCapturePreferences();
    bool openMicrophonePreferences();
    bool openAutomationPreferences();

signals:
    void screenCaptureStatusChanged();
    void microphoneStatusChanged();
    void automationStatusChanged();
    void hasRequiredPermissionsChanged();
    void soundServerStatusChanged();

private:
    PermissionStatus currentMicrophoneStatus() const;
    PermissionStatus currentAutomationStatus() const;
    void updateAutomationStatusFromHelperIfNeeded();
    void startAutomationTest(std::function<void(bool)> completion);
    // Runs the script test and remembers its outcome as the cached result.
    static bool testAutomation(const AutomationCheck& check, UserDefaults& defaults);
    bool isNotesInstalled() const;
    bool openPreferences(const char* url);
    void refreshRights();
    void setStatus(PermissionStatus& field, PermissionStatus value,
                   void (PermissionManager::*changed)());

    std::shared_ptr<UserDefaults> m_userDefaults;
    std::shared_ptr<PermissionProvider> m_provider;
    std::shared_ptr<Workspace> m_workspace;
    AutomationCheck m_automationCheck;
    std::shared_ptr<WorkScheduler> m_scheduler;
    PermissionStatus m_screenCaptureStatus = PermissionStatus::notDetermined;
    PermissionStatus m_microphoneStatus = PermissionStatus::notDetermined;
    PermissionStatus m_automationStatus = PermissionStatus::notDetermined;
    SoundServerStatus m_soundServerStatus = SoundServerStatus::connecting;
};
