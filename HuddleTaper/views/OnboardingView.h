#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class LanguageModelProbe;
class LaunchManager;
class OnboardingProgressDots;
class OnboardingStepStack;
class PermissionManager;
class QLabel;
class QPushButton;
class QShowEvent;
class QVBoxLayout;
class SettingsStore;
class ToggleSwitch;
class UserDefaults;
class Workspace;

// The first-run guide: welcome, microphone, system audio, notes (with a connection test), the
// optional on-device AI step and the closing step. Each right is asked for as its step is
// passed; completion sets launch at login as the closing step's switch says, stores
// "hasCompletedOnboarding" and posts onboardingDidComplete so the shell closes the window. Every
// change of the view's state re-renders it. Main thread only: construction, every slot and every
// completion.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    // Each null member stands for the process-wide instance: the permission manager, the
    // workspace, the preferences and the language model probe are taken when the view is made;
    // the settings store and the launch manager only when first needed.
    struct Dependencies {
        PermissionManager* permissionManager = nullptr;
        SettingsStore* settingsStore = nullptr;
        LaunchManager* launchManager = nullptr;
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<Workspace> workspace;
        // Null here and in services() too: no on-device model framework.
        std::shared_ptr<LanguageModelProbe> languageModel;
    };

    static constexpr const char* kHasCompletedOnboardingKey = "hasCompletedOnboarding";
    static constexpr const char* kOnboardingAIShownKey = "onboardingAIShown";
    static constexpr std::chrono::milliseconds kScreenCaptureRecheckDelay{1000};

    // Every dependency the process-wide one.
    explicit OnboardingView(QWidget* parent = nullptr);
    explicit OnboardingView(Dependencies dependencies, QWidget* parent = nullptr);
    ~OnboardingView() override;

    int currentStep() const { return m_currentStep; }
    bool hasMicrophoneAccess() const { return m_hasMicrophoneAccess; }
    bool hasScreenCaptureAccess() const { return m_hasScreenCaptureAccess; }
    bool notesTestInProgress() const { return m_notesTestInProgress; }
    std::optional<bool> notesTestSuccess() const { return m_notesTestSuccess; }
    bool shouldShowAIStep() const { return m_shouldShowAIStep; }
    QString buttonTitle() const;
    bool isLastStep() const;

    // The parts, for tests and screenshots. The step view's object name is its step
    // ("welcomeStep", "microphoneStep", ...); null for a step that shows nothing.
    QWidget* currentStepView() const;
    QPushButton* backButton() const { return m_backButton; }
    QPushButton* primaryButton() const { return m_primaryButton; }
    // Microphone step: shown while the sound server cannot be reached, and to go on without a
    // microphone; the explanation shown when no sound settings application is installed.
    QWidget* soundServerUnreachableBox() const { return m_soundServerUnreachable; }
    QPushButton* tryAgainButton() const { return m_tryAgainButton; }
    QPushButton* skipMicrophoneButton() const { return m_skipMicrophoneButton; }
    QLabel* noSoundSettingsHint() const { return m_noSoundSettingsHint; }
    OnboardingProgressDots* progressDots() const { return m_dots; }
    OnboardingStepStack* stepStack() const { return m_stack; }
    // The closing step's "Start Parlotte at login" switch, on until the user turns it off.
    ToggleSwitch* launchAtLoginSwitch() const { return m_launchAtLoginSwitch; }

signals:
    void currentStepChanged(int step);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    QWidget* makeStepPage(const QString& name, QVBoxLayout*& content);
    QWidget* makeStatusLine(const QString& symbol, const QString& text, const QColor& color);
    void buildWelcomeStep();
    void buildMicrophoneStep();
    void buildScreenCaptureStep();
    void buildNotesStep();
    void buildAIStep();
    void buildReadyStep();

    void onAppear();
    void readRights();
    // Reads the rights as the manager already has them (no refresh).
    void takeRights();
    void openSoundSettingsOrExplain();
    void checkAICompatibility();
    void nextAction();
    void testNotesConnection();
    void completeOnboarding();
    void advanceTo(int step);
    void goBack();
    void leaveAIStep();
    QWidget* stepViewFor(int step) const;
    void render(bool animateStepChange = false, bool forwards = true);

    SettingsStore& settingsStore();
    LaunchManager& launchManager();

    QPointer<PermissionManager> m_permissionManager;
    QPointer<SettingsStore> m_settingsStore;
    QPointer<LaunchManager> m_launchManager;
    std::shared_ptr<UserDefaults> m_userDefaults;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<LanguageModelProbe> m_languageModel;

    int m_currentStep = 0;
    bool m_hasMicrophoneAccess = false;
    bool m_hasScreenCaptureAccess = false;
    bool m_notesTestInProgress = false;
    std::optional<bool> m_notesTestSuccess;
    bool m_shouldShowAIStep = false;
    bool m_hasAppeared = false;

    OnboardingProgressDots* m_dots = nullptr;
    OnboardingStepStack* m_stack = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_primaryButton = nullptr;
    QWidget* m_welcomeStep = nullptr;
    QWidget* m_microphoneStep = nullptr;
    QWidget* m_screenCaptureStep = nullptr;
    QWidget* m_notesStep = nullptr;
    QWidget* m_aiStep = nullptr;
    QWidget* m_readyStep = nullptr;
    QWidget* m_microphoneGranted = nullptr;
    QWidget* m_screenCaptureGranted = nullptr;
    QLabel* m_screenCaptureRedirectHint = nullptr;
    QWidget* m_notesSuccessLine = nullptr;
    QWidget* m_notesFailureLine = nullptr;
    QPushButton* m_testConnectionButton = nullptr;
    QWidget* m_soundServerUnreachable = nullptr;
    QPushButton* m_tryAgainButton = nullptr;
    QPushButton* m_skipMicrophoneButton = nullptr;
    QLabel* m_noSoundSettingsHint = nullptr;
    bool m_soundServerReachable = true;
    bool m_showNoSoundSettingsHint = false;
    ToggleSwitch* m_launchAtLoginSwitch = nullptr;
};
