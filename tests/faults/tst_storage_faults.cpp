// parlotte-record against storage faults on the private sound server: recorders starting in
// the same minute, a kill before the first second, other programs' files beside a leftover,
// a settings file that is a FIFO and a folder name holding a line break. Each row states what
// was done, the audio kept, the message and the exit status.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString recorderPath() {
    return QStringLiteral(PARLOTTE_RECORD_PATH);
}

// Members are initialised in the order they are declared, so dir must stay first and data must
// stay ahead of recordings and log, which are built from it. The temporary directory goes away
// with the object, so a Home has to outlive the processes started on it.
struct Home {
    QTemporaryDir dir;
    QString data = dir.filePath("data");
    QString config = dir.filePath("config");
    QString recordings = data + "/Parlotte/Recordings";
    QString log = data + "/Parlotte/test_log.txt";

    // Only the data and config locations are redirected. The rest of the test's environment is
    // passed on unchanged.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_CONFIG_HOME", config);
        return env;
    }
    // A log that was never written reads as an empty list. Callers therefore compare the number of
    // lines before they index into them.
    QStringList logLines() const {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

// An exitCode of -1 stands for a run that timed out or crashed, so a comparison with 0 fails for
// both.
struct Run {
    int exitCode = -1;
    QString out, err;
    // The recorder may print more than the path, so callers take the last non-empty stdout line as
    // the recording's path. With no output this is an empty string.
    QString lastLine() const {
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

// Returns without waiting for the process to be up. Callers that kill the recorder after a delay
// first call waitForStarted, so that the delay counts from a running process.
void start(QProcess& p, const Home& home, const QStringList& args) {
    p.setProcessEnvironment(home.environment());
    p.start(recorderPath(), args);
}

// Waits for the process and collects its exit code and both output streams. On a timeout the
// process is killed and reaped, and the result carries only "timed out", which the callers'
// QVERIFY2 then prints.
Run finish(QProcess& p, int timeoutMs = 60000) {
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // QProcess::exitCode means nothing after a crash, so it is used only after a normal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Hidden lists the dot-named leftovers, and System adds entries such as FIFOs that Files alone
// leaves out. Sorting by name puts ".X.part" before "X", and the tests rely on it: for one killed
// recording, first() is the leftover and last() its final name.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A file that can't be opened gives a marker instead of an empty array. Otherwise an empty file
// that got deleted, such as notes.txt, would still compare equal to its earlier contents.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Decodes the whole file with ffmpeg and derives the length from the amount of output. A timeout,
// a failing exit code or any message on stderr gives -1, which falls below every lower bound the
// tests check.
double decodedSeconds(const QString& path) {
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0 || !p.readAllStandardError().isEmpty())
        return -1;
    // One stereo frame of 32-bit floats takes 8 bytes, so 384000 bytes are 48000 frames, or 1 s.
    // No resampling is requested, so the figure holds for 48 kHz files.
    return p.readAllStandardOutput().size() / 8 / 48000.0;
}

// Waits until at least `seconds` are left in the current minute, so a row's starts share it.
void waitForRoomInMinute(int seconds) {
    const int now = QTime::currentTime().second();
    // With 40 s asked for, second 20 goes ahead at once, while second 21 waits 61 - 21 = 40 s and
    // lands about one second into the next minute.
    if (now > 60 - seconds)
        QTest::qWait((61 - now) * 1000);
}

enum class Fault {
    fourInOneMinute,
    killedAtOnce,
    foreignBesideLeftover,
    damagedLeftover,
    plantedInSharedFolder,
    fifoSettings,
    lineBreak
};

// Offsets of the top-level boxes of `type` in a file.
QList<qint64> boxesOfType(const QByteArray& bytes, const QByteArray& type) {
    QList<qint64> found;
    // Needs only the 8 header bytes of a box, so a last box whose body is cut short is still
    // reported. The step past it then ends the loop.
    for (qint64 at = 0; at + 8 <= bytes.size();) {
        // The size is big-endian: bytes 00 00 01 20 give 256 + 32 = 288. Only the top byte needs
        // widening first, since shifted by 24 it could overflow an int.
        const qint64 size = (qint64(quint8(bytes[at])) << 24) | (quint8(bytes[at + 1]) << 16) |
                            (quint8(bytes[at + 2]) << 8) | quint8(bytes[at + 3]);
        // A box can't be smaller than its own header. Stopping here also keeps a size of 0 from
        // looping forever, and ends the walk at a size of 1, which announces a 64-bit size that is
        // not read here.
        if (size < 8)
            break;
        if (bytes.mid(at + 4, 4) == type)
            found << at;
        at += size;
    }
    return found;
}

} // namespace
// Lets the enum travel through the test table's "fault" column. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class TestStorageFaults : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots: initTestCase once at the start, then storage once for each
    // row that storage_data adds.
    void initTestCase();
    void storage_data();
    void storage();

private:
    // The cases are plain methods, so Qt Test does not run them by themselves. A failed check
    // returns only from the case it is in, which works because storage does nothing after calling
    // one.
    void fourInOneMinute(Home& home);
    void killedAtOnce(Home& home);
    void foreignBesideLeftover(Home& home);
    void damagedLeftover(Home& home);
    void plantedInSharedFolder(Home& home);
    void fifoSettings(Home& home);
    void lineBreak(Home& home);
};

void TestStorageFaults::initTestCase() {
    // A skip in initTestCase skips the rows too, so without the sound server nothing is reported
    // as failed.
    if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
        QSKIP("needs the private sound server (scripts/with-sound-server)");
    QVERIFY(QFileInfo(recorderPath()).isExecutable());
}

void TestStorageFaults::storage_data() {
    // The column name must match the variable name in storage's QFETCH.
    QTest::addColumn<Fault>("fault");
    QTest::newRow("four recorders in one minute, two in a row and two at once")
        << Fault::fourInOneMinute;
    QTest::newRow("kill -9 at 0.3 s: nothing kept, nothing logged") << Fault::killedAtOnce;
    QTest::newRow("other programs' files beside a leftover stay byte for byte")
        << Fault::foreignBesideLeftover;
    QTest::newRow("a leftover with a damaged fragment: the rest kept, the loss said")
        << Fault::damagedLeftover;
    QTest::newRow("a leftover others may write to, in a shared folder: left alone, said once")
        << Fault::plantedInSharedFolder;
    QTest::newRow("Parlotte.conf is a FIFO") << Fault::fifoSettings;
    QTest::newRow("recordings folder name holds a line break") << Fault::lineBreak;
}

void TestStorageFaults::storage() {
    QFETCH(Fault, fault);
    Home home;
    // Every row gets a fresh Home. The folder is made up front so that a case can list it or put
    // files in it whatever the recorder has done by then.
    QVERIFY(QDir().mkpath(home.recordings));
    switch (fault) {
    case Fault::fourInOneMinute:
        return fourInOneMinute(home);
    case Fault::killedAtOnce:
        return killedAtOnce(home);
    case Fault::foreignBesideLeftover:
        return foreignBesideLeftover(home);
    case Fault::damagedLeftover:
        return damagedLeftover(home);
    case Fault::plantedInSharedFolder:
        return plantedInSharedFolder(home);
    case Fault::fifoSettings:
        return fifoSettings(home);
    case Fault::lineBreak:
        return lineBreak(home);
    }
}

void TestStorageFaults::fourInOneMinute(Home& home) {
    waitForRoomInMinute(40);
    QProcess first, second, third, fourth;
    // Each recorder runs for 3 s and the last starts about 0.6 s after the first, so all four
    // overlap. The third and fourth start back to back, to compete for a name at the same moment.
    start(first, home, {"--seconds", "3"});
    QTest::qWait(300);
    start(second, home, {"--seconds", "3"});
    QTest::qWait(300);
    start(third, home, {"--seconds", "3"});
    start(fourth, home, {"--seconds", "3"});
    // A set, so two recorders naming the same path would leave fewer than four entries.
    QSet<QString> paths;
    // Waiting for one recorder doesn't hold up the others. If a check fails here, the QProcess
    // destructors kill those still running.
    for (QProcess* p : {&first, &second, &third, &fourth}) {
        const Run r = finish(*p);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        paths << r.lastLine();
    }
    // Four files, each its own, each whole, each logged once.
    QCOMPARE(paths.size(), 4);
    QCOMPARE(filesIn(home.recordings).size(), 4);
    const QStringList lines = home.logLines();
    QCOMPARE(lines.size(), 4);
    for (const QString& path : paths) {
        QVERIFY2(filesIn(home.recordings).contains(QFileInfo(path).fileName()), qPrintable(path));
        const double s = decodedSeconds(path);
        // Allows for start-up and stopping around the 3 s asked for. A file that doesn't decode
        // cleanly comes back as -1 and fails as well.
        QVERIFY2(s >= 2.5 && s <= 3.6, qPrintable(QString("%1: %2 s").arg(path).arg(s)));
        int logged = 0;
        for (const QString& line : lines)
            logged += line.endsWith(" " + path) ? 1 : 0;
        QCOMPARE(logged, 1);
    }
}

void TestStorageFaults::killedAtOnce(Home& home) {
    QProcess killed;
    // Without --seconds, so that only the kill ends this recording.
    start(killed, home, {});
    QVERIFY(killed.waitForStarted());
    QTest::qWait(300);
    killed.kill();
    QVERIFY(killed.waitForFinished());
    const QStringList left = filesIn(home.recordings);

    // The next start removes whatever holds no audio, says so when there was one, logs only
    // its own recording and names it.
    QProcess next;
    start(next, home, {"--seconds", "1"});
    const Run r = finish(next);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString path = r.lastLine();
    QCOMPARE(filesIn(home.recordings), QStringList{QFileInfo(path).fileName()});
    QCOMPARE(home.logLines().size(), 1);
    QVERIFY(home.logLines().first().endsWith(" " + path));
    bool leftAHeader = false;
    for (const QString& name : left)
        leftAHeader |= name.endsWith(".part") && QFileInfo(home.recordings + "/" + name).size() > 0;
    qInfo("left by the kill: %s", qPrintable(left.join(' ')));
    if (leftAHeader)
        QVERIFY2(r.err.contains("Removed an interrupted recording that held no audio: "),
                 qPrintable(r.err));
    QVERIFY2(!r.err.contains("Finished an interrupted recording"), qPrintable(r.err));
    QVERIFY(decodedSeconds(path) >= 0.5);
}

void TestStorageFaults::foreignBesideLeftover(Home& home) {
    QProcess killed;
    start(killed, home, {});
    QVERIFY(killed.waitForStarted());
    QTest::qWait(4000);
    killed.kill();
    QVERIFY(killed.waitForFinished());
    const QStringList ours = filesIn(home.recordings);
    QCOMPARE(ours.size(), 2); // the leftover and its final name

    // An AAC file in our in-progress pattern that another program writes, an empty one beside
    // an empty file of its name, and text.
    const QString podcast = home.recordings + "/.podcast.mp4.part";
    QProcess ffmpeg;
    // The format is given explicitly because ffmpeg can't tell it from a name ending in .part. The
    // fragment duration is in microseconds, so the 3 s tone is split into fragments of about 1 s,
    // like a recording in progress.
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "sine=f=440:r=48000:d=3", "-c:a", "aac", "-f", "ipod", "-movflags",
                            "+empty_moov+default_base_moof", "-frag_duration", "1000000", podcast});
    QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(home.recordings + "/.notes.txt.part").open(QIODevice::WriteOnly);
    QFile(home.recordings + "/notes.txt").open(QIODevice::WriteOnly);
    {
        // The inner block closes the file, and so flushes the text, before its contents are read
        // below.
        QFile text(home.recordings + "/.todo.m4a.part");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("call back");
    }
    // Taken before the next start, as the reference for the byte-for-byte comparison.
    QMap<QString, QByteArray> foreign;
    for (const QString& name :
         {".podcast.mp4.part", ".notes.txt.part", "notes.txt", ".todo.m4a.part"})
        foreign[name] = contents(home.recordings + "/" + name);

    QProcess next;
    start(next, home, {"--seconds", "1"});
    const Run r = finish(next);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString leftover = home.recordings + "/" + ours.last();
    QVERIFY2(r.err.contains("Finished an interrupted recording: " + leftover), qPrintable(r.err));
    for (auto it = foreign.cbegin(); it != foreign.cend(); ++it)
        QCOMPARE(contents(home.recordings + "/" + it.key()), it.value());
    QStringList expected = foreign.keys();
    expected << ours.last() << QFileInfo(r.lastLine()).fileName();
    // The comparison depends on order, so the expected names are sorted to match the folder
    // listing.
    expected.sort();
    QCOMPARE(filesIn(home.recordings), expected);
    // One line for the finished leftover and one for the new recording; the foreign files add
    // none.
    QCOMPARE(home.logLines().size(), 2);
    QVERIFY(decodedSeconds(leftover) >= 2.5);
}

void TestStorageFaults::damagedLeftover(Home& home) {
    QProcess killed;
    start(killed, home, {});
    QVERIFY(killed.waitForStarted());
    // Killed once the third fragment is whole (a fourth began), however long that takes.
    auto moofsOnDisk = [&] {
        for (const QString& name : filesIn(home.recordings))
            if (name.endsWith(".part"))
                return boxesOfType(contents(home.recordings + "/" + name), "moof").size();
        // Typed to match what size() returns, since both returns of the lambda must deduce the
        // same type. Zero covers the time before a .part file exists.
        return qsizetype(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(moofsOnDisk() >= 4, 60000);
    killed.kill();
    QVERIFY(killed.waitForFinished());
    const QStringList ours = filesIn(home.recordings);
    QCOMPARE(ours.size(), 2); // the leftover and its final name
    const QString part = home.recordings + "/" + ours.first();
    const QString leftover = home.recordings + "/" + ours.last();
    // Measured before the damage is done, as the reference for the length that remains.
    const double before = decodedSeconds(leftover);
    // The second fragment's moof loses its type; the fragments after it are whole (a last
    // one the kill cut short keeps its whole samples).
    QFile file(part);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QList<qint64> moofs = boxesOfType(file.readAll(), "moof");
    QVERIFY2(moofs.size() >= 4, qPrintable(QString::number(moofs.size())));
    // The type starts 4 bytes into the box, so offset 5 turns "moof" into "mXof". The size field
    // stays intact, so the boxes behind it can still be reached.
    QVERIFY(file.seek(moofs[1] + 5) && file.write("X") == 1);
    file.close();

    QProcess next;
    start(next, home, {"--seconds", "1"});
    const Run r = finish(next);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("Finished an interrupted recording: " + leftover), qPrintable(r.err));
    const QRegularExpression said(
        "^Recovered (\\d+\\.\\d) s of an interrupted recording; 1\\.0 s was damaged\\.$",
        QRegularExpression::MultilineOption);
    const auto match = said.match(r.err);
    QVERIFY2(match.hasMatch(), qPrintable(r.err));
    const double after = decodedSeconds(leftover);
    // One fragment of 1 s is gone, and the finished file also trims 1024 samples of coder priming,
    // about 0.021 s. A leftover of 4.000 s should therefore decode to about 2.979 s.
    QVERIFY2(qAbs(after - (before - 1.0 - 1024 / 48000.0)) < 0.05,
             qPrintable(QString("%1 of %2").arg(after).arg(before)));
    // The message gives one decimal, hence the wider tolerance.
    QVERIFY(qAbs(match.captured(1).toDouble() - after) <= 0.1);
    QStringList expected{ours.last(), QFileInfo(r.lastLine()).fileName()};
    expected.sort();
    QCOMPARE(filesIn(home.recordings), expected);
    // The log: the recovered recording, what it lost, the new one.
    const QStringList lines = home.logLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].endsWith(" " + leftover), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(" " + match.captured(0) + " " + leftover), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(" " + r.lastLine()), qPrintable(lines[2]));
}

void TestStorageFaults::plantedInSharedFolder(Home& home) {
    QProcess killed;
    start(killed, home, {});
    QVERIFY(killed.waitForStarted());
    QTest::qWait(3000);
    killed.kill();
    QVERIFY(killed.waitForFinished());
    const QStringList left = filesIn(home.recordings);
    QCOMPARE(left.size(), 2);
    // As another user would plant it: a marked leftover that others may write to, in a folder
    // everyone may write to (sticky), without the final name; given away when we may.
    const QString planted = home.recordings + "/" + left.first();
    QVERIFY(QFile::remove(home.recordings + "/" + left.last()));
    const QByteArray path = QFile::encodeName(planted);
    QCOMPARE(::chmod(path.constData(), 0666), 0);
    QCOMPARE(::chmod(QFile::encodeName(home.recordings).constData(), 01777), 0);
    // Only root tries to give the file away. Otherwise, or if chown fails, it still belongs to the
    // current user and the recorder is expected to give the other reason.
    const bool givenAway = ::geteuid() == 0 && ::chown(path.constData(), 65534, 65534) == 0;
    const QByteArray bytes = contents(planted);
    const QString named =
        "Left \u201C" + left.first() + "\u201D in " + home.recordings +
        " alone: " + (givenAway ? "it belongs to another user" : "other users may write to it") +
        ".";

    // Both starts share one Home, so what the first leaves behind is there for the second, which
    // must stay silent about the file.
    for (int startNo = 1; startNo <= 2; ++startNo) {
        QProcess next;
        start(next, home, {"--seconds", "1"});
        const Run r = finish(next);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(!r.err.contains("Finished an interrupted recording"), qPrintable(r.err));
        // Named at the first start only.
        QCOMPARE(r.err.contains(named), startNo == 1);
        QVERIFY(contents(planted) == bytes);
        QVERIFY(!QFileInfo::exists(home.recordings + "/" + left.last()));
    }
    const QStringList lines = home.logLines();
    QCOMPARE(lines.size(), 3); // the note, then one line per new recording
    QVERIFY2(lines[0].contains(" " + named + " " + planted), qPrintable(lines[0]));
}

void TestStorageFaults::fifoSettings(Home& home) {
    QVERIFY(QDir().mkpath(home.config + "/Parlotte"));
    const QString fifo = home.config + "/Parlotte/Parlotte.conf";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess p;
    start(p, home, {"--seconds", "1"});
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // recorder that waited on it would run into this timeout and fail the row.
    const Run r = finish(p, 30000);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(decodedSeconds(r.lastLine()) >= 0.5);
    struct stat st {};
    // Checks that the FIFO is still in place and was not replaced by a regular file.
    QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

void TestStorageFaults::lineBreak(Home& home) {
    // The chosen folder, as the app stores it: a bookmark of the folder in the settings.
    const QString folder = home.dir.filePath("Calls\nforged 2000-01-01T00:00:00Z /etc/passwd");
    QVERIFY(QDir().mkpath(folder));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
    // Device and inode come from stat, so the folder must exist first. The path goes last because
    // it contains a line break itself.
    const QByteArray bookmark = "parlotte-bookmark-1\n" + QByteArray::number(quint64(st.st_dev)) +
                                "\n" + QByteArray::number(quint64(st.st_ino)) + "\n" +
                                QFile::encodeName(folder);
    QVERIFY(QDir().mkpath(home.config + "/Parlotte"));
    QFile conf(home.config + "/Parlotte/Parlotte.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // Base64 keeps the bookmark's line breaks out of the settings file, so the value stays on one
    // line.
    conf.write("[General]\nquillwork.huddle-taper.recordingsFolderBookmark=d:" +
               bookmark.toBase64() + "\n");
    // Flushes the settings to disk before the recorder starts and reads them.
    conf.close();

    QProcess p;
    start(p, home, {"--seconds", "1"});
    const Run r = finish(p);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // One log line and one last stdout line, the break shown as \n.
    const QString escaped = QString(folder).replace("\n", "\\n");
    // lastLine splits at line breaks, so an unescaped name would leave only the part after the
    // break and fail here.
    QVERIFY2(r.lastLine().startsWith(escaped + "/Meeting_"), qPrintable(r.out));
    const QStringList lines = home.logLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(" " + r.lastLine()), qPrintable(lines.first()));
    // The printed path is escaped and can't be opened as it stands, so the file is found by
    // listing the real folder.
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 1);
    QVERIFY(decodedSeconds(folder + "/" + files.first()) >= 0.5);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestStorageFaults)
#include "tst_storage_faults.moc"
