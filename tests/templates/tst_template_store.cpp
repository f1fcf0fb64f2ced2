// The template store on a real preferences file: first start, loading, the delete fallback,
// the no-op cases, restarts (one of them a real second process) and the preview.
#include "platform/system/SettingsUserDefaults.h"
#include "templates/TemplateManager.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Carries the preferences path from builtInSelectionMatchesNothingInNextProcess to the copy of
// this program that it starts. main reads it before anything else: a non-empty value makes the
// process act as the second one, an empty or unset one runs the tests.
const char* const kChildEnv = "PARLOTTE_TEMPLATES_CHILD_PREFS";

// The real store, counting every write, so "writes nothing" is checked exactly.
class CountingDefaults final : public UserDefaults {
public:
    explicit CountingDefaults(const QString& path) : m_real(path) {}

    // Goes up by one for a set or remove call, even if the value stays the same; reads leave it
    // alone. A test's own seeding through setData counts too, so tests that seed first note the
    // count and compare with that instead of zero.
    int writes = 0;
    SettingsUserDefaults& real() { return m_real; }

    bool contains(std::string_view key) const override { return m_real.contains(key); }
    std::optional<bool> boolValue(std::string_view key) const override {
        return m_real.boolValue(key);
    }
    std::optional<std::int64_t> intValue(std::string_view key) const override {
        return m_real.intValue(key);
    }
    std::optional<std::string> stringValue(std::string_view key) const override {
        return m_real.stringValue(key);
    }
    std::optional<std::vector<std::uint8_t>> dataValue(std::string_view key) const override {
        return m_real.dataValue(key);
    }
    void setBool(std::string_view key, bool value) override {
        // The comma keeps the count and the forwarded call in one statement. A new mutating
        // override has to do the same, or the tests that expect no writes would pass without
        // noticing it.
        ++writes, m_real.setBool(key, value);
    }
    void setInt(std::string_view key, std::int64_t value) override {
        ++writes, m_real.setInt(key, value);
    }
    void setString(std::string_view key, std::string_view value) override {
        ++writes, m_real.setString(key, value);
    }
    void setData(std::string_view key, const std::vector<std::uint8_t>& value) override {
        ++writes, m_real.setData(key, value);
    }
    void remove(std::string_view key) override { ++writes, m_real.remove(key); }

private:
    SettingsUserDefaults m_real;
};

// The two iterators select the range constructor, which converts char to uint8_t one by one.
// Embedded zeros and bytes above 127 survive, so stored data can be compared exactly.
std::vector<std::uint8_t> bytes(const QByteArray& b) {
    return {b.begin(), b.end()};
}

// Looked up at run time because the id differs from one process to the next, as
// builtInSelectionMatchesNothingInNextProcess checks. A literal id in a test could not work.
QUuid generalId() {
    return TemplateManager::builtInTemplates().at(0).id;
}

// A new random id is made on each call, so two templates with the same name still compare as
// different. Keep the returned value if the test needs to compare with it later.
MeetingTemplate userTemplate(const QString& name) {
    return MeetingTemplate{QUuid::createUuid(), name, QStringLiteral("# {{meeting_title}}"), false,
                           false};
}

} // namespace

// Qt Test runs init and cleanup around each test function, and again for each row of a _data
// function, so no row sees another's file. The tests build the manager themselves, because several
// must put something into the store before it loads.
class TemplateStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstStartUsesDefaultAndWritesNothing();
    void storedListLoadsInOrder();
    void unreadableStoredListLoadsEmpty_data();
    void unreadableStoredListLoadsEmpty();
    void unreadableStoredListIsKeptAsideOnSave();
    void addAndUpdateAreStoredAtOnce();
    void deletingSelectedUserTemplateMovesAndStoresSelection();
    void deletingOtherTemplateKeepsSelection();
    void builtInOrUnknownIdChangesNothing_data();
    void builtInOrUnknownIdChangesNothing();
    void selectTemplateStoresAnyId();
    void userTemplateAndSelectionSurviveRestart();
    void builtInSelectionMatchesNothingInNextProcess();
    void unparsableSelectionFallsBackToDefault_data();
    void unparsableSelectionFallsBackToDefault();
    void previewUsesSampleMeeting_data();
    void previewUsesSampleMeeting();

private:
    std::shared_ptr<CountingDefaults> openDefaults();
    // Drops the store and reopens it from the file, as a new process would.
    void restart();

    // Removes the directory and the preferences file in it when destroyed, so it has to outlive
    // the store and the manager.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::shared_ptr<CountingDefaults> m_defaults;
    // Empty after init. A test creates it once the store holds what should be loaded, or leaves
    // that to restart.
    std::unique_ptr<TemplateManager> m_manager;
};

void TemplateStoreTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("Parlotte.conf"));
    m_defaults = openDefaults();
}

void TemplateStoreTest::cleanup() {
    // Released in the reverse order of use: the manager works on the store, and the store on a
    // file inside the directory. Deleting the directory first would leave an open store that could
    // still write to its path.
    m_manager.reset();
    m_defaults.reset();
    m_dir.reset();
}

// The wrapper starts with a write count of zero, so counts noted before a reopening mean nothing
// afterwards.
std::shared_ptr<CountingDefaults> TemplateStoreTest::openDefaults() {
    return std::make_shared<CountingDefaults>(m_path);
}

void TemplateStoreTest::restart() {
    // The manager was given the same shared pointer, so it goes first. If it still held the old
    // store, resetting m_defaults would not close it, and the reopened one would run beside it
    // instead of starting from the file.
    m_manager.reset();
    m_defaults.reset(); // QSettings writes the file as it goes
    m_defaults = openDefaults();
    m_manager = std::make_unique<TemplateManager>(m_defaults);
}

void TemplateStoreTest::firstStartUsesDefaultAndWritesNothing() {
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    QVERIFY(m_manager->customTemplates().isEmpty());
    // The default is reported although nothing is stored. The zero write count below and the
    // missing keys after the restart show that it is worked out on loading and not saved as if the
    // user had chosen it.
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(generalId()));
    QCOMPARE(m_manager->templateWithId(generalId())->name, QStringLiteral("General Meeting Notes"));
    QCOMPARE(m_manager->allTemplates(), TemplateManager::builtInTemplates());
    QCOMPARE(m_defaults->writes, 0);

    // The counter covers calls through the wrapper; reopening looks at the file itself, so both
    // keys must be missing there as well.
    restart();
    QVERIFY(!m_defaults->contains(TemplateManager::customTemplatesKey));
    QVERIFY(!m_defaults->contains(TemplateManager::selectedTemplateIdKey));
}

void TemplateStoreTest::storedListLoadsInOrder() {
    // B, A, C is deliberately not alphabetical: a store that sorted by name would return A, B, C
    // and fail.
    const QList<MeetingTemplate> stored = {userTemplate("B"), userTemplate("A"), userTemplate("C")};
    m_defaults->setData(TemplateManager::customTemplatesKey,
                        bytes(MeetingTemplate::encodeList(stored)));
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    QCOMPARE(m_manager->customTemplates(), stored);
    // The four built-in templates take indexes 0 to 3, so the user's own begin at 4, in stored
    // order.
    QCOMPARE(m_manager->allTemplates().mid(4), stored);
    QCOMPARE(m_manager->allTemplates().mid(0, 4), TemplateManager::builtInTemplates());
}

void TemplateStoreTest::unreadableStoredListLoadsEmpty_data() {
    QTest::addColumn<QByteArray>("stored");
    // encoded() gives one JSON object, so the first row has to add the brackets and comma to make
    // a list. The last row uses the same object bare: valid JSON and a valid template, but the
    // wrong outer type.
    const QByteArray good = userTemplate("Good").encoded();
    QJsonObject lacking = userTemplate("Lacking").toJson();
    lacking.remove(QStringLiteral("isBuiltIn"));
    // One good entry next to one without a required key. The expected result is an empty list, not
    // a list of one: a single bad entry makes the whole list unreadable.
    QTest::newRow("one object lacks isBuiltIn")
        << "[" + good + "," + QJsonDocument(lacking).toJson(QJsonDocument::Compact) + "]";
    QTest::newRow("not JSON") << QByteArray("templates?");
    QTest::newRow("an object, not a list") << good;
}

void TemplateStoreTest::unreadableStoredListLoadsEmpty() {
    QFETCH(QByteArray, stored);
    m_defaults->setData(TemplateManager::customTemplatesKey, bytes(stored));
    // Noted after seeding, which is itself a write. Loading must add nothing to it, and the stored
    // bytes must stay as they were, so that a list this version cannot read is not lost merely by
    // starting.
    const int writesBefore = m_defaults->writes;

    m_manager = std::make_unique<TemplateManager>(m_defaults);
    QVERIFY(m_manager->customTemplates().isEmpty());
    QCOMPARE(m_defaults->writes, writesBefore);
    QCOMPARE(m_defaults->dataValue(TemplateManager::customTemplatesKey), bytes(stored));
}

void TemplateStoreTest::unreadableStoredListIsKeptAsideOnSave() {
    // Has an id and a name but lacks the other keys, so it loads as empty. The bytes still hold
    // the user's data, which the next save would overwrite if they were not first copied to
    // unreadableTemplatesKey.
    const QByteArray stored =
        "[{\"id\":\"6F1D5B0E-2C3A-4B5D-9E8F-0123456789AB\",\"name\":\"Old\"}]";
    m_defaults->setData(TemplateManager::customTemplatesKey, bytes(stored));
    m_manager = std::make_unique<TemplateManager>(m_defaults);

    const MeetingTemplate fresh = userTemplate("Fresh");
    m_manager->addTemplate(fresh);
    restart();
    QCOMPARE(m_manager->customTemplates(), QList<MeetingTemplate>{fresh});
    QCOMPARE(m_defaults->dataValue(TemplateManager::unreadableTemplatesKey), bytes(stored));

    // Only once: later saves leave the kept copy alone.
    const int writesBefore = m_defaults->writes;
    m_manager->deleteTemplate(fresh.id);
    // Exactly one more write: the list itself. The fresh template was not selected, so no
    // selection is stored, and the list loaded after the restart was readable, so nothing is put
    // aside again.
    QCOMPARE(m_defaults->writes, writesBefore + 1);
    QCOMPARE(m_defaults->dataValue(TemplateManager::unreadableTemplatesKey), bytes(stored));
}

void TemplateStoreTest::addAndUpdateAreStoredAtOnce() {
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    // The count runs on through the whole test: two additions make 2, the update makes 3. One
    // signal per change is expected, not one per entry.
    QSignalSpy changed(m_manager.get(), &TemplateManager::customTemplatesChanged);
    const MeetingTemplate a = userTemplate("A");
    const MeetingTemplate b = userTemplate("B");
    m_manager->addTemplate(a);
    m_manager->addTemplate(b);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_manager->customTemplates(), (QList<MeetingTemplate>{a, b}));

    MeetingTemplate edited = b;
    edited.name = QStringLiteral("B, renamed");
    edited.content = QStringLiteral("{{date}}");
    m_manager->updateTemplate(edited);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(m_manager->customTemplates(), (QList<MeetingTemplate>{a, edited}));
    // Compares bytes, not parsed entries, so it also fixes the order: the edited template stays in
    // second place instead of moving or being added again.
    QCOMPARE(m_defaults->dataValue(TemplateManager::customTemplatesKey),
             bytes(MeetingTemplate::encodeList({a, edited})));
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(generalId()));
}

void TemplateStoreTest::deletingSelectedUserTemplateMovesAndStoresSelection() {
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    const MeetingTemplate keep = userTemplate("Keep");
    const MeetingTemplate gone = userTemplate("Gone");
    m_manager->addTemplate(keep);
    m_manager->addTemplate(gone);
    m_manager->selectTemplate(gone.id);
    // Created after selectTemplate so that the signal of that call is not counted. The single one
    // expected below comes from the deletion.
    QSignalSpy selectionChanged(m_manager.get(), &TemplateManager::selectedTemplateIdChanged);

    m_manager->deleteTemplate(gone.id);
    QCOMPARE(m_manager->customTemplates(), QList<MeetingTemplate>{keep});
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(generalId()));
    QCOMPARE(selectionChanged.count(), 1);
    // Unlike on a first start, the fallback to the default is written here. Otherwise the file
    // would still name the deleted template, and the next start would load an id that matches
    // nothing.
    QCOMPARE(m_defaults->stringValue(TemplateManager::selectedTemplateIdKey),
             std::optional<std::string>(MeetingTemplate::uuidString(generalId()).toStdString()));
    QCOMPARE(m_defaults->dataValue(TemplateManager::customTemplatesKey),
             bytes(MeetingTemplate::encodeList({keep})));
}

void TemplateStoreTest::deletingOtherTemplateKeepsSelection() {
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    const MeetingTemplate selected = userTemplate("Selected");
    const MeetingTemplate other = userTemplate("Other");
    m_manager->addTemplate(selected);
    m_manager->addTemplate(other);
    // The counterpart of the test above: deleting a template that is not the active one must leave
    // the selection where it is.
    m_manager->selectTemplate(selected.id);
    m_manager->deleteTemplate(other.id);
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(selected.id));
    QCOMPARE(m_manager->customTemplates(), QList<MeetingTemplate>{selected});
}

void TemplateStoreTest::builtInOrUnknownIdChangesNothing_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("delete a built-in id") << "delete built-in";
    QTest::newRow("delete an unknown id") << "delete unknown";
    QTest::newRow("update a built-in") << "update built-in";
    QTest::newRow("update an unknown id") << "update unknown";
    // Handled by the final else in the test, so a row whose text matches none of the earlier
    // branches would also run this operation.
    QTest::newRow("delete a stored entry marked built-in") << "delete flagged";
}

void TemplateStoreTest::builtInOrUnknownIdChangesNothing() {
    QFETCH(QString, operation);
    // A stored list may hold an entry flagged built-in; the store must not delete it either.
    MeetingTemplate flagged = userTemplate("Flagged");
    flagged.isBuiltIn = true;
    const MeetingTemplate mine = userTemplate("Mine");
    m_defaults->setData(TemplateManager::customTemplatesKey,
                        bytes(MeetingTemplate::encodeList({mine, flagged})));
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    // Selects the entry that the last row tries to delete. If the deletion went through, the
    // selection would have to move too, and several checks below would fail, not just the list.
    m_manager->selectTemplate(flagged.id);
    const QList<MeetingTemplate> before = m_manager->customTemplates();
    const int writesBefore = m_defaults->writes;
    QSignalSpy listChanged(m_manager.get(), &TemplateManager::customTemplatesChanged);
    QSignalSpy selectionChanged(m_manager.get(), &TemplateManager::selectedTemplateIdChanged);

    // A copy, so the new name does not touch the built-in list. It keeps the built-in id, which is
    // what updateTemplate must refuse.
    MeetingTemplate builtIn = TemplateManager::builtInTemplates().at(1);
    builtIn.name = QStringLiteral("Hijacked");
    if (operation == "delete built-in")
        m_manager->deleteTemplate(generalId());
    else if (operation == "delete unknown")
        m_manager->deleteTemplate(QUuid::createUuid());
    else if (operation == "update built-in")
        m_manager->updateTemplate(builtIn);
    else if (operation == "update unknown")
        m_manager->updateTemplate(userTemplate("Nobody"));
    else
        m_manager->deleteTemplate(flagged.id);

    QCOMPARE(m_manager->customTemplates(), before);
    QCOMPARE(m_manager->allTemplates().mid(0, 4), TemplateManager::builtInTemplates());
    QCOMPARE(TemplateManager::builtInTemplates().at(1).name, QStringLiteral("Executive Brief"));
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(flagged.id));
    QCOMPARE(m_defaults->writes, writesBefore);
    QCOMPARE(listChanged.count(), 0);
    QCOMPARE(selectionChanged.count(), 0);
}

void TemplateStoreTest::selectTemplateStoresAnyId() {
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    QSignalSpy selectionChanged(m_manager.get(), &TemplateManager::selectedTemplateIdChanged);
    // Belongs to no template, yet it is stored and reported as it is: selectTemplate does not
    // check that the id is known.
    const QUuid nowhere = QUuid::createUuid();
    m_manager->selectTemplate(nowhere);
    QCOMPARE(selectionChanged.count(), 1);
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(nowhere));
    const std::optional<std::string> stored =
        m_defaults->stringValue(TemplateManager::selectedTemplateIdKey);
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString(*stored), MeetingTemplate::uuidString(nowhere));
    // 32 hex digits and 4 hyphens make 36 characters, which leaves no room for the braces QUuid
    // adds by default. The next check asks for capital letters.
    QCOMPARE(stored->size(), size_t(36));
    QCOMPARE(QString::fromStdString(*stored), QString::fromStdString(*stored).toUpper());
}

void TemplateStoreTest::userTemplateAndSelectionSurviveRestart() {
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    // The dash lies outside ASCII, so the name also tests the text encoding on the way to the file
    // and back.
    MeetingTemplate t = userTemplate("Weekly \u2014 sync");
    m_manager->addTemplate(t);
    t.content = QStringLiteral("edited {{attendees}}");
    m_manager->updateTemplate(t);
    m_manager->selectTemplate(t.id);

    restart();
    QCOMPARE(m_manager->customTemplates(), QList<MeetingTemplate>{t});
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(t.id));
    QCOMPARE(m_manager->templateWithId(t.id), std::optional<MeetingTemplate>(t));
}

void TemplateStoreTest::builtInSelectionMatchesNothingInNextProcess() {
    // Another process selects its "General Meeting Notes" and exits.
    m_defaults.reset();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), m_path);
    child.setProcessEnvironment(env);
    // Starts this same program without arguments; the variable set above sends its main down the
    // other branch. A real process is needed because the built-in ids stay the same within one, so
    // restart could not show the difference.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 0);
    // The child prints the id and a line end, hence the trimming. Further output on the child's
    // stdout would make parsing fail.
    const std::optional<QUuid> childGeneralId =
        MeetingTemplate::parseUuid(QString::fromLatin1(child.readAllStandardOutput().trimmed()));
    QVERIFY(childGeneralId);

    m_defaults = openDefaults();
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    // A well-formed id is kept even though no template has it. The fallback to the default is for
    // text that does not parse, as the next test shows.
    QCOMPARE(m_manager->selectedTemplateId(), childGeneralId);
    QVERIFY(*childGeneralId != generalId());
    QVERIFY(!m_manager->templateWithId(*childGeneralId));
    for (const MeetingTemplate& t : m_manager->allTemplates())
        QVERIFY(t.id != *childGeneralId);
}

void TemplateStoreTest::unparsableSelectionFallsBackToDefault_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("not a uuid") << "General Meeting Notes";
    // QUuid itself would accept this form. The row shows that the store's own format is stricter
    // and takes the id without braces only.
    QTest::newRow("braces") << "{6F1D5B0E-2C3A-4B5D-9E8F-0123456789AB}";
    QTest::newRow("empty") << "";
}

void TemplateStoreTest::unparsableSelectionFallsBackToDefault() {
    QFETCH(QString, stored);
    m_defaults->setString(TemplateManager::selectedTemplateIdKey, stored.toStdString());
    const int writesBefore = m_defaults->writes;
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    QCOMPARE(m_manager->selectedTemplateId(), std::optional<QUuid>(generalId()));
    // The default is used in memory only: the unparsable text is not replaced by loading.
    QCOMPARE(m_defaults->writes, writesBefore);
}

void TemplateStoreTest::previewUsesSampleMeeting_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < 4; ++i)
        QTest::newRow(qPrintable(TemplateManager::builtInTemplates().at(i).name)) << i;
}

void TemplateStoreTest::previewUsesSampleMeeting() {
    QFETCH(int, index);
    m_manager = std::make_unique<TemplateManager>(m_defaults);
    const MeetingTemplate& t = TemplateManager::builtInTemplates().at(index);
    const QString preview = m_manager->previewTemplate(t);
    QVERIFY(preview.contains(QStringLiteral("**Duration:** 45 minutes")));
    QVERIFY(preview.contains(QStringLiteral("**Date:** March 1, 2026 at 10:00 AM")));
    QVERIFY(preview.contains(QStringLiteral("# Q1 Planning Meeting")));
    // No opening braces may be left, so each placeholder the template uses must have got a value
    // from the sample meeting.
    QVERIFY(!preview.contains(QStringLiteral("{{")));

    const MeetingContext sample = TemplateManager::sampleContext();
    const QStringList attendees = sample.attendees().split(QLatin1Char('\n'));
    const QStringList actions = sample.actionItems().split(QLatin1Char('\n'));
    QCOMPARE(attendees.size(), 3);
    QCOMPARE(actions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(attendees[i].startsWith(QStringLiteral("\u2022 ")));
        // Skips the bullet and the space, then takes the text up to the next space: the first
        // name. Action i must start with that name and " to ", so the two sample lists have to
        // stay in the same order.
        const QString firstName = attendees[i].mid(2).section(QLatin1Char(' '), 0, 0);
        QVERIFY2(
            actions[i].startsWith(QStringLiteral("\u2022 ") + firstName + QStringLiteral(" to ")),
            qPrintable(actions[i]));
    }
    QCOMPARE(sample.keyDecisions().count(QLatin1Char('\n')), 2);
    QCOMPARE(sample.followUps(), QStringLiteral("\u2022 Follow up with legal on app compliance\n"
                                                "\u2022 Schedule review meeting for March 20"));
    // The sample transcript is short enough that the shortened form cuts nothing.
    QCOMPARE(sample.shortTranscript(), sample.transcript());
    QCOMPARE(sample.transcript().size(), 58);
    QVERIFY(!sample.recordingURL());
    // The sample's time is the present, although the date shown in the preview is a fixed text.
    // The minute of tolerance allows for a slow run.
    QVERIFY(qAbs(sample.recordedAt().secsTo(QDateTime::currentDateTime())) < 60);
    // The general template, at index 0, is expected to show the follow-ups in two places.
    if (index == 0)
        QCOMPARE(preview.count(sample.followUps()), 2);
}

int main(int argc, char** argv) {
    // The second process of builtInSelectionMatchesNothingInNextProcess.
    if (const QByteArray path = qgetenv(kChildEnv); !path.isEmpty()) {
        QCoreApplication app(argc, argv);
        auto defaults = std::make_shared<SettingsUserDefaults>(QString::fromLocal8Bit(path));
        TemplateManager manager(defaults);
        manager.selectTemplate(TemplateManager::builtInTemplates().at(0).id);
        // Puts the selection into the file before the process ends, since the parent opens that
        // file right after the exit.
        defaults->sync();
        // The parent parses all of stdout as one id, so nothing else may be printed here. Qt::endl
        // also flushes the stream.
        QTextStream(stdout) << MeetingTemplate::uuidString(
                                   TemplateManager::builtInTemplates().at(0).id)
                            << Qt::endl;
        return 0;
    }
    // No widgets are used here, so a core application is enough and the test needs no display.
    QCoreApplication app(argc, argv);
    TemplateStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_template_store.moc"
