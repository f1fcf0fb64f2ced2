#include "DesktopComposition.h"

#include "app/LaunchManager.h"
#include "capture/AudioCaptureEngine.h"
#include "composition/CoreComposition.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DBusTrayHostMonitor.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/FreedesktopNotifications.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "settings/PermissionManager.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsView.h"
#include "shell/HuddleTaperApp.h"
#include "shell/RecordingNotifier.h"
#include "storage/RecordingFileManager.h"
#include "summarisation/SummarisationManager.h"
#include "templates/TemplateManager.h"
#include "views/MenuView.h"
#include "views/OnboardingView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>

namespace {

// The note the notes library filed for a recording: the newest one in the notes folder (or
// the library's root) with the recording's copy beside it.
std::optional<QString> findNoteFor(const QString& recordingPath) {
    const std::shared_ptr<UserDefaults> defaults = services().userDefaults;
    LocalNotesLibrary library(LocalNotesLibrary::rootPathFromPreferences(defaults.get()));
    std::optional<QString> folder;
    if (defaults)
        if (const auto name = defaults->stringValue(SettingsStore::kNotesFolderNameKey))
            if (auto found = library.findFolder(QString::fromStdString(*name).trimmed()))
                folder = *found;
    const QString copyName = LocalNotesLibrary::safeFileName(QFileInfo(recordingPath).fileName());
    const QString stem = QFileInfo(copyName).completeBaseName();
    const QString suffix = QFileInfo(copyName).suffix();
    std::optional<QString> best;
    QDateTime bestTime;
    for (const std::optional<QString>& place : {folder, std::optional<QString>()}) {
        auto notes = library.notes(place);
        if (!notes)
            continue;
        const QString dir =
            place ? library.rootPath() + QLatin1Char('/') + *place : library.rootPath();
        for (const LocalNotesLibrary::Note& note : *notes) {
            const bool attached = std::any_of(
                note.attachments.cbegin(), note.attachments.cend(), [&](const QString& a) {
                    return a == copyName ||
                           (a.startsWith(stem) && a.endsWith(QLatin1Char('.') + suffix));
                });
            if (!attached)
                continue;
            const QString path = dir + QLatin1Char('/') + note.fileName;
            const QDateTime modified = QFileInfo(path).lastModified();
            if (!best || modified > bestTime) {
                best = path;
                bestTime = modified;
            }
        }
        if (best)
            break;
    }
    return best;
}

} // namespace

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
    s.notifications = std::make_shared<FreedesktopNotifications>(
        QStringLiteral("Parlotte"), QStringLiteral("app.parlotte.Parlotte"));
    s.trayHosts = std::make_shared<DBusTrayHostMonitor>();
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

AppDelegate::Dependencies desktopShellDependencies() {
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    AppDelegate::Dependencies deps;
    deps.userDefaults = services().userDefaults;
    deps.workspace = services().workspace;
    deps.trayHosts = services().trayHosts;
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
    deps.subscribeFinalization = [&engine](QObject* context, std::function<void()> onDone) {
        QObject::connect(&engine, &AudioCaptureEngine::finalizationFinished, context,
                         [onDone](const QUrl&, bool) { onDone(); });
    };
    return deps;
}

void postRecordingNotifications(QObject* context) {
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    auto* notifier = new RecordingNotifier(
        {services().notifications, services().workspace, &findNoteFor}, context);
    QObject::connect(&engine, &AudioCaptureEngine::finalizationFinished, notifier,
                     [notifier, &engine](const QUrl& url, bool completed) {
                         const QString error = engine.lastError();
                         const bool fault =
                             error.startsWith(QLatin1String(AudioCaptureEngine::kStoppedPrefix));
                         notifier->recordingFinished(url, completed, fault ? error : QString());
                     });
}

int runDesktopApp(int& argc, char** argv) {
    HuddleTaperApp app(argc, argv);
    installTranslation();
    installDesktopServices();
    buildDesktopGraph();

    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    // Recordings a crash left unfinished are finished in the background at every launch.
    engine.recoverUnfinishedRecordings();
    postRecordingNotifications(&app.application());
    return app.run(desktopShellDependencies());
}
