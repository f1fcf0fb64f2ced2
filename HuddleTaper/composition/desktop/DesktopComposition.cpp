/*
 * Runs the tray app from its command line to its event loop. runDesktopApp first settles requests
 * that need no window, then installs the services, builds the object graph and publishes itself on
 * the session bus; if another instance is already there, it forwards its arguments and exits. From
 * then on the capture engine is the shared centre: bus handlers, shell, call detector and
 * notifications act on it through its methods and follow it through its signals. Services must be
 * in place before the graph, and the graph before code that asks for AudioCaptureEngine::shared().
 */
#include "DesktopComposition.h"

#include "app/CallDetector.h"
#include "app/LaunchManager.h"
#include "base/Dispatch.h"
#include "base/MainQueueScheduler.h"
#include "capture/AudioCaptureEngine.h"
#include "composition/CoreComposition.h"
#include "composition/desktop/LaunchOptions.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/AppControlService.h"
#include "platform/Services.h"
#include "platform/SoundServer.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DBusAppControlService.h"
#include "platform/desktop/DBusTrayHostMonitor.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/FreedesktopNotifications.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/system/XdgLoginItemService.h"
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
#include <QStandardPaths>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The note the notes library filed for a recording: the newest one in the notes folder (or
// the library's root) with the recording's copy beside it.
std::optional<QString> findNoteFor(const QString& recordingPath) {
    // A note is matched by the names of its attachments, not by its title or text, so a recording
    // without a copy in the library yields no result.
    const std::shared_ptr<UserDefaults> defaults = services().userDefaults;
    LocalNotesLibrary library(LocalNotesLibrary::rootPathFromPreferences(defaults.get()));
    std::optional<QString> folder;
    if (defaults)
        if (const auto name = defaults->stringValue(SettingsStore::kNotesFolderNameKey))
            if (auto found = library.findFolder(QString::fromStdString(*name).trimmed()))
                folder = *found;
    // The recording's name goes through the library's own file name rule first, so it is compared
    // in the form the library uses.
    const QString copyName = LocalNotesLibrary::safeFileName(QFileInfo(recordingPath).fileName());
    // completeBaseName cuts at the last dot only: "call.2.m4a" gives the stem "call.2" and the
    // suffix "m4a".
    const QString stem = QFileInfo(copyName).completeBaseName();
    const QString suffix = QFileInfo(copyName).suffix();
    std::optional<QString> best;
    QDateTime bestTime;
    // The configured folder comes first, then an empty optional, which stands for the library's
    // root. When no folder was found both entries are empty and the root is simply read twice.
    for (const std::optional<QString>& place : {folder, std::optional<QString>()}) {
        // A place that cannot be listed is skipped, so a failure in the folder still leaves the
        // root to be searched.
        auto notes = library.notes(place);
        if (!notes)
            continue;
        const QString dir =
            place ? library.rootPath() + QLatin1Char('/') + *place : library.rootPath();
        for (const LocalNotesLibrary::Note& note : *notes) {
            // Besides the exact name, this accepts a copy whose name gained something before the
            // extension: for "call.m4a", an attachment "call-2.m4a" starts with "call" and ends
            // with ".m4a", so it counts.
            const bool attached = std::any_of(
                note.attachments.cbegin(), note.attachments.cend(), [&](const QString& a) {
                    return a == copyName ||
                           (a.startsWith(stem) && a.endsWith(QLatin1Char('.') + suffix));
                });
            if (!attached)
                continue;
            const QString path = dir + QLatin1Char('/') + note.fileName;
            const QDateTime modified = QFileInfo(path).lastModified();
            // The file's modification time decides between several matches. The comparison is
            // strict, so with equal times the note listed first stays.
            if (!best || modified > bestTime) {
                best = path;
                bestTime = modified;
            }
        }
        // A match in the configured folder ends the search, even if the root holds a newer one.
        if (best)
            break;
    }
    return best;
}

// Converts to the locale's encoding for the terminal, and flushes so that the line is out at once
// even when the stream is a pipe.
void printLine(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Writes UTF-8, which fromStd reads back, so arguments keep their non-ASCII characters on the way
// to the running instance.
std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

QStringList fromStd(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& item : list)
        out << QString::fromStdString(item);
    return out;
}

// Works on the raw argv, so options can be parsed before any Qt application object exists. The
// program's own name stays in as the first entry, and the forwarded list carries it too.
QStringList argumentList(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// --status: asks the running instance, never starts one.
int printStatus(int& argc, char** argv) {
    // A core application is enough to talk to the bus and needs no display, so the status can be
    // asked from a plain terminal.
    QCoreApplication core(argc, argv);
    DBusAppControlService client;
    const Result<AppControlService::State> state = client.queryState();
    // No answer is still an answer here: standard output says "not running" and the exit code is
    // 0. Only a failure other than kNotRunning adds its reason, on standard error, which keeps the
    // standard output the same for scripts.
    if (!state) {
        // Without a session bus no instance can be reached either.
        if (state.error().code != AppControlService::kNotRunning)
            printLine(stderr,
                      QStringLiteral("parlotte: ") + QString::fromStdString(state.error().message));
        printLine(stdout, QStringLiteral("not running"));
        return 0;
    }
    const AppControlService::State& s = state.value();
    printLine(stdout, s.isRecording ? QStringLiteral("recording since ") +
                                          QString::fromStdString(s.recordingStartDate) +
                                          (s.isPaused ? QStringLiteral(", paused") : QString())
                                    : QStringLiteral("not recording"));
    printLine(stdout,
              QStringLiteral("latest recording: ") +
                  (s.latestRecordingPath.empty() ? QStringLiteral("none")
                                                 : QString::fromStdString(s.latestRecordingPath)));
    if (!s.lastError.empty())
        printLine(stdout, QStringLiteral("last error: ") + QString::fromStdString(s.lastError));
    return 0;
}

// The one place that turns a recording option into engine calls, used for this process's own
// option, for forwarded command lines and for the bus toggle. Toggle looks at the engine when it
// runs, not when the option was parsed.
void applyRecording(LaunchOptions::Recording recording, AudioCaptureEngine& engine) {
    switch (recording) {
    case LaunchOptions::Recording::none:
        return;
    case LaunchOptions::Recording::start:
        engine.startRecording();
        return;
    case LaunchOptions::Recording::stop:
        engine.stopRecording();
        return;
    case LaunchOptions::Recording::toggle:
        if (engine.isRecording())
            engine.stopRecording();
        else
            engine.startRecording();
        return;
    case LaunchOptions::Recording::pause:
        engine.pauseRecording();
        return;
    case LaunchOptions::Recording::resume:
        engine.resumeRecording();
        return;
    }
}

// A later start's command line, in the running instance.
void handleForwardedCommandLine(const QStringList& arguments, HuddleTaperApp& app,
                                AudioCaptureEngine& engine) {
    // Parses the forwarded list with the same rules as a first start, so an option means the same
    // in both cases.
    const LaunchOptions options = LaunchOptions::parse(arguments);
    if (!options.error.isEmpty())
        return; // the later start reported it before forwarding
    if (auto defaults = services().userDefaults) {
        // Reset is applied before skip, so when both are given the onboarding ends up marked as
        // completed.
        if (options.resetOnboarding)
            defaults->remove(AppDelegate::kHasCompletedOnboarding);
        if (options.skipOnboarding)
            defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    }
    applyRecording(options.recording, engine);
    // A plain second start, with no request in its options, brings up the popover of the instance
    // that is already there. Without an app delegate there is nothing to show, and the call does
    // nothing more.
    if (options.asksNothing() && app.appDelegate())
        app.appDelegate()->showPopover();
}

// The recording being made, else the newest whose file is there: one that left no file (stopped
// before any audio came) is never named.
QString latestRecordingPath(const AudioCaptureEngine& engine, const QString& lastKept) {
    // An engine without an output URL gives an empty path here. During a recording the path is
    // returned even if its file does not exist yet; afterwards the file must be there.
    const QString current = engine.outputURL().toLocalFile();
    if (!current.isEmpty() && (engine.isRecording() || QFileInfo(current).isFile()))
        return current;
    // Checked again at each query, because the file may have been moved or deleted since it was
    // remembered. An empty lastKept fails the same test and gives an empty result.
    return QFileInfo(lastKept).isFile() ? lastKept : QString();
}

// Takes a fresh snapshot for each query. Outside a recording, paused is reported as false and the
// start date stays empty, whatever the engine still holds from the last one.
AppControlService::State recorderState(const AudioCaptureEngine& engine, const QString& lastKept) {
    AppControlService::State state;
    state.isRecording = engine.isRecording();
    state.isPaused = engine.isRecording() && engine.isPaused();
    if (const QDateTime start = engine.recordingStartDate();
        engine.isRecording() && start.isValid())
        // With the UTC offset, so the time means the same to any reader.
        state.recordingStartDate =
            start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODate).toStdString();
    state.lastError = engine.lastError().toStdString();
    state.latestRecordingPath = latestRecordingPath(engine, lastKept).toStdString();
    return state;
}

} // namespace

// Starts from the core services and then replaces two of their entries, the workspace and the
// login items, with desktop versions. This has to be finished before buildDesktopGraph, whose
// objects are handed the services as they are at that moment.
void installDesktopServices() {
    installCoreServices();
    Services& s = services();
    std::shared_ptr<UserDefaults> defaults = s.userDefaults;
    // The workspace gets two functions, one telling whether the notes library is usable and one
    // giving its root. Both read the preferences when called, so they follow a changed folder.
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
    // Passes both the path of the running binary and the "parlotte" found on the search path; the
    // second is an empty string when there is none.
    s.loginItems = std::make_shared<XdgLoginItemService>(XdgLoginItemService::launchCommand(
        QCoreApplication::applicationFilePath(),
        QStandardPaths::findExecutable(QStringLiteral("parlotte"))));
    s.appControl = std::make_shared<DBusAppControlService>();
}

void buildDesktopGraph() {
    // Must come first: the settings store below takes RecordingFileManager::shared(), and
    // watchForCalls takes the shared engine.
    buildRecordingGraph();
    QObject* app = QCoreApplication::instance();
    auto defaults = installedService(&Services::userDefaults, "preferences");

    // The application object is the parent of the managers built here, so Qt deletes them with it.
    auto* permissions = new PermissionManager(
        defaults, installedService(&Services::permissions, "recording rights"),
        installedService(&Services::workspace, "workspace"),
        [] { return NotesAppleScriptRunner::checkNotesAutomationAccess(); }, nullptr, app);
    PermissionManager::installShared(permissions);
    // Built before the first recording, so its note sees the automation state.
    services().notesAutomation = permissions->makeNotesAutomation();

    // Needs both the file manager from the recording graph and the permission manager just built,
    // which fixes its place in the order.
    SettingsStore::installShared(
        new SettingsStore(defaults, RecordingFileManager::shared(), *permissions,
                          installedService(&Services::filePanels, "file panels"),
                          &NoteIntegrator::fetchFoldersAsyncDetailed, nullptr, app));
    TemplateManager::installShared(new TemplateManager(defaults, app));
    SummarisationManager::installShared(
        new SummarisationManager(defaults, services().languageModel, app));
    LaunchManager::installShared(
        new LaunchManager(installedService(&Services::loginItems, "login items"), app));
    // Goes last, since the detector may be told of a call at once and then needs the engine to be
    // ready.
    watchForCalls(app);
}

// Calls other programs start are offered for recording (or recorded, by preference), and a
// recording started for one finishes the normal way once the call is over.
void watchForCalls(QObject* context) {
    // The functions below hold this by reference. That works because buildRecordingGraph never
    // releases the engine, so it outlives the detector.
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    CallDetector::Recorder recorder;
    recorder.isRecording = [&engine] { return engine.isRecording(); };
    recorder.startRecording = [&engine] { engine.startRecording(); };
    recorder.stopRecording = [&engine] { engine.stopRecording(); };
    auto* detector = new CallDetector(installedService(&Services::userDefaults, "preferences"),
                                      MainQueueScheduler::shared(), services().notifications,
                                      std::move(recorder), context);
    CallDetector::installShared(detector);
    // Tells the detector about every start and stop, including those made from the menu or the
    // command line, not just the ones it asked for itself.
    QObject::connect(&engine, &AudioCaptureEngine::isRecordingChanged, detector,
                     &CallDetector::recordingChanged);
    std::shared_ptr<SoundServer> server = installedService(&Services::soundServer, "sound server");
    // The callback holds a bare pointer to the detector, so the subscription must not outlast it;
    // the identifier is kept to end it when the detector is destroyed.
    const int id =
        server->subscribe([detector](const SoundServerState& s) { detector->update(s); });
    QObject::connect(detector, &QObject::destroyed, [server, id] { server->unsubscribe(id); });
    // Hands over the present state, because calls may already be running. Reading it after
    // subscribing leaves no gap in which a change could go unnoticed.
    detector->update(server->state());
}

// The translation of the user's locale, from the installed share folder or, in a build tree,
// the folder beside the binary's; English (the source texts) when there is none.
void installTranslation() {
    // Qt builds the file name from these parts and tries the locale's more specific names first,
    // for example parlotte_fr_CH.qm before parlotte_fr.qm. With the binary in /usr/bin the first
    // folder is /usr/share/parlotte/translations. The first file that loads wins, and the
    // translator then stays alive as a child of the application.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString& dir : {bin + QStringLiteral("/../share/parlotte/translations"),
                               bin + QStringLiteral("/../translations")}) {
        if (translator->load(QLocale(), QStringLiteral("parlotte"), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    // Nothing was loaded, so the object is of no use and would otherwise stay until the
    // application ends.
    delete translator;
}

// Gives the shell functions instead of the engine itself, so the shell does not depend on the
// engine's type. The functions keep a reference to the engine, which is never released.
AppDelegate::Dependencies desktopShellDependencies() {
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    AppDelegate::Dependencies deps;
    deps.userDefaults = services().userDefaults;
    deps.workspace = services().workspace;
    deps.trayHosts = services().trayHosts;
    // Runs when the shell asks for the menu, not here. Each call makes a new view and connects it
    // to the shared call detector, which must be installed by then.
    deps.makeMenuView = [] {
        auto* view = new MenuView;
        view->showCallOffers(&CallDetector::shared());
        return view;
    };
    deps.makeSettingsView = [] { return new SettingsView(); };
    deps.makeOnboardingView = [] { return new OnboardingView; };
    deps.isRecording = [&engine] { return engine.isRecording(); };
    deps.startRecording = [&engine] { engine.startRecording(); };
    deps.stopRecording = [&engine] { engine.stopRecording(); };
    // The context object is the receiver of the connection, so Qt drops it when the context is
    // destroyed and onChange is not called after that. The other subscriptions below work the same
    // way.
    deps.subscribeRecordingState = [&engine](QObject* context, std::function<void(bool)> onChange) {
        QObject::connect(&engine, &AudioCaptureEngine::isRecordingChanged, context,
                         [onChange](bool recording) { onChange(recording); });
    };
    deps.isPaused = [&engine] { return engine.isPaused(); };
    deps.pauseRecording = [&engine] { engine.pauseRecording(); };
    deps.resumeRecording = [&engine] { engine.resumeRecording(); };
    deps.subscribePausedState = [&engine](QObject* context, std::function<void(bool)> onChange) {
        QObject::connect(&engine, &AudioCaptureEngine::isPausedChanged, context,
                         [onChange](bool paused) { onChange(paused); });
    };
    // The signal's URL and outcome are dropped, as the shell's callback takes no arguments.
    deps.subscribeFinalization = [&engine](QObject* context, std::function<void()> onDone) {
        QObject::connect(&engine, &AudioCaptureEngine::finalizationFinished, context,
                         [onDone](const QUrl&, bool) { onDone(); });
    };
    return deps;
}

void postRecordingNotifications(QObject* context) {
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    // Gets findNoteFor as a function, so the search through the notes runs when the notifier calls
    // it and not while the app is starting.
    auto* notifier = new RecordingNotifier(
        {services().notifications, services().workspace, &findNoteFor}, context);
    QObject::connect(&engine, &AudioCaptureEngine::finalizationFinished, notifier,
                     [notifier, &engine](const QUrl& url, bool completed) {
                         // Only a message that begins with kStoppedPrefix is passed on as the
                         // reason for a stop. Other errors the engine still holds reach the
                         // notifier as an empty string, so they are not taken for the cause of
                         // this recording's end.
                         const QString error = engine.lastError();
                         const bool fault =
                             error.startsWith(QLatin1String(AudioCaptureEngine::kStoppedPrefix));
                         notifier->recordingFinished(url, completed, fault ? error : QString());
                     });
}

// Returns 2 for a command line that cannot be parsed, 1 when a request cannot be met, and 0 for a
// request that was settled without starting the app. Otherwise the result is that of the event
// loop.
int runDesktopApp(int& argc, char** argv) {
    const QStringList arguments = argumentList(argc, argv);
    const LaunchOptions options = LaunchOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        printLine(stderr, QStringLiteral("parlotte: ") + options.error +
                              QStringLiteral("\nTry 'parlotte --help' for the options."));
        return 2;
    }
    // Errors were dealt with above, so --help together with a faulty option still ends with 2.
    // Help and version return before any Qt application object is made.
    if (options.help) {
        std::fputs(LaunchOptions::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        printLine(stdout, LaunchOptions::versionText());
        return 0;
    }
    if (options.status)
        return printStatus(argc, argv);
    // Pause and resume are for a running recording: they never start the app.
    if (options.recording == LaunchOptions::Recording::pause ||
        options.recording == LaunchOptions::Recording::resume) {
        QCoreApplication core(argc, argv);
        // Sends the whole argument list, and the running instance parses it again in
        // handleForwardedCommandLine. Success means it was delivered; whether there was a
        // recording to pause is not reported back here.
        const Result<void> sent = DBusAppControlService().sendCommandLine(toStd(arguments));
        if (sent)
            return 0;
        printLine(stderr,
                  QStringLiteral("parlotte: ") +
                      (sent.error().code == AppControlService::kNotRunning
                           ? QStringLiteral("Parlotte is not running, so there is no recording "
                                            "to pause or resume.")
                           : QString::fromStdString(sent.error().message)));
        return 1;
    }
    // Qt aborts when it cannot open its display: say what to use instead, before it tries.
    if (!LaunchOptions::hasGraphicalSession(QProcessEnvironment::systemEnvironment())) {
        // Only a recording request is worth forwarding from here. A plain start would ask for a
        // window, so it goes straight to the message.
        if (options.recording != LaunchOptions::Recording::none) {
            // A running instance on another display can still take the request.
            QCoreApplication core(argc, argv);
            if (DBusAppControlService().sendCommandLine(toStd(arguments)))
                return 0;
        }
        printLine(stderr, QString::fromLatin1(LaunchOptions::kNoDisplayMessage));
        return 1;
    }

    // The last recording that left a file; outlives the application and the bus object that
    // read it.
    QString lastKeptRecording;
    HuddleTaperApp app(argc, argv);
    installTranslation();
    installDesktopServices();
    // The bus object goes while the application object and its bus connection still exist.
    struct ReleaseControl {
        // Declared after the application object, so it is destroyed before it, on the early
        // returns below as well as after the event loop.
        ~ReleaseControl() { services().appControl.reset(); }
    } releaseControl;
    buildDesktopGraph();

    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    // A plain reference, valid until releaseControl resets the registry's entry at the end of this
    // function.
    AppControlService& control = *installedService(&Services::appControl, "app control");
    AppControlService::Handlers handlers;
    handlers.startRecording = [&engine] { engine.startRecording(); };
    handlers.stopRecording = [&engine] { engine.stopRecording(); };
    handlers.toggleRecording = [&engine] {
        applyRecording(LaunchOptions::Recording::toggle, engine);
    };
    handlers.pauseRecording = [&engine] { engine.pauseRecording(); };
    handlers.resumeRecording = [&engine] { engine.resumeRecording(); };
    handlers.handleCommandLine = [&app, &engine](const std::vector<std::string>& forwarded) {
        handleForwardedCommandLine(fromStd(forwarded), app, engine);
    };
    // Captures a local variable by reference. That holds because the bus object is released before
    // lastKeptRecording goes out of scope.
    handlers.state = [&engine, &lastKeptRecording] {
        return recorderState(engine, lastKeptRecording);
    };
    // Publishing doubles as the check for a single instance. With kAlreadyRunning the arguments go
    // to the other process and this one ends, before it touches unfinished recordings or starts
    // one. For other failures the app prints a warning and carries on without bus control.
    if (const Result<void> published = control.publish(std::move(handlers)); !published) {
        if (published.error().code == AppControlService::kAlreadyRunning) {
            const Result<void> sent = control.sendCommandLine(toStd(arguments));
            if (sent)
                return 0;
            printLine(stderr, QStringLiteral("parlotte: Parlotte is running but did not answer: ") +
                                  QString::fromStdString(sent.error().message));
            return 1;
        }
        printLine(stderr, QStringLiteral("parlotte: no session bus (") +
                              QString::fromStdString(published.error().message) +
                              QStringLiteral("), so a second start and the command-line "
                                             "control cannot reach this instance."));
    }
    // Carries no data: it only announces a change, and the details come from the state handler. Qt
    // lets a slot take fewer arguments than its signal, so this one function serves signals of
    // different types.
    auto notify = [&control] { control.stateChanged(); };
    QObject::connect(&engine, &AudioCaptureEngine::isRecordingChanged, &app.application(), notify);
    QObject::connect(&engine, &AudioCaptureEngine::isPausedChanged, &app.application(), notify);
    QObject::connect(&engine, &AudioCaptureEngine::recordingStartDateChanged, &app.application(),
                     notify);
    QObject::connect(&engine, &AudioCaptureEngine::lastErrorChanged, &app.application(), notify);
    QObject::connect(&engine, &AudioCaptureEngine::outputURLChanged, &app.application(), notify);
    QObject::connect(&engine, &AudioCaptureEngine::finalizationFinished, &app.application(),
                     [&lastKeptRecording, notify](const QUrl& url, bool) {
                         // A recording that left no file does not replace the remembered path. The
                         // path is stored before notify, so a client that asks for the state on
                         // that notice already gets the new file.
                         if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
                             lastKeptRecording = url.toLocalFile();
                         notify();
                     });

    // Recordings a crash left unfinished are finished in the background at every launch.
    engine.recoverUnfinishedRecordings();
    // Qt calls slots in the order they were connected, so the remembered path above is up to date
    // before the notifier hears of the same recording.
    postRecordingNotifications(&app.application());
    // The first start's own recording option, once the event loop runs.
    Dispatch::mainAsync(
        [&engine, recording = options.recording] { applyRecording(recording, engine); });
    // The dependencies are gathered only now, as they need the shared engine. The call returns
    // when the event loop ends, and then the locals above are destroyed in reverse order.
    return app.run(desktopShellDependencies());
}
