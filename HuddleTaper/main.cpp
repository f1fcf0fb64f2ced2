// The composition root of the app: real platform parts in, shared instances wired to the shell.
#include "HuddleTaperApp.h"
#include "capture/AudioCaptureEngine.h"
#include "composition/LinuxServices.h"
#include "platform/Services.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsView.h"
#include "views/MenuView.h"
#include "views/OnboardingView.h"

int main(int argc, char** argv)
{
    HuddleTaperApp app(argc, argv);
    installLinuxServices();
    // Built now so note composition sees the automation state from the first recording on.
    PermissionManager::shared();

    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    // Recordings a crash left unfinished are finished in the background at every launch.
    engine.recoverUnfinishedRecordings();
    AppDelegate::Dependencies deps;
    deps.userDefaults = services().userDefaults;
    deps.workspace = services().workspace;
    deps.makeMenuView = [] { return new MenuView; };
    deps.makeSettingsView = [] { return new SettingsView(); };
    deps.makeOnboardingView = [] { return new OnboardingView; };
    deps.isRecording = [&engine] { return engine.isRecording(); };
    deps.startRecording = [&engine] { engine.startRecording(); };
    deps.stopRecording = [&engine] { engine.stopRecording(); };
    deps.subscribeRecordingState = [&engine](QObject* context, std::function<void(bool)> onChange) {
        QObject::connect(&engine, &AudioCaptureEngine::isRecordingChanged, context,
                         [onChange](bool recording) { onChange(recording); });
    };
    return app.run(std::move(deps));
}
