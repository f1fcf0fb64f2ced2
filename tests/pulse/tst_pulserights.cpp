#include "PulseTestSupport.h"
#include "base/Dispatch.h"
#include "platform/pulse/PulseMicrophoneCapture.h"
#include "platform/pulse/PulsePermissionProvider.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/pulse/PulseSystemAudioCapture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The rights and every server query, with the server up and with none: answers are quick and
// honest, and nothing hangs.
class TestPulseRights : public QObject {
    Q_OBJECT
private slots:
    void rightsAreHeldWhenTheServerServesThem();
    void noServerIsDeniedQuickly_data();
    void noServerIsDeniedQuickly();
};

namespace {

// Answers a microphone request; checks it arrives on the main thread.
struct RequestProbe {
    std::atomic<bool> answered{false};
    std::atomic<bool> granted{false};
    std::atomic<bool> onMainThread{false};
    std::function<void(bool)> completion() {
        return [this](bool g) {
            granted = g;
            onMainThread = Dispatch::isMainThread();
            answered = true;
        };
    }
};

} // namespace

void TestPulseRights::rightsAreHeldWhenTheServerServesThem() {
    auto server = std::make_shared<PulseSoundServer>();
    PulsePermissionProvider rights(server);
    // Unknown until the connection has answered, never denied.
    QCOMPARE(rights.microphoneAuthorization(), MicrophoneAuthorization::notDetermined);
    QVERIFY(server->start());
    QTRY_COMPARE_WITH_TIMEOUT(rights.serverStatus(), SoundServerStatus::ready, 3000);
    QVERIFY(rights.preflightScreenCaptureAccess());
    QVERIFY(rights.requestScreenCaptureAccess());
    QCOMPARE(rights.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    RequestProbe probe;
    rights.requestMicrophoneAccess(probe.completion());
    QVERIFY(!probe.answered); // never inline
    QTRY_VERIFY_WITH_TIMEOUT(probe.answered, 3000);
    QVERIFY(probe.granted);
    QVERIFY(probe.onMainThread);
}

void TestPulseRights::noServerIsDeniedQuickly_data() {
    QTest::addColumn<bool>("silentServer");
    QTest::newRow("nothing listens") << false;
    QTest::newRow("a socket that never answers") << true;
}

void TestPulseRights::noServerIsDeniedQuickly() {
    QFETCH(bool, silentServer);
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("native").toUtf8();
    int fd = -1;
    auto closeSocket = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
    });
    if (silentServer) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(fd, 8) == 0); // accepts connections, never says a word
    }
    const std::string server = "unix:" + path.toStdString();

    // Shareable content: an error with the server's own words, within the query deadline.
    PulseSystemAudioCapture capture(server);
    std::atomic<bool> done{false};
    std::optional<ShareableContent> content;
    std::optional<Error> error;
    double elapsed = monotonicSeconds();
    capture.getShareableContent([&](std::optional<ShareableContent> c, std::optional<Error> e) {
        content = std::move(c);
        error = std::move(e);
        elapsed = monotonicSeconds() - elapsed;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    QVERIFY(!content);
    QVERIFY(error);
    qInfo("shareable content failed after %.3f s: \"%s\"", elapsed, error->message.c_str());
    QVERIFY(elapsed < 2.5);
    QCOMPARE(QString::fromStdString(error->message),
             silentServer ? "Timeout" : "Connection refused");

    // The rights: unknown, not denied, and the server unreachable within the answer deadline;
    // every call answers from the cache, answered on the main thread.
    auto soundServer = std::make_shared<PulseSoundServer>(server);
    PulsePermissionProvider rights(soundServer);
    QVERIFY(soundServer->start());
    elapsed = monotonicSeconds();
    QTRY_COMPARE_WITH_TIMEOUT(rights.serverStatus(), SoundServerStatus::unreachable, 4000);
    qInfo("sound server unreachable after %.3f s", monotonicSeconds() - elapsed);
    RequestProbe probe;
    rights.requestMicrophoneAccess(probe.completion());
    QVERIFY(!rights.preflightScreenCaptureAccess());
    QCOMPARE(rights.microphoneAuthorization(), MicrophoneAuthorization::notDetermined);
    QTRY_VERIFY_WITH_TIMEOUT(probe.answered, 3000);
    QVERIFY(!probe.granted);
    QVERIFY(probe.onMainThread);

    PulseMicrophoneCapture mic(server);
    QCOMPARE(mic.authorizationStatus(), MicrophoneAuthorization::serverUnreachable);
    QVERIFY(!mic.defaultDevice());

    // A stream started anyway says why it could not start, keeps its timeline going with
    // silence, and stops at once.
    BufferLog log;
    auto stream = capture.makeStream({"speakers", "Speakers"}, {});
    QVERIFY(stream->addAudioOutput([&](AudioBuffer b) { log.add(b); }).ok());
    std::atomic<bool> startAnswered{false};
    std::optional<Error> startError;
    elapsed = monotonicSeconds();
    stream->startCapture([&](std::optional<Error> e) {
        startError = e;
        startAnswered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(startAnswered, 3000);
    QVERIFY(monotonicSeconds() - elapsed < 2.5);
    QVERIFY(startError);
    QVERIFY(!startError->message.empty());
    QVERIFY(log.count() > 10);
    std::atomic<bool> stopped{false};
    elapsed = monotonicSeconds();
    stream->stopCapture([&](std::optional<Error>) { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 1000);
    QCOMPARE(timelineFault(log.snapshot()), QString());
}

QTEST_GUILESS_MAIN(TestPulseRights)
#include "tst_pulserights.moc"
