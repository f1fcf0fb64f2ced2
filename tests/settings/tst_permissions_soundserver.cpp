/*
 * Checks how the permission and sound server states follow a running server, a missing one, and
 * one that stops and comes back. The in-process tests build a PermissionManager over a
 * PulseSoundServer and poll it while the Qt event loop runs, since the states settle some time
 * after the start. The no-server rows run a probe program with its own environment and compare the
 * line it prints. With PARLOTTE_PULSE_DIR empty the whole class is skipped, which matters because
 * one test stops and restarts the server.
 */
#include "support/FakeWorkspace.h"

#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/system/SettingsUserDefaults.h"
#include "settings/PermissionManager.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A socket that listens and never reads: the kernel still completes connections to it.
class SilentListener {
public:
    bool listen(const QString& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = path.toLocal8Bit();
        // The path must be strictly shorter than sun_path, so the zeroed struct still ends it with
        // a null. On Linux, with 108 bytes there, 107 pass and 108 are refused. The destructor
        // closes the descriptor after a refusal too.
        if (m_fd < 0 || native.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        std::copy(native.begin(), native.end(), address.sun_path);
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
               ::listen(m_fd, 16) == 0;
    }
    ~SilentListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};
} // namespace

// Runs under with-sound-server: a private server with a default sink (and its monitor) and a
// default source.
class TestPermissionsSoundServer : public QObject {
    Q_OBJECT

    std::unique_ptr<PermissionManager> makeManager() {
        // The provider and the fixture share this server. It is started after the manager is
        // built, so the manager is in place before the connection gets going.
        m_server = std::make_shared<PulseSoundServer>();
        auto manager = std::make_unique<PermissionManager>(
            std::make_shared<SettingsUserDefaults>(m_dir.filePath("prefs.conf")),
            std::make_shared<PulsePermissionProvider>(m_server), std::make_shared<FakeWorkspace>(),
            [] { return false; });
        m_server->start();
        return manager;
    }

    static bool serverAnswers() {
        return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0;
    }

private slots:
    void initTestCase() {
        // A skip in initTestCase() skips every test function of the class.
        if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
            QSKIP("needs the private sound server (scripts/with-sound-server)");
        QVERIFY(m_dir.isValid());
    }

    void serverUpGrantsBothRights() {
        auto manager = makeManager();
        QTRY_VERIFY_WITH_TIMEOUT(manager->hasRequiredPermissions(), 3000);
        QCOMPARE(manager->screenCaptureStatus(), PermissionStatus::granted);
        QCOMPARE(manager->microphoneStatus(), PermissionStatus::granted);
        QCOMPARE(manager->soundServerStatus(), SoundServerStatus::ready);
        QVERIFY(manager->requestScreenCaptureAccess());

        // Empty means no answer yet, which keeps a late callback apart from a refusal.
        std::optional<bool> microphone;
        manager->requestMicrophoneAccess([&](bool granted) { microphone = granted; });
        QTRY_VERIFY_WITH_TIMEOUT(microphone.has_value(), 10000);
        QVERIFY(*microphone);
    }

    void noServerDeniesBothWithoutHanging_data() {
        // Both rows expect the same line but fail differently: a missing socket fails at once,
        // while the silent one accepts the connection and leaves the client waiting for a reply.
        QTest::addColumn<bool>("silentListener");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        // Unknown, never denied: the server is not there to say.
        QTest::newRow("nothing listens")
            << false << QStringList{"--requests"}
            << "start=notDetermined screen=notDetermined microphone=notDetermined required=0 "
               "server=unreachable screenRequest=0 microphoneRequest=0";
        QTest::newRow("listener never answers")
            << true << QStringList{"--requests"}
            << "start=notDetermined screen=notDetermined microphone=notDetermined required=0 "
               "server=unreachable screenRequest=0 microphoneRequest=0";
    }

    void noServerDeniesBothWithoutHanging() {
        QFETCH(bool, silentListener);
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        // Declared outside the condition so that it goes on listening until the probe has ended.
        SilentListener silent;
        const QString socket = m_dir.filePath(silentListener ? "silent" : "nobody/native");
        if (silentListener)
            QVERIFY(silent.listen(socket));

        // A child process, so the default-server lookup itself is what fails.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), "unix:" + socket);
        const QString clientConf = m_dir.filePath("client.conf");
        QFile conf(clientConf);
        // Keeps the client library from starting a server of its own, which would answer the
        // probe. Closing the file flushes it before the child reads it.
        QVERIFY(conf.open(QIODevice::WriteOnly) && conf.write("autospawn = no\n") > 0);
        conf.close();
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), clientConf);

        QProcess probe;
        probe.setProcessEnvironment(env);
        QElapsedTimer elapsed;
        elapsed.start();
        probe.start(QStringLiteral(PERMISSION_PROBE_PATH), arguments);
        // The upper bound that makes a hang a failure: waitForFinished() returns false after 40 s.
        QVERIFY(probe.waitForFinished(40000));
        qInfo("probe finished in %lld ms", elapsed.elapsed());
        // Comes first because the exit code means nothing after a crash.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), output);
    }

    void serverGoneThenBack() {
        auto manager = makeManager();
        // Start from a working connection, so that the later change can come from nothing but the
        // stop.
        QTRY_VERIFY_WITH_TIMEOUT(manager->hasRequiredPermissions(), 3000);

        // Nobody refreshes: the subscribed connection tells.
        const QString script =
            qEnvironmentVariable("PARLOTTE_SOURCE_DIR") + "/scripts/with-sound-server";
        QCOMPARE(QProcess::execute(script, {QStringLiteral("--stop")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(manager->soundServerStatus(), SoundServerStatus::unreachable,
                                  10000);
        // Compared without waiting: both rights must already be unknown once the server counts as
        // unreachable.
        QCOMPARE(manager->screenCaptureStatus(), PermissionStatus::notDetermined);
        QCOMPARE(manager->microphoneStatus(), PermissionStatus::notDetermined);
        QVERIFY(!manager->hasRequiredPermissions());

        QCOMPARE(QProcess::execute(script, {QStringLiteral("--restart")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(manager->soundServerStatus(), SoundServerStatus::ready, 5000);
        // PipeWire's PulseAudio server answers before its devices are made again.
        QTRY_COMPARE_WITH_TIMEOUT(manager->screenCaptureStatus(), PermissionStatus::granted, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(manager->microphoneStatus(), PermissionStatus::granted, 5000);
    }

private:
    // Shared by all tests here, so the managers use the same prefs.conf and each probe row
    // rewrites client.conf.
    QTemporaryDir m_dir;
    std::shared_ptr<PulseSoundServer> m_server;
};

QTEST_GUILESS_MAIN(TestPermissionsSoundServer)
#include "tst_permissions_soundserver.moc"
