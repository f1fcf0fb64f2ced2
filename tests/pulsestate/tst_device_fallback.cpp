// A chosen device: recorded while present; missing at start or unplugged mid-recording, the
// default stands in and the timeline goes on without a hole; back again, it is recorded again.
#include "platform/pulse/PulseRecorder.h"
#include "pulse/PulseTestSupport.h"

#include <QtTest>

// Runs one recorder through default, device and default again without restarting it, then checks
// the buffers of the whole run as one timeline.
class TestDeviceFallback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
            QSKIP("needs the private sound server (scripts/with-sound-server)");
    }

    // A sink is recorded through its monitor source, so the system audio row chooses headphones
    // but expects headphones.monitor to be attached. For a microphone both names are the same.
    void standsInAndSwitchesBack_data() {
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("deviceSource");
        QTest::addColumn<QString>("defaultSource");
        QTest::newRow("microphone")
            << false << "module-remap-source source_name=headset master=micfeed.monitor"
            << "headset"
            << "headset"
            << "mic";
        QTest::newRow("system audio") << true << "module-null-sink sink_name=headphones"
                                      << "headphones"
                                      << "headphones.monitor"
                                      << "speakers.monitor";
    }

    void standsInAndSwitchesBack() {
        QFETCH(bool, monitor);
        QFETCH(QString, module);
        QFETCH(QString, device);
        QFETCH(QString, deviceSource);
        QFETCH(QString, defaultSource);

        PulseRecorder::Config config;
        config.target =
            monitor ? PulseRecorder::Target::sinkMonitor : PulseRecorder::Target::source;
        config.device = device.toStdString();
        config.channelCount = monitor ? 2 : 1;
        config.streamName = "device fallback test";
        // Declared before the recorder, whose callback holds a reference to it, so it is destroyed
        // after it.
        BufferLog log;
        auto recorder = std::make_shared<PulseRecorder>(config, [&](AudioBuffer b) { log.add(b); });

        // Missing at start: the default stands in.
        QVERIFY(recorder->start().ok());
        // A successful start() does not mean that a source is attached yet, so the name is polled
        // for up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(recorder->attachedSource()), defaultSource,
                                  5000);
        QVERIFY(recorder->isStandingIn());

        // Plugged in: recorded.
        bool ok = false;
        const QString id = pactl(QStringList{"load-module"} + module.split(' '), &ok).trimmed();
        QVERIFY(ok);
        // Nothing tells the recorder about the new device here: it has to notice it and move over
        // by itself.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(recorder->attachedSource()), deviceSource,
                                  5000);
        QVERIFY(!recorder->isStandingIn());

        // Unplugged mid-recording: the default again.
        pactl({"unload-module", id}, &ok);
        QVERIFY(ok);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(recorder->attachedSource()), defaultSource,
                                  5000);
        QVERIFY(recorder->isStandingIn());

        // Stopped before the snapshot, so that the timeline covers both switches. An empty result
        // from timelineFault means that no fault was found.
        recorder->stop();
        QCOMPARE(timelineFault(log.snapshot()), QString());
    }
};

QTEST_GUILESS_MAIN(TestDeviceFallback)
#include "tst_device_fallback.moc"
