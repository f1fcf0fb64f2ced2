/*
 * Exercises RecordingFileManager against real files in a temporary folder, with fakes only for the
 * volume query and the workspace. A test builds a Rig, takes a manager from make(), and compares
 * the URLs, errors, preferences or files it leaves with what is expected. Preferences and the
 * bookmark service belong to the Rig rather than to the manager, so a second make() on the same
 * Rig plays the part of a later launch. The fixed clock makes the generated names predictable.
 * Asking for a URL creates the folder but not the recording, so a test that needs a taken name
 * creates that file with touch().
 */
#include "platform/VolumeInfo.h"
#include "platform/Workspace.h"
#include "platform/system/FsBookmarkService.h"
#include "platform/system/SettingsUserDefaults.h"
#include "storage/RecordingFileManager.h"
#include "support/FakeVolumeInfo.h"
#include "support/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The file is closed when f goes out of scope and stays behind empty; WriteOnly would also empty a
// file that already had content. The parent folder must exist, or open() fails and the result is
// false, so callers check it.
bool touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// A manager over a temporary Application Support folder, a real bookmark service and
// preferences on a temporary file; the clock stands at 14 March 2025, 09:05 local time.
struct Rig {
    // Stands first because the initialiser of defaults calls dir.filePath(), and members are
    // initialised in declaration order. It is also destroyed last, so the manager and services are
    // gone before the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<SettingsUserDefaults> defaults =
        std::make_shared<SettingsUserDefaults>(dir.filePath("prefs.conf"));
    // The Rig keeps its own share of both fakes, so a test can set the volume answer or read the
    // recorded workspace calls while the manager uses the same objects.
    std::shared_ptr<FakeVolumeInfo> volumes = std::make_shared<FakeVolumeInfo>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FsBookmarkService> bookmarks = std::make_shared<FsBookmarkService>();
    std::unique_ptr<RecordingFileManager> files;

    // Only builds the path. The folder is not created here, so a test can observe when the manager
    // creates it.
    QString appSupport() const { return dir.filePath("Parlotte"); }
    QString defaultFolder() const { return appSupport() + "/Recordings"; }

    // Builds a new manager over the same preferences, bookmarks and fakes, then destroys the
    // previous one. A reference returned by an earlier call is dead from that moment. Without an
    // argument the manager works in appSupport(); a path given here replaces only that folder.
    RecordingFileManager& make(std::optional<QString> appSupportPath = std::nullopt) {
        files = std::make_unique<RecordingFileManager>(
            defaults, bookmarks, volumes, workspace,
            appSupportPath ? *appSupportPath : appSupport(),
            [] { return QDateTime(QDate(2025, 3, 14), QTime(9, 5, 42)); });
        return *files;
    }
    // A missing key reads as an empty vector, so this cannot tell "absent" from "stored but
    // empty". Tests that need absence ask defaults->contains() instead.
    std::vector<std::uint8_t> storedBookmark() const {
        return defaults->dataValue(RecordingFileManager::kBookmarkKey)
            .value_or(std::vector<std::uint8_t>{});
    }
};

} // namespace

class TestRecordingFileManager : public QObject {
    Q_OBJECT

private slots:
    void defaultLocations();
    void displayPathAbbreviatesHome();
    void freeSpaceThreshold_data();
    void freeSpaceThreshold();
    void pathExistsAsFile();
    void creationFailureWrappedOnlyForCurrentFolder();
    void sameMinuteNamesAreUnique();
    void customFolderChosenAndReset();
    void bookmarkResolutionAtLaunch_data();
    void bookmarkResolutionAtLaunch();
    void testLogLines();
    void mentionsAreRememberedOnce();
    void finderActions();
};

void TestRecordingFileManager::defaultLocations() {
    Rig rig;
    RecordingFileManager files(rig.defaults, rig.bookmarks, rig.volumes, rig.workspace);
    // A data folder relocated through XDG_DATA_HOME moves the expected base with it; with the
    // variable unset the base is ~/.local/share.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
    QCOMPARE(*files.applicationSupportDirectoryPath(), data + "/Parlotte");
    QCOMPARE(*files.currentRecordingsDirectoryPath(), data + "/Parlotte/Recordings");
    QCOMPARE(*files.testLogPath(), data + "/Parlotte/test_log.txt");

    RecordingFileManager& own = rig.make();
    QVERIFY(!QFileInfo::exists(rig.defaultFolder())); // created at the first recording
    const auto url = own.generateFileURL();
    QVERIFY(url.ok());
    // The clock reads 09:05:42 and the name ends in 09-05: the seconds are dropped, so two
    // recordings in one minute start from the same name.
    QCOMPARE(url.value(),
             QUrl::fromLocalFile(rig.defaultFolder() + "/Meeting_2025-03-14_09-05.m4a"));
    QVERIFY(QFileInfo(rig.defaultFolder()).isDir());
    QVERIFY(!QFileInfo::exists(url.value().toLocalFile())); // nothing written to it yet
}

void TestRecordingFileManager::displayPathAbbreviatesHome() {
    Rig rig;
    // Only the text is computed here; nothing is created in the home folder.
    RecordingFileManager& files = rig.make(QDir::homePath() + "/.local/share/Parlotte");
    QCOMPARE(files.recordingsDirectoryDisplayPath(), QString("~/.local/share/Parlotte/Recordings"));
    // This call destroys the manager behind the reference files, so checks on that one must stay
    // above it.
    RecordingFileManager& elsewhere = rig.make();
    // The temporary folder may itself lie inside the home folder, so the expected text is worked
    // out both ways. With home /home/u and folder /home/u/tmp/r, mid(7) leaves /tmp/r and the
    // result is ~/tmp/r. The slash added to the prefix keeps /home/u2 from passing as a folder
    // inside /home/u.
    QCOMPARE(elsewhere.recordingsDirectoryDisplayPath(),
             rig.defaultFolder().startsWith(QDir::homePath() + "/")
                 ? "~" + rig.defaultFolder().mid(QDir::homePath().size())
                 : rig.defaultFolder());
}

void TestRecordingFileManager::freeSpaceThreshold_data() {
    QTest::addColumn<int>("kind"); // 0 bytes given, 1 not reported, 2 query fails
    // Used only when kind is 0; the rows of the other kinds carry 0 as a filler.
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<QString>("error");
    const QString full = "Not enough disk space to record. Free some space and try again.";
    // The limit is 100 * 1024 * 1024 = 104857600 bytes. Exactly that much passes, and one byte
    // less is refused.
    QTest::newRow("104857599 bytes: refused") << 0 << qint64(104857599) << full;
    QTest::newRow("one byte more: passes") << 0 << qint64(104857600) << "";
    QTest::newRow("nothing free") << 0 << qint64(0) << full;
    QTest::newRow("not reported: passes") << 1 << qint64(0) << "";
    QTest::newRow("query fails: its own error") << 2 << qint64(0) << "/x: Input/output error";
}

// Sends each row through both URL methods, since the space check applies to the custom-or-default
// folder and to the fallback alike. An empty error column means that success is expected.
void TestRecordingFileManager::freeSpaceThreshold() {
    QFETCH(int, kind);
    QFETCH(qint64, freeBytes);
    QFETCH(QString, error);
    Rig rig;
    if (kind == 0)
        rig.volumes->answer = std::optional<std::int64_t>(freeBytes);
    else if (kind == 1)
        rig.volumes->answer = std::optional<std::int64_t>();
    else
        rig.volumes->answer = Error{"VolumeInfo", 5, "/x: Input/output error"};
    RecordingFileManager& files = rig.make();

    for (const auto& result :
         {files.generateFileURL(), files.generateFileURLInApplicationSupport()}) {
        QCOMPARE(result.ok(), error.isEmpty());
        if (result.ok())
            continue;
        QCOMPARE(result.error().description(), error);
        const auto* own = result.error().fileManagerError();
        // Only failed results get this far, so kind is 0 or 2. A refusal for lack of space is the
        // manager's own error, while a failed query must come through as the platform error, for
        // which fileManagerError() is null.
        QCOMPARE(own != nullptr, kind == 0);
        if (own) {
            QCOMPARE(own->code, RecordingFileManagerError::Code::insufficientDiskSpace);
            // The error carries the measured figure, for example 104857599, not the limit.
            QCOMPARE(own->freeBytes, freeBytes);
        }
    }
}

void TestRecordingFileManager::pathExistsAsFile() {
    Rig rig;
    // touch() does not create folders, so the parent has to be there before a file can take the
    // place of the Recordings folder.
    QVERIFY(QDir().mkpath(rig.appSupport()));
    QVERIFY(touch(rig.defaultFolder()));
    RecordingFileManager& files = rig.make();
    // With no custom folder chosen both methods aim at the default folder, so both meet the file.
    for (const auto& result :
         {files.generateFileURL(), files.generateFileURLInApplicationSupport()}) {
        QVERIFY(!result.ok());
        QVERIFY(result.error().fileManagerError());
        QCOMPARE(result.error().fileManagerError()->code,
                 RecordingFileManagerError::Code::pathExistsAsFile);
        QCOMPARE(result.error().description(),
                 QString("Recordings path exists but is not a directory."));
    }
}

void TestRecordingFileManager::creationFailureWrappedOnlyForCurrentFolder() {
    Rig rig;
    // A regular file used as a parent makes folder creation fail whatever the permissions are, so
    // the test also holds for a user who may write anywhere.
    const QString blocker = rig.dir.filePath("blocker");
    QVERIFY(touch(blocker));
    RecordingFileManager& files = rig.make(blocker + "/Parlotte");

    const auto current = files.generateFileURL();
    QVERIFY(!current.ok());
    QVERIFY(current.error().fileManagerError());
    QCOMPARE(current.error().fileManagerError()->code,
             RecordingFileManagerError::Code::creationFailed);
    // Only the beginning is compared, up to the blocker's path; the whole description is printed
    // if the check fails.
    QVERIFY2(
        current.error().description().startsWith("Could not create Recordings folder: " + blocker),
        qPrintable(current.error().description()));

    const auto fallback = files.generateFileURLInApplicationSupport();
    QVERIFY(!fallback.ok());
    QVERIFY(!fallback.error().fileManagerError()); // the platform error, unwrapped
    // This is the system's text for ENOTDIR, which arises because a path component is a plain
    // file.
    QVERIFY(fallback.error().description().contains("Not a directory"));
}

void TestRecordingFileManager::sameMinuteNamesAreUnique() {
    Rig rig;
    RecordingFileManager& files = rig.make();
    const QString base = rig.defaultFolder() + "/Meeting_2025-03-14_09-05";
    QCOMPARE(files.generateFileURL().value().toLocalFile(), base + ".m4a");
    QCOMPARE(files.generateFileURL().value().toLocalFile(), base + ".m4a"); // nothing claimed yet

    // A name counts as taken once a file for it is on disk; handing out a URL reserves nothing.
    // From here the results run .m4a, -2.m4a, -3.m4a, so the first suffix is 2.
    QVERIFY(touch(base + ".m4a"));
    QCOMPARE(files.generateFileURL().value().toLocalFile(), base + "-2.m4a");
    // A recording still being written claims its name through its companion file.
    QVERIFY(touch(rig.defaultFolder() + "/.Meeting_2025-03-14_09-05-2.m4a.part"));
    QCOMPARE(files.generateFileURL().value().toLocalFile(), base + "-3.m4a");
    // The fallback looks in the same default folder here, so it skips the same two claimed names.
    QCOMPARE(files.generateFileURLInApplicationSupport().value().toLocalFile(), base + "-3.m4a");
    // Another minute's files do not count.
    QVERIFY(touch(rig.defaultFolder() + "/Meeting_2025-03-14_09-06.m4a"));
    QCOMPARE(files.generateFileURL().value().toLocalFile(), base + "-3.m4a");
}

void TestRecordingFileManager::customFolderChosenAndReset() {
    Rig rig;
    RecordingFileManager& files = rig.make();
    const QString custom = rig.dir.filePath("custom");
    // The folder must exist before it is chosen; the end of this test shows that a missing one
    // cannot be bookmarked.
    QVERIFY(QDir().mkpath(custom));

    files.setCustomRecordingsDirectory(QUrl::fromLocalFile(custom));
    QCOMPARE(*files.currentRecordingsDirectoryPath(), custom);
    QVERIFY(files.isSecurityScopedAccessStarted());
    QVERIFY(!rig.storedBookmark().empty());
    QCOMPARE(files.generateFileURL().value().toLocalFile(),
             custom + "/Meeting_2025-03-14_09-05.m4a");
    // The fallback never uses the custom folder.
    QCOMPARE(files.generateFileURLInApplicationSupport().value().toLocalFile(),
             rig.defaultFolder() + "/Meeting_2025-03-14_09-05.m4a");

    // A later launch finds the same folder.
    RecordingFileManager& relaunched = rig.make();
    // Nobody chose a folder on this manager, so the path can only have come from the bookmark kept
    // in the preferences.
    QCOMPARE(*relaunched.currentRecordingsDirectoryPath(), custom);

    relaunched.setCustomRecordingsDirectory(std::nullopt); // same as reset
    QCOMPARE(*relaunched.currentRecordingsDirectoryPath(), rig.defaultFolder());
    QVERIFY(!relaunched.isSecurityScopedAccessStarted());
    // Asks for the key itself, because storedBookmark() would give an empty vector for a missing
    // key and for an empty value.
    QVERIFY(!rig.defaults->contains(RecordingFileManager::kBookmarkKey));

    // A folder that cannot be bookmarked leaves no preference and the default in use.
    relaunched.setCustomRecordingsDirectory(QUrl::fromLocalFile(rig.dir.filePath("missing")));
    QVERIFY(!rig.defaults->contains(RecordingFileManager::kBookmarkKey));
    QCOMPARE(*relaunched.currentRecordingsDirectoryPath(), rig.defaultFolder());
}

// In these rows the bookmark is rewritten only where it still led to a usable folder. Where it
// leads nowhere, the default folder is used and the stored bytes stay as they were.
void TestRecordingFileManager::bookmarkResolutionAtLaunch_data() {
    QTest::addColumn<QString>("change"); // what happens to the chosen folder before the launch
    QTest::addColumn<bool>("customUsed");
    QTest::addColumn<bool>("bookmarkReplaced");
    QTest::newRow("unchanged") << "none" << true << false;
    QTest::newRow("replaced by a new folder: stale, used, replaced") << "recreate" << true << true;
    QTest::newRow("removed: default used, bookmark kept") << "remove" << false << false;
    QTest::newRow("garbage bookmark: default used, kept") << "garbage" << false << false;
}

void TestRecordingFileManager::bookmarkResolutionAtLaunch() {
    QFETCH(QString, change);
    QFETCH(bool, customUsed);
    QFETCH(bool, bookmarkReplaced);
    Rig rig;
    const QString custom = rig.dir.filePath("custom");
    QVERIFY(QDir().mkpath(custom));
    rig.make().setCustomRecordingsDirectory(QUrl::fromLocalFile(custom));
    // Ends the first launch before the folder is changed, so only the manager made further down
    // reacts to the change.
    rig.files.reset();

    // Renaming keeps the old folder alive. Deleting it could let the file system give the same
    // inode number to the new folder, and the two would be hard to tell apart.
    if (change == "recreate") // the new folder is made while the old one still holds its inode
        QVERIFY(QDir().rename(custom, custom + "-old") && QDir().mkpath(custom));
    if (change == "remove")
        QVERIFY(QDir(custom).removeRecursively());
    if (change == "garbage")
        rig.defaults->setData(RecordingFileManager::kBookmarkKey, {'x', 'y'});
    // Taken after the change, so in the garbage row the baseline is the two planted bytes and
    // "kept" means that those bytes are still there.
    const auto before = rig.storedBookmark();

    RecordingFileManager& files = rig.make();
    QCOMPARE(*files.currentRecordingsDirectoryPath(), customUsed ? custom : rig.defaultFolder());
    QCOMPARE(files.isSecurityScopedAccessStarted(), customUsed);
    QCOMPARE(rig.storedBookmark() != before, bookmarkReplaced);
    // Without this check, a bookmark missing both before and after the launch would pass as
    // unchanged.
    QVERIFY(!rig.storedBookmark().empty());
    if (bookmarkReplaced) {
        // Resolving the new bookmark shows that it describes the present folder: a rewritten but
        // still stale one would fail here.
        auto again = rig.bookmarks->resolveBookmark(rig.storedBookmark());
        QVERIFY(again.ok());
        QVERIFY(!again->isStale);
    }
}

void TestRecordingFileManager::testLogLines() {
    Rig rig;
    RecordingFileManager& files = rig.make();
    // The times are passed in, so the Rig's clock plays no part. 09:05:07 plus 60 seconds gives
    // 09:06:07, and UTC gives the Z at the end.
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC);
    files.appendToTestLog(at, "/rec/Meeting_2025-03-14_09-05.m4a"); // creates folder and file
    files.appendToTestLog(at.addSecs(60), "/rec/Meeting_2025-03-14_09-06.m4a");
    QFile log(rig.appSupport() + "/test_log.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()),
             QString("2025-03-14T09:05:07Z /rec/Meeting_2025-03-14_09-05.m4a\n"
                     "2025-03-14T09:06:07Z /rec/Meeting_2025-03-14_09-06.m4a\n"));
    // It names the user's recordings: the user's alone, in a folder made private.
    QCOMPARE(log.permissions() & 0x0077, QFileDevice::Permissions());
    // Qt keeps a hex digit each for owner, user, group and others, so 0x0077 selects the last two.
    // Mode 0700 leaves 0 and passes; 0750 leaves 0x0050 and fails.
    QCOMPARE(QFileInfo(rig.appSupport()).permissions() & 0x0077, QFileDevice::Permissions());
}

// A key is new once; a line break in it cannot split it into two remembered keys.
void TestRecordingFileManager::mentionsAreRememberedOnce() {
    Rig rig;
    RecordingFileManager& files = rig.make();
    const QString planted = "owner 1:2:3:4 /shared/.Meeting.m4a.part";
    // The text after the line break equals the planted key exactly, so a store that split keys at
    // line breaks would mix the two up.
    const QString broken = "owner 5:6:7:8 /shared/a\nowner 1:2:3:4 /shared/.Meeting.m4a.part";
    QVERIFY(files.isFirstMention(planted));
    QVERIFY(!files.isFirstMention(planted));
    QVERIFY(files.isFirstMention(broken));
    QVERIFY(!files.isFirstMention(broken));
    // Differs from the planted key in one digit, 5 for 4, and still counts as new: the whole key
    // is compared.
    QVERIFY(files.isFirstMention("owner 1:2:3:5 /shared/.Meeting.m4a.part"));
    // A second process reads what the first remembered.
    Rig other;
    // The other Rig has its own preferences and shares only the first one's folder, so the memory
    // must live in that folder.
    QVERIFY(!other.make(rig.appSupport()).isFirstMention(planted));
    QCOMPARE(QFileInfo(*files.mentionsPath()).permissions() & 0x0077, QFileDevice::Permissions());
}

void TestRecordingFileManager::finderActions() {
    Rig rig;
    RecordingFileManager& files = rig.make();
    files.openRecordingsFolderInFinder(); // the folder does not exist yet: nothing, not created
    QVERIFY(rig.workspace->openedURLs.empty());
    QVERIFY(!QFileInfo::exists(rig.defaultFolder()));

    // Creates the Recordings folder but not the file, which sets up the next two steps: revealing
    // does nothing until the file exists, and opening the folder now works.
    const QUrl url = files.generateFileURL().value();
    files.showInFinder(url); // not written yet
    QVERIFY(rig.workspace->revealedFiles.empty());
    QVERIFY(touch(url.toLocalFile()));
    files.showInFinder(url);
    QCOMPARE(rig.workspace->revealedFiles,
             std::vector<std::string>{url.toLocalFile().toStdString()});
    files.openRecordingsFolderInFinder();
    QCOMPARE(rig.workspace->openedURLs,
             std::vector<std::string>{
                 QUrl::fromLocalFile(rig.defaultFolder()).toString().toStdString()});
}

QTEST_GUILESS_MAIN(TestRecordingFileManager)
#include "tst_recordingfilemanager.moc"
