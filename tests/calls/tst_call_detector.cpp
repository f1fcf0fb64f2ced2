// The call detector on made-up server states: which streams are calls, what each preference
// makes of them, the answers to the offer and the stop after the call ends.
#include "app/CallDetector.h"
#include "platform/system/SettingsUserDefaults.h"
#include "support/FakeNotifications.h"
#include "support/ManualScheduler.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Every state built here is ready and has the same device list, so a test reaches the case of an
// unknown source simply by naming one that is not in it, such as usb-headset or hdmi.monitor.
SoundServerState serverWith(std::vector<SoundCaptureStream> streams) {
    SoundServerState s;
    s.status = SoundServerStatus::ready;
    s.defaultSourceName = "mic";
    s.defaultSinkName = "speakers";
    s.sinks = {{"speakers", "Speakers", false}};
    s.sources = {{"mic", "Built-in Microphone", false},
                 {"speakers.monitor", "Monitor of Speakers", true}};
    s.captureStreams = std::move(streams);
    return s;
}

// The aggregate takes the source before the program, the reverse of the parameters. Both are
// strings, so a swapped pair would still compile and quietly test a stream on the wrong source.
SoundCaptureStream stream(std::uint32_t index, std::string app, std::string source = "mic",
                          std::string binary = {}, bool own = false) {
    return {index, std::move(source), std::move(app), std::move(binary), own};
}

} // namespace

// Each test hands whole server states to update() and then reads the offer, the notifications and
// the counters. Nothing here waits for real time: the minute after a call passes only when a test
// advances the manual scheduler.
class TestCallDetector : public QObject {
    Q_OBJECT

    struct Fixture {
        // Has to come before the settings, which take their path from it as the members are
        // initialised in order; it is also removed after them.
        QTemporaryDir dir;
        std::shared_ptr<SettingsUserDefaults> defaults =
            std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf"));
        std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
        std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
        bool recording = false;
        int starts = 0;
        int stops = 0;
        // Declared last so that it is destroyed first, while the flag and counters its callbacks
        // use still exist.
        std::unique_ptr<CallDetector> detector;

        // The callbacks capture this, so a fixture has to stay where it was built.
        Fixture() {
            CallDetector::Recorder r;
            r.isRecording = [this] { return recording; };
            // Only counts the request. The recording flag stays false until a test calls
            // setRecording(true), so a test can look at the moment between asking for a recording
            // and having one.
            r.startRecording = [this] { ++starts; };
            r.stopRecording = [this] { ++stops; };
            detector = std::make_unique<CallDetector>(defaults, scheduler, notifications, r);
        }
        void setRecording(bool on) {
            // The flag changes before the detector is told, so isRecording() already agrees if it
            // is asked during the call.
            recording = on;
            detector->recordingChanged(on);
        }
        // A call from `app` that the detector was asked about, and the recording it started.
        void recordCallOf(const std::string& app) {
            // The order matters: the offer must be standing when record() accepts it, and the
            // recording is reported only after that. A recording reported without a prior record()
            // is not followed, as withdrawsStaleOffers() checks.
            detector->update(serverWith({stream(7, app)}));
            detector->record();
            setRecording(true);
        }
    };

private slots:
    // Each row is one stream in one state. An empty reaction or ignore list means that the key is
    // left unset, so those rows also pin down the default, which is to ask.
    void judgesStreams_data() {
        QTest::addColumn<QString>("reaction");
        QTest::addColumn<QString>("ignored");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("binary");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("offeredApp"); // empty: no offer
        QTest::addColumn<int>("starts");

        QTest::newRow("a program on the microphone") << ""
                                                     << "" << false << "Zoom"
                                                     << "mic"
                                                     << "zoom" << false << "Zoom" << 0;
        // With no program name the binary name takes its place, both in the offer and in the
        // notification text.
        QTest::newRow("no name but a binary") << ""
                                              << "" << false << ""
                                              << "mic"
                                              << "parecord" << false << "parecord" << 0;
        // A source missing from the list still counts as a microphone, so a call on a headset that
        // the list does not yet show is not lost.
        QTest::newRow("a source not listed yet") << ""
                                                 << "" << false << "Jitsi"
                                                 << "usb-headset"
                                                 << "" << false << "Jitsi" << 0;
        QTest::newRow("our own stream") << ""
                                        << "" << false << "Parlotte"
                                        << "mic"
                                        << "" << true << "" << 0;
        QTest::newRow("a monitor") << ""
                                   << "" << false << "OBS"
                                   << "speakers.monitor"
                                   << "" << false << "" << 0;
        // There is no entry whose monitor flag could be read, so only the name of the source can
        // rule this stream out.
        QTest::newRow("an unlisted monitor") << ""
                                             << "" << false << "OBS"
                                             << "hdmi.monitor"
                                             << "" << false << "" << 0;
        // The stored list holds one program per line, and "zoom" there matches a stream named
        // "Zoom".
        QTest::newRow("ignored, any case") << ""
                                           << "Slack\nzoom" << false << "Zoom"
                                           << "mic"
                                           << "" << false << "" << 0;
        QTest::newRow("while recording") << ""
                                         << "" << true << "Zoom"
                                         << "mic"
                                         << "" << false << "" << 0;
        QTest::newRow("do nothing") << "nothing"
                                    << "" << false << "Zoom"
                                    << "mic"
                                    << "" << false << "" << 0;
        // Starting at once replaces the offer: one start, and neither a notification nor an
        // offerChanged signal.
        QTest::newRow("record automatically") << "record"
                                              << "" << false << "Zoom"
                                              << "mic"
                                              << "" << false << "" << 1;
        // An unrecognised stored value behaves like an unset one instead of turning detection off.
        QTest::newRow("an unknown reaction asks") << "sometimes"
                                                  << "" << false << "Zoom"
                                                  << "mic"
                                                  << "" << false << "Zoom" << 0;
    }

    void judgesStreams() {
        QFETCH(QString, reaction);
        QFETCH(QString, ignored);
        QFETCH(bool, recording);
        QFETCH(QString, app);
        QFETCH(QString, source);
        QFETCH(QString, binary);
        QFETCH(bool, own);
        QFETCH(QString, offeredApp);
        QFETCH(int, starts);

        Fixture f;
        if (!reaction.isEmpty())
            f.defaults->setString(CallDetector::kReactionKey, reaction.toStdString());
        if (!ignored.isEmpty())
            f.defaults->setString(CallDetector::kIgnoredAppsKey, ignored.toStdString());
        f.setRecording(recording);
        // Attached after setRecording(), so that only signals caused by the update are counted.
        QSignalSpy offers(f.detector.get(), &CallDetector::offerChanged);

        f.detector->update(serverWith(
            {stream(3, app.toStdString(), source.toStdString(), binary.toStdString(), own)}));

        QCOMPARE(f.detector->offeredApp().value_or(QString()), offeredApp);
        QCOMPARE(f.starts, starts);
        // A failed comparison returns from the test, so front() below is not reached with an empty
        // list; the size check on the actions guards their indexes in the same way.
        QCOMPARE(int(f.notifications->shown.size()), offeredApp.isEmpty() ? 0 : 1);
        QCOMPARE(offers.count(), offeredApp.isEmpty() ? 0 : 1);
        if (!offeredApp.isEmpty()) {
            const auto& n = f.notifications->shown.front();
            QCOMPARE(QString::fromStdString(n.summary),
                     offeredApp + " is using the microphone. Record this meeting?");
            QCOMPARE(int(n.actions.size()), 3);
            QCOMPARE(QString::fromStdString(n.actions[0].label), QString("Record"));
            QCOMPARE(QString::fromStdString(n.actions[1].label), QString("Not Now"));
            QCOMPARE(QString::fromStdString(n.actions[2].label), "Never for " + offeredApp);
        }
    }

    // The same stream is judged once: a later state with it still open offers nothing new.
    void offersOncePerStream() {
        Fixture f;
        f.detector->update(serverWith({stream(3, "Zoom")}));
        f.detector->notNow();
        f.detector->update(serverWith({stream(3, "Zoom")}));
        QVERIFY(!f.detector->offeredApp());
        // A server that stops answering is no reason to forget what was seen.
        SoundServerState away;
        // This state lists no streams either, but its status sets it apart from a ready server
        // with none. If it were taken for the end of stream 3, the next update would offer the
        // same call a second time.
        away.status = SoundServerStatus::unreachable;
        f.detector->update(away);
        f.detector->update(serverWith({stream(3, "Zoom")}));
        QVERIFY(!f.detector->offeredApp());
        // A new stream of the same program is a new call.
        f.detector->update(serverWith({stream(4, "Zoom")}));
        QCOMPARE(f.detector->offeredApp().value_or(QString()), QString("Zoom"));
    }

    // The answer strings are also the action keys that the notification sends back, so both routes
    // share the same rows.
    void answers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fromNotification");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QStringList>("ignoredAfter");
        QTest::newRow("Record") << "record" << false << 1 << QStringList();
        QTest::newRow("Not Now") << "not-now" << false << 0 << QStringList();
        QTest::newRow("Never") << "never" << false << 0 << QStringList{"Zoom"};
        QTest::newRow("Record, notification") << "record" << true << 1 << QStringList();
        QTest::newRow("Not Now, notification") << "not-now" << true << 0 << QStringList();
        QTest::newRow("Never, notification") << "never" << true << 0 << QStringList{"Zoom"};
    }

    void answers() {
        QFETCH(QString, answer);
        QFETCH(bool, fromNotification);
        QFETCH(int, starts);
        QFETCH(QStringList, ignoredAfter);

        Fixture f;
        // Starts from an empty list, so ignoredAfter holds just what the answer added.
        CallDetector::setIgnoredApps(*f.defaults, {});
        f.detector->update(serverWith({stream(3, "Zoom")}));
        QVERIFY(f.detector->offeredApp());
        if (fromNotification)
            f.notifications->answer(answer.toStdString());
        else if (answer == "record")
            f.detector->record();
        else if (answer == "not-now")
            f.detector->notNow();
        else
            f.detector->neverFor();

        QVERIFY(!f.detector->offeredApp());
        QCOMPARE(f.starts, starts);
        // Exactly one withdrawal is expected on either route, even when the answer came from the
        // notification itself.
        QCOMPARE(f.notifications->withdrawn,
                 std::vector<std::string>{CallDetector::kNotificationTag});
        QCOMPARE(CallDetector::ignoredApps(*f.defaults), ignoredAfter);

        // After "Never", that program's next call gives nothing; another program's still does.
        f.detector->update(serverWith({stream(3, "Zoom"), stream(5, "Zoom")}));
        // Stream 3 was already judged, so only stream 5 can bring an offer. In the "Record" rows
        // it still can, because startRecording() here only counts and the detector is never told
        // that a recording runs.
        QCOMPARE(bool(f.detector->offeredApp()), ignoredAfter.isEmpty());
        f.detector->update(serverWith({stream(3, "Zoom"), stream(5, "Zoom"), stream(6, "Teams")}));
        // Where Zoom's stream 5 had a standing offer, the newer one for Teams takes its place.
        QCOMPARE(f.detector->offeredApp().value_or(QString()), QString("Teams"));
    }

    // An offer whose call ends unanswered, or that a recording made moot, goes away; a late
    // answer to it from the notification changes nothing.
    void withdrawsStaleOffers() {
        Fixture f;
        f.detector->update(serverWith({stream(3, "Zoom")}));
        f.detector->update(serverWith({}));
        QVERIFY(!f.detector->offeredApp());
        f.notifications->answer("record");
        QCOMPARE(f.starts, 0);

        f.detector->update(serverWith({stream(4, "Zoom")}));
        QVERIFY(f.detector->offeredApp());
        // Reported without record(), so the offer goes but the detector does not adopt the
        // recording.
        f.setRecording(true); // started from the tray
        QVERIFY(!f.detector->offeredApp());
        QVERIFY(!f.detector->followedApp()); // not ours to stop
    }

    void stopsAfterTheCallEnds_data() {
        QTest::addColumn<bool>("stopPreference");
        QTest::addColumn<int>("returnsAtSeconds"); // -1: never comes back
        QTest::addColumn<int>("stopsAtSeconds");   // -1: no stop
        QTest::newRow("gone for good") << true << -1 << 60;
        QTest::newRow("back within the minute") << true << 30 << -1;
        QTest::newRow("preference off") << false << -1 << -1;
    }

    void stopsAfterTheCallEnds() {
        QFETCH(bool, stopPreference);
        QFETCH(int, returnsAtSeconds);
        QFETCH(int, stopsAtSeconds);

        Fixture f;
        f.defaults->setBool(CallDetector::kStopWhenCallEndsKey, stopPreference);
        f.recordCallOf("Zoom");
        QCOMPARE(f.starts, 1);
        QCOMPARE(f.detector->followedApp().value_or(QString()), QString("Zoom"));

        // Our own stream and another program's stay; the call's goes.
        const SoundCaptureStream own = stream(8, "Parlotte", "mic", "", true);
        // Stream 7 is missing from this state, which starts the minute. Neither our own stream nor
        // one on a monitor may pass for the call and keep the recording going.
        f.detector->update(serverWith({own, stream(9, "OBS", "speakers.monitor")}));
        int stoppedAt = -1;
        // Runs to twice the minute so that a late stop would show too. Gone for good: the 60th
        // advance brings the stop and stoppedAt becomes 60. Back at 30: the update comes before
        // the 30th advance, so 29 seconds have passed, and the new stream 10 calls off the stop
        // because its program is the same. A return value of -1 never equals second.
        for (int second = 1; second <= 120 && stoppedAt < 0; ++second) {
            if (second == returnsAtSeconds)
                f.detector->update(serverWith({own, stream(10, "Zoom")}));
            f.scheduler->advance(1s);
            if (f.stops > 0)
                stoppedAt = second;
        }
        QCOMPARE(stoppedAt, stopsAtSeconds);
        QVERIFY(f.stops <= 1);
        QVERIFY(!f.detector->offeredApp()); // the returning stream offered nothing mid-recording
    }

    // A recording started by hand is never stopped for a call; one that ended some other way
    // leaves nothing pending.
    void followsOnlyItsOwnStarts() {
        Fixture f;
        // The recording already runs when the call appears, so the call's end must schedule
        // nothing that stops it.
        f.setRecording(true);
        f.detector->update(serverWith({stream(3, "Zoom")}));
        f.detector->update(serverWith({}));
        f.scheduler->advance(120s);
        QCOMPARE(f.stops, 0);

        Fixture g;
        g.recordCallOf("Zoom");
        g.detector->update(serverWith({}));
        // The one pending entry is the stop; ending the recording by hand must cancel it, or it
        // could hit a later recording.
        QCOMPARE(g.scheduler->pendingCount(), 1);
        g.setRecording(false); // stopped by hand
        QCOMPARE(g.scheduler->pendingCount(), 0);
        g.scheduler->advance(120s);
        QCOMPARE(g.stops, 0);
    }

    void ignoreListRoundTrip_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("plain") << QStringList{"Zoom", "Slack"} << QStringList{"Zoom", "Slack"};
        // The first spelling is kept and later ones that differ only in case are dropped.
        QTest::newRow("repeated, any case") << QStringList{"Zoom", "zoom"} << QStringList{"Zoom"};
        // A line break would split one name into two entries in the stored list, so it becomes a
        // space; a name that is blank is dropped.
        QTest::newRow("a line break in a name")
            << QStringList{"Evil\nName", " "} << QStringList{"Evil Name"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }

    void ignoreListRoundTrip() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, stored);
        Fixture f;
        CallDetector::setIgnoredApps(*f.defaults, given);
        QCOMPARE(CallDetector::ignoredApps(*f.defaults), stored);
        // An empty list leaves no key behind, rather than an empty value.
        QCOMPARE(f.defaults->contains(CallDetector::kIgnoredAppsKey), !stored.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCallDetector)
#include "tst_call_detector.moc"
