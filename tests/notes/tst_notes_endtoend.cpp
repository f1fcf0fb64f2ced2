// A recording made by parlotte-record with "Auto-create Note" on ends as a note in the notes
// library with the audio beside it: the engine, the writer, composition, the runner and the
// local notes host together, against the private sound server.
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/system/SettingsUserDefaults.h"
#include "support/SoundFeeder.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

class TestNotesEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void recordingEndsAsANote() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("needs ffmpeg to play into the sound server");
        {
            SettingsUserDefaults prefs(SettingsUserDefaults::standardPath());
            prefs.setBool("quillwork.huddle-taper.autoCreateNote", true);
            prefs.setString("quillwork.huddle-taper.notesFolderName", " Meetings ");
            prefs.sync();
        }
        // Both sources must carry sound, or the mixer has no block to write.
        SoundFeeder player;
        player.start({SoundFeeder::generated("sine=f=440:d=20", "speakers"),
                      SoundFeeder::generated("sine=f=660:d=20", "micfeed")});
        QVERIFY(player.waitForStarted(5000));

        QProcess recorder;
        recorder.start(QStringLiteral(PARLOTTE_RECORD), {"--seconds", "2"});
        QVERIFY(recorder.waitForFinished(40000));
        player.stop();
        QCOMPARE(recorder.exitCode(), 0);
        const QString audio =
            QString::fromLocal8Bit(recorder.readAllStandardOutput()).trimmed().split('\n').last();
        QVERIFY2(QFileInfo(audio).isFile(), qPrintable(audio));

        LocalNotesLibrary library(LocalNotesLibrary::defaultRootPath());
        QCOMPARE(library.folderNames().value(), QStringList{"Meetings"});
        const auto notes = library.notes(QStringLiteral("Meetings")).value();
        QCOMPARE(notes.size(), std::size_t(1));
        QVERIFY2(QRegularExpression("^\\d{8} - Meeting Recording - \\d\\d:\\d\\d$")
                     .match(notes[0].title)
                     .hasMatch(),
                 qPrintable(notes[0].title));
        QVERIFY(notes[0].body.startsWith("# " + notes[0].title + " \u2014 "));
        QCOMPARE(notes[0].attachments, QStringList{QFileInfo(audio).fileName()});
        QFile original(audio);
        QFile copy(library.rootPath() + "/Meetings/" + notes[0].attachments.first());
        QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QVERIFY(original.size() > 0);
        QCOMPARE(copy.readAll(), original.readAll());
    }
};

QTEST_GUILESS_MAIN(TestNotesEndToEnd)
#include "tst_notes_endtoend.moc"
