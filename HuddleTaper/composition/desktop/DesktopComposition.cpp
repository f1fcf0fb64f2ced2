#include "DesktopComposition.h"

#include "app/LaunchManager.h"
#include "capture/AudioCaptureEngine.h"
#include "composition/CoreComposition.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/Services.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsView.h"
#include "shell/HuddleTaperApp.h"
#include "storage/RecordingFileManager.h"
#include "summarisation/SummarisationManager.h"
#include "templates/TemplateManager.h"
#include "views/MenuView.h"
#include "views/OnboardingView.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

void installDesktopServices() {
    installCoreServices();
    Services& s = services();
    std::shared_ptr<UserDefaults> defaults = s.userDefaults;
    s.workspace = std::make_shared<DesktopWorkspace>(
        [defaults] {
            return LocalNotesLibrary(LocalNotesLibrary::rootPathFromPreferences(defaults.get()))
                .isUsable();
        },
        [defaults] { return LocalNotesLibrary::rootPathFromPreferences(defaults.get()); });
    s.filePanels = std::make_shared<QtFilePanels>();
    s.pasteboard = std::make_shared<QtPasteboard>();
}

void buildDesktopGraph() {
    buildRecordingGraph();
    QObject* app = QCoreApplication::instance();
    auto defaults = installedService(&Services::userDefaults, "preferences");

    auto* permissions = new PermissionManager(
        defaults, installedService(&Services::permissions, "recording rights"),
        installedService(&Services::workspace, "workspace"),
        [] { return NotesAppleScriptRunner::checkNotesAutomationAccess(); }, nullptr, app);
    PermissionManager::installShared(permissions);
    // Built before the first recording, so its note sees the automation state.
    services().notesAutomation = permissions->makeNotesAutomation();

    SettingsStore::installShared(new SettingsStore(
        defaults, RecordingFileManager::shared(), *permissions,
        installedService(&Services::filePanels, "file panels"),
        &NoteIntegrator::fetchFoldersAsyncDetailed, nullptr, app));
    TemplateManager::installShared(new TemplateManager(defaults, app));
    SummarisationManager::installShared(
        new SummarisationManager(defaults, services().languageModel, app));
    LaunchManager::installShared(
        new LaunchManager(installedService(&Services::loginItems, "login items"), app));
}

// The translation of the user's locale, from the installed share folder or, in a build tree,
// the folder beside the binary's; English (the source texts) when there is none.
void installTranslation() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString& dir : {bin + QStringLiteral("/../share/parlotte/translations"),
                               bin + QStringLiteral("/../translations")}) {
        if (translator->load(QLocale(), QStringLiteral("parlotte"), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

int runDesktopApp(int& argc, char** argv) {
    HuddleTaperApp app(argc, argv);
    installTranslation();
    installDesktopServices();
    buildDesktopGraph();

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
