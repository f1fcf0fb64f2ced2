/*
 * Chooses the path for a new recording and keeps two small text files, a log and a list of notices
 * already given. Generating a URL looks at the output override first; without one the folder is
 * created if missing, its free space is checked and uniqueFileURL() picks a name. The constructor
 * takes up the stored bookmark, and later folder changes first let go of the old folder.
 * Generating reports failures as results, while the text files drop them. The mutex is held just
 * to copy or change fields, not across service calls or file access.
 */
#include "storage/RecordingFileManager.h"
#include "base/SharedInstance.h"

#include "platform/BookmarkService.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeInfo.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFileSystemDomain = "FileSystem";

std::string fsPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fromFsPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

Error errnoError(int code, const QString& path) {
    return Error{kFileSystemDomain, code,
                 QStringLiteral("%1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(code)))
                     .toStdString()};
}

// stat() follows symbolic links, so a link to a folder counts as a folder.
bool isDirectory(const QString& path) {
    struct stat st {};
    return ::stat(fsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat() looks at the entry itself, so a link whose target is gone still counts as existing.
// Together with isDirectory() this tells a free path from one taken by something that is not a
// folder.
bool existsAtPath(const QString& path) {
    struct stat st {};
    return ::lstat(fsPath(path).c_str(), &st) == 0;
}

// mkdir -p that keeps the reason of a failure.
Result<void> createDirectories(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString partial;
    // "/a/b" splits into "", "a" and "b", and partial grows as "/", "/a", "/a/b". A relative path
    // has no empty first part and is built from the working directory.
    const QStringList parts = clean.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i == 0 && parts[i].isEmpty()) {
            partial = QStringLiteral("/");
            continue;
        }
        if (parts[i].isEmpty())
            continue;
        partial = partial.isEmpty() || partial.endsWith(QLatin1Char('/'))
                      ? partial + parts[i]
                      : partial + QLatin1Char('/') + parts[i];
        // Creating comes first and the existing entry is looked at only after EEXIST, so a folder
        // that another process makes at the same moment is no failure. New folders are open to
        // their owner alone.
        if (::mkdir(fsPath(partial).c_str(), 0700) == 0)
            continue;
        const int code = errno;
        if (code == EEXIST && isDirectory(partial))
            continue;
        // EEXIST on something that is not a folder is reported as ENOTDIR, since "already exists"
        // would not explain why the path cannot be used.
        return errnoError(code == EEXIST ? ENOTDIR : code, partial);
    }
    return {};
}

QString joined(const QString& directory, const QString& name) {
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

} // namespace

RecordingFileManager& RecordingFileManager::shared() {
    return SharedInstance<RecordingFileManager>::get("RecordingFileManager");
}

void RecordingFileManager::installShared(RecordingFileManager* instance) {
    SharedInstance<RecordingFileManager>::install(instance);
}

RecordingFileManager::RecordingFileManager(std::shared_ptr<UserDefaults> defaults,
                                           std::shared_ptr<BookmarkService> bookmarks,
                                           std::shared_ptr<VolumeInfo> volumes,
                                           std::shared_ptr<Workspace> workspace,
                                           std::optional<QString> applicationSupportPath,
                                           std::function<QDateTime()> now)
    : m_defaults(std::move(defaults)), m_bookmarks(std::move(bookmarks)),
      m_volumes(std::move(volumes)), m_workspace(std::move(workspace)),
      m_applicationSupportPath(std::move(applicationSupportPath)), m_now(std::move(now)) {
    // When the system names no data location either, the path stays empty; the default folder, the
    // log and the mentions file then have no path, and their callers must handle nullopt.
    if (!m_applicationSupportPath) {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!data.isEmpty())
            m_applicationSupportPath = joined(data, QStringLiteral("Parlotte"));
    }
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    // Comes last because it needs the preferences and the bookmark service already in their
    // members.
    resolveCustomRecordingsBookmarkIfNeeded();
}

std::optional<QString> RecordingFileManager::applicationSupportDirectoryPath() const {
    return m_applicationSupportPath;
}

std::optional<QString> RecordingFileManager::defaultRecordingsDirectoryPath() const {
    if (!m_applicationSupportPath)
        return std::nullopt;
    return joined(*m_applicationSupportPath, QStringLiteral("Recordings"));
}

std::optional<QString> RecordingFileManager::currentRecordingsDirectoryPath() const {
    {
        // Only the custom folder needs the lock; the default is derived from
        // m_applicationSupportPath, which does not change after construction.
        std::lock_guard lock(m_mutex);
        if (m_resolvedCustomDirectory)
            return m_resolvedCustomDirectory;
    }
    return defaultRecordingsDirectoryPath();
}

std::optional<QString> RecordingFileManager::resolvedCustomDirectoryPath() const {
    std::lock_guard lock(m_mutex);
    return m_resolvedCustomDirectory;
}

bool RecordingFileManager::isSecurityScopedAccessStarted() const {
    std::lock_guard lock(m_mutex);
    return m_isSecurityScopedAccessStarted;
}

std::optional<QString> RecordingFileManager::testLogPath() const {
    if (!m_applicationSupportPath)
        return std::nullopt;
    return joined(*m_applicationSupportPath, QStringLiteral("test_log.txt"));
}

std::optional<QString> RecordingFileManager::mentionsPath() const {
    if (!m_applicationSupportPath)
        return std::nullopt;
    return joined(*m_applicationSupportPath, QStringLiteral("mentioned_leftovers.txt"));
}

bool RecordingFileManager::fileExists(const QString& path) const {
    // QFileInfo::exists() follows links, so unlike existsAtPath() it is false for a link whose
    // target is gone.
    return !path.isEmpty() && QFileInfo::exists(path);
}

void RecordingFileManager::resolveCustomRecordingsBookmarkIfNeeded() {
    const auto data = m_defaults->dataValue(kBookmarkKey);
    if (!data || data->empty())
        return;
    auto resolved = m_bookmarks->resolveBookmark(*data);
    // When the bookmark does not resolve, or access is refused below, the default folder is used
    // but the bookmark stays in the preferences. The next start can then try it again.
    if (!resolved) {
        std::lock_guard lock(m_mutex);
        m_resolvedCustomDirectory.reset();
        m_isSecurityScopedAccessStarted = false;
        return;
    }
    if (!m_bookmarks->startAccessing(resolved->path))
        return;
    const QString path = fromFsPath(resolved->path);
    {
        std::lock_guard lock(m_mutex);
        m_isSecurityScopedAccessStarted = true;
        m_resolvedCustomDirectory = path;
    }
    // A stale bookmark still led to the folder; it is made anew from the path found, so that the
    // stored one matches it again.
    if (resolved->isStale)
        saveBookmark(path);
}

void RecordingFileManager::saveBookmark(const QString& directoryPath) {
    auto bookmark = m_bookmarks->makeBookmark(fsPath(directoryPath));
    // If no bookmark can be made, the key is removed, so that an earlier folder does not come back
    // at the next start.
    if (bookmark)
        m_defaults->setData(kBookmarkKey, *bookmark);
    else
        m_defaults->remove(kBookmarkKey);
}

void RecordingFileManager::releaseCustomDirectory() {
    std::optional<QString> released;
    {
        std::lock_guard lock(m_mutex);
        // Access is stopped only where it was started, and clearing the flag under the lock keeps
        // a second release from stopping it twice. The path is copied out because the service is
        // called after the lock is dropped.
        if (m_isSecurityScopedAccessStarted && m_resolvedCustomDirectory)
            released = m_resolvedCustomDirectory;
        if (released)
            m_isSecurityScopedAccessStarted = false;
        m_resolvedCustomDirectory.reset();
    }
    if (released)
        m_bookmarks->stopAccessing(fsPath(*released));
    m_defaults->remove(kBookmarkKey);
}

void RecordingFileManager::setCustomRecordingsDirectory(const std::optional<QUrl>& directory) {
    // The old folder is let go before the new one is tried, so if the new one fails the default
    // folder becomes current, not the previous choice.
    releaseCustomDirectory();
    if (!directory)
        return;
    const QString path = directory->toLocalFile();
    // Stored before access is tried: a folder that refuses access now leaves the default in use
    // for this run, but its bookmark is tried again at the next start.
    saveBookmark(path);
    if (path.isEmpty() || !m_bookmarks->startAccessing(fsPath(path)))
        return;
    std::lock_guard lock(m_mutex);
    m_isSecurityScopedAccessStarted = true;
    m_resolvedCustomDirectory = path;
}

void RecordingFileManager::resetToDefaultRecordingsDirectory() {
    releaseCustomDirectory();
}

QString RecordingFileManager::recordingsDirectoryDisplayPath() const {
    const auto current = currentRecordingsDirectoryPath();
    if (!current)
        return QStringLiteral("\u2014");
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QStringLiteral("/"))
        return *current;
    if (*current == home)
        return QStringLiteral("~");
    // The slash keeps a sibling out: with the home "/home/user", "/home/user/Talks" becomes
    // "~/Talks", while "/home/user2" stays as it is.
    if (current->startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + current->mid(home.size());
    return *current;
}

StorageResult<void> RecordingFileManager::ensureRecordingsDirectoryExists() const {
    const auto folder = currentRecordingsDirectoryPath();
    if (!folder)
        return RecordingFileManagerError::documentsDirectoryUnavailable();
    // The entry itself is tested first, so a file or a dangling link in the folder's place gives
    // pathExistsAsFile() and not a creation error.
    if (existsAtPath(*folder)) {
        if (isDirectory(*folder))
            return {};
        return RecordingFileManagerError::pathExistsAsFile();
    }
    auto created = createDirectories(*folder);
    if (!created)
        return RecordingFileManagerError::creationFailed(created.error());
    return {};
}

StorageResult<std::optional<std::int64_t>>
RecordingFileManager::freeBytesForDirectory(const QString& path) const {
    auto free = m_volumes->freeBytes(fsPath(path));
    if (!free)
        return free.error();
    return *free;
}

StorageResult<void> RecordingFileManager::checkDiskSpaceForDirectory(const QUrl& directory) const {
    auto free = freeBytesForDirectory(directory.toLocalFile());
    if (!free)
        return free.error();
    // An unknown amount passes, so a file system that does not report its free space can still be
    // recorded to. Of the known amounts, 104857600 bytes pass and 104857599 are refused.
    if (!free.value() || *free.value() > kFreeBytesThreshold)
        return {};
    return RecordingFileManagerError::insufficientDiskSpace(*free.value());
}

StorageResult<void> RecordingFileManager::checkDiskSpace() const {
    const auto folder = currentRecordingsDirectoryPath();
    if (!folder)
        return RecordingFileManagerError::documentsDirectoryUnavailable();
    return checkDiskSpaceForDirectory(QUrl::fromLocalFile(*folder));
}

QString RecordingFileManager::fileNameForNow() const {
    // The C locale keeps the digits plain whatever the user's language. A recording started at
    // five past nine in the evening gets a name ending in "_21-05", so recordings within one
    // minute share a stem.
    return QStringLiteral("Meeting_") +
           QLocale::c().toString(m_now(), QStringLiteral("yyyy-MM-dd_HH-mm"));
}

// A name counts as taken when the file exists or the writer's companions of it do (anything
// named "<stem>.*" or ".<stem>.*", such as a fragment file still being written).
StorageResult<QUrl> RecordingFileManager::uniqueFileURL(const QString& directory) const {
    const QString stem = fileNameForNow();
    // Listed once for all candidates. Hidden and system entries are included because the
    // companions may start with a dot.
    const QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot);
    auto taken = [&entries](const QString& candidateStem) {
        // The closing dot marks the end of the stem: "X-2.m4a" does not make "X" taken, and
        // "X-20.m4a" does not make "X-2" taken.
        const QString visible = candidateStem + QLatin1Char('.');
        const QString hidden = QLatin1Char('.') + visible;
        for (const QString& entry : entries)
            if (entry.startsWith(visible) || entry.startsWith(hidden))
                return true;
        return false;
    };
    // The first candidate is the bare stem, followed by "-2" up to "-9999"; after that the call
    // fails with EEXIST.
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
        const QString path = joined(directory, candidate + QStringLiteral(".m4a"));
        // The second test catches a file that appeared after the listing, or one in a folder that
        // could not be listed. Nothing is created here, so the name is free but not reserved.
        if (!taken(candidate) && !existsAtPath(path))
            return QUrl::fromLocalFile(path);
    }
    return Error{kFileSystemDomain, EEXIST,
                 QStringLiteral("No free file name is left in %1.").arg(directory).toStdString()};
}

void RecordingFileManager::setOutputOverride(const QString& path) {
    std::lock_guard lock(m_mutex);
    m_outputOverride = path;
}

StorageResult<QUrl> RecordingFileManager::overrideFileURL(const QString& path) const {
    // A relative path is taken from the working directory at the time of this call, not when the
    // override was set.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (isDirectory(absolute)) {
        if (auto space = checkDiskSpaceForDirectory(QUrl::fromLocalFile(absolute)); !space)
            return space.error();
        return uniqueFileURL(absolute);
    }
    // Folders were dealt with above, so whatever exists here is a file or another entry, a
    // dangling link included.
    if (existsAtPath(absolute))
        return Error{kFileSystemDomain, EEXIST,
                     QStringLiteral("%1 already exists; it is not overwritten.")
                         .arg(absolute)
                         .toStdString()};
    const QString folder = QFileInfo(absolute).absolutePath();
    // The parent folder is required and not created, unlike the recordings folders: with
    // "/a/b/c.m4a", "/a/b" must already be there.
    if (!isDirectory(folder))
        return Error{kFileSystemDomain, ENOENT,
                     QStringLiteral("The folder %1 does not exist.").arg(folder).toStdString()};
    if (auto space = checkDiskSpaceForDirectory(QUrl::fromLocalFile(folder)); !space)
        return space.error();
    return QUrl::fromLocalFile(absolute);
}

StorageResult<QUrl> RecordingFileManager::generateFileURL() const {
    QString chosen;
    {
        // Copied under the lock and used after it, because currentRecordingsDirectoryPath(),
        // called further on, takes the same non-recursive mutex and would deadlock.
        std::lock_guard lock(m_mutex);
        chosen = m_outputOverride;
    }
    if (!chosen.isEmpty())
        return overrideFileURL(chosen);
    if (auto ensured = ensureRecordingsDirectoryExists(); !ensured)
        return ensured.error();
    if (auto space = checkDiskSpace(); !space)
        return space.error();
    const auto folder = currentRecordingsDirectoryPath();
    if (!folder)
        return RecordingFileManagerError::documentsDirectoryUnavailable();
    return uniqueFileURL(*folder);
}

StorageResult<QUrl> RecordingFileManager::generateFileURLInApplicationSupport() const {
    QString chosen;
    {
        std::lock_guard lock(m_mutex);
        chosen = m_outputOverride;
    }
    // The override wins here too; only the custom folder is passed over.
    if (!chosen.isEmpty())
        return overrideFileURL(chosen);
    const auto folder = defaultRecordingsDirectoryPath();
    if (!folder)
        return RecordingFileManagerError::documentsDirectoryUnavailable();
    if (!existsAtPath(*folder)) {
        if (auto created = createDirectories(*folder); !created)
            return created.error();
    }
    // Checked after the creation step, so it covers a folder just made as well as an entry that
    // was already there.
    if (!isDirectory(*folder))
        return RecordingFileManagerError::pathExistsAsFile();
    if (auto space = checkDiskSpaceForDirectory(QUrl::fromLocalFile(*folder)); !space)
        return space.error();
    return uniqueFileURL(*folder);
}

StorageResult<QUrl>
RecordingFileManager::generateFileURLInDirectory(const QString& directory) const {
    // Only picks a name: the override, the creation of the folder and the free-space check are all
    // skipped, so the directory should be one that has already been through them.
    return uniqueFileURL(directory);
}

void RecordingFileManager::showInFinder(const QUrl& selecting) const {
    const QString path = selecting.toLocalFile();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    m_workspace->revealFile(fsPath(QFileInfo(path).absoluteFilePath()));
}

void RecordingFileManager::openRecordingsFolderInFinder() const {
    const auto folder = currentRecordingsDirectoryPath();
    if (!folder || !QFileInfo::exists(*folder))
        return;
    // The whole folder is opened through a file URL, whereas showInFinder() passes a plain path to
    // have one file revealed.
    m_workspace->openURL(QUrl::fromLocalFile(*folder).toString().toStdString());
}

QString RecordingFileManager::escapedForLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Doubling the backslash keeps the result unambiguous: a line feed becomes \n, while a
        // backslash followed by the letter n becomes \\n. Control characters below are padded to
        // two hex digits, so 0x07 becomes \x07.
        if (u == u'\\')
            out += QStringLiteral("\\\\");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029) // line and paragraph separators
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void RecordingFileManager::appendNoteToTestLog(const QDateTime& timestamp,
                                               const QString& note) const {
    appendToTestLog(timestamp, note);
}

bool RecordingFileManager::isFirstMention(const QString& key) const {
    const auto path = mentionsPath();
    // Each failure from here on returns true, so a notice is repeated rather than lost.
    if (!path ||
        (!existsAtPath(*m_applicationSupportPath) && !createDirectories(*m_applicationSupportPath)))
        return true;
    // Escaping keeps a key to one line, and the line feed belongs to the search text, so that the
    // key "a" does not match a stored "ab".
    const QByteArray line = (escapedForLine(key) + QLatin1Char('\n')).toUtf8();
    const int fd = ::open(fsPath(*path).c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
    if (fd < 0)
        return true;
    struct stat st {};
    bool first = true;
    // A few lines a leftover: anything larger is not ours to read whole.
    constexpr qint64 kMaxBytes = 4 << 20;
    // The checks use the open descriptor, so they apply to the very file that is read and written.
    // Beyond 4 MiB (4194304 bytes) or for anything but a regular file, nothing is read or added
    // and the answer stays true.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBytes) {
        QByteArray known(qsizetype(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        // pread() may return less than asked, so reading goes on from the offset reached until the
        // buffer is full, the file ends or an error occurs.
        while (done < known.size()) {
            const ssize_t n = ::pread(fd, known.data() + done, size_t(known.size() - done), done);
            if (n <= 0)
                break;
            done += n;
        }
        // Cuts off the part that was not filled, which would otherwise be searched as
        // uninitialised bytes.
        known.truncate(done);
        // A match must begin at the start of the file or right after a line feed, so the key "b"
        // is not found inside a stored "ab".
        first = !(known.startsWith(line) || known.contains("\n" + line));
        if (first) {
            const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
            (void)written;
        }
    }
    ::close(fd);
    return first;
}

void RecordingFileManager::appendToTestLog(const QDateTime& timestamp,
                                           const QString& recordingAbsolutePath) const {
    if (!m_applicationSupportPath)
        return;
    // The folder is made on demand, since the log may be written before anything else has created
    // it.
    if (!existsAtPath(*m_applicationSupportPath) && !createDirectories(*m_applicationSupportPath))
        return;
    // A path may hold line breaks; escaped, it can never forge a line of its own.
    const QByteArray line = (timestamp.toUTC().toString(Qt::ISODate) + QLatin1Char(' ') +
                             escapedForLine(recordingAbsolutePath) + QLatin1Char('\n'))
                                .toUtf8();
    // O_APPEND: one write of one line, never interleaved with another writer's line, also when
    // two recorders create the log at once.
    const int fd =
        ::open(fsPath(*testLogPath()).c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    // Only a regular file is written to. If a named pipe stands in its place, O_NONBLOCK keeps the
    // open above from waiting for a reader, and this test turns the pipe away.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
        (void)written;
    }
    ::close(fd);
}
