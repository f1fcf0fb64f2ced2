// Chosen devices as the windows and the command line show them, on the private server: a
// device absent at start, plugged in, unplugged (as mid-recording) and back again gives the
// popover's line and the picker's entries from the server's published state alone.
#include "app/DeviceNotices.h"
#include "platform/DeviceChoice.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/system/SettingsUserDefaults.h"
#include "pulse/PulseTestSupport.h"
#include "settings/SettingsView.h"

#include <QtTest>

namespace {

// Keeps the visible half of each option pair, in the picker's order, so the tests can compare what
// the user reads; the first half is dropped.
QStringList labels(const QList<SettingsView::DeviceOption>& options) {
    QStringList out;
    for (const auto& option : options)
        out << option.second;
    return out;
}

} // namespace

// followsTheDevice runs against a live PulseSoundServer in this process, unknownIsNotMissing on
// hand-made states without a server, and commandLine on the built tool as a separate process.
class TestDeviceChoiceLines : public QObject {
    Q_OBJECT
private slots:
    // A skip in initTestCase skips the whole class, so no test touches a sound server other than
    // the private one.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("PARLOTTE_PULSE_DIR"))
            QSKIP("needs the private sound server (scripts/with-sound-server)");
    }

    // Both rows run the same steps; the microphone flag picks the source or the sink side of each
    // call. The module arguments are later split at spaces, so no value in them may contain one.
    void followsTheDevice_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("missingLine");
        QTest::newRow("microphone")
            << true
            << "module-remap-source source_name=headset master=micfeed.monitor "
               "source_properties=device.description=Headset"
            << "headset"
            << "Headset"
            << "Using the default microphone: headset is not connected.";
        QTest::newRow("system audio")
            << false
            << "module-null-sink sink_name=headphones sink_properties=device.description=Headphones"
            << "headphones"
            << "Headphones"
            << "Using the default system audio: headphones is not connected.";
    }

    void followsTheDevice() {
        QFETCH(bool, microphone);
        QFETCH(QString, module);
        QFETCH(QString, device);
        QFETCH(QString, description);
        QFETCH(QString, missingLine);

        PulseSoundServer server;
        QVERIFY(server.start());
        // Reads the state anew at each call, so the same expression gives the line before and
        // after a device comes or goes.
        const auto line = [&] {
            const SoundServerState& s = server.state();
            return microphone ? DeviceNotices::microphoneLine(s, device.toStdString())
                              : DeviceNotices::systemAudioLine(s, device.toStdString());
        };
        const auto options = [&] {
            return labels(SettingsView::deviceOptions(server.state(), microphone, device));
        };
        // Looks the device up in the published state rather than asking pactl, since the lines and
        // entries under test are built from that state.
        const auto hasDevice = [&] {
            const SoundServerState& s = server.state();
            return microphone ? s.source(device.toStdString()) != nullptr
                              : s.sink(device.toStdString()) != nullptr;
        };
        // The answer arrives through the event loop, which this macro keeps running while it
        // polls. Without the wait, the state could still be unanswered, and an unanswered server
        // gives no missing line.
        QTRY_VERIFY_WITH_TIMEOUT(server.state().status == SoundServerStatus::ready, 5000);

        // Absent at start: the default stands in, and the picker keeps the choice visible.
        QCOMPARE(line(), missingLine);
        // Only the first two entries are compared, because the rest depend on what the server
        // offers. For the microphone row they are "System default" and "headset (not connected)".
        QCOMPARE(options().mid(0, 2), (QStringList{"System default", device + " (not connected)"}));
        // The default's own line: never one.
        QCOMPARE(microphone ? DeviceNotices::microphoneLine(server.state(), "")
                            : DeviceNotices::systemAudioLine(server.state(), ""),
                 QString());

        // Plugged in: no line; listed by its description, monitors never among microphones.
        bool ok = false;
        // The microphone row becomes five arguments: load-module, the module name, source_name=,
        // master= and source_properties=. The trimmed output is kept as the module's id, which the
        // unload below needs.
        const QString id = pactl(QStringList{"load-module"} + module.split(' '), &ok).trimmed();
        QVERIFY(ok);
        // The module is loaded once pactl returns, but the state learns of it later through the
        // event loop, so the checks below wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(), 5000);
        QCOMPARE(line(), QString());
        QVERIFY(options().contains(description));
        // The entry must be replaced, not doubled: once connected, the device goes by its
        // description and the placeholder is gone.
        QVERIFY(!options().contains(device + " (not connected)"));
        for (const QString& label : options())
            QVERIFY2(!label.startsWith("Monitor of"), qPrintable(label));

        // Unplugged (as in the middle of a recording): the line is back.
        pactl({"unload-module", id}, &ok);
        QVERIFY(ok);
        // The old state still lists the device until the change is published; comparing the line
        // before that would find it empty.
        QTRY_VERIFY_WITH_TIMEOUT(!hasDevice(), 5000);
        QCOMPARE(line(), missingLine);

        // Returns: gone again.
        const QString again = pactl(QStringList{"load-module"} + module.split(' '), &ok).trimmed();
        QVERIFY(ok);
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(), 5000);
        QCOMPARE(line(), QString());
        // Unloaded at the end so that the device is absent again: commandLine expects the same two
        // names to be missing.
        pactl({"unload-module", again}, &ok);
    }

    // While the server has not answered, nobody is told a device is missing.
    void unknownIsNotMissing() {
        // Default-constructed, as a state is before anything was published into it. It holds no
        // devices, so a plain lookup for headset would call it missing.
        SoundServerState connecting;
        QCOMPARE(DeviceNotices::microphoneLine(connecting, "headset"), QString());
        SoundServerState away;
        away.status = SoundServerStatus::unreachable;
        QCOMPARE(DeviceNotices::systemAudioLine(away, "headphones"), QString());
    }

    // parlotte-record: the list, and a device given for the run or chosen in the settings that
    // is not there.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("setting"); // key, value: stored before the run
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        // The expected text spans the heading and the first entry, so it also requires mic to come
        // directly after the heading. Name and description are separated by a tab.
        QTest::newRow("list") << QStringList{"--list-devices"} << QStringList() << 0
                              << "Microphones (--microphone NAME):\n  mic\tMicrophone (default)\n"
                              << "";
        // Requires the sink micfeed to be listed itself; that its monitor source is not listed is
        // checked for every row at the end of commandLine.
        QTest::newRow("list leaves monitors out")
            << QStringList{"--list-devices"} << QStringList() << 0 << "  micfeed\tMicfeed\n"
            << "";
        // Exit code 0 and a file name on stdout show that a missing device does not stop the
        // recording. This row gives the name as a separate argument, the next one after an equals
        // sign.
        QTest::newRow("missing microphone")
            << QStringList{"--microphone", "headset", "--seconds", "0.5"} << QStringList() << 0
            << ".m4a"
            << "Using the default microphone: headset is not connected.";
        QTest::newRow("missing system audio")
            << QStringList{"--system-audio=headphones", "--seconds", "0.5"} << QStringList() << 0
            << ".m4a"
            << "Using the default system audio: headphones is not connected.";
        // No device is named in the arguments, so the notice can only come from the stored choice.
        QTest::newRow("missing microphone from the settings")
            << QStringList{"--seconds", "0.5"}
            << QStringList{DeviceChoice::kMicrophoneDeviceKey, "headset"} << 0 << ".m4a"
            << "Using the default microphone: headset is not connected.";
        QTest::newRow("missing system audio from the settings")
            << QStringList{"--seconds", "0.5"}
            << QStringList{DeviceChoice::kSystemAudioDeviceKey, "headphones"} << 0 << ".m4a"
            << "Using the default system audio: headphones is not connected.";
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, setting);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        // Opens the standard settings file, not a temporary one, because the tool is given no path
        // and has to find the choice by itself.
        SettingsUserDefaults settings(SettingsUserDefaults::standardPath());
        if (!setting.isEmpty()) {
            settings.setString(setting[0].toStdString(), setting[1].toStdString());
            // The tool is another process and sees only what has been written out, so this must
            // come before it starts.
            settings.sync();
        }
        // Later rows start from no choice, whatever this one finds.
        const auto forget = qScopeGuard([&] {
            // A failed check returns from the function early, and the guard still runs then. It is
            // declared after settings and setting, so both are alive when it uses them.
            if (!setting.isEmpty()) {
                settings.remove(setting[0].toStdString());
                settings.sync();
            }
        });
        QProcess tool;
        tool.start(qEnvironmentVariable("PARLOTTE_BINARY_DIR") +
                       "/tools/parlotte-record/parlotte-record",
                   arguments);
        // False if the tool could not be started or runs longer than 30 seconds; the rows that
        // record ask for half a second.
        QVERIFY(tool.waitForFinished(30000));
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), exitCode);
        // On failure the whole output is shown, as a plain comparison would only say that the text
        // was not found.
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
        // Holds for every row: neither the list nor a recording's output may show the name of a
        // monitor source.
        QVERIFY(!out.contains(".monitor"));
    }
};

QTEST_GUILESS_MAIN(TestDeviceChoiceLines)
#include "tst_device_choice_lines.moc"
