#pragma once

#include "app/LaunchManager.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsStore.h"
#include "summarisation/SummarisationManager.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class MiddleElidedLabel;
class NewNotesFolderSheet;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class ToggleSwitch;
class UserDefaults;
struct SoundServerState;

// The content of the settings window: a sidebar of sections and a scrolling detail pane with
// the General, AI & Privacy and Templates sections. It binds controls to the settings store, the
// permission, launch and summary managers and the notes folder preference, and keeps almost no
// state of its own. Main thread.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // What the view does outside its models; a null entry takes the application's own.
    struct Actions {
        // Null: NoteIntegrator::triggerNotesAutomationPermissionPromptIfNeeded.
        std::function<void()> triggerNotesAutomationPrompt;
        // "Quit Parlotte". Null: QCoreApplication::quit.
        std::function<void()> quit;
        // The templates page, built each time the section is shown. Null: a TemplatesTabView on
        // the shared template manager.
        std::function<QWidget*()> makeTemplatesView;
    };

    // The models must outlive the view. Built with no arguments it uses the shared instances.
    explicit SettingsView(
        PermissionManager& permissionManager = PermissionManager::shared(),
        SettingsStore& settingsStore = SettingsStore::shared(),
        LaunchManager& launchManager = LaunchManager::shared(),
        SummarisationManager& summarisationManager = SummarisationManager::shared(),
        std::shared_ptr<UserDefaults> userDefaults = sharedUserDefaults(), Actions actions = {},
        QWidget* parent = nullptr);
    ~SettingsView() override;

    // services()' preferences, or the user's store when the registry has none.
    static std::shared_ptr<UserDefaults> sharedUserDefaults();

    // The label of the Transcription box. No speech-to-text runs in this version, so it says so.
    static QString transcriptionEngineName();

    // The entries of the notes folder picker: the empty text (the default place), then the
    // selected name when the fetched list lacks it, then the fetched names in their order.
    static QStringList notesFolderOptions(const QString& selected, const QStringList& available);
    QStringList notesFolderOptions() const;

    // The entries of a device picker as (server name, label): "System default" (empty name)
    // first, then the chosen device when the server lacks it, then the server's microphones
    // (sources that are no monitor) or outputs (sinks) by their descriptions.
    using DeviceOption = QPair<QString, QString>;
    static QList<DeviceOption> deviceOptions(const SoundServerState& state, bool microphone,
                                             const QString& chosen);

    // View state.
    SettingsSection selectedSection() const { return m_selectedSection; }
    void setSelectedSection(SettingsSection section);
    // Bound to the notes folder preference: read from it each time, written to it at once.
    QString selectedNotesFolder() const;
    void setSelectedNotesFolder(const QString& name);
    bool launchAtLogin() const { return m_launchAtLogin; }
    // As the switch does: asks the launch manager, then shows what it now reports.
    void setLaunchAtLogin(bool enabled);
    bool showNewFolderSheet() const { return m_showNewFolderSheet; }
    void setShowNewFolderSheet(bool show);
    QString newFolderName() const { return m_newFolderName; }
    void setNewFolderName(const QString& name);

    // The buttons.
    void allowAutomation();
    // Stores the trimmed name as the notes folder and closes the sheet; a blank name does
    // nothing.
    void createNewFolder();
    void cancelNewFolder();

    NewNotesFolderSheet* newFolderSheet() const;
    // The widget the Templates section shows, while it exists.
    QWidget* templatesView() const { return m_templatesView; }

signals:
    void selectedSectionChanged();

protected:
    // Each time the view is shown: refreshes the models in a fixed order.
    void showEvent(QShowEvent* event) override;

private:
    void onAppear();
    QWidget* buildGeneralSection();
    QWidget* buildAISection();
    QScrollArea* makeDetailScroll(QWidget* content);
    void showTemplatesPage();

    void renderRecordingPath();
    void renderAutomationRow();
    void renderFolderPicker();
    void renderLoading();
    void renderLoadFailed();
    void renderLaunchSwitch();
    void renderSummaries();
    void buildDevicesGroup(QWidget* page, QVBoxLayout* stack);
    void buildCallsGroup(QWidget* page, QVBoxLayout* stack);
    void renderDevicePickers();
    void renderCallPreferences();

    PermissionManager& m_permissionManager;
    SettingsStore& m_settingsStore;
    LaunchManager& m_launchManager;
    SummarisationManager& m_summarisationManager;
    std::shared_ptr<UserDefaults> m_userDefaults;
    Actions m_actions;

    bool m_launchAtLogin = false;
    bool m_showNewFolderSheet = false;
    QString m_newFolderName;
    SettingsSection m_selectedSection = SettingsSection::general;

    QListWidget* m_sidebar = nullptr;
    QStackedWidget* m_detail = nullptr;
    QScrollArea* m_templatesScroll = nullptr;
    QPointer<QWidget> m_templatesView;

    MiddleElidedLabel* m_recordingPathLabel = nullptr;
    QWidget* m_automationRow = nullptr;
    QWidget* m_folderPickerBox = nullptr;
    QComboBox* m_folderPicker = nullptr;
    QProgressBar* m_loadingIndicator = nullptr;
    QLabel* m_loadFailedHint = nullptr;
    ToggleSwitch* m_launchSwitch = nullptr;
    QPointer<NewNotesFolderSheet> m_newFolderSheet;

    ToggleSwitch* m_useLocalSwitch = nullptr;
    QWidget* m_localStatusRow = nullptr;
    QLabel* m_localStatusIcon = nullptr;
    QLabel* m_localStatusLabel = nullptr;
    QLabel* m_fallbackNote = nullptr;
    QWidget* m_cloudRow = nullptr;

    QComboBox* m_microphonePicker = nullptr;
    QComboBox* m_systemAudioPicker = nullptr;
    int m_soundServerSubscription = 0;
    QComboBox* m_callReactionPicker = nullptr;
    ToggleSwitch* m_stopWhenCallEndsSwitch = nullptr;
};
