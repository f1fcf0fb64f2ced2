/*
 * Tests a desktop notification client against a fake notification server in the same process,
 * which talks over a second connection to the session bus. The client's calls land in the fake's
 * lists, and the tests send the server's signals by hand. Both sides depend on the event loop, so
 * results are awaited with QTRY_COMPARE or qWait rather than read at once. The tests count on the
 * first id being 7: cleanup() clears the records and capabilities, and a test that used up ids
 * puts nextId back itself.
 */
#include "platform/desktop/FreedesktopNotifications.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QtTest>

// The notification server's side, on a connection of its own: records each call and sends the
// signals a desktop would.
class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        uint replaces = 0;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    QList<uint> closed;
    // The first id handed out, written as 7u in the tests. It must not be 0, which in Notify means
    // that nothing is replaced.
    uint nextId = 7;
    QStringList capabilities{"actions", "body"};

public slots:
    // The parameter types make up the D-Bus signature, so the last int has to stay for calls to
    // match, although its value is not recorded.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        // Filled in the order of Call's fields, not of the parameters: replaces comes fifth here.
        calls.append({app, icon, summary, body, replaces, actions, hints});
        // A replaced notification keeps its id and uses up no new one: replacing 7 returns 7 and
        // leaves nextId at 8.
        return replaces ? replaces : nextId++;
    }
    // Only notes the id. No NotificationClosed signal follows, so a client that withdraws gets no
    // confirmation from this server.
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return capabilities; }
};

class TestDesktopNotifications : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void actionsReachTheirHandler();
    void aTagReplacesItsNotification();
    void closedOrWithdrawnAnswersNoMore_data();
    void closedOrWithdrawnAnswersNoMore();
    void noServiceBreaksNothing();
    void bodyShowsAsWritten_data();
    void bodyShowsAsWritten();

private:
    void emitSignal(const char* name, const QVariantList& args);
    // Looks up the connection by name and does not open one, so initTestCase() must have run
    // connectToBus() first.
    QDBusConnection server() { return QDBusConnection(QStringLiteral("fake-server")); }

    FakeServer m_server;
};

void TestDesktopNotifications::initTestCase() {
    // Skipping here skips every test of the class.
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a private session bus (dbus-run-session)");
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server"));
    QVERIFY(bus.isConnected());
    // The object is exported before the name is claimed, so nobody can find the service without
    // its methods. The slots are not marked scriptable, hence ExportAllSlots.
    QVERIFY(bus.registerObject(FreedesktopNotifications::kPath, &m_server,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(FreedesktopNotifications::kService));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.parlotte.Parlotte"));
}

// Runs after each test and each data row.
void TestDesktopNotifications::cleanup() {
    m_server.calls.clear();
    m_server.closed.clear();
    m_server.capabilities = {"actions", "body"};
}

void TestDesktopNotifications::emitSignal(const char* name, const QVariantList& args) {
    QDBusMessage signal =
        QDBusMessage::createSignal(FreedesktopNotifications::kPath,
                                   FreedesktopNotifications::kInterface, QString::fromLatin1(name));
    // The types of the variants become the signal's signature, so ids must be passed as 7u: a
    // plain 7 would go out as a signed integer. A failed check below returns from this helper
    // only, not from the calling test.
    signal.setArguments(args);
    QVERIFY(server().send(signal));
}

void TestDesktopNotifications::actionsReachTheirHandler() {
    FreedesktopNotifications client("Parlotte", "app.parlotte.Parlotte");
    std::vector<std::string> chosen;
    client.show({"Recording saved",
                 "Meeting.m4a",
                 {{"show", "Show in File Manager"}, {"note", "Open Note"}},
                 ""},
                [&](const std::string& key) { chosen.push_back(key); });
    // Spins the event loop, without which the fake's Notify slot would not run.
    QTRY_COMPARE(m_server.calls.size(), 1);
    const FakeServer::Call& call = m_server.calls.first();
    QCOMPARE(call.app, QString("Parlotte"));
    QCOMPARE(call.icon, QString("app.parlotte.Parlotte"));
    QCOMPARE(call.summary, QString("Recording saved"));
    QCOMPARE(call.body, QString("Meeting.m4a"));
    QCOMPARE(call.replaces, 0u);
    // Keys and labels alternate in one flat list, so two actions make four strings.
    QCOMPARE(call.actions, (QStringList{"show", "Show in File Manager", "note", "Open Note"}));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QString("app.parlotte.Parlotte"));
    // Nothing on the server's side shows when that has happened, so there is no condition to poll.
    QTest::qWait(50); // the reply with the id reaches the client

    emitSignal("ActionInvoked", {7u, QString("show")});
    emitSignal("ActionInvoked", {8u, QString("note")}); // someone else's notification
    // Signals from one sender arrive in order, so the foreign id 8 has been handled before this
    // one is. It also shows that a notification can answer more than once.
    emitSignal("ActionInvoked", {7u, QString("note")});
    QTRY_COMPARE(chosen.size(), size_t(2));
    QCOMPARE(chosen, (std::vector<std::string>{"show", "note"}));
    m_server.nextId = 7;
}

void TestDesktopNotifications::aTagReplacesItsNotification() {
    FreedesktopNotifications client("Parlotte", "app.parlotte.Parlotte");
    client.show({"One", "", {}, "recording"}, {});
    QTRY_COMPARE(m_server.calls.size(), 1);
    // Leaves time for the id of "One" to come back, which the next show() with the same tag has to
    // send.
    QTest::qWait(50);
    client.show({"Two", "", {}, "recording"}, {});
    client.show({"Untagged", "", {}, ""}, {});
    QTRY_COMPARE(m_server.calls.size(), 3);
    // The first call replaced nothing, so the fake gave it id 7, and "Two" must name that id.
    QCOMPARE(m_server.calls[1].replaces,
             m_server.calls[0].replaces ? m_server.calls[0].replaces : 7u);
    QCOMPARE(m_server.calls[2].replaces, 0u);
    m_server.nextId = 7;
}

void TestDesktopNotifications::closedOrWithdrawnAnswersNoMore_data() {
    QTest::addColumn<bool>("byServer");
    QTest::newRow("closed by the user") << true;
    QTest::newRow("withdrawn by the app") << false;
}

void TestDesktopNotifications::closedOrWithdrawnAnswersNoMore() {
    QFETCH(bool, byServer);
    FreedesktopNotifications client("Parlotte", "app.parlotte.Parlotte");
    int answers = 0;
    client.show({"Recording saved", "", {{"show", "Show"}}, "recording"},
                [&](const std::string&) { ++answers; });
    QTRY_COMPARE(m_server.calls.size(), 1);
    QTest::qWait(50);
    if (byServer) {
        // The id, then the reason; 2 stands for dismissal by the user.
        emitSignal("NotificationClosed", {7u, 2u});
    } else {
        // The client is given the tag but must send the server the id that belongs to it.
        client.withdraw("recording");
        QTRY_COMPARE(m_server.closed, QList<uint>{7u});
    }
    QTest::qWait(50);
    emitSignal("ActionInvoked", {7u, QString("show")});
    // The expected result is that nothing happens, so the test can only allow time for a wrong
    // answer to arrive.
    QTest::qWait(100);
    QCOMPARE(answers, 0);
    // The tag is free again: the next one replaces nothing.
    client.show({"Again", "", {}, "recording"}, {});
    QTRY_COMPARE(m_server.calls.size(), 2);
    QCOMPARE(m_server.calls[1].replaces, 0u);
    m_server.nextId = 7;
}

void TestDesktopNotifications::noServiceBreaksNothing() {
    // Only the name is given up; the object stays exported. It is claimed again at the end because
    // the body tests run after this one.
    QVERIFY(server().unregisterService(FreedesktopNotifications::kService));
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        FreedesktopNotifications::kService));
    FreedesktopNotifications client("Parlotte", "app.parlotte.Parlotte");
    int answers = 0;
    client.show({"Recording saved", "x.m4a", {{"show", "Show"}}, "recording"},
                [&](const std::string&) { ++answers; });
    // Withdrawn straight after show(), for a notification that never gets an id.
    client.withdraw("recording");
    QTest::qWait(200);
    QCOMPARE(m_server.calls.size(), 0);
    QCOMPARE(answers, 0);
    // And without any bus at all.
    FreedesktopNotifications offline("Parlotte", "", QStringLiteral("no-such-connection"));
    // No check follows: the call just has to return.
    offline.show({"Recording saved", "", {}, ""}, {});
    QVERIFY(server().registerService(FreedesktopNotifications::kService));
}

// A server that reads markup in bodies gets them escaped, so they show as written; one that
// does not gets them as they are. Summaries and button labels are plain text to every server.
void TestDesktopNotifications::bodyShowsAsWritten_data() {
    QTest::addColumn<bool>("bodyMarkup");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sent");
    const QString markup = "<b>BOLD</b><br><font color=red size=7>RED</font> & more";
    QTest::newRow("markup, to a server that reads it")
        << true << markup
        << "&lt;b&gt;BOLD&lt;/b&gt;&lt;br&gt;&lt;font color=red size=7&gt;RED&lt;/font&gt; "
           "&amp; more";
    QTest::newRow("markup, to a server that does not") << false << markup << markup;
    // Text that already looks escaped is escaped once more: each & becomes &amp;, so the user sees
    // the entity as it was typed.
    QTest::newRow("an entity stays text") << true << "&lt;b&gt;"
                                          << "&amp;lt;b&amp;gt;";
    QTest::newRow("plain text") << true << "Meeting.m4a"
                                << "Meeting.m4a";
}

void TestDesktopNotifications::bodyShowsAsWritten() {
    QFETCH(bool, bodyMarkup);
    QFETCH(QString, body);
    QFETCH(QString, sent);
    // Set before the client exists, so whenever it asks for the capabilities it gets this row's
    // answer.
    if (bodyMarkup)
        m_server.capabilities << "body-markup";
    FreedesktopNotifications client("Parlotte", "app.parlotte.Parlotte");
    // Puts markup in the summary even in the plain text row, so each row checks that summaries are
    // left alone.
    const std::string summary = "<b>" + body.toStdString();
    client.show({summary, body.toStdString(), {{"never", "Never for <i>x</i>"}}, ""}, {});
    // Sent without waiting for the first, so both bodies must come out right however early the
    // second is shown.
    client.show({"Second", body.toStdString(), {}, ""}, {});
    QTRY_COMPARE(m_server.calls.size(), 2);
    for (const FakeServer::Call& call : m_server.calls)
        QCOMPARE(call.body, sent);
    QCOMPARE(m_server.calls[0].summary, QString::fromStdString(summary));
    QCOMPARE(m_server.calls[0].actions, (QStringList{"never", "Never for <i>x</i>"}));
    m_server.nextId = 7;
}

QTEST_MAIN(TestDesktopNotifications)
#include "tst_desktop_notifications.moc"
