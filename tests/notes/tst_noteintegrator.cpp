/*
 * Checks how a recording becomes a note: how its title and body are composed, and how the note is
 * filed and folders are looked up through the installed services. The composing tests call pure
 * functions with fixed dates and compare whole strings. The filing tests go all the way through
 * the runner and a folder-backed script host, then read the note back from a temporary root. Time
 * zone and locale are set once before anything is formatted, since the expected texts depend on
 * both. The folder tests also pin when and on which thread a callback arrives.
 */
#include "CountingScriptHost.h"
#include "notes/NoteIntegrator.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/system/SettingsUserDefaults.h"
#include "support/FakeNotesAutomation.h"
#include "support/FakeWorkspace.h"
#include "support/ScopedServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

// Qt Test keeps the cells of its data tables in QVariants, so the types used as columns below have
// to be known to the meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(PermissionStatus)
Q_DECLARE_METATYPE(NoteIntegrator::MeetingTexts)

namespace {

// Spelled out here instead of being shared with the integrator, so a key renamed there makes the
// preference tests fail instead of silently losing what users have stored.
const char* const folderKey = "quillwork.huddle-taper.notesFolderName";
const char* const consentKey = "quillwork.huddle-taper.includeConsentTimestamp";

// 2025-01-05 23:30 UTC; the tests run in Tokyo, where it is already the 6th, 08:30.
QDateTime recordedAt() {
    return QDateTime(QDate(2025, 1, 5), QTime(23, 30), QTimeZone::utc());
}
// Tokyo is nine hours ahead of UTC, so 23:30 on the 5th becomes 8:30 on the 6th. Using UTC by
// mistake would change the weekday and the day as well as the hour.
const QString renderedDate = QStringLiteral("Monday, January 6, 2025, 8:30 AM");
// Uses the same local time as the heading, but as compact digits and a 24-hour clock, independent
// of the locale's own style.
const QString fallbackTitle = QStringLiteral("20250106 - Meeting Recording - 08:30");

// The body with every optional text absent, after block 1.
const QString defaultSections = QStringLiteral("## Attendees\nUnknown\n\n"
                                               "## Summary\nNo summary available.\n\n"
                                               "## Key Decisions\n\u2022 None recorded\n\n"
                                               "## Action Items\n\u2022 None recorded\n\n"
                                               "## Follow-ups\n\u2022 None recorded\n\n");

} // namespace

// init() sets up the state in which filing works: notes installed, no preferences stored and a
// fresh root. It leaves the automation hook empty; a test that needs one installs it itself.
class TestNoteIntegrator : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_audio;
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::shared_ptr<SettingsUserDefaults> m_prefs;
    std::shared_ptr<CountingScriptHost> m_host;
    std::unique_ptr<ScopedServices> m_services;

    QUrl audioUrl() const { return QUrl::fromLocalFile(m_audio); }
    // An error reads as no notes, so the tests compare the size before they index into the list.
    std::vector<LocalNotesLibrary::Note> notesIn(const std::optional<QString>& folder) const {
        auto notes = LocalNotesLibrary(m_root).notes(folder);
        return notes ? notes.value() : std::vector<LocalNotesLibrary::Note>{};
    }
    // Installs an automation hook that reports the given status. Until this is called the service
    // is null, which is the "no hooks" case of fetchFolders().
    void grant(PermissionStatus status) {
        services().notesAutomation = std::make_shared<FakeNotesAutomation>(status);
    }

private slots:
    // Qt Test runs this once, ahead of the first init(). Setting the zone later could leave dates
    // already converted in the machine's own zone.
    void initTestCase() {
        // Before the first use: the formatters are fixed once per process.
        qputenv("TZ", "Asia/Tokyo");
        // Fixes the default locale too, so the expected English dates do not depend on the machine
        // the tests run on.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->filePath(QStringLiteral("Notes"));
        m_audio = m_dir->filePath(QStringLiteral("Meeting_2025-01-06_08-30.m4a"));
        QFile audio(m_audio);
        QVERIFY(audio.open(QIODevice::WriteOnly));
        audio.write("m4a");
        // Closes the file so that its bytes are on disk before a test attaches it.
        audio.close();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_prefs = std::make_shared<SettingsUserDefaults>(m_dir->filePath(QStringLiteral("p.ini")));
        // A local copy for the lambda to capture by value, so the host does not refer back to the
        // test object.
        const QString root = m_root;
        m_host = std::make_shared<CountingScriptHost>(
            std::make_shared<LocalNotesScriptHost>([root] { return root; }));
        // Comes before the assignments below, which fill the services for this one test.
        m_services = std::make_unique<ScopedServices>();
        services().workspace = m_workspace;
        services().userDefaults = m_prefs;
        services().notesAutomation = nullptr;
        services().scriptHost = m_host;
    }
    // The services are let go before the folder that the preferences file and the script host's
    // root lie in.
    void cleanup() {
        m_services.reset();
        m_dir.reset();
    }

    // Absent and empty are different things: an absent title gets the generated one, while an
    // empty or padded title is the caller's choice and is passed through untrimmed.
    void title_data() {
        QTest::addColumn<std::optional<QString>>("given");
        QTest::addColumn<QString>("title");
        QTest::newRow("absent: date, text, local time")
            << std::optional<QString>() << fallbackTitle;
        QTest::newRow("empty is used unchanged") << std::optional<QString>("") << "";
        QTest::newRow("given") << std::optional<QString>(" Weekly ") << " Weekly ";
    }
    void title() {
        QFETCH(std::optional<QString>, given);
        QFETCH(QString, title);
        QCOMPARE(NoteIntegrator::composeTitle(given, recordedAt()), title);
    }

    // Parts that are zero are left out, except that a duration of zero still has to say something.
    // Values that are no real duration give an empty text, which makes composeBody() drop the
    // whole line.
    void duration_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // 3725 = 1 × 3600 + 2 × 60 + 5.
        QTest::newRow("h m s") << 3725.0 << "1h 2m 5s";
        QTest::newRow("trailing zeros dropped") << 3600.0 << "1h";
        QTest::newRow("middle zero dropped") << 3605.0 << "1h 5s";
        QTest::newRow("leading zero dropped") << 62.0 << "1m 2s";
        // Rounding comes before the split into units: 59.6 becomes 60 and so "1m". The other way
        // round would give "60s".
        QTest::newRow("rounded to the second") << 59.6 << "1m";
        QTest::newRow("zero") << 0.0 << "0s";
        // Hours are the largest unit and may have two digits.
        QTest::newRow("long") << 36000.0 + 1.0 << "10h 1s";
        QTest::newRow("not a number") << std::nan("") << "";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "";
        QTest::newRow("negative") << -5.0 << "";
    }
    void duration() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(NoteIntegrator::formatDuration(seconds), text);
    }

    // The layout follows the locale, including its order of day and month, its 12 or 24-hour clock
    // and the separator in the time, but seconds are left out in each case.
    void headingDate_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("C: its short time has seconds")
            << QLocale::c() << "Tuesday, 5 March 2024, 14:08";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << "Tuesday, March 5, 2024, 2:08 PM";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                               << "Dienstag, 5. M\u00e4rz 2024, 14:08";
        QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland)
                               << "tiistaina 5. maaliskuuta 2024, 14.08";
    }
    void headingDate() {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        // The 9 seconds are there to be seen: if a locale's short time let them through, the text
        // would end in 14:08:09.
        const QDateTime at(QDate(2024, 3, 5), QTime(14, 8, 9));
        QCOMPARE(NoteIntegrator::longDateShortTime(locale, at), text);
    }

    // Compares whole bodies, so the blank lines between sections count as well. Each row changes
    // one thing against the body built from defaults.
    void body_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<NoteIntegrator::MeetingTexts>("texts");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("body");
        const QString head = QStringLiteral("# T \u2014 ") + renderedDate + "\n\n";
        QTest::newRow("every optional text absent")
            << "T" << std::optional<double>() << NoteIntegrator::MeetingTexts{} << false
            << head + defaultSections;
        // The texts are given by position, and the first one must not show up anywhere: the
        // heading uses the title passed separately. The transcript comes last and is the one
        // section with no blank line after it.
        QTest::newRow("everything present")
            << "T" << std::optional<double>(3725)
            << NoteIntegrator::MeetingTexts{"ignored here", "Ann, Bo", "Short.", "D1",
                                            "A1\nA2",       "F1",      "Ann: hi"}
            << false
            << head + "**Duration:** 1h 2m 5s\n\n## Attendees\nAnn, Bo\n\n## Summary\nShort.\n\n"
                      "## Key Decisions\nD1\n\n## Action Items\nA1\nA2\n\n## Follow-ups\nF1\n\n"
                      "## Transcript\nAnn: hi";
        // Sets two of the optional texts to present but empty. The two are treated differently:
        // attendees keep their heading over an empty line, since "Unknown" stands just for an
        // absent text, while an empty transcript loses its section altogether.
        NoteIntegrator::MeetingTexts empties;
        empties.attendees = QString();
        empties.transcript = QString();
        QTest::newRow("empty attendees kept, empty transcript dropped")
            << "T" << std::optional<double>() << empties << false
            << head + QString(defaultSections).replace("Unknown\n", "\n");
        // The duration is present but formatDuration() gives an empty text for it, so the line is
        // dropped instead of showing a label with no value.
        QTest::newRow("duration that cannot be rendered")
            << "T" << std::optional<double>(std::nan("")) << NoteIntegrator::MeetingTexts{} << false
            << head + defaultSections;
        QTest::newRow("two-line title kept whole")
            << "Line one\nLine two" << std::optional<double>() << NoteIntegrator::MeetingTexts{}
            << false
            << QStringLiteral("# Line one\nLine two \u2014 ") + renderedDate + "\n\n" +
                   defaultSections;
        // The sections already end in a blank line and the footer brings its own, so there are
        // three empty lines before the rule.
        QTest::newRow("consent footer")
            << "T" << std::optional<double>() << NoteIntegrator::MeetingTexts{} << true
            << head + defaultSections +
                   "\n\n---\nParticipant consent acknowledged: " + renderedDate;
    }
    // The last argument is the time shown in the consent footer. It is the same moment as the
    // recording here, so one rendered date serves both places; without consent it has no effect.
    void body() {
        QFETCH(QString, title);
        QFETCH(std::optional<double>, duration);
        QFETCH(NoteIntegrator::MeetingTexts, texts);
        QFETCH(bool, consent);
        QFETCH(QString, body);
        QCOMPARE(NoteIntegrator::composeBody(title, recordedAt(), duration, texts, consent,
                                             recordedAt()),
                 body);
    }

    // With just a file and a time, the generated title has to appear twice: as the title of the
    // note and in the heading of its body.
    void shortFormFilesTheRecording() {
        const auto result = NoteIntegrator::createNote(audioUrl(), recordedAt());
        QVERIFY(result);
        QVERIFY(result->success);
        QVERIFY(!result->isAutomationDenied);
        const auto notes = notesIn(std::nullopt);
        QCOMPARE(notes.size(), std::size_t(1));
        QCOMPARE(notes[0].title, fallbackTitle);
        QCOMPARE(notes[0].body,
                 "# " + fallbackTitle + " \u2014 " + renderedDate + "\n\n" + defaultSections);
        QCOMPARE(notes[0].attachments, QStringList{"Meeting_2025-01-06_08-30.m4a"});
    }

    // The cut to the first line is made before the title reaches the script, since the library
    // itself would store a title with a line break. The body is composed from the full title, so
    // the second line is not lost.
    void twoLineTitleNamesTheNoteByItsFirstLine() {
        const auto result = NoteIntegrator::createNote(
            audioUrl(), recordedAt(), 62.0, QStringLiteral("Line one\nLine two"), std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString());
        QVERIFY(result && result->success);
        const auto notes = notesIn(std::nullopt);
        QCOMPARE(notes.size(), std::size_t(1));
        QCOMPARE(notes[0].title, QStringLiteral("Line one"));
        QVERIFY(notes[0].body.startsWith("# Line one\nLine two \u2014 " + renderedDate +
                                         "\n\n**Duration:** 1m 2s\n\n"));
        QVERIFY(!notes[0].body.contains("## Transcript"));
    }

    // The second column is the folders that exist afterwards. A blank preference counts as none,
    // so the note goes to the root and no folder is made.
    void folderPreference_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("absent: default place") << std::optional<QString>() << QStringList();
        QTest::newRow("empty: default place") << std::optional<QString>("") << QStringList();
        QTest::newRow("blank: default place") << std::optional<QString>(" \n\t ") << QStringList();
        QTest::newRow("trimmed") << std::optional<QString>("  Team Sync\n")
                                 << QStringList{"Team Sync"};
    }
    void folderPreference() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, folders);
        // An absent preference is not written at all, which is a different case from storing an
        // empty string.
        if (stored)
            m_prefs->setString(folderKey, stored->toStdString());
        const auto result = NoteIntegrator::createNote(audioUrl(), recordedAt());
        QVERIFY(result && result->success);
        QCOMPARE(LocalNotesLibrary(m_root).folderNames().value(), folders);
        // Where the note is expected: in the one folder made, or in the root if there is none.
        const std::optional<QString> folder =
            folders.isEmpty() ? std::optional<QString>() : folders.first();
        QCOMPARE(notesIn(folder).size(), std::size_t(1));
    }

    // Checks the footer up to its label and leaves the date after it open, as the short form of
    // createNote() is not given a consent time to compare with.
    void consentPreferenceAddsTheFooter() {
        m_prefs->setBool(consentKey, true);
        QVERIFY(NoteIntegrator::createNote(audioUrl(), recordedAt())->success);
        const auto notes = notesIn(std::nullopt);
        QCOMPARE(notes.size(), std::size_t(1));
        QVERIFY(notes[0].body.startsWith("# " + fallbackTitle));
        QVERIFY(notes[0].body.contains(defaultSections + "\n\n---\nParticipant consent "
                                                         "acknowledged: "));
    }

    // An empty URL in the table stands for the good recording, so the last row fails just because
    // notes are not installed.
    void noAttempt_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("installed");
        QTest::newRow("web URL") << QUrl("https://example.com/Meeting.m4a") << true;
        QTest::newRow("relative URL") << QUrl("Meeting.m4a") << true;
        QTest::newRow("notes not available") << QUrl() << false;
    }
    // No result at all means nothing was tried, as opposed to a result that says filing failed.
    // The two checks after it confirm this: no script was compiled and no root was made.
    void noAttempt() {
        QFETCH(QUrl, url);
        QFETCH(bool, installed);
        m_workspace->notesInstalled = installed;
        QCOMPARE(NoteIntegrator::createNote(url.isEmpty() ? audioUrl() : url, recordedAt()),
                 std::nullopt);
        QCOMPARE(m_host->compiled.load(), 0);
        QVERIFY(!QFileInfo::exists(m_root));
    }

    // Here an attempt was made, so there is a result, and it reports a plain failure, not a denied
    // permission.
    void failureIsReportedNotShown() {
        QFile::remove(m_audio); // the recording vanished before it could be attached
        const auto result = NoteIntegrator::createNote(audioUrl(), recordedAt());
        QVERIFY(result);
        QVERIFY(!result->success);
        QVERIFY(!result->isAutomationDenied);
    }

    // The caller may be on another thread, but the script has to be compiled on the main one. That
    // thread must therefore keep its event loop turning until the writer is done.
    void createNoteFromAnotherThreadRunsOnMain() {
        std::optional<NoteIntegrator::CreateNoteResult> result;
        std::atomic<bool> done{false};
        std::thread writer([&] {
            result = NoteIntegrator::createNote(audioUrl(), recordedAt());
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        // After join() the result can be read without a lock, since the writer has ended.
        writer.join();
        QVERIFY(result && result->success);
        QCOMPARE(m_host->lastThread.load(), qApp->thread());
        QCOMPARE(notesIn(std::nullopt).size(), std::size_t(1));
    }

    // A list is asked for just when notes are installed and permission is granted; the other rows
    // must fail with no script compiled. Without hooks the status column is not used.
    void fetchFolders_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("hooks");
        QTest::addColumn<PermissionStatus>("status");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("scripts");
        // Made in an order that differs from the sorted one, so the granted row also shows that
        // the list comes back sorted without regard to case.
        const QStringList two{"beta", "Alpha"};
        QTest::newRow("no hooks: not determined")
            << true << false << PermissionStatus::granted << two << QStringList() << true << 0;
        QTest::newRow("denied") << true << true << PermissionStatus::denied << two << QStringList()
                                << true << 0;
        QTest::newRow("not determined")
            << true << true << PermissionStatus::notDetermined << two << QStringList() << true << 0;
        QTest::newRow("notes missing")
            << false << true << PermissionStatus::granted << two << QStringList() << true << 0;
        QTest::newRow("granted") << true << true << PermissionStatus::granted << two
                                 << QStringList{"Alpha", "beta"} << false << 1;
        // An empty list counts as a failure even though the script did run, which the count of 1
        // shows.
        QTest::newRow("granted, no folders") << true << true << PermissionStatus::granted
                                             << QStringList() << QStringList() << true << 1;
    }
    void fetchFolders() {
        QFETCH(bool, installed);
        QFETCH(bool, hooks);
        QFETCH(PermissionStatus, status);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, folders);
        QFETCH(bool, failed);
        QFETCH(int, scripts);
        for (const QString& name : existing)
            QVERIFY(QDir().mkpath(m_root + "/" + name));
        m_workspace->notesInstalled = installed;
        if (hooks)
            grant(status);
        int calls = 0;
        QStringList got;
        bool gotFailed = false;
        QThread* thread = nullptr;
        NoteIntegrator::fetchFoldersAsyncDetailed([&](QStringList list, bool f) {
            ++calls;
            got = list;
            gotFailed = f;
            thread = QThread::currentThread();
        });
        // The callback must come later even when the answer is known at once, so a caller can
        // finish its own setup first.
        QCOMPARE(calls, 0); // never before the call returns
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        // Gives a second callback the chance to arrive, so the repeated check proves that it comes
        // exactly once.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QCOMPARE(thread, qApp->thread());
        QCOMPARE(got, folders);
        QCOMPARE(gotFailed, failed);
        QCOMPARE(m_host->compiled.load(), scripts);
    }

    // Same gates as for the folder list, plus the name: a blank one is answered "no" without a
    // script, and a padded one is trimmed before the lookup.
    void testFolder_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<PermissionStatus>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("scripts");
        QTest::newRow("exists") << true << PermissionStatus::granted << "Work" << true << 1;
        QTest::newRow("trimmed") << true << PermissionStatus::granted << " Work\n" << true << 1;
        QTest::newRow("missing") << true << PermissionStatus::granted << "Home" << false << 1;
        QTest::newRow("blank") << true << PermissionStatus::granted << " \n " << false << 0;
        QTest::newRow("not granted") << true << PermissionStatus::denied << "Work" << false << 0;
        QTest::newRow("notes missing")
            << false << PermissionStatus::granted << "Work" << false << 0;
    }
    void testFolder() {
        QFETCH(bool, installed);
        QFETCH(PermissionStatus, status);
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(int, scripts);
        QVERIFY(QDir().mkpath(m_root + "/Work"));
        m_workspace->notesInstalled = installed;
        grant(status);
        int calls = 0;
        // Starts as the opposite of the expected answer, so the comparison at the end cannot pass
        // on the initial value.
        bool answer = !exists;
        QThread* thread = nullptr;
        NoteIntegrator::testFolderConnection(name, [&](bool found) {
            ++calls;
            answer = found;
            thread = QThread::currentThread();
        });
        // Holds for the rows that need no script too: a blank name still gets its answer through
        // the event loop.
        QCOMPARE(calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QCOMPARE(thread, qApp->thread());
        QCOMPARE(answer, exists);
        QCOMPARE(m_host->compiled.load(), scripts);
    }

    // The prompt needs both an installed notes application and a hook. The second call must leave
    // the count at 1, and the third must get by with no hook at all.
    void promptOnlyWhenNotesAvailable() {
        auto automation = std::make_shared<FakeNotesAutomation>();
        services().notesAutomation = automation;
        NoteIntegrator::triggerNotesAutomationPermissionPromptIfNeeded();
        QCOMPARE(automation->prompts, 1);
        m_workspace->notesInstalled = false;
        NoteIntegrator::triggerNotesAutomationPermissionPromptIfNeeded();
        QCOMPARE(automation->prompts, 1);
        services().notesAutomation = nullptr;
        m_workspace->notesInstalled = true;
        NoteIntegrator::triggerNotesAutomationPermissionPromptIfNeeded(); // no hook: nothing
    }
};

// An application object without a display is enough: the tests need its event loop for the delayed
// callbacks and its thread for the comparisons. The generated moc code has to be included after
// the class it describes.
QTEST_GUILESS_MAIN(TestNoteIntegrator)
#include "tst_noteintegrator.moc"
