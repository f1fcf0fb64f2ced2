// parlotte-record: the recording engine from a terminal. The composition root for the tool:
// the only place here that picks the real platform parts.
#include "app/DeviceNotices.h"
#include "capture/AudioCaptureEngine.h"
#include "composition/CoreComposition.h"
#include "platform/DeviceChoice.h"
#include "platform/Services.h"
#include "platform/SoundServer.h"
#include "platform/UserDefaults.h"
#include "storage/RecordingFileManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Goes to stdout with status 0 for --help, and to stderr with status 2 after an argument that
// main() does not know. The exit statuses and the "last line on stdout" promised here are kept by
// the finalizationFinished handler in main(), so change the two together.
constexpr const char* kUsage =
    "Usage: parlotte-record [--seconds N] [--output PATH] [--microphone NAME]\n"
    "                       [--system-audio NAME]\n"
    "       parlotte-record --list-devices\n"
    "\n"
    "Records a meeting from the terminal: the audio this computer plays (the default output's\n"
    "monitor) and the default microphone, mixed into an AAC M4A file in the recordings folder\n"
    "(the folder chosen in Parlotte's settings, else ~/.local/share/Parlotte/Recordings).\n"
    "\n"
    "  --seconds N     stop after N seconds of recording (counted from the moment capture runs)\n"
    "  --output PATH   write the recording to PATH: a new file's name, or a folder in which it\n"
    "                  gets the usual name; an existing file is never overwritten\n"
    "  --microphone NAME\n"
    "                  record this microphone (a source's name, as --list-devices shows\n"
    "                  it) for this run only; \"\" is the default\n"
    "  --system-audio NAME\n"
    "                  record what this output plays (a sink's name) for this run only\n"
    "  --list-devices  show the microphones and outputs the sound server has, and exit\n"
    "  -h, --help      show this text\n"
    "  -v, --version   show the version\n"
    "\n"
    "Without --microphone and --system-audio it records the devices chosen in Parlotte's\n"
    "settings. A chosen device that is not connected is stood in for by the default until it\n"
    "is back (said on stderr).\n"
    "\n"
    "Without --seconds it records until it gets SIGINT (Ctrl+C) or SIGTERM. Either way it then\n"
    "finishes the recording normally: a line in the recordings log\n"
    "(~/.local/share/Parlotte/test_log.txt, under $XDG_DATA_HOME when that is set), and a note\n"
    "when \"Auto-create Note\" is on. While recording it shows the elapsed time on stderr when\n"
    "stderr is a terminal. The last line on stdout is the finished file's absolute path (a\n"
    "backslash, a line break or another control character in it is shown escaped: \\\\, \\n,\n"
    "\\xHH). On a failure the reason goes to stderr and the exit status is 1 (2 for a bad\n"
    "command line); a note that could not be made also counts as one. A recording that holds no\n"
    "audio is removed and no path is printed.\n"
    "\n"
    "A recording stopped by a fault (the disk full, or less than 100 MiB left on it) keeps the\n"
    "audio written until then: the reason (\"Recording stopped: ...\") goes to stderr, the kept\n"
    "file's path is still the last line on stdout, and the exit status is 1.\n"
    "\n"
    "A sound server that goes away does not stop the recording: it records silence and says so\n"
    "on stderr once the server has been gone for 10 seconds. If the server is still gone when\n"
    "the recording ends, the exit status is 1 (the kept file's path is still the last line).\n"
    "\n"
    "At start it also finishes any recording that an earlier run or the app left unfinished\n"
    "(killed or crashed) in the recordings folders, and names each on stderr; it exits only\n"
    "once that is done.\n";

// Index 0 is the read end, which main() watches with a QSocketNotifier; index 1 is the write end,
// which onSignal() uses. It is global because a signal handler is given no pointer to any context.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where locks, allocation and Qt calls are off limits, so it only writes
// one byte, which is async-signal-safe. The stop itself happens later in the event loop, once the
// notifier in main() sees the byte.
void onSignal(int) {
    const char byte = 1;
    // The signal can land between a failing call and the code that reads its errno, so the value
    // is put back after write().
    const int saved = errno;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Creates the pipe before the handlers, so onSignal() can never run with the initial -1
// descriptors. Returns false when the pipe or either handler could not be set up.
bool installSignalPipe() {
    // Both ends are non-blocking. The handler then cannot hang on a full pipe, where a dropped
    // byte costs nothing because unread ones already announce the stop, and the draining loop in
    // main() ends once the pipe is empty. O_CLOEXEC keeps the descriptors out of programs started
    // from here.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls that the signal interrupts carry on instead of failing with EINTR
    // in code that does not expect it.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Paths are printed escaped (see RecordingFileManager::escapedForLine): a line break in a
// folder name must not split the line that names the file.
QString shown(const QString& path) {
    return RecordingFileManager::escapedForLine(path);
}

// Adds the line break itself, so callers pass the text without one.
void printErr(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Formats as hours, minutes and seconds with at least two digits each: 3725 gives 01:02:05. Hours
// are not wrapped at a day, so 360000 seconds show as 100:00:00.
QString elapsedText(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The server's state once it has answered, or after a few seconds without an answer.
const SoundServerState& answeredState(SoundServer& server) {
    // With an answer already there no further change may come, and waiting for one could cost the
    // full five seconds.
    if (server.state().status != SoundServerStatus::connecting)
        return server.state();
    QEventLoop loop;
    // The listener holds a reference to the local loop, which is why it has to be unsubscribed
    // before this function returns.
    const int id = server.subscribe([&](const SoundServerState& s) {
        if (s.status != SoundServerStatus::connecting)
            loop.quit();
    });
    // Bounds the wait. When it fires first, the returned state still says connecting, so callers
    // have to check the status. With the loop as its context, the shot is dropped if the loop is
    // gone before the time is up.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    server.unsubscribe(id);
    return server.state();
}

// The return value is the exit status of the process: 0 after a listing, 1 when the server is not
// ready. A server still connecting after the wait in answeredState() counts as not ready.
int printDevices() {
    const SoundServerState& state =
        answeredState(*installedService(&Services::soundServer, "sound server"));
    if (state.status != SoundServerStatus::ready) {
        printErr(QStringLiteral("parlotte-record: the sound server (PulseAudio or PipeWire) "
                                "cannot be reached."));
        return 1;
    }
    const auto print = [](const char* title, const std::vector<SoundDevice>& list,
                          const std::string& defaultName) {
        std::printf("%s\n", title);
        for (const SoundDevice& d : list) {
            // A monitor source carries what an output plays, so it is no microphone; outputs are
            // offered by their sink name under the second heading.
            if (d.isMonitor)
                continue;
            // Names and descriptions come from the server: shown escaped, one device a line.
            std::printf("  %s\t%s%s\n",
                        shown(QString::fromStdString(d.name)).toLocal8Bit().constData(),
                        shown(QString::fromStdString(d.description)).toLocal8Bit().constData(),
                        d.name == defaultName ? " (default)" : "");
        }
    };
    print("Microphones (--microphone NAME):", state.sources, state.defaultSourceName);
    print("System audio (--system-audio NAME):", state.sinks, state.defaultSinkName);
    std::fflush(stdout);
    return 0;
}

// A device chosen for this run, or else in the settings, that the server does not have: the
// default stands in.
void sayMissingDevices(const CoreDeviceChoice& given) {
    const std::shared_ptr<UserDefaults> defaults =
        installedService(&Services::userDefaults, "preferences");
    const auto chosen = [&](const std::optional<std::string>& forThisRun, const char* key) {
        // An option given for this run wins even when it is empty: --microphone "" gives an empty
        // name, meaning the default, although the settings may name a device. Only an option that
        // was not given falls back to the stored value, and a missing stored value also becomes
        // the empty name.
        return forThisRun ? *forThisRun : defaults->stringValue(key).value_or(std::string());
    };
    const std::string microphone = chosen(given.microphone, DeviceChoice::kMicrophoneDeviceKey);
    const std::string systemAudio = chosen(given.systemAudio, DeviceChoice::kSystemAudioDeviceKey);
    // Defaults need no notice, so the usual case does not wait for the sound server to answer.
    if (microphone.empty() && systemAudio.empty())
        return;
    const SoundServerState& state =
        answeredState(*installedService(&Services::soundServer, "sound server"));
    for (const QString& line : {DeviceNotices::microphoneLine(state, microphone),
                                DeviceNotices::systemAudioLine(state, systemAudio)})
        if (!line.isEmpty())
            printErr(shown(line));
}

} // namespace

// Parses the arguments, installs the services, connects the engine's signals to terminal output,
// then starts recovery and recording and leaves the rest to the event loop. A bad command line
// returns 2 before anything records. After that, the normal way out is exitWhenDone(), with the
// status that the finalizationFinished handler chose.
int main(int argc, char** argv) {
    // First of all, so a stop request that comes early still finishes normally.
    if (!installSignalPipe()) {
        std::fputs("parlotte-record: could not install the signal handlers\n", stderr);
        return 1;
    }
    std::optional<double> seconds;
    std::optional<std::string> output;
    // A field stays unset unless its option is given, and unset means the device from the
    // settings.
    CoreDeviceChoice devices;
    bool listDevices = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-v" || arg == "--version") {
            std::fputs("parlotte-record " PARLOTTE_VERSION "\n", stdout);
            return 0;
        }
        // "--name VALUE" or "--name=VALUE"; nullopt when arg is not that option.
        auto valueOf = [&](const std::string& name) -> std::optional<std::string> {
            // Takes the following argument as the value and moves the outer loop's index past it.
            // An option name that stands last has no value and gives nullopt, so it ends up
            // reported as an unexpected argument.
            if (arg == name && i + 1 < argc)
                return std::string(argv[++i]);
            // A prefix test: --seconds=90 gives "90", and --output= gives an empty string rather
            // than nullopt, which is the case the --output branch turns down.
            if (arg.rfind(name + "=", 0) == 0)
                return arg.substr(name.size() + 1);
            return std::nullopt;
        };
        // Only remembered here, because listing needs the services installed further down. The
        // remaining arguments are still checked first.
        if (arg == "--list-devices") {
            listDevices = true;
            continue;
        }
        if (auto value = valueOf("--microphone")) {
            devices.microphone = *value;
            continue;
        }
        if (auto value = valueOf("--system-audio")) {
            devices.systemAudio = *value;
            continue;
        }
        if (auto value = valueOf("--output")) {
            if (value->empty()) {
                std::fputs("parlotte-record: --output needs a file or folder name\n", stderr);
                return 2;
            }
            output = *value;
            continue;
        }
        // The last option tried, so nullopt here means that the argument matched none of them.
        const std::optional<std::string> value = valueOf("--seconds");
        if (!value) {
            std::fprintf(stderr, "parlotte-record: unexpected argument \"%s\"\n\n%s", arg.c_str(),
                         kUsage);
            return 2;
        }
        char* end = nullptr;
        errno = 0;
        // This runs before QCoreApplication is constructed, which on Unix takes the locale from
        // the environment. Until then strtod expects a dot, so 1.5 is read the same for users
        // whose locale writes a decimal comma.
        const double n = std::strtod(value->c_str(), &end);
        // The end pointer catches trailing text such as "10s", and errno catches a value out of
        // range such as 1e999. Writing !(n > 0) instead of n <= 0 also turns down NaN, for which
        // every comparison is false.
        if (value->empty() || *end != '\0' || errno != 0 || !(n > 0) || n > 1e7) {
            std::fprintf(stderr, "parlotte-record: --seconds needs a positive number of seconds\n");
            return 2;
        }
        seconds = n;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlotte-record"));
    // Has to come before printDevices() and sayMissingDevices(), which both look up installed
    // services.
    installCoreServices(devices);
    if (listDevices)
        return printDevices();
    sayMissingDevices(devices);
    buildRecordingGraph();
    if (output) {
        // Checked here for a clear message before anything records; the file manager checks
        // again when it names the file, and the writer never replaces a file either.
        const QFileInfo target(QString::fromLocal8Bit(output->c_str()));
        if (target.exists() && !target.isDir()) {
            printErr(QStringLiteral("parlotte-record: %1 already exists; it is never overwritten.")
                         .arg(target.absoluteFilePath()));
            return 2;
        }
        // A name that does not exist yet is fine as long as its parent folder does. For a bare
        // name such as talk.m4a the parent is the current directory.
        if (!target.exists() && !QFileInfo(target.absolutePath()).isDir()) {
            printErr(QStringLiteral("parlotte-record: the folder %1 does not exist.")
                         .arg(target.absolutePath()));
            return 2;
        }
        RecordingFileManager::shared().setOutputOverride(target.absoluteFilePath());
    }

    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    // The elapsed line rewrites itself with carriage returns, which would only clutter a log file
    // or a pipe.
    const bool showElapsed = ::isatty(STDERR_FILENO) == 1;
    bool stopRequested = false;
    // True while the cursor stands at the end of an elapsed line that has no line break yet.
    // Handlers that test it end that line first, so their message starts on a line of its own.
    bool elapsedShown = false;
    // The process ends once both the recording and the recovery of earlier ones are done.
    bool recovering = true;
    // Empty until finalizationFinished sets it, which is how exitWhenDone() knows that the
    // recording is still open.
    std::optional<int> exitCode;
    // Called at the end of both the recording and the recovery, which may finish in either order.
    // The earlier call does nothing; the later one finds both conditions met and ends app.exec().
    auto exitWhenDone = [&] {
        if (exitCode && !recovering)
            app.exit(*exitCode);
    };

    // Shared by the signals and the time limit. Only the first request reaches the engine, so a
    // second Ctrl+C while the file is being finished changes nothing. The process does not end
    // here but after finalizationFinished.
    auto requestStop = [&] {
        if (stopRequested)
            return;
        stopRequested = true;
        engine.stopRecording();
    };

    // A signal that came before this point has left its byte in the pipe, so the notifier fires
    // for it as soon as the event loop runs.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[16];
        // Reads until the pipe is empty, since the notifier would fire again for leftover bytes.
        // Several signals in a row thus become one stop request.
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        requestStop();
    });

    QTimer elapsed;
    // Twice a second, so a slightly late tick does not make the whole-second display skip a
    // number.
    elapsed.setInterval(500);
    QObject::connect(&elapsed, &QTimer::timeout, &app, [&] {
        const QDateTime start = engine.recordingStartDate();
        if (!start.isValid())
            return;
        const qint64 s = start.secsTo(QDateTime::currentDateTime());
        std::fprintf(stderr, "\rRecording %s", elapsedText(s).toLatin1().constData());
        std::fflush(stderr);
        elapsedShown = true;
    });

    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    QObject::connect(&limit, &QTimer::timeout, &app, requestStop);

    QObject::connect(&engine, &AudioCaptureEngine::isRecordingChanged, &app, [&](bool recording) {
        if (recording) {
            // The limit starts when the engine reports recording, so the time spent on starting
            // capture does not count towards it.
            if (seconds)
                limit.start(int(*seconds * 1000.0 + 0.5));
            if (showElapsed)
                elapsed.start();
            return;
        }
        // Capture has ended, but the file may not be finished yet. Stopping the ticks here keeps
        // the elapsed line from being drawn again among the closing messages.
        elapsed.stop();
        limit.stop();
        if (elapsedShown) {
            std::fputc('\n', stderr);
            elapsedShown = false;
        }
    });

    // Held back until finalizationFinished, which prints it and lets it turn the exit status to 1.
    std::optional<QString> noteFailure;
    QObject::connect(
        &engine, &AudioCaptureEngine::noteCreationFailed, &app, [&](bool automationDenied) {
            noteFailure = automationDenied ? QStringLiteral("Could not create the note: access to "
                                                            "the notes was denied.")
                                           : QStringLiteral("Could not create the note for the "
                                                            "recording.");
        });
    // Said as it happens; the end only repeats a message that is still standing if it is new.
    QString reported;
    // Only the message about a lost server is printed at once, because the recording goes on after
    // it. Other errors are left for finalizationFinished, which reads engine.lastError().
    QObject::connect(
        &engine, &AudioCaptureEngine::lastErrorChanged, &app, [&](const QString& message) {
            if (!message.startsWith(QString::fromUtf8(AudioCaptureEngine::kServerLostPrefix)))
                return;
            if (elapsedShown) {
                std::fputc('\n', stderr);
                elapsedShown = false;
            }
            printErr(message);
            reported = message;
        });
    QObject::connect(&engine, &AudioCaptureEngine::storageNoticeChanged, &app,
                     [&](const QString& notice) {
                         if (!notice.isEmpty())
                             printErr(notice);
                     });
    // Turns the outcome into the closing output: the reason on stderr, the path of a kept file on
    // stdout, then the exit status. The two are independent, so a recording stopped by a full disk
    // prints both a reason and a path and exits with 1.
    QObject::connect(&engine, &AudioCaptureEngine::finalizationFinished, &app,
                     [&](const QUrl& url, bool completed) {
                         if (elapsedShown) {
                             std::fputc('\n', stderr);
                             elapsedShown = false;
                         }
                         const QString path = url.toLocalFile();
                         // A fault stop keeps what was written: a finished file, or the fragments a
                         // failed writer left in place. A recording without audio is removed, and
                         // never named as kept.
                         const QFileInfo file(path);
                         const bool kept = !path.isEmpty() && file.isFile() && file.size() > 0;
                         QString reason = engine.lastError();
                         // The engine's own error is more exact, so these general texts serve only
                         // when it has none and the recording was not completed.
                         if (reason.isEmpty() && !completed) {
                             reason = path.isEmpty()
                                          ? QStringLiteral("Stopped before any audio was recorded.")
                                          : QStringLiteral("The recording could not be written: ") +
                                                shown(path);
                         }
                         // A message already printed during the recording is not repeated, but
                         // reason keeps its text, so the exit status is still 1.
                         if (!reason.isEmpty() && reason != reported)
                             printErr(reason);
                         if (noteFailure) {
                             printErr(*noteFailure);
                             // Already printed above; it is appended only so that reason is not
                             // empty and a missing note counts as a failure.
                             reason += *noteFailure;
                         }
                         if (kept) {
                             std::fputs(shown(path).toLocal8Bit().constData(), stdout);
                             std::fputc('\n', stdout);
                             std::fflush(stdout);
                         }
                         exitCode = reason.isEmpty() ? 0 : 1;
                         exitWhenDone();
                     });

    QObject::connect(&engine, &AudioCaptureEngine::interruptedRecordingLost, &app,
                     [&](const QString& p) {
                         printErr(QStringLiteral("Removed an interrupted recording that held no "
                                                 "audio: ") +
                                  shown(p));
                     });
    QObject::connect(&engine, &AudioCaptureEngine::recoveryNotice, &app,
                     [&](const QString& message) { printErr(shown(message)); });
    QObject::connect(
        &engine, &AudioCaptureEngine::recoveryFinished, &app, [&](const QStringList& paths) {
            for (const QString& p : paths)
                printErr(QStringLiteral("Finished an interrupted recording: ") + shown(p));
            // Also reached with an empty list. Without this signal the process would wait for ever
            // after the recording ended.
            recovering = false;
            exitWhenDone();
        });

    // Both calls come after all the connections, so a signal sent while they run finds its
    // handler.
    engine.recoverUnfinishedRecordings();
    engine.startRecording();
    return app.exec();
}
