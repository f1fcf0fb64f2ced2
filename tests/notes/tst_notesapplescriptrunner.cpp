/*
 * Checks the AppleScript text that the runner builds and how it folds each script outcome into
 * plain results, without running a real script. A test sets compiles and outcome on a fake host,
 * calls the runner, then reads sources and threads to see what reached the host. The pure text
 * builders are compared with the texts in ExpectedScripts instead. Each run gets a new host
 * through the shared services, so neither an outcome nor a recorded source carries over. The last
 * test covers the thread rule: host calls happen on the main thread even when a worker asks.
 */
#include "ExpectedScripts.h"
#include "FakeScriptHost.h"
#include "notes/NotesAppleScriptRunner.h"
#include "support/ScopedServices.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <thread>

using namespace NotesAppleScriptRunner;

// addColumn and QFETCH find a column's type through Qt's meta-type system, so types used as test
// columns must be known to it.
Q_DECLARE_METATYPE(ScriptErrorInfo)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Wraps a descriptor as the shared, read-only pointer that ScriptDescriptor::list takes for its
// items. The pointer form is also what lets a list hold a nullptr item.
std::shared_ptr<const ScriptDescriptor> item(ScriptDescriptor d) {
    return std::make_shared<const ScriptDescriptor>(std::move(d));
}
} // namespace

class TestNotesAppleScriptRunner : public QObject {
    Q_OBJECT

private:
    // Shared with the services, so a test can set the outcome before a call and read what was
    // recorded after it.
    std::shared_ptr<FakeScriptHost> m_host;
    std::unique_ptr<ScopedServices> m_services;

private slots:
    // Qt Test calls this before every data row, not just once per function. The scope is opened
    // first, so that the host is installed inside it.
    void init() {
        m_host = std::make_shared<FakeScriptHost>();
        m_services = std::make_unique<ScopedServices>();
        services().scriptHost = m_host;
    }
    // Runs after a failed row too, so the scope ends before the next init opens another.
    void cleanup() { m_services.reset(); }

    void escaping_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Meeting 1"
                               << "Meeting 1";
        // The C++ literals add a layer of escaping of their own: the input has single backslashes,
        // the result has pairs.
        QTest::newRow("backslash") << "C:\\dir\\file"
                                   << "C:\\\\dir\\\\file";
        QTest::newRow("quotes") << "say \"hi\""
                                << "say \\\"hi\\\"";
        // Shows why backslashes must be doubled before quotes are escaped. The input a\"b has one
        // backslash and gives a\\\"b with three. In the other order the backslash added for the
        // quote would be doubled too, giving four and leaving the quote free to end the
        // AppleScript literal.
        QTest::newRow("backslash before quote") << "a\\\"b"
                                                << "a\\\\\\\"b";
        // A backslash followed by the letter n is text, not a line break. Doubling the backslash
        // keeps the two cases apart once AppleScript reads the literal.
        QTest::newRow("literal backslash-n") << "x\\ny"
                                             << "x\\\\ny";
        // The pair has to be taken as a unit; replacing CR and LF one by one would give two breaks
        // here.
        QTest::newRow("crlf is one break") << "a\r\nb"
                                           << "a\\nb";
        QTest::newRow("lf") << "a\nb"
                            << "a\\nb";
        QTest::newRow("cr") << "a\rb"
                            << "a\\nb";
        // Only CR followed by LF is a pair. In this order each character is a break of its own.
        QTest::newRow("lf then cr is two") << "a\n\rb"
                                           << "a\\n\\nb";
        QTest::newRow("three lines, each break kind") << "one\r\ntwo\nthree\rfour"
                                                      << "one\\ntwo\\nthree\\nfour";
        QTest::newRow("tabs and unicode kept") << "a\tb \u2014 \u00e9"
                                               << "a\tb \u2014 \u00e9";
        QTest::newRow("empty") << ""
                               << "";
    }
    void escaping() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(escapeForAppleScript(text), escaped);
    }

    void fixedScripts() {
        QCOMPARE(folderListScript(), ExpectedScripts::folderList());
        QCOMPARE(accessProbeScript(), QStringLiteral("tell application \"Notes\" to get name"));
        // The name handed over is Team \"A\" with its backslashes already in it, and the complete
        // script around it must match.
        QCOMPARE(buildFolderTestScript(QStringLiteral("Team \\\"A\\\"")),
                 ExpectedScripts::folderTestTeamA());
    }

    // Two script shapes exist, one with a folder and one without. The folder shape is put together
    // from a head, the escaped name and a tail, so that rows differ only in the name.
    void createNoteScript_data() {
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::addColumn<QString>("expected");
        const QString in4a = ExpectedScripts::createInDefault();
        const QString in4bHead = ExpectedScripts::createInFolderHead();
        const QString in4bTail = ExpectedScripts::createInFolderTail();
        QTest::newRow("no folder: 4a") << std::optional<QString>() << in4a;
        // An optional that holds an empty string counts as no folder, just like an optional
        // without a value.
        QTest::newRow("empty folder: 4a") << std::optional<QString>(QString()) << in4a;
        QTest::newRow("folder: 4b, escaped")
            << std::optional<QString>(QStringLiteral("My \"Work\"\n2"))
            << in4bHead + QStringLiteral("My \\\"Work\\\"\\n2") + in4bTail;
        // The runner does not trim; composition does that before it calls.
        QTest::newRow("spaces only: 4b untrimmed")
            << std::optional<QString>(QStringLiteral("  ")) << in4bHead + "  " + in4bTail;
    }
    void createNoteScript() {
        QFETCH(std::optional<QString>, folder);
        QFETCH(QString, expected);
        // Each argument carries something that needs escaping: quotes in the path, a backslash in
        // the title and a CRLF in the body. An argument inserted raw would make the comparison
        // fail.
        const QString script = buildCreateNoteWithAttachmentScript(
            QStringLiteral("/tmp/a \"b\".m4a"), QStringLiteral("T\\1"), QStringLiteral("L1\r\nL2"),
            folder);
        QCOMPARE(script, expected);
        // Also guards the expected text: if both sides ended in a newline, the comparison above
        // would still pass.
        QVERIFY(!script.endsWith(QLatin1Char('\n')));
    }

    void classification_data() {
        QTest::addColumn<ScriptErrorInfo>("error");
        QTest::addColumn<bool>("denied");
        // Argument order is number, message, brief message. Each may hold an integer, a string or
        // nothing.
        auto e = [](ScriptErrorValue n, ScriptErrorValue m, ScriptErrorValue b) {
            return ScriptErrorInfo{std::move(n), std::move(m), std::move(b)};
        };
        const std::monostate none;
        using S = std::string;
        QTest::newRow("-1743, no message") << e(std::int64_t(-1743), none, none) << true;
        QTest::newRow("-10814") << e(std::int64_t(-10814), none, none) << true;
        QTest::newRow("other number, no text") << e(std::int64_t(-2700), none, none) << false;
        QTest::newRow("nothing at all") << e(none, none, none) << false;
        QTest::newRow("not authorized, any case")
            << e(std::int64_t(-1), S("NOT AUTHORIZED to do that"), none) << true;
        QTest::newRow("not authorised in brief") << e(none, none, S("Not authorised.")) << true;
        QTest::newRow("apple events + denied")
            << e(none, S("Apple Events access was Denied"), none) << true;
        // The two halves of the rule may come from different fields: "apple events" is in the
        // message and "allowed" in the brief one. The next two rows show that neither half is
        // enough alone.
        QTest::newRow("apple events + allow across message and brief")
            << e(none, S("sending apple events"), S("is not allowed")) << true;
        QTest::newRow("apple events alone") << e(none, S("Apple events timed out"), none) << false;
        QTest::newRow("denied alone") << e(none, S("Access denied"), none) << false;
        // The number counts only when it is an integer, and the text "-1743" matches none of the
        // denial phrases either.
        QTest::newRow("number as text is not a number") << e(S("-1743"), none, none) << false;
        // The integer in the message slot adds no text, which leaves "apple events" without a word
        // of denial.
        QTest::newRow("message as integer is ignored")
            << e(none, std::int64_t(5), S("apple events")) << false;
        QTest::newRow("-1743 wins over harmless text")
            << e(std::int64_t(-1743), S("fine"), S("fine")) << true;
    }
    // Checks the rule twice, once directly and once as the flag that createNoteWithAttachment
    // reports when the host returns that error.
    void classification() {
        QFETCH(ScriptErrorInfo, error);
        QFETCH(bool, denied);
        QCOMPARE(isAutomationDeniedError(error), denied);
        m_host->outcome = error;
        const CreateNoteResult r = createNoteWithAttachment("/a", "t", "b", std::nullopt);
        QCOMPARE(r.success, false);
        QCOMPARE(r.isAutomationDenied, denied);
    }

    void createNoteOutcomes() {
        m_host->outcome = ScriptDescriptor::boolean(false); // whatever it returns: success
        CreateNoteResult r = createNoteWithAttachment("/a", "t", "b", QStringLiteral("F"));
        QVERIFY(r.success && !r.isAutomationDenied);
        // A script that does not compile is a failure without error details, so it must not be
        // reported as a denied permission.
        m_host->compiles = false;
        r = createNoteWithAttachment("/a", "t", "b", QStringLiteral("F"));
        QVERIFY(!r.success && !r.isAutomationDenied);
    }

    void listResults_data() {
        QTest::addColumn<bool>("compiles");
        QTest::addColumn<ScriptRunResult>("outcome");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no items") << true << ScriptRunResult(ScriptDescriptor::list({}))
                                  << QStringList();
        QTest::newRow("not a list")
            << true << ScriptRunResult(ScriptDescriptor::text("A")) << QStringList();
        QTest::newRow("error") << true << ScriptRunResult(ScriptErrorInfo{}) << QStringList();
        QTest::newRow("no script object")
            << false << ScriptRunResult(ScriptDescriptor::list({})) << QStringList();
        // An item needs both a text type and a string. "TEXT" with "B" passes; "utxt" without a
        // string, "long" with "7" and the null item are dropped. The inner list is skipped whole,
        // not flattened.
        QTest::newRow("non-text items skipped, order kept")
            << true
            << ScriptRunResult(ScriptDescriptor::list({
                   item(ScriptDescriptor::text("A")),
                   item(ScriptDescriptor::boolean(true)),
                   nullptr,
                   item(ScriptDescriptor("TEXT", std::string("B"), false)),
                   item(ScriptDescriptor("utxt", std::nullopt, false)),
                   item(ScriptDescriptor("long", std::string("7"), false)),
                   item(ScriptDescriptor::list({item(ScriptDescriptor::text("nested"))})),
                   item(ScriptDescriptor::text("C")),
               }))
            << QStringList{"A", "B", "C"};
    }
    void listResults() {
        QFETCH(bool, compiles);
        QFETCH(ScriptRunResult, outcome);
        QFETCH(QStringList, expected);
        m_host->compiles = compiles;
        m_host->outcome = outcome;
        QCOMPARE(fetchFolders(), expected);
        // Holds for the row that does not compile as well: the source is recorded even when no
        // script object comes of it.
        QCOMPARE(QString::fromStdString(m_host->sources.at(0)), folderListScript());
    }

    // One outcome gives two answers. The folder test returns the value of the script, while the
    // access probe only asks whether it ran without an error, so a false result means no folder
    // but working access.
    void truthResults_data() {
        QTest::addColumn<bool>("compiles");
        QTest::addColumn<ScriptRunResult>("outcome");
        QTest::addColumn<bool>("folderTest");
        QTest::addColumn<bool>("accessProbe");
        QTest::newRow("true") << true << ScriptRunResult(ScriptDescriptor::boolean(true)) << true
                              << true;
        QTest::newRow("false") << true << ScriptRunResult(ScriptDescriptor::boolean(false)) << false
                               << true;
        QTest::newRow("wrong type: its truth value")
            << true << ScriptRunResult(ScriptDescriptor("utxt", std::string("x"), true)) << true
            << true;
        QTest::newRow("error") << true << ScriptRunResult(ScriptErrorInfo{}) << false << false;
        QTest::newRow("no script object")
            << false << ScriptRunResult(ScriptDescriptor::boolean(true)) << false << false;
    }
    void truthResults() {
        QFETCH(bool, compiles);
        QFETCH(ScriptRunResult, outcome);
        QFETCH(bool, folderTest);
        QFETCH(bool, accessProbe);
        m_host->compiles = compiles;
        m_host->outcome = outcome;
        // The padding must be gone before the script is built, as the source check for plain
        // "Work" below shows. The calls keep this order because sources are read by index.
        QCOMPARE(testFolderConnection(QStringLiteral(" Work\n")), folderTest);
        QCOMPARE(checkNotesAutomationAccess(), accessProbe);
        QCOMPARE(QString::fromStdString(m_host->sources.at(0)),
                 buildFolderTestScript(QStringLiteral("Work")));
        QCOMPARE(QString::fromStdString(m_host->sources.at(1)), accessProbeScript());
    }

    // A name that is empty after trimming is answered with false before the host is involved, so
    // nothing is recorded.
    void blankFolderTestRunsNoScript() {
        QCOMPARE(testFolderConnection(QStringLiteral(" \n\t\r\n ")), false);
        QCOMPARE(testFolderConnection(QString()), false);
        QVERIFY(m_host->sources.empty());
    }

    // Without a host each call gives its ordinary failure value instead of crashing, and note
    // creation does not blame a denied permission.
    void noHostFoldsIntoResults() {
        services().scriptHost = nullptr;
        QVERIFY(fetchFolders().isEmpty());
        QVERIFY(!testFolderConnection("x"));
        QVERIFY(!checkNotesAutomationAccess());
        const CreateNoteResult r = createNoteWithAttachment("/a", "t", "b", std::nullopt);
        QVERIFY(!r.success && !r.isAutomationDenied);
    }

    void scriptsRunOnTheMainThread() {
        m_host->outcome = ScriptDescriptor::list({item(ScriptDescriptor::text("A"))});
        QStringList fromWorker;
        std::atomic<bool> done{false};
        // done is set after fromWorker is written, and fromWorker is read only after the join, so
        // the plain list needs no lock. Joining at once would hang: the worker waits for a main
        // thread that is itself waiting.
        std::thread worker([&] {
            fromWorker = fetchFolders();
            done = true;
        });
        // The worker waits for the main thread, which keeps its event loop turning here.
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        worker.join();
        QCOMPARE(fromWorker, QStringList{"A"});
        // Inline on the main thread: no event loop turn needed.
        QCOMPARE(fetchFolders(), QStringList{"A"});
        // Two fetches leave four entries because the host notes the thread twice per fetch.
        QCOMPARE(m_host->threads.size(), std::size_t(4));
        for (QThread* t : m_host->threads)
            QCOMPARE(t, qApp->thread());
    }
};

// A QCoreApplication is enough: the thread test needs the event loop, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(TestNotesAppleScriptRunner)
#include "tst_notesapplescriptrunner.moc"
