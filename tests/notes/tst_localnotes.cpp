/*
 * Drives the note runner's scripts against a folder of Markdown files instead of a notes
 * application, and checks on disk what they leave. A test calls the runner, the runner compiles
 * its script through the host installed in the shared services, and that host turns the script
 * into work on a library rooted in a temporary folder. The tests then read that folder back,
 * either through a library object of their own or byte by byte. The services must be in place
 * before a root is chosen, because choosing one replaces the script host there. Some tests skip
 * the runner and use the library or the host directly.
 */
#include "CountingScriptHost.h"
#include "notes/NotesAppleScriptRunner.h"
#include "platform/localnotes/LocalNotesLibrary.h"
#include "platform/localnotes/LocalNotesScriptHost.h"
#include "platform/system/SettingsUserDefaults.h"
#include "support/ScopedServices.h"
#include <QThread>
#include <atomic>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Runner = NotesAppleScriptRunner;

// Passes scripts on to a real host and notes the thread each step of a run took.
class ThreadRecordingHost final : public ScriptHost {
public:
    // The wrapped host is shared, so the recorder can take over the one already installed in the
    // services and keep it alive while it stands in its place.
    explicit ThreadRecordingHost(std::shared_ptr<ScriptHost> inner) : m_inner(std::move(inner)) {}
    // Atomic because the steps of a run may happen on different threads while the test thread
    // reads the result. The pointers are there to be compared, not followed: the thread behind one
    // may have ended by then.
    std::atomic<QThread*> executedOn{nullptr};
    std::atomic<QThread*> finishedOn{nullptr};

    // A script the inner host refuses has to stay refused here. Wrapping the null would hand the
    // caller a script object whose execute() calls through an empty pointer.
    std::unique_ptr<ScriptObject> compile(const std::string& source) override {
        std::unique_ptr<ScriptObject> inner = m_inner->compile(source);
        if (!inner)
            return nullptr;
        return std::make_unique<Script>(std::move(inner), *this);
    }

private:
    class Script final : public ScriptObject {
    public:
        Script(std::unique_ptr<ScriptObject> inner, ThreadRecordingHost& host)
            : m_inner(std::move(inner)), m_host(host) {}
        // Notes the thread before passing the call on, so the record stands even when the inner
        // script fails.
        ScriptRunResult execute() override {
            m_host.executedOn = QThread::currentThread();
            return m_inner->execute();
        }
        // Has to be forwarded as well: a script may leave part of its work for this second step,
        // and without the override the inner script would not be told to finish. The audio copy
        // that audioIsCopiedOffTheMainThread looks for happens here.
        std::optional<ScriptErrorInfo> finishAnyThread() override {
            m_host.finishedOn = QThread::currentThread();
            return m_inner->finishAnyThread();
        }

    private:
        std::unique_ptr<ScriptObject> m_inner;
        // A plain reference, so the recording host must outlive the scripts it has compiled.
        ThreadRecordingHost& m_host;
    };
    std::shared_ptr<ScriptHost> m_inner;
};

namespace {

// QVERIFY returns from the function it stands in, so a file that cannot be opened marks the test
// as failed, but the caller still runs on after this returns. The data is flushed when f goes out
// of scope.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty bytes also
// proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder this process cannot write. Root ignores file modes, so there it is a read-only tmpfs
// mounted over the folder; anyone else gets mode 0555.
class ReadOnlyFolder {
public:
    // Picks the method by effective user and remembers which one worked. If the mount or the chmod
    // is refused, both flags stay false and ok() tells the test to skip.
    explicit ReadOnlyFolder(const QString& path) : m_path(path) {
        QDir().mkpath(path);
        if (::geteuid() == 0)
            m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_RDONLY,
                                "size=64k") == 0;
        else
            m_chmodded = ::chmod(QFile::encodeName(path).constData(), 0555) == 0;
    }
    // Undoes just what the constructor managed to do. This has to happen before the temporary
    // folder is removed, which holds because the guard is a local of the test and cleanup() runs
    // afterwards. MNT_DETACH takes the mount out of the tree even if something still has it open.
    ~ReadOnlyFolder() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        if (m_chmodded)
            ::chmod(QFile::encodeName(m_path).constData(), 0755);
    }
    bool ok() const { return m_mounted || m_chmodded; }

private:
    QString m_path;
    bool m_mounted = false;
    bool m_chmodded = false;
};

} // namespace

// Each test gets its own temporary folder, audio file and script host from init(), so no test
// depends on what another one wrote or on the order they run in.
class TestLocalNotes : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_audio;
    // Kept in memory so that a copied attachment can be compared whole, and so that the original
    // can be shown to be unchanged.
    QByteArray m_audioBytes;
    std::shared_ptr<CountingScriptHost> m_host;
    std::unique_ptr<ScopedServices> m_services;

    // Points the runner and the checks at the same root. The lambda holds its own copy of the
    // path, so this host keeps its root whatever happens to m_root later. The counting wrapper is
    // new on every call, so scripts counted under an earlier root don't carry over.
    void useRoot(const QString& root) {
        m_root = root;
        m_host = std::make_shared<CountingScriptHost>(
            std::make_shared<LocalNotesScriptHost>([root] { return root; }));
        services().scriptHost = m_host;
    }
    // Built from m_root at the time of the call, so a test that has called useRoot() again looks
    // at the new place.
    LocalNotesLibrary library() const { return LocalNotesLibrary(m_root); }
    // No folder means the root itself. An error comes back as an empty list, so an empty result
    // alone does not show that the folder exists or could be read.
    std::vector<LocalNotesLibrary::Note> notesIn(const std::optional<QString>& folder) const {
        auto notes = library().notes(folder);
        return notes ? notes.value() : std::vector<LocalNotesLibrary::Note>{};
    }
    // Everything under the root, to show that a failure left nothing behind.
    QStringList tree() const {
        // Hidden entries are included so that a leftover temporary or dot file counts too. The
        // iterator promises no order, hence the sort before lists are compared.
        QStringList all;
        QDirIterator it(m_root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        all.sort();
        return all;
    }

private slots:
    // The root is named but not made: several tests check that it is still missing after a probe
    // or a failed call, and the first note has to create it.
    void init() {
        m_services = std::make_unique<ScopedServices>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The recording lies in a sibling folder outside the root, so tree() shows just what the
        // library made.
        m_audio = m_dir->filePath(QStringLiteral("rec/Meeting.m4a"));
        QDir().mkpath(QFileInfo(m_audio).path());
        // The length is given because the bytes contain a zero, where a plain C string would stop
        // after 20. The 24 bytes repeated 1000 times make 24,000, so a copy that treats the data
        // as text or cuts it short is noticed.
        m_audioBytes = QByteArray("ftypM4A audio bytes \0\1\2", 24).repeated(1000);
        writeFile(m_audio, m_audioBytes);
        useRoot(m_dir->filePath(QStringLiteral("Parlotte Notes")));
    }
    // The services go first, so the script host is let go while the folder it points into still
    // exists.
    void cleanup() {
        m_services.reset();
        m_dir.reset();
    }

    // The second column is the title as read back. It differs from the given one just in the line
    // break row, since the front matter keeps titles that a file name could not hold.
    void titleRoundTrip_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("backslashes and quotes") << "C:\\notes\\\"Q3\" plan \\\\ end"
                                                << "C:\\notes\\\"Q3\" plan \\\\ end";
        // CR LF counts as one break and a lone CR as another, so three different line ends give
        // three LFs and no empty line between "second" and "third".
        QTest::newRow("each line break reads back as LF") << "first\nsecond\r\nthird\rfourth"
                                                          << "first\nsecond\nthird\nfourth";
        // Used as a path, this title would leave the root. The checks in titleRoundTrip() show
        // that the file stays directly inside it while the title still reads back unchanged.
        QTest::newRow("climbing out") << "../../../etc/passwd"
                                      << "../../../etc/passwd";
        QTest::newRow("dot dot") << ".."
                                 << "..";
        QTest::newRow("slashes") << "Q3/Q4 review"
                                 << "Q3/Q4 review";
        QTest::newRow("control characters") << "tab\there\x01\x7f end"
                                            << "tab\there\x01\x7f end";
        QTest::newRow("unicode") << "R\u00e9union \u2014 \u00e9quipe \u2713"
                                 << "R\u00e9union \u2014 \u00e9quipe \u2713";
        QTest::newRow("names refused by other file systems") << "Q3: \"A|B\" <draft>?*"
                                                             << "Q3: \"A|B\" <draft>?*";
        QTest::newRow("C1 controls and non-characters") << "x\u0080\u0085\u009fy\ufffe\uffffz"
                                                        << "x\u0080\u0085\u009fy\ufffe\uffffz";
        QTest::newRow("empty") << ""
                               << "";
    }
    // Checks one title in three places: as read back by the library, as a file name and as written
    // in the front matter. The file name may lose characters, the title may not.
    void titleRoundTrip() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        const Runner::CreateNoteResult r =
            Runner::createNoteWithAttachment(m_audio, title, QStringLiteral("body"), std::nullopt);
        QVERIFY(r.success);
        QVERIFY(!r.isAutomationDenied);
        const auto notes = notesIn(std::nullopt);
        // The cast gives both sides the same type, which QCOMPARE insists on.
        QCOMPARE(notes.size(), std::size_t(1));
        QCOMPARE(notes[0].title, name);
        QCOMPARE(notes[0].body, QStringLiteral("body"));
        QCOMPARE(notes[0].attachments, QStringList{"Meeting.m4a"});
        // Whatever the title, the file is one plain entry of the root.
        const QFileInfo file(m_root + QLatin1Char('/') + notes[0].fileName);
        QCOMPARE(file.absolutePath(), QFileInfo(m_root).absoluteFilePath());
        // A leading dot would make the note a hidden file on Unix.
        QVERIFY(!notes[0].fileName.startsWith(QLatin1Char('.')));
        for (const QChar c : notes[0].fileName)
            QVERIFY2(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() <= 0x9f) &&
                         c.unicode() < 0xfffe && !QStringView(u"/\\:*?\"<>|").contains(c),
                     qPrintable(notes[0].fileName));
        // The front matter is plain printable text: every control and non-character escaped.
        const QString front = QString::fromUtf8(readFile(file.filePath())).section(u'\n', 1, 1);
        // Field 1 counted from zero is the second line of the file, just below the opening "---".
        // A title with line breaks must still fit on that one line, or the rest of it would be
        // read as further front matter.
        QVERIFY(front.startsWith(QLatin1String("title: \"")));
        for (const QChar c : front)
            QVERIFY2(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() <= 0x9f) &&
                         c.unicode() < 0xfffe,
                     qPrintable(front));
        QCOMPARE(readFile(m_root + QStringLiteral("/Meeting.m4a")), m_audioBytes);
        // One note and one audio file, with no temporary file left beside them. Hidden entries
        // would be counted here.
        QCOMPARE(tree().size(), 2);
    }

    // Line ends are normalised to LF and nothing else in the body changes.
    void bodyArrivesIntact_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("stored");
        QTest::newRow("three lines") << "line one\nline two\nline three"
                                     << "line one\nline two\nline three";
        QTest::newRow("three lines, CR LF and CR") << "one\r\ntwo\rthree"
                                                   << "one\ntwo\nthree";
        // The body ends in line feeds of its own, which have to survive although the file goes on
        // with a blank line and the attachment link. The backslash followed by n is two characters
        // here and must not turn into a line break.
        QTest::newRow("markdown, quotes, backslashes")
            << "# T \u2014 now\n\n## Key Decisions\n\u2022 None recorded\n\"q\" \\ \\n\n\n"
            << "# T \u2014 now\n\n## Key Decisions\n\u2022 None recorded\n\"q\" \\ \\n\n\n";
        QTest::newRow("empty") << ""
                               << "";
    }
    void bodyArrivesIntact() {
        QFETCH(QString, body);
        QFETCH(QString, stored);
        QVERIFY(
            Runner::createNoteWithAttachment(m_audio, "Note", body, QStringLiteral("F")).success);
        const auto notes = notesIn(QStringLiteral("F"));
        QCOMPARE(notes.size(), std::size_t(1));
        QCOMPARE(notes[0].body, stored);
        QCOMPARE(notes[0].attachments, QStringList{"Meeting.m4a"});
    }

    // Pins the whole file, byte for byte: front matter, body, a blank line, then the link. In the
    // link target the space becomes %20 and the parentheses %28 and %29, as a bare ")" could end a
    // Markdown target early. The link text keeps the name as it is.
    void noteFileIsPlainMarkdown() {
        writeFile(m_dir->filePath("rec/Meeting 1 (a).m4a"), "x");
        QVERIFY(Runner::createNoteWithAttachment(m_dir->filePath("rec/Meeting 1 (a).m4a"),
                                                 "Stand-up \"daily\"", "# Stand-up\n\nText",
                                                 std::nullopt)
                    .success);
        // The file name loses the quotes; the front matter keeps the real title.
        QCOMPARE(readFile(m_root + "/Stand-up -daily-.md"),
                 QByteArray("---\ntitle: \"Stand-up \\\"daily\\\"\"\n---\n# Stand-up\n\nText\n\n"
                            "[Meeting 1 (a).m4a](Meeting%201%20%28a%29.m4a)\n"));
    }

    // The second call names the folder in another case and must land in the same one, so the
    // folder list still has one entry and that entry keeps the spelling it was made with.
    void folderScriptCreatesThenReuses() {
        QVERIFY(
            Runner::createNoteWithAttachment(m_audio, "Sync", "1", QStringLiteral("Work")).success);
        QCOMPARE(Runner::fetchFolders(), QStringList{"Work"});
        // Matching ignores case like the notes application's "is"; the name is taken again,
        // so both the note and its attachment get a number instead of replacing the first.
        QVERIFY(
            Runner::createNoteWithAttachment(m_audio, "Sync", "2", QStringLiteral("work")).success);
        QCOMPARE(Runner::fetchFolders(), QStringList{"Work"});
        const auto notes = notesIn(QStringLiteral("Work"));
        QCOMPARE(notes.size(), std::size_t(2));
        // The indexes rely on the order in which notes() lists a folder, where the numbered note
        // comes before the plain one.
        QCOMPARE(notes[0].fileName, QStringLiteral("Sync 2.md"));
        QCOMPARE(notes[0].body, QStringLiteral("2"));
        QCOMPARE(notes[0].attachments, QStringList{"Meeting 2.m4a"});
        QCOMPARE(notes[1].fileName, QStringLiteral("Sync.md"));
        QCOMPARE(notes[1].body, QStringLiteral("1"));
        QCOMPARE(notes[1].attachments, QStringList{"Meeting.m4a"});
    }

    // Covers which entries count as folders and which one wins when names differ in case alone.
    // The hidden folder, the link and the loose file are left out of the list, and creating a note
    // under the link's name reports failure.
    void foldersInOrderAndFirstMatch() {
        QCOMPARE(Runner::fetchFolders(), QStringList()); // no library yet
        for (const char* name : {"beta", "team", "Alpha", "Team", ".hidden"})
            QVERIFY(QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(name)));
        QVERIFY(QFile::link(m_dir->path(), m_root + QStringLiteral("/linked")));
        writeFile(m_root + QStringLiteral("/loose.md"), "not a folder");
        // Sorted without regard to case, so "beta" comes between "Alpha" and the teams; between
        // equals the capital comes first. That order decides the next step: "TEAM" fits both
        // folders and the note goes to "Team", the first of them.
        QCOMPARE(Runner::fetchFolders(), (QStringList{"Alpha", "beta", "Team", "team"}));

        QVERIFY(
            Runner::createNoteWithAttachment(m_audio, "N", "b", QStringLiteral("TEAM")).success);
        QCOMPARE(notesIn(QStringLiteral("Team")).size(), std::size_t(1));
        QCOMPARE(notesIn(QStringLiteral("team")).size(), std::size_t(0));
        // A link is not a folder: a note for that name gets a real folder, never the link.
        QVERIFY(
            !Runner::createNoteWithAttachment(m_audio, "N", "b", QStringLiteral("linked")).success);
        // The link points at the temporary folder itself, so a note filed through it would show up
        // there under this name.
        QVERIFY(!QFileInfo::exists(m_dir->filePath("N.md")));
    }

    // The last column is the number of scripts compiled. A blank name is answered without a
    // script, the others take exactly one.
    void folderTest_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("scripts");
        QTest::newRow("exact") << "Team A" << true << 1;
        QTest::newRow("trimmed, other case") << "  team a\n" << true << 1;
        QTest::newRow("missing") << "Team B" << false << 1;
        QTest::newRow("blank runs nothing") << " \n\t " << false << 0;
        QTest::newRow("empty runs nothing") << "" << false << 0;
    }
    void folderTest() {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(int, scripts);
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/Team A")));
        QCOMPARE(Runner::testFolderConnection(name), exists);
        QCOMPARE(m_host->compiled.load(), scripts);
    }

    // Folders made in a file manager keep names a folder made here never has.
    void fileManagerFoldersAreUsed_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("tab") << "Team\tA";
        QTest::newRow("line feed") << "Team\nA";
        QTest::newRow("trailing line feed") << "Team A\n";
        // 120 two-byte characters make 240 bytes of UTF-8: more than the 200 the library allows in
        // names it makes itself, yet still within the 255 bytes common file systems accept.
        QTest::newRow("over 200 bytes") << QString(120, u'\u00e9');
        QTest::newRow("refused by other file systems") << "Q3: A|B";
    }
    // These names must be matched against the disk as they are. If they were first turned into
    // safe file names, "Team\tA" would become "Team A", the existing folder would be missed and a
    // second one made next to it; the last check rules that out.
    void fileManagerFoldersAreUsed() {
        QFETCH(QString, folder);
        QVERIFY(QDir().mkpath(m_root + QLatin1Char('/') + folder));
        QCOMPARE(Runner::fetchFolders(), QStringList{folder});
        QVERIFY(Runner::testFolderConnection(folder));
        QVERIFY(Runner::createNoteWithAttachment(m_audio, "N", "b", folder).success);
        QCOMPARE(notesIn(folder).size(), std::size_t(1));
        QCOMPARE(Runner::fetchFolders(), QStringList{folder}); // no look-alike made
    }

    void madePrivate() {
        QVERIFY(
            Runner::createNoteWithAttachment(m_audio, "N", "b", QStringLiteral("Team")).success);
        // In Qt's permission flags the two low hex digits stand for others and group. Nothing may
        // be left under the 0x0077 mask, neither on the folders nor on the files; the owner's bits
        // are not looked at.
        for (const QString& dir : {m_root, m_root + QStringLiteral("/Team")})
            QCOMPARE(QFileInfo(dir).permissions() & 0x0077, QFileDevice::Permissions());
        for (const QString& file :
             {QStringLiteral("/Team/N.md"), QStringLiteral("/Team/Meeting.m4a")})
            QCOMPARE(QFileInfo(m_root + file).permissions() & 0x0077, QFileDevice::Permissions());
    }

    // Both names are taken beforehand by files the library did not write. The note and the audio
    // move on to number 2, and the link inside the note has to follow the audio to its new name.
    void neverOverwrites() {
        QVERIFY(QDir().mkpath(m_root));
        writeFile(m_root + QStringLiteral("/Standup.md"), "mine");
        writeFile(m_root + QStringLiteral("/Meeting.m4a"), "old audio");
        QVERIFY(Runner::createNoteWithAttachment(m_audio, "Standup", "new", std::nullopt).success);
        QCOMPARE(readFile(m_root + QStringLiteral("/Standup.md")), QByteArray("mine"));
        QCOMPARE(readFile(m_root + QStringLiteral("/Meeting.m4a")), QByteArray("old audio"));
        QVERIFY(readFile(m_root + QStringLiteral("/Standup 2.md"))
                    .endsWith("new\n\n[Meeting 2.m4a](Meeting%202.m4a)\n"));
        QCOMPARE(readFile(m_root + QStringLiteral("/Meeting 2.m4a")), m_audioBytes);
    }

    // From a pool thread, as the engine files a note: the script (and the names it reserves)
    // runs on the main thread, the copy of the audio on the caller's thread.
    void audioIsCopiedOffTheMainThread() {
        // Wraps the host that init() installed, so the script still runs against the same root.
        auto recording = std::make_shared<ThreadRecordingHost>(services().scriptHost);
        services().scriptHost = recording;
        // A plain pointer is enough: the worker writes it and the test reads it after join().
        QThread* caller = nullptr;
        std::optional<Runner::CreateNoteResult> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            caller = QThread::currentThread();
            result = Runner::createNoteWithAttachment(m_audio, "Standup", "body", std::nullopt);
            done = true;
        });
        // Joining at once would block the main thread while the worker waits there for its script
        // to run. Spinning the event loop until done is set lets that script through; after that
        // join() has nothing left to wait for.
        QTRY_VERIFY(done.load()); // the main loop runs the script meanwhile
        worker.join();
        QVERIFY(result->success);
        QCOMPARE(recording->executedOn.load(), qApp->thread());
        QCOMPARE(recording->finishedOn.load(), caller);
        QCOMPARE(readFile(m_root + QStringLiteral("/Meeting.m4a")), m_audioBytes);
    }

    // A reserved note holds its names until it is written; dropped, it leaves nothing.
    void reservedNoteIsWholeOrGone() {
        // The first reservation holds "Standup" without being written, so the second is given
        // number 2. Completing the second first must not change either name, and letting go of the
        // first must free its two names without touching the finished note.
        LocalNotesLibrary lib = library();
        auto first = lib.reserveNote(std::nullopt, "Standup", "one", m_audio);
        QVERIFY(first.ok());
        auto second = lib.reserveNote(std::nullopt, "Standup", "two", m_audio);
        QVERIFY(second.ok());
        const auto written = second.value().complete();
        QVERIFY(written.ok());
        QCOMPARE(written.value().relativePath, QStringLiteral("Standup 2.md"));
        QCOMPARE(written.value().attachmentFileName, QStringLiteral("Meeting 2.m4a"));
        { auto dropped = std::move(first.value()); }
        // The gap stays: the finished note keeps number 2 although nothing holds the plain name
        // any more.
        QCOMPARE(tree(), (QStringList{m_root + "/Meeting 2.m4a", m_root + "/Standup 2.md"}));
    }

    // The second row has the root missing below the read-only folder, so the refusal has to come
    // from the nearest folder that does exist.
    void unwritableRootIsARefusal_data() {
        QTest::addColumn<bool>("rootExists");
        QTest::newRow("root read-only") << true;
        QTest::newRow("folder above a missing root read-only") << false;
    }
    // A place that cannot be written is reported like an automation permission the user has
    // denied, which callers can tell apart from a plain failure.
    void unwritableRootIsARefusal() {
        QFETCH(bool, rootExists);
        const QString readOnly = m_dir->filePath(QStringLiteral("ro"));
        const ReadOnlyFolder guard(readOnly);
        // Neither method may be available, for instance when root runs in a container that forbids
        // mounts.
        if (!guard.ok())
            QSKIP("cannot make a read-only folder here");
        useRoot(rootExists ? readOnly : readOnly + QStringLiteral("/Parlotte Notes"));
        // Usable is about the kind of path, not about write access. That is what separates this
        // case from the roots in usableRoot(), where no folder could exist.
        QVERIFY(library().isUsable());

        const Runner::CreateNoteResult r =
            Runner::createNoteWithAttachment(m_audio, "T", "B", QStringLiteral("Work"));
        QVERIFY(!r.success);
        QVERIFY(r.isAutomationDenied);
        QVERIFY(
            Runner::createNoteWithAttachment(m_audio, "T", "B", std::nullopt).isAutomationDenied);
        QVERIFY(!Runner::checkNotesAutomationAccess());
        QVERIFY(Runner::fetchFolders().isEmpty());
        QVERIFY(!Runner::testFolderConnection("Work"));
        QVERIFY(QDir(readOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    void writableRootAllowsAutomation() {
        QVERIFY(Runner::checkNotesAutomationAccess());
        QVERIFY(!QFileInfo::exists(m_root)); // the probe itself writes nothing
    }

    // A root that doesn't exist yet is usable as long as a folder could be made there; a file in
    // the way, a relative path or an empty one is not.
    void usableRoot_data() {
        QTest::addColumn<QString>("relative"); // to the temp folder; "" = an empty path
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("usable");
        QTest::newRow("missing, under a folder") << "a/b/Notes" << true << true;
        QTest::newRow("existing folder") << "rec" << true << true;
        QTest::newRow("a regular file") << "rec/Meeting.m4a" << true << false;
        QTest::newRow("under a regular file") << "rec/Meeting.m4a/Notes" << true << false;
        QTest::newRow("relative path") << "Notes" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    // Usable roots are done after the first comparison. The others go on to show that each runner
    // call fails without side effects.
    void usableRoot() {
        QFETCH(QString, relative);
        QFETCH(bool, absolute);
        QFETCH(bool, usable);
        const QString root = absolute ? m_dir->filePath(relative) : relative;
        QCOMPARE(LocalNotesLibrary(root).isUsable(), usable);
        if (usable)
            return;
        // Every script fails the way a missing notes application does, and nothing is written.
        useRoot(root);
        const QStringList before = QDir(m_dir->path()).entryList();
        QVERIFY(!Runner::createNoteWithAttachment(m_audio, "T", "B", std::nullopt).success);
        QVERIFY(!Runner::checkNotesAutomationAccess());
        QVERIFY(Runner::fetchFolders().isEmpty());
        QCOMPARE(QDir(m_dir->path()).entryList(), before);
        // In two of the rows the root is the recording itself or a path below it, so the file must
        // come through unharmed.
        QCOMPARE(readFile(m_audio), m_audioBytes);
    }

    // A lost recording must not look like a denied permission, or the user would be sent to the
    // wrong setting.
    void missingAttachmentIsAPlainError() {
        const Runner::CreateNoteResult r = Runner::createNoteWithAttachment(
            m_dir->filePath("rec/gone.m4a"), "T", "B", QStringLiteral("Work"));
        QVERIFY(!r.success);
        QVERIFY(!r.isAutomationDenied);
        QVERIFY(!QFileInfo::exists(m_root)); // the file is looked up before anything is made
        // A folder is not an attachment either.
        QVERIFY(!Runner::createNoteWithAttachment(m_dir->filePath("rec"), "T", "B", std::nullopt)
                     .success);
        QVERIFY(notesIn(std::nullopt).empty());
    }

    // The host accepts the runner's own script texts and nothing close to them. Each row but the
    // first and the third starts from a real script and changes one small thing outside the quoted
    // values.
    void onlyTheRunnersScriptsCompile_data() {
        QTest::addColumn<QString>("source");
        const QString probe = Runner::accessProbeScript();
        QTest::newRow("empty") << "";
        QTest::newRow("final line feed") << probe + "\n";
        QTest::newRow("another script") << "display dialog \"hi\"";
        QTest::newRow("indent changed")
            << QString(Runner::folderListScript()).replace("    try", "  try");
        QTest::newRow("extra line")
            << Runner::buildCreateNoteWithAttachmentScript(m_audio, "T", "B", std::nullopt) +
                   "\nbeep";
        QTest::newRow("CR LF line ends")
            << QString(Runner::folderListScript()).replace("\n", "\r\n");
    }
    // Refusal shows as a null script, so there is nothing that could be executed.
    void onlyTheRunnersScriptsCompile() {
        QFETCH(QString, source);
        LocalNotesScriptHost host([this] { return m_root; });
        QVERIFY(!host.compile(source.toStdString()));
    }

    // Here the frame of the script is intact and a value inside it is damaged, so compiling
    // succeeds and the run has to report the error.
    void unreadableValueIsAnError_data() {
        QTest::addColumn<QString>("source");
        const QString good = Runner::buildCreateNoteWithAttachmentScript(m_audio, "Title", "Body",
                                                                         QStringLiteral("Work"));
        // Guards the rows below: if the script were worded differently, the replacements would
        // match nothing and the rows would test an undamaged script.
        QVERIFY(good.contains("{name: \"Title\", body: \"Body\"}"));
        QTest::newRow("unknown escape") << QString(good).replace("\"Title\"", "\"Ti\\tle\"");
        QTest::newRow("bare quote") << QString(good).replace("\"Body\"", "\"Bo\"dy\"");
        // Two steps: the first puts a backslash before the closing quote, the second drops that
        // quote where the literal ends its line. The line then ends in a backslash with nothing
        // after it to escape.
        QTest::newRow("trailing backslash") << QString(good)
                                                   .replace("\"Work\"", "\"Work\\\"")
                                                   .replace("\"Work\\\"\n", "\"Work\\\n");
        QTest::newRow("raw CR") << QString(good).replace("\"Body\"", "\"Bo\rdy\"");
        QTest::newRow("text after the value")
            << QString(good).replace("\" as alias", "\" as alias now");
    }
    void unreadableValueIsAnError() {
        QFETCH(QString, source);
        LocalNotesScriptHost host([this] { return m_root; });
        std::unique_ptr<ScriptObject> script = host.compile(source.toStdString());
        QVERIFY(script);
        const ScriptRunResult outcome = script->execute();
        const auto* error = std::get_if<ScriptErrorInfo>(&outcome);
        QVERIFY(error);
        // The number is a variant, so the integer form is asked for by type. Its code must also
        // not be one that counts as a denial, or a damaged script would read as a missing
        // permission.
        QCOMPARE(std::get<std::int64_t>(error->number),
                 LocalNotesScriptHost::unreadableLiteralCode);
        QVERIFY(!Runner::isAutomationDeniedError(*error));
        QVERIFY(!QFileInfo::exists(m_root));
    }

    // A missing store, a missing value and a blank value all lead to the same default. A stored
    // path is trimmed, and a leading "~" becomes the home folder.
    void rootFromPreferences() {
        SettingsUserDefaults prefs(m_dir->filePath(QStringLiteral("prefs.ini")));
        const QString fallback =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Parlotte Notes";
        QCOMPARE(LocalNotesLibrary::defaultRootPath(), fallback);
        QCOMPARE(LocalNotesLibrary::rootPathFromPreferences(&prefs), fallback);
        QCOMPARE(LocalNotesLibrary::rootPathFromPreferences(nullptr), fallback);
        prefs.setString(LocalNotesLibrary::rootPathKey, " /srv/notes ");
        QCOMPARE(LocalNotesLibrary::rootPathFromPreferences(&prefs), QStringLiteral("/srv/notes"));
        prefs.setString(LocalNotesLibrary::rootPathKey, "~/Vault/Meetings");
        QCOMPARE(LocalNotesLibrary::rootPathFromPreferences(&prefs),
                 QDir::homePath() + "/Vault/Meetings");
        prefs.setString(LocalNotesLibrary::rootPathKey, "   ");
        QCOMPARE(LocalNotesLibrary::rootPathFromPreferences(&prefs), fallback);
    }

    // Expected file names without extension. Characters that file systems refuse become "-",
    // control characters and line breaks become spaces, and a name with nothing left becomes
    // "Untitled".
    void safeFileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("kept") << "Weekly sync (Q3)"
                              << "Weekly sync (Q3)";
        QTest::newRow("slashes") << "a/b/../c"
                                 << "a-b-..-c";
        // Leading dots turn into underscores one for one. That comes before trailing dots and
        // spaces are cut: here nothing is left to cut, while ". ." further down becomes "_ ." and
        // then "_".
        QTest::newRow("dots") << "..."
                              << "___";
        QTest::newRow("hidden") << ".config"
                                << "_config";
        QTest::newRow("line break and tab") << "one\ntwo\tthree"
                                            << "one two three";
        QTest::newRow("only spaces") << "  \n "
                                     << "Untitled";
        // The limit is in bytes, not characters: 300 two-byte letters are 600 bytes, and 100 of
        // them fill the 200 allowed. That leaves room for a number and an extension within 255
        // bytes.
        QTest::newRow("long") << QString(300, u'\u00e9') << QString(100, u'\u00e9');
        QTest::newRow("refused by FAT and NTFS") << "a:b*c?d\"e<f>g|h\\i"
                                                 << "a-b-c-d-e-f-g-h-i";
        QTest::newRow("C1 controls and non-characters") << "a\u0080b\u009fc\ufffed\uffffe"
                                                        << "a b c d e";
        QTest::newRow("trailing dots and spaces") << "Plan v2. . "
                                                  << "Plan v2";
        QTest::newRow("nothing but refused dots") << ". ."
                                                  << "_";
    }
    void safeFileNames() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(LocalNotesLibrary::safeFileName(name), file);
    }
};

// Runs on a QCoreApplication, so no display is needed but there is still an event loop for calls
// from other threads. The moc output is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestLocalNotes)
#include "tst_localnotes.moc"
