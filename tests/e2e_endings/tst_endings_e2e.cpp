// Every ending of the app during a recording, with every part real: the shell as the app wires
// it, the PulseAudio sources on the private sound server, the FFmpeg writer, the recordings
// folder, its log and the notes library. This file is the test's composition root.
#include "composition/desktop/DesktopComposition.h"
#include "support/SoundFeeder.h"

#include "capture/AudioCaptureEngine.h"
#include "platform/Services.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/pulse/PulseMicrophoneCapture.h"
#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSystemAudioCapture.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/StatvfsVolumeInfo.h"
#include "platform/system/XdgLoginItemService.h"
#include "shell/AppDelegate.h"
#include "shell/TerminationSignals.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
constexpr int kStartTimeoutMs = 15000;
constexpr int kFinishTimeoutMs = 30000;
// The null sink may deliver nothing for about two seconds after a client connects.
constexpr int kFeederHeadStartMs = 2500;
constexpr int kRecordMs = 2000;

QString dataHome() {
    return qEnvironmentVariable("XDG_DATA_HOME");
}
QString recordingsFolder() {
    return dataHome() + "/Parlotte/Recordings";
}

int noteCount(const QString& root) {
    auto notes = LocalNotesLibrary(root).notes(std::nullopt);
    return notes ? int((*notes).size()) : 0;
}

double probeSeconds(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                            "default=nw=1:nk=1", path});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed().toDouble();
}
} // namespace

class TestEndingsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyEndingLeavesFileLogLineAndNote_data();
    void everyEndingLeavesFileLogLineAndNote();

private:
    QTemporaryDir m_dir;
    SoundFeeder m_feeder;
};

void TestEndingsEndToEnd::initTestCase() {
    if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
        QSKIP("needs the private sound server (scripts/with-sound-server)");
    QVERIFY2(dataHome().startsWith(QDir::tempPath()) || dataHome().startsWith("/tmp"),
             "runs only on temporary XDG folders (scripts/run-isolated)");

    // The app's own services on the temporary XDG folders and the private sound server.
    installDesktopServices();
    std::shared_ptr<UserDefaults> defaults = services().userDefaults;

    defaults->setString(LocalNotesLibrary::rootPathKey, m_dir.filePath("Notes").toStdString());
    defaults->setBool(AudioCaptureEngine::kAutoCreateNoteKey, true);
    defaults->setBool(AppDelegate::kHasCompletedOnboarding, true);
    buildDesktopGraph();

    m_feeder.start({SoundFeeder::generated("sine=frequency=440:sample_rate=48000", "speakers")});
    QVERIFY(m_feeder.waitForStarted());
    QTest::qWait(kFeederHeadStartMs);
}

void TestEndingsEndToEnd::cleanupTestCase() {
    m_feeder.stop();
}

void TestEndingsEndToEnd::everyEndingLeavesFileLogLineAndNote_data() {
    QTest::addColumn<QString>("ending");
    for (const char* ending : {"menu Quit", "session end", "SIGTERM", "SIGINT"})
        QTest::newRow(ending) << QString(ending);
}

void TestEndingsEndToEnd::everyEndingLeavesFileLogLineAndNote() {
    QFETCH(QString, ending);
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    const int notesBefore = noteCount(m_dir.filePath("Notes"));

    // The shell as the app builds it; its quit ends nothing here but is counted.
    int quits = 0;
    AppDelegate::Dependencies deps = desktopShellDependencies();
    deps.createTrayIcon = false;
    deps.quit = [&quits] { ++quits; };
    AppDelegate delegate(std::move(deps));
    TerminationSignals termination;
    QVERIFY(termination.isInstalled());
    connect(&termination, &TerminationSignals::received, &delegate,
            [&delegate](int) { delegate.requestQuit(); });
    delegate.applicationDidFinishLaunching({"parlotte"});

    engine.startRecording();
    QVERIFY2(QTest::qWaitFor([&] { return engine.isRecording(); }, kStartTimeoutMs),
             qPrintable(engine.lastError()));
    QTest::qWait(kRecordMs);
    const QString path = engine.outputURL().toLocalFile();

    if (ending == "menu Quit") {
        emit delegate.trayMenu()->aboutToShow();
        delegate.trayMenu()->actions().last()->trigger();
    } else if (ending == "session end") {
        delegate.finishBeforeSessionEnds(); // returns once everything is done
        QVERIFY(!engine.isRecording());
        ++quits; // the session manager ends the process from here
    } else {
        ::raise(ending == "SIGTERM" ? SIGTERM : SIGINT);
    }
    QVERIFY(QTest::qWaitFor([&] { return quits > 0; }, kFinishTimeoutMs));
    QCOMPARE(quits, 1);
    QVERIFY(!delegate.isFinishingRecording());

    // The finished file, playable.
    const QString finished = engine.outputURL().toLocalFile();
    QVERIFY2(QFileInfo(finished).isFile(), qPrintable(finished));
    QVERIFY2(QFileInfo(finished).fileName().startsWith(QFileInfo(path).completeBaseName()),
             qPrintable(finished));
    const double seconds = probeSeconds(finished);
    QVERIFY2(seconds >= 1.0, qPrintable(QString::number(seconds)));
    // Its log line.
    QFile log(dataHome() + "/Parlotte/test_log.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().endsWith(" " + finished), qPrintable(lines.last()));
    // Its note.
    QCOMPARE(noteCount(m_dir.filePath("Notes")), notesBefore + 1);
    // Nothing half-written is left.
    QCOMPARE(QDir(recordingsFolder()).entryList({".*.part", "*.part"}, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_MAIN(TestEndingsEndToEnd)
#include "tst_endings_e2e.moc"
