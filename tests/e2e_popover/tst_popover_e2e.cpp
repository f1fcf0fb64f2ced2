// The road of one recording from the popover, on the private sound server: Record and Stop
// pressed in MenuView, with every part real. This file is the test's composition root.
#include "app/RecorderUIModel.h"
#include "capture/AudioCaptureEngine.h"
#include "composition/desktop/DesktopComposition.h"
#include "platform/Services.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/desktop/QtFilePanels.h"
#include "platform/desktop/QtPasteboard.h"
#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/pulse/PulseMicrophoneCapture.h"
#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/pulse/PulseSystemAudioCapture.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/StatvfsVolumeInfo.h"
#include "platform/system/XdgLoginItemService.h"
#include "shell/Popover.h"
#include "storage/RecordingFileManager.h"
#include "support/SoundFeeder.h"
#include "views/ElapsedTimeView.h"
#include "views/MenuAlertPanel.h"
#include "views/MenuElidedLabel.h"
#include "views/MenuView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kFinishTimeoutMs = 30000;
// The null sink may deliver nothing for about two seconds after a client connects, so the
// tones start this long before the first recording.
constexpr int kFeederHeadStartMs = 2500;
constexpr int kSampleRate = 48000;

bool s_privateMounts = false;

// Root ignores file modes, so there the folder gets a read-only tmpfs over it, in a mount
// namespace of this process's own; anyone else gets mode 0555.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(QFile::encodeName(path)) {
        QDir().mkpath(path);
        if (::geteuid() == 0)
            m_mounted = s_privateMounts &&
                        ::mount("tmpfs", m_path.constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
        else
            m_chmodded = ::chmod(m_path.constData(), 0555) == 0;
    }
    ~ReadOnlyFolder() {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        if (m_chmodded)
            ::chmod(m_path.constData(), 0755);
    }
    bool ok() const { return (m_mounted || m_chmodded) && ::access(m_path.constData(), W_OK) != 0; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    bool m_chmodded = false;
};

struct Decoded {
    bool ok = false;
    QString codec; // "codec|rate|channels"
    double seconds = 0;
    double rms = 0;
    QString errors;
};

// ffprobe for the stream, then a full decode with ffmpeg: every packet must decode cleanly.
Decoded decode(const QString& path) {
    Decoded d;
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                 "compact=p=0:nk=1", path});
    if (!probe.waitForFinished(30000))
        return d;
    d.codec = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();

    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-ar",
                            QString::number(kSampleRate), "-"});
    if (!ffmpeg.waitForFinished(30000))
        return d;
    const QByteArray pcm = ffmpeg.readAllStandardOutput();
    d.errors = QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed();
    d.ok = ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    const auto* samples = reinterpret_cast<const float*>(pcm.constData());
    const qsizetype count = pcm.size() / qsizetype(sizeof(float));
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    d.seconds = double(count) / 2 / kSampleRate;
    d.rms = count ? std::sqrt(sum / double(count)) : 0;
    return d;
}

QString dataHome() {
    return qEnvironmentVariable("XDG_DATA_HOME");
}

} // namespace

class TestPopoverEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordAndStopFilesANote();
    void unwritableNotesLibraryRaisesTheAutomationAlert();

private:
    // Record pressed, a few seconds of tone, Stop pressed; the finished file's URL.
    QUrl recordFromThePopover();

    QTemporaryDir m_dir;
    SoundFeeder m_feeder;
    std::unique_ptr<Popover> m_popover;
    MenuView* m_view = nullptr;
};

void TestPopoverEndToEnd::initTestCase() {
    if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
        QSKIP("needs the private sound server (scripts/with-sound-server)");
    QVERIFY2(dataHome().startsWith(QDir::tempPath()) || dataHome().startsWith("/tmp"),
             "runs only on temporary XDG folders (scripts/run-isolated)");

    // The app's own services on the temporary XDG folders and the private sound server.
    installDesktopServices();
    std::shared_ptr<UserDefaults> defaults = services().userDefaults;
    defaults->setString(LocalNotesLibrary::rootPathKey, m_dir.filePath("Notes").toStdString());
    buildDesktopGraph();

    // Tones into what the computer plays and into the microphone, both paced in real time.
    m_feeder.start({SoundFeeder::generated("sine=frequency=440:sample_rate=48000", "speakers"),
                    SoundFeeder::generated("sine=frequency=660:sample_rate=48000", "micfeed")});
    QVERIFY(m_feeder.waitForStarted());

    // The app's popover with the view as main.cpp builds it: every model the shared one.
    m_popover = std::make_unique<Popover>(QSize(280, 280));
    m_view = new MenuView;
    m_popover->setContentWidget(m_view);
    m_popover->showRelativeTo(QRect(600, 0, 24, 24));
    QVERIFY(QTest::qWaitForWindowExposed(m_popover.get()));
    // The rights come from the sound server: a default sink monitor and a default source.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->recordSection()->isVisible(), 5000);
    QVERIFY(!m_view->permissionsSection()->isVisible());
    QTest::qWait(kFeederHeadStartMs);
}

void TestPopoverEndToEnd::cleanupTestCase() {
    m_feeder.stop();
    m_popover.reset();
}

QUrl TestPopoverEndToEnd::recordFromThePopover() {
    AudioCaptureEngine& engine = AudioCaptureEngine::shared();
    QSignalSpy finished(&engine, &AudioCaptureEngine::finalizationFinished);
    [&] { QCOMPARE(m_view->recordButton()->text(), QStringLiteral("Record")); }();
    QTest::mouseClick(m_view->recordButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return engine.isRecording(); }, kStartTimeoutMs)) {
        qWarning("never started: %s", qPrintable(engine.lastError()));
        return {};
    }
    // The elapsed time ticks in the popover while the tones are recorded.
    if (!QTest::qWaitFor(
            [&] {
                return m_view->elapsedTimeView() &&
                       m_view->elapsedTimeView()->elapsedString() == QStringLiteral("0:03");
            },
            6000)) {
        qWarning("the elapsed time did not reach 0:03");
        return {};
    }
    if (m_view->recordButton()->text() != QStringLiteral("Stop"))
        return {};
    QTest::mouseClick(m_view->recordButton(), Qt::LeftButton);
    if (!finished.wait(kFinishTimeoutMs) || !finished.first().at(1).toBool()) {
        qWarning("no finished file: %s", qPrintable(engine.lastError()));
        return {};
    }
    return finished.first().at(0).toUrl();
}

void TestPopoverEndToEnd::recordAndStopFilesANote() {
    QCheckBox* autoCreate = m_view->autoCreateNoteCheckBox();
    QVERIFY(!autoCreate->isChecked()); // never written
    QTest::mouseClick(autoCreate, Qt::LeftButton);
    QVERIFY(services().userDefaults->boolForKey(AudioCaptureEngine::kAutoCreateNoteKey));

    const QUrl url = recordFromThePopover();
    QVERIFY(url.isLocalFile());
    const QString path = url.toLocalFile();
    const QString folder = dataHome() + "/Parlotte/Recordings";
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
    QVERIFY2(QFileInfo(path).fileName().startsWith("Meeting_") && path.endsWith(".m4a"),
             qPrintable(path));

    const Decoded d = decode(path);
    qInfo("%s: %s, decoded %.2f s, rms %.3f", qPrintable(QFileInfo(path).fileName()),
          qPrintable(d.codec), d.seconds, d.rms);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    QCOMPARE(d.codec, QStringLiteral("aac|48000|2"));
    QVERIFY2(d.seconds >= 2.5 && d.seconds <= 6.0, qPrintable(QString::number(d.seconds)));
    QVERIFY2(d.rms > 0.01, qPrintable(QString::number(d.rms))); // the tones, not silence

    // One line in the log: ISO time, a space, the file's path.
    QFile log(dataHome() + "/Parlotte/test_log.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(" " + path), qPrintable(lines.first()));

    // The note, with a copy of the audio beside it.
    LocalNotesLibrary library(m_dir.filePath("Notes"));
    auto notes = library.notes(std::nullopt);
    QVERIFY2(notes, notes ? "" : notes.error().message.c_str());
    QCOMPARE(notes->size(), std::size_t(1));
    const LocalNotesLibrary::Note& note = notes->front();
    QVERIFY2(note.title.contains("Meeting Recording"), qPrintable(note.title));
    QCOMPARE(note.attachments.size(), 1);
    QVERIFY(note.attachments.first().endsWith(".m4a"));
    const QFileInfo attached(m_dir.filePath("Notes/" + note.attachments.first()));
    QVERIFY(attached.isFile());
    QCOMPARE(attached.size(), QFileInfo(path).size());

    // The popover now shows the new file as the latest recording, and no alert.
    QVERIFY(m_popover->isVisible());
    QVERIFY(!RecorderUIModel::shared().activeAlert());
    QVERIFY(!m_view->alertPanel()->isVisible());
    QVERIFY(m_view->latestBlock()->isVisible());
    QCOMPARE(m_view->latestFileNameLabel()->fullText(), QFileInfo(path).fileName());
    QVERIFY(!m_view->elapsedTimeView());
}

void TestPopoverEndToEnd::unwritableNotesLibraryRaisesTheAutomationAlert() {
    const QString root = m_dir.filePath("ReadOnlyNotes");
    ReadOnlyFolder readOnly(root);
    if (!readOnly.ok())
        QSKIP("cannot make a folder unwritable here (root without a private mount namespace)");
    services().userDefaults->setString(LocalNotesLibrary::rootPathKey, root.toStdString());
    QVERIFY(m_view->autoCreateNoteCheckBox()->isChecked());

    const QUrl url = recordFromThePopover();
    QVERIFY(url.isLocalFile());
    QVERIFY(decode(url.toLocalFile()).ok);

    // Refused writes read as refused automation: the alert waits in the model and the popover,
    // still open, offers the way to the settings.
    const std::optional<AppAlert> alert = RecorderUIModel::shared().activeAlert();
    QVERIFY(alert);
    QVERIFY(alert->isAutomationDenied);
    QVERIFY(m_popover->isVisible());
    MenuAlertPanel* panel = m_view->alertPanel();
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->title(), alert->title);
    QVERIFY(panel->openSettingsButton()->isVisible());
    QCOMPARE(panel->openSettingsButton()->text(), QStringLiteral("Open Notes Folder"));
    QVERIFY(panel->okButton()->isVisible());
    QVERIFY(LocalNotesLibrary(root).notes(std::nullopt)->empty());

    // "OK" here: the other button would open the desktop's settings for real.
    QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    QVERIFY(!RecorderUIModel::shared().activeAlert());
    QVERIFY(!panel->isVisible());
    QVERIFY(m_popover->isVisible());
}

// Before Qt starts any thread: a mount namespace of our own (as root), so the read-only mount
// of the notes library vanishes with the process.
static bool enterPrivateMountNamespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

int main(int argc, char** argv) {
    s_privateMounts = enterPrivateMountNamespace();
    QApplication app(argc, argv);
    TestPopoverEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popover_e2e.moc"
