// parlotte as one running instance: the command line, the D-Bus control interface and the
// single-instance hand-over, with the real app on a private session bus and sound server.
#include "composition/desktop/LaunchOptions.h"
#include "e2e/SignalAnalysis.h"
#include "platform/desktop/DBusAppControlService.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// In milliseconds, for child processes that are run to their end; the long-lived instance in
// m_instance is not bound by it.
constexpr int kProcessTimeoutMs = 30000;

// The exit code starts at -1, so a run that timed out or crashed matches none of the codes 0, 1
// and 2 that the tests compare with.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the app to its exit and collects its output, blocking the caller meanwhile. The environment
// given replaces the inherited one as a whole, so callers start from systemEnvironment() and
// change single variables. Use it only for command lines that end by themselves; one that becomes
// the running instance would sit here until the timeout.
Run runParlotte(const QStringList& arguments,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PARLOTTE_PATH), arguments);
    Run run;
    if (!p.waitForFinished(kProcessTimeoutMs)) {
        // The second wait reaps the killed process before the QProcess goes out of scope.
        p.kill();
        p.waitForFinished();
        run.err = QStringLiteral("timed out");
        return run;
    }
    // exitCode() means nothing after a crash, so such an end is reported as -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// Plays a WAV into one sink of the private sound server, paced in real time.
void play(QProcess& p, const QString& wav, const QString& sink) {
    // Errors of ffmpeg appear in the test's own output, while its standard output stays captured.
    // The call returns at once; the caller keeps the process and has to end it.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-re", "-i", wav, "-f", "pulse", "-device", sink,
                       "-buffer_duration", "250", "parlotte-test"});
}

// With --print-reply dbus-send waits for the answer and exits non-zero on an error reply. True
// therefore means the app has answered the call, not that its state has already changed; callers
// poll for that.
bool callMethod(const QString& method) {
    return QProcess::execute(QStringLiteral("dbus-send"),
                             {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                              QStringLiteral("--dest=app.parlotte.Parlotte"),
                              QStringLiteral("/app/parlotte/Parlotte"),
                              QStringLiteral("app.parlotte.Parlotte.") + method}) == 0;
}

// Seconds of audio in the file by ffprobe; -1 when it does not read as audio.
double durationSeconds(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
             path});
    if (!p.waitForFinished(kProcessTimeoutMs) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = p.readAllStandardOutput().trimmed().toDouble(&ok);
    // A duration that is not a number, such as N/A, also gives -1. Callers poll with "> 1.0", so a
    // file that is not complete yet is simply looked at again.
    return ok ? seconds : -1;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and these depend on it.
// statusWithoutInstance needs a bus without the app; secondStartHandsOverAndExits then leaves an
// instance running for the recording and pause tests; watchersSeeTheChanges reads what those have
// caused; recordingOptionStartsTheApp stops that instance and starts its own. Moving a slot, or
// running one alone, breaks these preconditions.
class TestAppControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parsesTheCommandLine_data();
    void parsesTheCommandLine();
    void needsAGraphicalSession_data();
    void needsAGraphicalSession();
    void statusWithoutInstance();
    void secondStartHandsOverAndExits();
    void recordingControls_data();
    void recordingControls();
    void pauseLeavesThePausedStretchOut();
    void watchersSeeTheChanges();
    void recordingOptionStartsTheApp();

private:
    bool startInstance(const QStringList& arguments);
    void stopInstance();
    AppControlService::State state();
    bool isRecording();

    // Asks the app for its state over the bus, from this process. No answer is how the tests tell
    // that no instance runs.
    DBusAppControlService m_client;
    // The one long-lived instance, shared between tests. Short second starts go through
    // runParlotte and never touch it.
    QProcess m_instance;
    // Runs from initTestCase to the end; its output piles up unread until watchersSeeTheChanges
    // takes it.
    QProcess m_monitor;
    // Recordings that were kept, added by recordingControls and pauseLeavesThePausedStretchOut.
    // They serve to show that a new path is new, that an earlier file exists, and that the signals
    // named each path.
    QStringList m_files;
};

// A failure here makes Qt Test skip all the test functions. The monitor starts before any
// instance, so that the changes of the first recording are already in its output.
void TestAppControl::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run under dbus-run-session");
    // Every PropertiesChanged the app sends, for watchersSeeTheChanges.
    m_monitor.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"), QStringLiteral("type='signal',path='/app/parlotte/Parlotte',"
                                                     "member='PropertiesChanged'")});
    QVERIFY(m_monitor.waitForStarted());
}

// Also reached after a failed test, so the instance may still be recording or may already be gone;
// stopInstance copes with both.
void TestAppControl::cleanupTestCase() {
    stopInstance();
    m_monitor.terminate();
    m_monitor.waitForFinished();
}

// Starts the shared instance and returns true once it answers a state query. The 200 rounds with
// 50 ms waits give it at least 10 s. On a timeout the process is left running, for stopInstance to
// end later.
bool TestAppControl::startInstance(const QStringList& arguments) {
    m_instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_instance.start(QStringLiteral(PARLOTTE_PATH), arguments);
    if (!m_instance.waitForStarted())
        return false;
    // Up once it answers on the bus.
    for (int i = 0; i < 200; ++i) {
        if (m_client.queryState())
            return true;
        // An instance that exits early will not answer any more, so the remaining rounds are
        // skipped.
        if (m_instance.state() == QProcess::NotRunning)
            return false;
        // qWait turns the event loop, through which QProcess learns that the child has ended; a
        // plain sleep would leave state() at Running.
        QTest::qWait(50);
    }
    return false;
}

// Asks the app to end and kills it only after 10 s. Does nothing when no instance runs, so it can
// be called at any point.
void TestAppControl::stopInstance() {
    if (m_instance.state() == QProcess::NotRunning)
        return;
    m_instance.terminate();
    if (!m_instance.waitForFinished(10000)) {
        m_instance.kill();
        m_instance.waitForFinished();
    }
}

// A query without an answer becomes a default State, which hides that the app is gone. Tests that
// need to know whether it runs call m_client.queryState() themselves.
AppControlService::State TestAppControl::state() {
    const auto s = m_client.queryState();
    return s ? s.value() : AppControlService::State{};
}

// Each call is a new query, so it can be polled by QTRY_VERIFY_WITH_TIMEOUT.
bool TestAppControl::isRecording() {
    return state().isRecording;
}

// The enum travels as an int, which QFETCH handles without a registered metatype. In rows with
// valid set to false the other two expectations are not compared.
void TestAppControl::parsesTheCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("recording");
    QTest::addColumn<bool>("asksNothing");
    QTest::addColumn<bool>("valid");
    using R = LaunchOptions::Recording;
    QTest::newRow("plain") << QStringList{} << int(R::none) << true << true;
    QTest::newRow("start") << QStringList{"--start-recording"} << int(R::start) << false << true;
    QTest::newRow("stop") << QStringList{"--stop-recording"} << int(R::stop) << false << true;
    QTest::newRow("toggle") << QStringList{"--toggle-recording"} << int(R::toggle) << false << true;
    QTest::newRow("pause") << QStringList{"--pause-recording"} << int(R::pause) << false << true;
    QTest::newRow("resume") << QStringList{"--resume-recording"} << int(R::resume) << false << true;
    QTest::newRow("pause and stop")
        << QStringList{"--pause-recording", "--stop-recording"} << int(R::none) << false << false;
    // Asks for no recording action, yet asksNothing is false: the option alone makes this more
    // than a plain start.
    QTest::newRow("onboarding") << QStringList{"--skip-onboarding"} << int(R::none) << false
                                << true;
    QTest::newRow("two recording options")
        << QStringList{"--start-recording", "--stop-recording"} << int(R::none) << false << false;
    QTest::newRow("unknown option") << QStringList{"--record"} << int(R::none) << true << false;
    QTest::newRow("stray argument") << QStringList{"meeting.m4a"} << int(R::none) << true << false;
}

void TestAppControl::parsesTheCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, recording);
    QFETCH(bool, asksNothing);
    QFETCH(bool, valid);
    // The program name goes first, as in a real argument list; the options follow it.
    const LaunchOptions options = LaunchOptions::parse(QStringList{"parlotte"} + arguments);
    QCOMPARE(options.error.isEmpty(), valid);
    // For a rejected command line only the presence of an error counts, not what the other fields
    // hold.
    if (!valid)
        return;
    QCOMPARE(int(options.recording), recording);
    QCOMPARE(options.asksNothing(), asksNothing);
}

// The three strings are values for QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY; an empty one
// means the variable is unset.
void TestAppControl::needsAGraphicalSession_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<bool>("graphical");
    QTest::newRow("nothing") << ""
                             << ""
                             << "" << false;
    // A Wayland display is there, but the platform named explicitly is xcb, which needs DISPLAY.
    QTest::newRow("xcb without DISPLAY") << "xcb"
                                         << ""
                                         << "wayland-0" << false;
    QTest::newRow("wayland without WAYLAND_DISPLAY") << "wayland"
                                                     << ":0"
                                                     << "" << false;
    QTest::newRow("X11") << ""
                         << ":0"
                         << "" << true;
    QTest::newRow("Wayland") << ""
                             << ""
                             << "wayland-0" << true;
    // The list is tried as a whole: wayland has no WAYLAND_DISPLAY, but xcb finds DISPLAY set to
    // :0, so the result is true.
    QTest::newRow("first of a list fails") << "wayland;xcb"
                                           << ":0"
                                           << "" << true;
    QTest::newRow("offscreen") << "offscreen"
                               << ""
                               << "" << true;
    // What follows the colon are options of the platform plugin; vnc needs neither display
    // variable.
    QTest::newRow("vnc with options") << "vnc:size=800x600"
                                      << ""
                                      << "" << true;
}

void TestAppControl::needsAGraphicalSession() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(bool, graphical);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that the display of whoever runs the tests does not decide the result.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    if (!waylandDisplay.isEmpty())
        env.insert("WAYLAND_DISPLAY", waylandDisplay);
    QCOMPARE(LaunchOptions::hasGraphicalSession(env), graphical);
    // Rows with a session end here, because starting the app with them would not be expected to
    // return. In the other rows it must refuse and exit.
    if (graphical)
        return;
    // The real binary, with and without a request for a running instance (none runs).
    for (const QStringList& arguments : {QStringList{}, QStringList{"--toggle-recording"}}) {
        const Run run = runParlotte(arguments, env);
        QCOMPARE(run.exitCode, 1);
        // An exact match apart from surrounding white space, so any further line on standard error
        // fails the row.
        QCOMPARE(run.err.trimmed(), QString::fromLatin1(LaunchOptions::kNoDisplayMessage));
    }
}

// Checks the exit codes without an instance: 0 for a question that was answered, 1 for a request
// that needs a running app, 2 for a command line that does not parse.
void TestAppControl::statusWithoutInstance() {
    const Run run = runParlotte({"--status"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("not running\n"));
    const Run version = runParlotte({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("parlotte "));
    const Run help = runParlotte({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--toggle-recording"));
    // Nothing to pause: said, and no instance is started for it.
    const Run pause = runParlotte({"--pause-recording"});
    QCOMPARE(pause.exitCode, 1);
    QVERIFY2(pause.err.contains("not running"), qPrintable(pause.err));
    QVERIFY(!m_client.queryState());
    const Run bad = runParlotte({"--record"});
    QCOMPARE(bad.exitCode, 2);
    QVERIFY(bad.err.contains("record"));
}

// Leaves its instance running on purpose; the recording, pause and watcher tests build on it.
void TestAppControl::secondStartHandsOverAndExits() {
    QVERIFY(startInstance({"--skip-onboarding"}));
    // A plain second start asks the running one to show itself and leaves; its exit status is
    // 0 only once the first has answered the call (recordingControls checks the options that
    // travel the same way).
    const Run second = runParlotte({});
    QCOMPARE(second.exitCode, 0);
    // The first instance must survive both the hand-over and the status query.
    QCOMPARE(m_instance.state(), QProcess::Running);
    const Run status = runParlotte({"--status"});
    QCOMPARE(status.exitCode, 0);
    QVERIFY2(status.out.startsWith("not recording\n"), qPrintable(status.out));
    QCOMPARE(m_instance.state(), QProcess::Running);
}

void TestAppControl::recordingControls_data() {
    // How a recording is started and how it is stopped: D-Bus methods or options of a second
    // start, which go to the running instance.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");
    // Three times stopped right after the start: recordings that may keep no file.
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("StartRecording, StopRecording") << "StartRecording"
                                                   << "StopRecording" << false;
    QTest::newRow("ToggleRecording twice") << "ToggleRecording"
                                           << "ToggleRecording" << false;
    QTest::newRow("--start-recording, --stop-recording") << "--start-recording"
                                                         << "--stop-recording" << false;
    QTest::newRow("--toggle-recording twice") << "--toggle-recording"
                                              << "--toggle-recording" << false;
    // Has to stay behind the other rows: it needs a kept recording in m_files, which only they
    // add.
    QTest::newRow("StartRecording, StopRecording at once, three times") << "StartRecording"
                                                                        << "StopRecording" << true;
}

void TestAppControl::recordingControls() {
    QFETCH(QString, start);
    QFETCH(QString, stop);
    QFETCH(bool, atOnce);
    QCOMPARE(m_instance.state(), QProcess::Running);
    QVERIFY(!isRecording());
    // Names that begin with "--" go through a second start of the app, others straight to D-Bus.
    // True says that the request was taken; the new state is polled separately.
    auto act = [](const QString& how) {
        if (how.startsWith("--"))
            return runParlotte({how}).exitCode == 0;
        return callMethod(how);
    };

    if (atOnce) {
        QVERIFY2(!m_files.isEmpty(), "after a row that kept a recording");
        for (int pair = 0; pair < 3; ++pair) {
            QVERIFY(act(start));
            QVERIFY(act(stop));
        }
        // Whenever nothing records, what is named is a file that is there: the last kept one,
        // or one of these if it kept audio.
        for (int look = 0; look < 40; ++look) {
            // One snapshot for both checks. Two queries could straddle a change and pair the flag
            // of one moment with the path of another.
            const AppControlService::State s = state();
            const QString latest = QString::fromStdString(s.latestRecordingPath);
            QVERIFY2(s.isRecording || QFileInfo(latest).isFile(), qPrintable(latest));
            QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!isRecording(), 10000);
        const Run status = runParlotte({"--status"});
        const qsizetype at = status.out.indexOf("latest recording: ");
        QVERIFY2(at >= 0, qPrintable(status.out));
        // 18 is the length of "latest recording: ", so the text from there to the line's end is
        // the path.
        const QString named = status.out.mid(at + 18).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(QFileInfo(named).isFile(), qPrintable(status.out));
        return;
    }

    QVERIFY(act(start));
    QTRY_VERIFY_WITH_TIMEOUT(isRecording(), 10000);
    const AppControlService::State recording = state();
    QVERIFY(!recording.recordingStartDate.empty());
    const QString path = QString::fromStdString(recording.latestRecordingPath);
    QVERIFY(!path.isEmpty());
    QVERIFY2(!m_files.contains(path), "each recording gets a new file");
    const Run status = runParlotte({"--status"});
    QVERIFY2(status.out.startsWith("recording since " +
                                   QString::fromStdString(recording.recordingStartDate)),
             qPrintable(status.out));
    QVERIFY(status.out.contains("latest recording: " + path));
    // Half a second more than the 1.0 s that the duration check below requires.
    QTest::qWait(1500); // a recording with audio in it

    QVERIFY(act(stop));
    QTRY_VERIFY_WITH_TIMEOUT(!isRecording(), 10000);
    // The file may become readable only some time after recording ends, hence a separate wait of
    // up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(durationSeconds(path) > 1.0, 15000);
    QCOMPARE(QString::fromStdString(state().latestRecordingPath), path);
    QCOMPARE(state().lastError, std::string());
    m_files << path;
}

void TestAppControl::watchersSeeTheChanges() {
    // Waiting also turns the event loop, which moves the monitor's output into the buffer that is
    // read next.
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.bytesAvailable() > 0, 5000);
    const QString seen = QString::fromUtf8(m_monitor.readAll());
    for (const char* property :
         {"IsRecording", "IsPaused", "RecordingStartDate", "LatestRecordingPath"})
        QVERIFY2(seen.contains(QString::fromLatin1(property)), property);
    QVERIFY(seen.contains("boolean true") && seen.contains("boolean false"));
    for (const QString& file : m_files)
        QVERIFY2(seen.contains(file), qPrintable(file));
}

void TestAppControl::recordingOptionStartsTheApp() {
    // Ends the shared instance, so that the option meets a bus without the app.
    stopInstance();
    QVERIFY(!m_client.queryState());
    // Not running: the option starts the app, which records at once.
    QVERIFY(startInstance({"--skip-onboarding", "--start-recording"}));
    QTRY_VERIFY_WITH_TIMEOUT(isRecording(), 10000);
    const QString path = QString::fromStdString(state().latestRecordingPath);
    QTest::qWait(1500);
    QCOMPARE(runParlotte({"--stop-recording"}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!isRecording(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(durationSeconds(path) > 1.0, 15000);
}

// A recording paused for 5 s in its middle: the file holds the recorded time only, the voice runs
// on without a gap across the pause, and what played only during the pause is not in it.
void TestAppControl::pauseLeavesThePausedStretchOut() {
    using namespace signalanalysis;
    QCOMPARE(m_instance.state(), QProcess::Running);
    QVERIFY(!isRecording());
    QTemporaryDir dir;
    // Must outlast the whole test: the fixed waits come to about 12 s, and the polling adds to
    // that.
    const std::vector<float> voice = noise(11, 30.0);
    const std::vector<float> far = noise(22, 3.5);
    const QString voiceWav = dir.filePath("voice.wav"), farWav = dir.filePath("far.wav");
    QVERIFY(writeWav(voiceWav, voice, 1) && writeWav(farWav, far, 2));
    QProcess voiceFeeder, farFeeder;
    play(voiceFeeder, voiceWav, "micfeed");
    QVERIFY(voiceFeeder.waitForStarted());
    // The voice is already playing when recording starts, so its beginning lies before the start
    // of the file.
    QTest::qWait(1000);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(callMethod("StartRecording"));
    QTRY_VERIFY_WITH_TIMEOUT(isRecording(), 10000);
    const qint64 started = clock.elapsed();
    const QString path = QString::fromStdString(state().latestRecordingPath);
    QTest::qWait(3000);

    const qint64 pausedAt = clock.elapsed();
    QVERIFY(callMethod("PauseRecording"));
    QTRY_VERIFY_WITH_TIMEOUT(state().isPaused, 5000);
    QVERIFY(runParlotte({"--status"}).out.contains(", paused"));
    // Started only once the app reports the pause, so a correct file holds nothing of it.
    play(farFeeder, farWav, "speakers");
    QVERIFY(farFeeder.waitForStarted());
    // Waits for the rest of the 5 s since pausedAt: if the status query and the feeder took 400
    // ms, 4600 ms remain. The lower bound of 0 covers a slow machine that has used up the time.
    QTest::qWait(int(std::max<qint64>(0, 5000 - (clock.elapsed() - pausedAt))));
    const qint64 resumedAt = clock.elapsed();
    QCOMPARE(runParlotte({"--resume-recording"}).exitCode, 0);
    const qint64 resumeSent = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!state().isPaused, 5000);
    QTest::qWait(3000);
    const qint64 stopped = clock.elapsed();
    QVERIFY(callMethod("StopRecording"));
    QTRY_VERIFY_WITH_TIMEOUT(!isRecording(), 10000);
    for (QProcess* feeder : {&voiceFeeder, &farFeeder}) {
        feeder->kill();
        feeder->waitForFinished();
    }
    m_files << path;

    // The resume was sent somewhere between starting the command and its return.
    const double pause = (resumedAt + resumeSent) / 2000.0 - pausedAt / 1000.0;
    // With started at 200 ms, pausedAt 3200, resumedAt 8200, resumeSent 8300 and stopped 11400,
    // pause is 8.25 - 3.2 = 5.05 s and recorded is 11.2 - 5.05 = 6.15 s.
    const double recorded = (stopped - started) / 1000.0 - pause;
    const Decoded d = decode(path);
    QVERIFY2(d.ok && d.errors.isEmpty(), qPrintable(d.errors));
    const double length = d.left.size() / double(kRate);
    qInfo("recorded %.3f s, decoded %.3f s, pause %.3f s (resume command took %lld ms)", recorded,
          length, pause, resumeSent - resumedAt);
    QVERIFY2(std::fabs(length - recorded) <= 0.05, qPrintable(QString::number(length - recorded)));

    // The voice before and after: the same signal, later by the paused stretch, and present
    // in every second up to the pause and from it on.
    const double pauseInFile = (pausedAt - started) / 1000.0;
    // 0.3 s is left out on each side of the expected join, so that timing errors do not put sound
    // from both sides into one part. With the pause at 3.0 s, the parts are 0 to 2.7 s and 3.3 s
    // to the end.
    const std::vector<float> beforePart(
        d.left.begin(), d.left.begin() + std::ptrdiff_t((pauseInFile - 0.3) * kRate));
    const double afterFrom = pauseInFile + 0.3;
    const std::vector<float> afterPart(d.left.begin() + std::ptrdiff_t(afterFrom * kRate),
                                       d.left.end());
    const Match before = locate(beforePart, voice, -5.0, 10.0);
    const Match after = locate(afterPart, voice, 0.0, 20.0);
    // File time t after the pause holds voice time t + afterOffset.
    const double afterOffset = after.offsetSeconds - afterFrom;
    qInfo("voice before the pause at %.4f s (r %.3f), after at %.4f s (r %.3f)",
          before.offsetSeconds, before.correlation, afterOffset, after.correlation);
    // Without a real match the offsets would be arbitrary, so the correlations are checked before
    // the offsets are used.
    QVERIFY(before.correlation >= 0.25 && after.correlation >= 0.25);
    // If file time 0 holds voice time 1.2 s, and the part from 3.3 s on is found at 9.55 s,
    // afterOffset is 6.25 and 5.05 s of voice were dropped, which must agree with the measured
    // pause.
    const double dropped = afterOffset - before.offsetSeconds;
    QVERIFY2(std::fabs(dropped - pause) <= 0.05, qPrintable(QString::number(dropped - pause)));
    // Nothing of what played only while paused.
    const Match farMatch = locate(d.left, far, -length, length);
    qInfo("during-pause signal: best r %.3f", farMatch.correlation);
    // Well below the 0.25 demanded of the voice, which is known to be in the file.
    QVERIFY(farMatch.correlation < 0.1);
}

// Creates a QCoreApplication only: the test gets the event loop that its waits and processes need,
// without needing a display itself.
QTEST_GUILESS_MAIN(TestAppControl)
#include "tst_app_control.moc"
