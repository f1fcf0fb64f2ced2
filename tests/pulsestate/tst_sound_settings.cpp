// "Allow" opens the desktop's sound settings: found by its desktop file in the XDG data
// folders, started as a fixed program; with none installed nothing starts and the caller is told.
#include "platform/desktop/DesktopWorkspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Each row builds its own small desktop in a temporary folder and points the environment at it, so
// the programs installed on the machine do not affect the result.
class TestSoundSettings : public QObject {
    Q_OBJECT
    QString m_touch;

private slots:
    void initTestCase() {
        m_touch = QStandardPaths::findExecutable("touch"); // before PATH is replaced
        QVERIFY(!m_touch.isEmpty());
    }

    // The four rows are the combinations of desktop file and program; only both together count as
    // installed.
    void opensWhatIsInstalled_data() {
        QTest::addColumn<QString>("desktopFile");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("opened");
        QTest::newRow("nothing installed") << QString() << QString() << false;
        QTest::newRow("pavucontrol") << "pavucontrol.desktop"
                                     << "pavucontrol" << true;
        QTest::newRow("program without desktop file") << QString() << "pavucontrol" << false;
        QTest::newRow("desktop file without program")
            << "pavucontrol.desktop" << QString() << false;
    }

    void opensWhatIsInstalled() {
        QFETCH(QString, desktopFile);
        QFETCH(QString, program);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("data/applications") && QDir(dir.path()).mkpath("bin"));
        // A marker that only the fake program creates, so its existence proves that this program
        // ran.
        const QString started = dir.filePath("started");
        if (!desktopFile.isEmpty()) {
            QFile file(dir.filePath("data/applications/" + desktopFile));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Exec names a different program on purpose: if that line were followed, the marker
            // would never appear.
            file.write("[Desktop Entry]\nType=Application\nName=Volume Control\nExec=false\n");
        }
        if (!program.isEmpty()) {
            QFile file(dir.filePath("bin/" + program));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Calls touch by its full path, because PATH holds only the temporary bin folder when
            // the script runs.
            file.write(("#!/bin/sh\n'" + m_touch + "' '" + started + "'\n").toUtf8());
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        // This folder is never created, so desktop files installed system-wide are not found.
        qputenv("XDG_DATA_DIRS", dir.filePath("none").toUtf8());
        qputenv("PATH", dir.filePath("bin").toUtf8());

        // The program runs on its own after the call returns, so its marker is waited for.
        QCOMPARE(DesktopWorkspace::openSoundSettings(), opened);
        if (opened)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 5000);
        else
            QVERIFY(!QFile::exists(started));
    }
};

QTEST_GUILESS_MAIN(TestSoundSettings)
#include "tst_sound_settings.moc"
