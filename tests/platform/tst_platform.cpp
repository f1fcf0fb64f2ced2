/*
 * Checks the services the app builds on: typed settings on disk, notifications and queues across
 * threads, the autostart entry behind launch at login, and drawn symbols. Each test makes its own
 * objects, and many work in a temporary folder. The standard settings path and the default
 * autostart entry are found through XDG_CONFIG_HOME, which must be set before the run. Where work
 * has to come back to the main thread, the test waits with the event loop turning, because a plain
 * blocking wait would keep that work from running.
 */
#include "app/LaunchManager.h"
#include "base/Dispatch.h"
#include "base/NotificationCenter.h"
#include "platform/system/SettingsUserDefaults.h"
#include "platform/system/XdgLoginItemService.h"
#include "ui/Symbols.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void userDefaultsTypedValues();
    void userDefaultsSurviveAReopen();
    void userDefaultsOnlyForTheUser_data();
    void userDefaultsOnlyForTheUser();
    void notificationsArriveOnTheObserversThread();
    void notificationsStopWhenTheObserverIsGone();
    void mainSyncRunsInlineOrWaits();
    void serialQueueKeepsOrder();
    void execArgumentsAreQuoted_data();
    void execArgumentsAreQuoted();
    void loginItemStartsTheInstalledName_data();
    void loginItemStartsTheInstalledName();
    void loginItemOnRealAutostartFile();
    void refusedRegistrationLeavesLaunchAtLoginOff();
    void switchedOffEntryIsNotEnabled();
    void symbolsAreDrawnOrAbsent();
};

void TestPlatform::userDefaultsTypedValues() {
    QTemporaryDir dir;
    SettingsUserDefaults d(dir.filePath("prefs.conf"));

    QVERIFY(!d.contains("quillwork.huddle-taper.autoCreateNote"));
    // An absent key has three views: contains says no, the typed getter gives nullopt, and
    // boolForKey gives the caller's fallback.
    QCOMPARE(d.boolValue("quillwork.huddle-taper.autoCreateNote"), std::nullopt);
    QCOMPARE(d.boolForKey("missing", true), true);

    d.setBool("flag", true);
    d.setInt("count", -42);
    // Accents, a dash, quotes and a slash are characters that a text-based settings file could
    // mangle.
    d.setString("name", "Réunion \u2014 \"Q4\"/notes");
    // The bytes 0 and 255 would be damaged if the data were treated as a C string or as UTF-8
    // text.
    d.setData("blob", {0, 1, 2, 255});
    QCOMPARE(d.boolValue("flag"), std::optional<bool>(true));
    QCOMPARE(d.intValue("count"), std::optional<std::int64_t>(-42));
    QCOMPARE(d.stringValue("name"), std::optional<std::string>("Réunion \u2014 \"Q4\"/notes"));
    QCOMPARE(d.dataValue("blob"), std::optional<std::vector<std::uint8_t>>({0, 1, 2, 255}));

    // A value of another type reads as absent, never coerced.
    d.setString("textTrue", "true");
    QCOMPARE(d.boolValue("textTrue"), std::nullopt);
    QCOMPARE(d.stringValue("flag"), std::nullopt);
    QCOMPARE(d.intValue("name"), std::nullopt);

    d.remove("flag");
    QVERIFY(!d.contains("flag"));
    // With no fallback given, a removed key reads as false.
    QCOMPARE(d.boolForKey("flag"), false);
}

void TestPlatform::userDefaultsSurviveAReopen() {
    QTemporaryDir dir;
    {
        // The block destroys the first store before the second one opens the file. There is no
        // explicit sync, so the values must be on disk by the end of that destruction.
        SettingsUserDefaults d(dir.filePath("prefs.conf"));
        d.setBool("hasCompletedOnboarding", true);
        d.setString("quillwork.huddle-taper.notesFolderName", "Work");
    }
    SettingsUserDefaults again(dir.filePath("prefs.conf"));
    QCOMPARE(again.boolForKey("hasCompletedOnboarding"), true);
    QCOMPARE(again.stringValue("quillwork.huddle-taper.notesFolderName"),
             std::optional<std::string>("Work"));
    // The standard store lives under the (temporary) XDG config folder.
    QCOMPARE(SettingsUserDefaults::standardPath(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + "/Parlotte/Parlotte.conf");
}

void TestPlatform::userDefaultsOnlyForTheUser_data() {
    QTest::addColumn<int>("folderBefore"); // mode of the folder before; 0: absent
    QTest::addColumn<int>("fileBefore");   // mode of the file before; 0: absent
    // The expected folder mode differs between rows, while the file must end at 0600 in each of
    // them. Only a folder that the store creates itself gets 0700.
    QTest::addColumn<int>("folderAfter");
    QTest::newRow("new folder and file") << 0 << 0 << 0700;
    QTest::newRow("a folder that is there keeps its mode") << 0755 << 0 << 0755;
    // An existing file is tightened from 0644 to 0600, but its folder stays at 0755.
    QTest::newRow("an older readable file") << 0755 << 0644 << 0755;
}

void TestPlatform::userDefaultsOnlyForTheUser() {
    QFETCH(int, folderBefore);
    QFETCH(int, fileBefore);
    QFETCH(int, folderAfter);
    // The usual umask, whatever this machine's is.
    const mode_t saved = ::umask(022);
    // The umask belongs to the whole process, and a failing QVERIFY returns early, so a scope
    // guard puts it back.
    const auto restore = qScopeGuard([saved] { ::umask(saved); });
    QTemporaryDir dir;
    const QString folder = dir.filePath("config/Parlotte");
    const QString file = folder + "/Parlotte.conf";
    if (folderBefore) {
        QVERIFY(QDir().mkpath(folder));
        // Sets the mode explicitly, because the one mkpath gives depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderBefore)) == 0);
    }
    if (fileBefore) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // An entry as the store writes it, with the s: tag marking a string. It is read back at
        // the end to show that tightening the mode does not lose older settings.
        f.write("[General]\nkept=s:yes\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(fileBefore)) == 0);
    }
    // Gives the permission bits without the file type, or -1 when the path cannot be read, which
    // equals none of the expected modes.
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    {
        SettingsUserDefaults d(file);
        d.setBool("hasCompletedOnboarding", true);
        // Before QSettings has saved anything, the file is already the user's alone.
        QCOMPARE(mode(file), 0600);
        d.sync();
    }
    // Checked again after the sync, since saving may put a new file in place of the old one, with
    // a mode of its own.
    QCOMPARE(mode(file), 0600);
    QCOMPARE(mode(folder), folderAfter);
    SettingsUserDefaults again(file);
    QCOMPARE(again.boolForKey("hasCompletedOnboarding"), true);
    if (fileBefore)
        QCOMPARE(again.stringValue("kept"), std::optional<std::string>("yes"));
}

void TestPlatform::notificationsArriveOnTheObserversThread() {
    NotificationCenter center;
    SerialQueue queue("test.queue");
    QThread* mainThread = QThread::currentThread();
    // Atomic because the queue's thread writes one of these while the test reads it. The received
    // map needs no such care: it is written and read on the main thread only.
    std::atomic<QThread*> mainSeen{nullptr};
    std::atomic<QThread*> queueSeen{nullptr};
    QVariantMap received;

    center.observe(AppNotification::recordingDidComplete, qApp, [&](const Notification& n) {
        mainSeen = QThread::currentThread();
        received = n.userInfo;
    });
    // The context object decides the thread: this callback runs where queue.context() lives, the
    // one above where qApp lives.
    center.observe(AppNotification::recordingDidComplete, queue.context(),
                   [&](const Notification&) { queueSeen = QThread::currentThread(); });
    // Fails the test if an observer is called for a name it did not register.
    center.observe(AppNotification::openSettingsRequested, qApp,
                   [&](const Notification&) { QFAIL("wrong name delivered"); });

    // Posting from a third thread means that neither observer can pass just by being called
    // directly by the poster.
    std::thread poster([&] {
        center.post(AppNotification::recordingDidComplete,
                    {{"url", QUrl::fromLocalFile("/tmp/Meeting.m4a")}});
    });
    // The main thread is blocked here, so this also shows that post returns without waiting for
    // its observers.
    poster.join();

    QTRY_COMPARE(mainSeen.load(), mainThread);
    QTRY_VERIFY(queueSeen.load() != nullptr);
    QVERIFY(queueSeen.load() != mainThread);
    QCOMPARE(received.value("url").toUrl(), QUrl::fromLocalFile("/tmp/Meeting.m4a"));
}

void TestPlatform::notificationsStopWhenTheObserverIsGone() {
    NotificationCenter center;
    int calls = 0;
    auto* owner = new QObject;
    center.observe("x", owner, [&](const Notification&) { ++calls; });
    // Delivery is queued even on the observer's own thread. A direct call would raise calls to 1
    // right here.
    center.post("x");
    delete owner; // before the queued delivery runs
    center.post("x");
    QCoreApplication::sendPostedEvents(); // every queued delivery, now
    QCOMPARE(calls, 0);
}

void TestPlatform::mainSyncRunsInlineOrWaits() {
    bool inlineRan = false;
    // Called on the main thread, the block must have run by the time mainSync returns. Queuing it
    // and waiting would leave the thread waiting for itself.
    Dispatch::mainSync([&] { inlineRan = true; });
    QVERIFY(inlineRan);

    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        // From a worker, mainSync returns only after the block has run, so ranOnMain is settled
        // once returned is true.
        Dispatch::mainSync([&] { ranOnMain = Dispatch::isMainThread(); });
        returned = true;
    });
    // Turns the event loop so that the worker's block can run. Joining first would lock both
    // threads.
    QTRY_VERIFY(returned.load());
    worker.join();
    QVERIFY(ranOnMain.load());
}

void TestPlatform::serialQueueKeepsOrder() {
    // Declared outside the block so that it outlives the queue whose jobs refer to it. It needs no
    // lock, as the jobs run one at a time and it is read only after the queue is gone.
    std::vector<int> order;
    {
        SerialQueue queue("quillwork.huddle-taper.audio-capture");
        QCOMPARE(queue.label(), std::string("quillwork.huddle-taper.audio-capture"));
        for (int i = 0; i < 100; ++i)
            queue.async([&order, i] { order.push_back(i); });
        bool onQueue = false;
        // sync takes its turn behind the 100 jobs already queued and returns when its own block is
        // done, so the plain bool can be read straight away.
        queue.sync([&] { onQueue = queue.isCurrent(); });
        QVERIFY(onQueue);
    }
    QCOMPARE(int(order.size()), 100);
    QVERIFY(std::is_sorted(order.begin(), order.end()));
}

void TestPlatform::execArgumentsAreQuoted_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "/usr/bin/parlotte"
                           << "\"/usr/bin/parlotte\"";
    QTest::newRow("space") << "/opt/My Apps/parlotte"
                           << "\"/opt/My Apps/parlotte\"";
    // Two layers of escaping add up. Quoting for Exec turns $ into \$, and the desktop entry's own
    // string rules double that backslash, so the file holds \\$. The backtick and the inner quotes
    // get the same treatment.
    QTest::newRow("shell characters") << "/x/$HOME`id`\"q\""
                                      << "\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\\\\\"\"";
    // A single percent sign starts a field code in an Exec line, so a literal one is written
    // twice.
    QTest::newRow("field code") << "/x/100%"
                                << "\"/x/100%%\"";
}

void TestPlatform::execArgumentsAreQuoted() {
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(XdgLoginItemService::quoteExecArgument(argument), quoted);
}

void TestPlatform::loginItemStartsTheInstalledName_data() {
    // Folders under a temporary dir: "bin" holds the running binary, "other" another parlotte,
    // "link" a symbolic link to the running one.
    QTest::addColumn<QString>("pathHit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("on PATH, the running binary") << "bin/parlotte"
                                                 << "parlotte";
    QTest::newRow("on PATH through a link") << "link/parlotte"
                                            << "parlotte";
    // The name matches but the file is a different one, so the short command would start the wrong
    // program. The full path is kept instead.
    QTest::newRow("another parlotte on PATH") << "other/parlotte"
                                              << "bin/parlotte";
    QTest::newRow("not on PATH") << ""
                                 << "bin/parlotte";
}

void TestPlatform::loginItemStartsTheInstalledName() {
    QFETCH(QString, pathHit);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // Resolved up front, because the test compares paths as text and the temporary folder may
    // itself lie behind a link.
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/";
    for (const char* folder : {"bin", "other", "link"})
        QVERIFY(QDir().mkpath(root + folder));
    // Both files are empty and share a name, so only their location tells them apart.
    for (const char* binary : {"bin/parlotte", "other/parlotte"}) {
        QFile file(root + binary);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(root + "bin/parlotte", root + "link/parlotte"));
    const QString hit = pathHit.isEmpty() ? QString() : root + pathHit;
    // An expected value with a slash is a path below the temporary root; "parlotte" without one is
    // the bare command and stays as it is.
    const QString want = expected.contains('/') ? root + expected : expected;
    QCOMPARE(XdgLoginItemService::launchCommand(root + "bin/parlotte", hit), want);
}

void TestPlatform::loginItemOnRealAutostartFile() {
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/parlotte.desktop";
    QCOMPARE(XdgLoginItemService::defaultEntryPath(), entry);
    auto service = std::make_shared<XdgLoginItemService>("/opt/Parlotte/parlotte");
    LaunchManager manager(service);
    // Counts the change signals, so that repeated requests can be told from real changes.
    QSignalSpy changed(&manager, &LaunchManager::isEnabledChanged);
    QCOMPARE(manager.isEnabled(), false);

    manager.setLaunchAtLogin(true);
    QCOMPARE(manager.isEnabled(), true);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    // Exec is a command line and carries quotes, whereas TryExec below is a plain path and must
    // not.
    QVERIFY(text.contains("\nExec=\"/opt/Parlotte/parlotte\"\n"));
    QVERIFY(text.contains("\nTryExec=/opt/Parlotte/parlotte\n"));
    QVERIFY(text.contains("\nIcon=app.parlotte.Parlotte\n"));
    QVERIFY(text.contains("\nType=Application\n"));

    manager.setLaunchAtLogin(true); // a second time changes nothing visible
    QCOMPARE(manager.isEnabled(), true);
    // Two requests to switch on give one signal, since the second does not change the state.
    QCOMPARE(changed.count(), 1);

    manager.setLaunchAtLogin(false);
    QCOMPARE(manager.isEnabled(), false);
    // Switching off deletes the entry rather than marking it as disabled.
    QVERIFY(!QFile::exists(entry));

    // Another application's entry under our name is not ours to claim.
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QFile foreign(entry);
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("[Desktop Entry]\nType=Application\nExec=other\n");
    foreign.close();
    // The file was changed behind the manager's back, so it has to be told to look again.
    manager.refreshStatus();
    QCOMPARE(manager.isEnabled(), false);
    // This entry is in the configured autostart folder, not in a temporary folder of this test, so
    // it has to be removed by hand.
    QFile::remove(entry);
}

void TestPlatform::refusedRegistrationLeavesLaunchAtLoginOff() {
    // The autostart folder cannot be made: a file stands where it should be.
    QTemporaryDir dir;
    QFile blocker(dir.filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto service = std::make_shared<XdgLoginItemService>(
        "/usr/bin/parlotte", dir.filePath("autostart/parlotte.desktop"));
    // The service itself reports the failure. The manager below swallows it, and only its state
    // shows that nothing was registered.
    QVERIFY(!service->registerItem().ok());
    LaunchManager manager(service);
    manager.setLaunchAtLogin(true); // no error reaches the caller
    QCOMPARE(manager.isEnabled(), false);
}

void TestPlatform::switchedOffEntryIsNotEnabled() {
    QTemporaryDir dir;
    const QString path = dir.filePath("autostart/parlotte.desktop");
    XdgLoginItemService service("/usr/bin/parlotte", path);
    QVERIFY(service.registerItem().ok());
    QCOMPARE(service.status(), LoginItemService::Status::enabled);
    QFile file(path);
    // Appending keeps the entry the service wrote and adds the key by which a desktop marks an
    // entry as deleted. The file still exists, so checking for its presence would not be enough.
    QVERIFY(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    QVERIFY(service.status() != LoginItemService::Status::enabled);
}

void TestPlatform::symbolsAreDrawnOrAbsent() {
    for (const char* name : {"mic.circle.fill", "record.circle.fill"}) {
        const QImage img = Symbols::image(name, 32, Qt::red);
        QVERIFY2(!img.isNull(), name);
        // Counts the pixels that are more than half opaque. At size 32 the full square has 1024,
        // so a circle must land between 200 and that.
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                opaque += qAlpha(img.pixel(x, y)) > 128;
        QVERIFY2(opaque > 200 && opaque < 32 * 32, name); // a shape, not a blank or a square
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);             // transparent corners: a circle
    }
    // An unknown name gives a null image, which callers can test for, rather than a blank picture.
    QVERIFY(Symbols::image("no.such.symbol").isNull());
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
