#pragma once

#include "app/RecorderUIModel.h"
#include "capture/AudioCaptureEngine.h"
#include "platform/Services.h"
#include "settings/PermissionManager.h"
#include "storage/RecordingFileManager.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class CallDetector;
class ElapsedTimeView;
class LevelMeter;
class MenuAlertPanel;
class MenuElidedLabel;
class PermissionRow;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class UserDefaults;

// The popover's content, 280 × 280: the missing rights with "Allow" buttons, or the recorder
// (elapsed time, level meters, last error, silence notice, latest recording, Record/Stop, Pause,
// "Auto-create Note", the recordings folder), and the pending alert of the alert model. It keeps no
// recording state: every render reads the models. Main thread only.
class MenuView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 280;

    // Each argument defaults to the process instance; tests hand in their own. The file manager
    // and the preferences must outlive the view; the QObject models may go first.
    // userDefaults: null means services().userDefaults, else the standard store.
    explicit MenuView(PermissionManager& permissionManager = PermissionManager::shared(),
                      AudioCaptureEngine& audioEngine = AudioCaptureEngine::shared(),
                      RecorderUIModel& uiModel = RecorderUIModel::shared(),
                      RecordingFileManager& fileManager = RecordingFileManager::shared(),
                      std::shared_ptr<UserDefaults> userDefaults = nullptr,
                      QWidget* parent = nullptr);
    ~MenuView() override;

    // The parts, for tests and the screenshot script.
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QWidget* permissionsSection() const { return m_permissionsSection; }
    QLabel* permissionsText() const { return m_permissionsText; }
    PermissionRow* screenCaptureRow() const { return m_screenRow; }
    PermissionRow* microphoneRow() const { return m_microphoneRow; }
    // Shown instead of the rows while the sound server cannot be reached.
    QWidget* soundServerUnreachableBox() const { return m_soundServerUnreachable; }
    QPushButton* tryAgainButton() const { return m_tryAgainButton; }
    // Shown after an "Allow" found no sound settings application to open.
    QLabel* noSoundSettingsHint() const { return m_noSoundSettingsHint; }
    QWidget* recordSection() const { return m_recordSection; }
    ElapsedTimeView* elapsedTimeView() const;
    MenuElidedLabel* errorLabel() const { return m_errorLabel; }
    QWidget* latestBlock() const { return m_latestBlock; }
    MenuElidedLabel* latestFileNameLabel() const { return m_latestFileName; }
    QPushButton* showInFinderButton() const { return m_showInFinderButton; }
    QPushButton* recordButton() const { return m_recordButton; }
    // Shown while recording: "Pause" or "Resume".
    QPushButton* pauseButton() const { return m_pauseButton; }
    // One meter per source, shown while recording.
    QWidget* metersSection() const { return m_metersSection; }
    LevelMeter* microphoneMeter() const { return m_micMeter; }
    LevelMeter* systemAudioMeter() const { return m_systemMeter; }
    // The sources that have been silent for 30 s.
    MenuElidedLabel* silenceLabel() const { return m_silenceLabel; }
    QCheckBox* autoCreateNoteCheckBox() const { return m_autoCreateNote; }
    QPushButton* openRecordingsFolderButton() const { return m_openFolderButton; }
    MenuAlertPanel* alertPanel() const { return m_alertPanel; }
    // The offer to record a call that another program started; shown while there is one.
    QWidget* callOfferBox() const { return m_callOfferBox; }
    MenuElidedLabel* callOfferText() const { return m_callOfferText; }
    QPushButton* callOfferRecordButton() const { return m_callOfferRecord; }
    QPushButton* callOfferNotNowButton() const { return m_callOfferNotNow; }
    QPushButton* callOfferNeverButton() const { return m_callOfferNever; }
    // The chosen devices the server lacks ("Using the default microphone: …").
    MenuElidedLabel* deviceNoticeLabel() const { return m_deviceNoticeLabel; }

    // Shows the detector's offers (it must outlive the view); without one there are none.
    void showCallOffers(CallDetector* detector);

    // Re-reads every model and updates what is shown; runs on each model change.
    void render();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildPermissionsSection(QVBoxLayout* into);
    void buildRecordSection(QVBoxLayout* into);
    void buildMetersSection(QVBoxLayout* into);
    void renderMeters(bool recording);
    void showLevels(const SourceLevels& levels);
    void renderRecordSection();
    void renderAlert();
    void allowScreenCapture();
    void allowMicrophone();
    void openSoundSettingsOrExplain(bool opened);
    void toggleRecording();
    void answerAlert(bool openSystemSettings);
    void buildCallAndDeviceLines(QVBoxLayout* content);
    void renderCallAndDeviceLines();

    QPointer<PermissionManager> m_permissionManager;
    QPointer<AudioCaptureEngine> m_audioEngine;
    QPointer<RecorderUIModel> m_uiModel;
    RecordingFileManager* m_fileManager;
    std::shared_ptr<UserDefaults> m_userDefaults;

    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_permissionsSection = nullptr;
    QLabel* m_permissionsText = nullptr;
    PermissionRow* m_screenRow = nullptr;
    PermissionRow* m_microphoneRow = nullptr;
    QWidget* m_soundServerUnreachable = nullptr;
    QPushButton* m_tryAgainButton = nullptr;
    QLabel* m_noSoundSettingsHint = nullptr;
    QWidget* m_recordSection = nullptr;
    QVBoxLayout* m_recordLayout = nullptr;
    QPointer<ElapsedTimeView> m_elapsedView;
    MenuElidedLabel* m_errorLabel = nullptr;
    MenuElidedLabel* m_storageNoticeLabel = nullptr; // the default folder took the recording
    QWidget* m_latestBlock = nullptr;
    MenuElidedLabel* m_latestFileName = nullptr;
    QPushButton* m_showInFinderButton = nullptr;
    QPushButton* m_recordButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QWidget* m_metersSection = nullptr;
    LevelMeter* m_micMeter = nullptr;
    LevelMeter* m_systemMeter = nullptr;
    MenuElidedLabel* m_silenceLabel = nullptr;
    QCheckBox* m_autoCreateNote = nullptr;
    QPushButton* m_openFolderButton = nullptr;
    MenuAlertPanel* m_alertPanel = nullptr;
    QUuid m_presentedAlertId;

    QPointer<CallDetector> m_callDetector;
    QWidget* m_callOfferBox = nullptr;
    MenuElidedLabel* m_callOfferText = nullptr;
    QPushButton* m_callOfferRecord = nullptr;
    QPushButton* m_callOfferNotNow = nullptr;
    QPushButton* m_callOfferNever = nullptr;
    MenuElidedLabel* m_deviceNoticeLabel = nullptr;
    int m_soundServerSubscription = 0;
};
