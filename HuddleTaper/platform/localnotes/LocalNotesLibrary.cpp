/*
 * Keeps notes as Markdown files in folders under one root, each created together with a copy of an
 * attachment. Writing has two phases: reserveNote checks everything and claims both file names
 * with empty files, then PendingNote::complete fills and syncs them, while dropping the pending
 * note removes them. Descriptors opened while reserving are carried in State, so completing does
 * not look the paths up again. The reader, notes(), parses the same layout that reserveNote
 * composes, so the header, the link line and their escaping must change on both sides together.
 */
#include "LocalNotesLibrary.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const errorDomain = "LocalNotes";

// An owned file descriptor, closed when it goes out of scope.
struct FdCloser {
    // The descriptor sits in a heap int, so a holder of -1 can still be dereferenced and tested.
    // After a move the pointer is null and must not be dereferenced.
    void operator()(int* fd) const {
        if (*fd >= 0)
            ::close(*fd);
        delete fd;
    }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;
UniqueFd adoptFd(int fd) {
    return UniqueFd(new int(fd));
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Callers take constData() of the returned temporary, which is valid only until the end of that
// full expression.
QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString quoted(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// These codes mean that the system refused permission or the file system is read-only; ioError
// reports them as a denial instead of a general failure.
bool isRefusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

Error makeError(std::int64_t code, const QString& message) {
    return Error{errorDomain, code, message.toStdString()};
}

Error deniedError(const QString& root, int error) {
    // Worded as the platform words a refused automation, so the user gets the same alert.
    return makeError(LocalNotesLibrary::deniedCode,
                     QStringLiteral("Not authorized to write to the notes library %1 (%2).")
                         .arg(quoted(root), errnoText(error)));
}

// A failed call: a refusal when the file system refused, else a plain error with its reason.
Error ioError(const QString& root, const QString& what, int error) {
    if (isRefusal(error))
        return deniedError(root, error);
    return makeError(LocalNotesLibrary::generalCode,
                     QStringLiteral("%1: %2.").arg(what, errnoText(error)));
}

// Existing path, or the nearest existing folder above it.
QString nearestExisting(QString path) {
    // The walk ends at a path that is its own parent, such as "/", so it cannot loop forever.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

// mkdir -p that reports the errno of the step that failed (0 on success).
int makePath(const QString& path) {
    // Building starts at "/", so the path is taken as absolute: "/home/u/Notes" tries "/home",
    // "/home/u" and "/home/u/Notes" in turn. New folders are open to their owner only.
    QString current;
    for (const QString& part : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        if (::mkdir(encoded(current).constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        // EEXIST does not tell what exists. stat follows links, so a link to a folder is accepted,
        // while a plain file in the way gives ENOTDIR.
        struct stat st;
        if (::stat(encoded(current).constData(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return 0;
}

bool isFolderEntry(int dirFd, const char* name) {
    if (name[0] == '.')
        return false;
    struct stat st;
    // Links are not followed, so a link to a folder is not listed; reserveNote would refuse to
    // open it as well.
    return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A folder name that names exactly one visible entry of the root.
bool isPlainFolderName(const QString& name) {
    // A slash would reach another level, and a null character would cut the name short once it is
    // passed as a C string.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The result stays on one line whatever the title holds, which notes() relies on when it splits
// the header at line feeds. The test for 0x85 must precede the control range that includes it. A
// vertical tab, for instance, becomes \x0b.
QString yamlQuoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '"')
            out += QStringLiteral("\\\"");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u == 0x85)
            out += QStringLiteral("\\N");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == 0xfffe || u == 0xffff)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else if (u == 0x2028)
            out += QStringLiteral("\\L");
        else if (u == 0x2029)
            out += QStringLiteral("\\P");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// The inverse of yamlQuoted (and the common YAML escapes); nullopt when it is not one.
std::optional<QString> yamlUnquoted(QStringView text) {
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"'))
        return std::nullopt;
    text = text.mid(1, text.size() - 2);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A bare quote inside the outer pair means that the scalar ended early, so the text is
        // rejected instead of being read in part.
        if (c == u'"')
            return std::nullopt;
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i].unicode()) {
        case '\\':
            out += QLatin1Char('\\');
            break;
        case '"':
            out += QLatin1Char('"');
            break;
        case '/':
            out += QLatin1Char('/');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case '0':
            out += QChar(0);
            break;
        case 'N':
            out += QChar(0x85);
            break;
        case 'L':
            out += QChar(0x2028);
            break;
        case 'P':
            out += QChar(0x2029);
            break;
        case 'x':
        case 'u': {
            const int digits = text[i] == u'x' ? 2 : 4;
            // i stands on the letter, so the last digit is at i + digits. In \x41 that is 1 + 2 =
            // 3 within a length of 4, which gives "A".
            if (i + digits >= text.size())
                return std::nullopt;
            bool ok = false;
            const uint code = text.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += QChar(char16_t(code));
            i += digits;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// "a[1].m4a" becomes "a\[1\].m4a"; unescaped brackets could end the link text early. The pattern
// in notes() accepts these backslash pairs.
QString markdownLinkText(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'[' || c == u']')
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// write may take fewer bytes than asked, so the loop advances by what was taken and retries after
// a signal. On false, errno still holds the reason for the caller.
bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Reads from the source's current position to its end; on failure errno is that of the read or
// write that failed.
bool copyAll(int from, int to) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // fromRawData wraps the buffer without copying, which works because writeAll is done with
        // it before the next read overwrites it.
        if (!writeAll(to, QByteArray::fromRawData(buffer.data(), n)))
            return false;
    }
}

// Creates name, or "stem 2.ext", "stem 3.ext", ... in dirFd; never replaces what is there.
struct Reserved {
    UniqueFd fd = adoptFd(-1);
    QString name;
    // 0 means that fd and name are set; otherwise this is the errno of the failed attempt and fd
    // holds -1.
    int error = 0;
};
// O_EXCL makes the check and the creation one step, so two callers cannot get the same name.
// "Standup" with ".md" tries "Standup.md", then "Standup 2.md", up to 9999.
Reserved reserve(int dirFd, const QString& name, const QString& extension) {
    Reserved r;
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate =
            name + (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) + extension;
        const int fd = ::openat(dirFd, encoded(candidate).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            r.fd = adoptFd(fd);
            r.name = candidate;
            return r;
        }
        // Only a taken name is worth another number; any other failure would repeat, so it ends
        // the search.
        if (errno != EEXIST) {
            r.error = errno;
            return r;
        }
    }
    r.error = EEXIST;
    return r;
}

} // namespace

QString LocalNotesLibrary::defaultRootPath() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/Parlotte Notes");
}

QString LocalNotesLibrary::rootPathFromPreferences(const UserDefaults* preferences) {
    if (preferences) {
        if (const auto stored = preferences->stringValue(rootPathKey)) {
            QString path = QString::fromStdString(*stored).trimmed();
            // "~" and "~/Notes" are expanded here because file calls do not do it; "~bob/Notes" is
            // left as it is.
            if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
                path = QDir::homePath() + path.mid(1);
            // A stored value that is blank after trimming counts as unset and falls through to the
            // default.
            if (!path.isEmpty())
                return path;
        }
    }
    return defaultRootPath();
}

// The steps depend on their order: trimming comes first so that a dot behind spaces is seen as
// leading, and trailing dots go last because shortening can expose new ones. "Q3/Q4: plan."
// becomes "Q3-Q4- plan", and "..." becomes "___".
QString LocalNotesLibrary::safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || u == 0xfffe ||
            u == 0xffff)
            out += QLatin1Char(' ');
        else if (QStringView(u"/\\:*?\"<>|").contains(c))
            // Refused by FAT, exFAT and NTFS, or special to shells and editors.
            out += QLatin1Char('-');
        else
            out += c;
    }
    out = out.trimmed();
    // A leading dot would hide the file, and "." and ".." are not names at all.
    for (qsizetype i = 0; i < out.size() && out[i] == u'.'; ++i)
        out[i] = QLatin1Char('_');
    // Room for " 9999.md" within the 255-byte limit of one name.
    while (out.toUtf8().size() > 200) {
        out.chop(1);
        // chop removes one UTF-16 unit. A high surrogate now at the end has just lost its partner,
        // so it goes too rather than leaving half a character.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    // Windows-family file systems drop trailing dots and spaces.
    while (!out.isEmpty() && (out.back() == u'.' || out.back().isSpace()))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("Untitled") : out;
}

LocalNotesLibrary::LocalNotesLibrary(QString rootPath) : m_root(std::move(rootPath)) {}

bool LocalNotesLibrary::isUsable() const {
    if (m_root.isEmpty() || !QDir::isAbsolutePath(m_root))
        return false;
    // The root need not exist yet; it is enough that the nearest existing path above it is a
    // folder and not a file.
    return QFileInfo(nearestExisting(m_root)).isDir();
}

Result<void> LocalNotesLibrary::checkWritable() const {
    const QString existing = nearestExisting(m_root);
    // Adding an entry to a folder needs both write and search permission. For a root not yet made,
    // the test falls on the existing folder in which the first missing one would be created.
    if (::access(encoded(existing).constData(), W_OK | X_OK) != 0)
        return deniedError(m_root, errno);
    return {};
}

Result<QStringList> LocalNotesLibrary::folderNames() const {
    // A library that was never written to is an empty list, not an error.
    if (!QFileInfo::exists(m_root))
        return QStringList{};
    const UniqueFd rootFd =
        adoptFd(::open(encoded(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (*rootFd < 0)
        return ioError(
            m_root, QStringLiteral("Cannot open the notes library %1").arg(quoted(m_root)), errno);
    // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
    // rootFd stays usable for fstatat.
    const int listFd = ::dup(*rootFd);
    std::unique_ptr<DIR, DirCloser> dir(listFd >= 0 ? ::fdopendir(listFd) : nullptr);
    if (!dir) {
        // Saved at once because close may change errno. When fdopendir fails, the duplicate still
        // belongs to this function.
        const int error = errno;
        if (listFd >= 0)
            ::close(listFd);
        return ioError(
            m_root, QStringLiteral("Cannot read the notes library %1").arg(quoted(m_root)), error);
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isFolderEntry(*rootFd, entry->d_name))
            names << QFile::decodeName(entry->d_name);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Names that differ only in case fall back to an exact comparison, which keeps the order
        // fixed; findFolder returns the first match in it.
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

Result<std::optional<QString>> LocalNotesLibrary::findFolder(const QString& name) const {
    Result<QStringList> names = folderNames();
    if (!names)
        return names.error();
    // Closest match first: a folder made in a file manager keeps the characters a name made
    // here would lose (a tab, a line feed, more than 200 bytes), so its own name must find it
    // before a look-alike is made; the runner hands names over trimmed.
    const QString trimmed = name.trimmed();
    const QString safe = safeFileName(name);
    const std::function<bool(const QString&)> levels[] = {
        [&](const QString& c) { return c == name; },
        [&](const QString& c) { return c.compare(name, Qt::CaseInsensitive) == 0; },
        [&](const QString& c) { return c.trimmed().compare(trimmed, Qt::CaseInsensitive) == 0; },
        [&](const QString& c) { return c.compare(safe, Qt::CaseInsensitive) == 0; },
    };
    // Levels form the outer loop, so a closer match late in the list beats a looser one early on.
    // With "Notes" and "notes" present, asking for "notes" returns "notes" although "Notes" sorts
    // first.
    for (const auto& matches : levels) {
        for (const QString& candidate : *names) {
            if (matches(candidate))
                return std::optional<QString>(candidate);
        }
    }
    // No match is a success holding an empty value, which ensureFolder tells apart from a failed
    // listing.
    return std::optional<QString>();
}

// Returns the name as it is on disk, which can differ from the one requested, so callers should go
// on with the result. Write access is checked even when the folder already exists, so a refusal
// shows up here.
Result<QString> LocalNotesLibrary::ensureFolder(const QString& name) {
    Result<void> writable = checkWritable();
    if (!writable)
        return writable.error();
    Result<std::optional<QString>> found = findFolder(name);
    if (!found)
        return found.error();
    if (*found)
        return **found;
    if (const int error = makePath(m_root))
        return ioError(m_root,
                       QStringLiteral("Cannot create the notes library %1").arg(quoted(m_root)),
                       error);
    const QString folder = safeFileName(name);
    const QString path = m_root + QLatin1Char('/') + folder;
    // EEXIST is an error here: findFolder has not matched a real folder, so a file or a link may
    // hold the name.
    if (::mkdir(encoded(path).constData(), 0700) != 0)
        return ioError(m_root, QStringLiteral("Cannot create the folder %1").arg(quoted(folder)),
                       errno);
    return folder;
}

Result<void> LocalNotesLibrary::checkAttachment(const QString& path) {
    struct stat st;
    // stat follows links, so a link to a regular file is accepted, while folders and devices are
    // reported as not found.
    if (path.isEmpty() || ::stat(encoded(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return makeError(fileNotFoundCode, QStringLiteral("File %1 wasn\u2019t found.").arg(path));
    if (::access(encoded(path).constData(), R_OK) != 0)
        return makeError(
            generalCode,
            QStringLiteral("Cannot read the file %1: %2.").arg(quoted(path), errnoText(errno)));
    return {};
}

struct LocalNotesLibrary::PendingNote::State {
    QString root;
    QString title;
    std::optional<QString> folder;
    // Unlinking goes through this descriptor, so undo reaches the right folder even if its path
    // has been renamed since.
    UniqueFd dir = adoptFd(-1);
    UniqueFd source = adoptFd(-1);
    UniqueFd noteFd = adoptFd(-1);
    QString noteName;
    UniqueFd copyFd = adoptFd(-1);
    QString copyName;
    QByteArray text;
    // Set by complete() on success and by undo(); it keeps the destructor from deleting a finished
    // note or removing names twice.
    bool done = false;

    // Removes both reserved files: a note is there whole or not at all.
    void undo() {
        ::unlinkat(*dir, encoded(copyName).constData(), 0);
        ::unlinkat(*dir, encoded(noteName).constData(), 0);
        done = true;
    }
};

Result<LocalNotesLibrary::PendingNote>
LocalNotesLibrary::reserveNote(const std::optional<QString>& folder, const QString& title,
                               const QString& body, const QString& attachmentPath) {
    if (folder && !isPlainFolderName(*folder))
        return makeError(generalCode,
                         QStringLiteral("The folder %1 is not in the notes library.").arg(*folder));
    // Access and attachment are checked before makePath, so a refusal or a missing file leaves no
    // new folders behind.
    Result<void> writable = checkWritable();
    if (!writable)
        return writable.error();
    Result<void> attachment = checkAttachment(attachmentPath);
    if (!attachment)
        return attachment.error();
    if (const int error = makePath(m_root))
        return ioError(m_root,
                       QStringLiteral("Cannot create the notes library %1").arg(quoted(m_root)),
                       error);

    const UniqueFd rootFd =
        adoptFd(::open(encoded(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (*rootFd < 0)
        return ioError(
            m_root, QStringLiteral("Cannot open the notes library %1").arg(quoted(m_root)), errno);
    // The folder itself is opened without following links, so a link cannot lead outside.
    UniqueFd folderFd = adoptFd(-1);
    if (folder) {
        folderFd = adoptFd(::openat(*rootFd, encoded(*folder).constData(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (*folderFd < 0)
            return ioError(m_root, QStringLiteral("Cannot open the folder %1").arg(quoted(*folder)),
                           errno);
    }
    // Taken as a plain number because folderFd is moved into the state below and is null from then
    // on. The cleanup after that move still needs the folder.
    const int dirFd = folder ? *folderFd : *rootFd;

    // Opened before any name is claimed, so a failure here has nothing to remove.
    const UniqueFd source =
        adoptFd(::open(encoded(attachmentPath).constData(), O_RDONLY | O_CLOEXEC));
    if (*source < 0)
        return makeError(fileNotFoundCode,
                         QStringLiteral("File %1 wasn\u2019t found.").arg(attachmentPath));

    Reserved note = reserve(dirFd, safeFileName(title), QStringLiteral(".md"));
    if (note.error)
        return ioError(m_root, QStringLiteral("Cannot create the note %1").arg(quoted(title)),
                       note.error);

    const QString sourceName = safeFileName(QFileInfo(attachmentPath).fileName());
    // The number must go before the extension: "Meeting.m4a" splits into "Meeting" and ".m4a", so
    // a second copy is "Meeting 2.m4a".
    const qsizetype dot = sourceName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? sourceName.left(dot) : sourceName;
    const QString extension = dot > 0 ? sourceName.mid(dot) : QString();
    Reserved copy = reserve(dirFd, stem, extension);
    // The note's name is already claimed at this point and no PendingNote exists to undo it, so it
    // is removed by hand.
    if (copy.error) {
        ::unlinkat(dirFd, encoded(note.name).constData(), 0);
        return ioError(m_root,
                       QStringLiteral("Cannot attach the file %1").arg(quoted(attachmentPath)),
                       copy.error);
    }

    // Composed only now because the link needs the name the copy really got. "Meeting 2.m4a" is
    // linked as [Meeting 2.m4a](Meeting%202.m4a); percent-encoding also hides the spaces and
    // parentheses that the pattern in notes() excludes from a target.
    QString text = QStringLiteral("---\ntitle: ") + yamlQuoted(title) + QStringLiteral("\n---\n") +
                   body + QStringLiteral("\n\n[") + markdownLinkText(copy.name) +
                   QStringLiteral("](") + QString::fromLatin1(QUrl::toPercentEncoding(copy.name)) +
                   QStringLiteral(")\n");

    auto state = std::make_unique<PendingNote::State>();
    state->root = m_root;
    state->title = title;
    state->folder = folder;
    // The state needs descriptors that outlive this call: the folder's is moved in, while the
    // root's and the source's are duplicated because their local owners close on return.
    state->dir = folder ? std::move(folderFd) : adoptFd(::dup(*rootFd));
    state->source = adoptFd(::dup(*source));
    state->noteFd = std::move(note.fd);
    state->noteName = note.name;
    state->copyFd = std::move(copy.fd);
    state->copyName = copy.name;
    state->text = text.toUtf8();
    // Cleanup belongs to PendingNote, not to State, so until one is built both reserved files must
    // be removed here.
    if (*state->dir < 0 || *state->source < 0) {
        const int error = errno ? errno : EIO;
        ::unlinkat(dirFd, encoded(copy.name).constData(), 0);
        ::unlinkat(dirFd, encoded(note.name).constData(), 0);
        return ioError(m_root, QStringLiteral("Cannot write the note %1").arg(quoted(title)),
                       error);
    }
    return PendingNote(std::move(state));
}

LocalNotesLibrary::PendingNote::PendingNote(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}
// The moved-from note has no state, so its destructor leaves the files to the new owner.
LocalNotesLibrary::PendingNote::PendingNote(PendingNote&&) noexcept = default;
LocalNotesLibrary::PendingNote&
LocalNotesLibrary::PendingNote::operator=(PendingNote&&) noexcept = default;

// A note dropped before complete() takes its two reserved files with it.
LocalNotesLibrary::PendingNote::~PendingNote() {
    if (m_state && !m_state->done)
        m_state->undo();
}

// Works once: after success or failure a further call returns an error. The attachment is copied
// and synced before the text is written, and both must reach the disk before success is reported.
// It must not be called on a moved-from note.
Result<LocalNotesLibrary::CreatedNote> LocalNotesLibrary::PendingNote::complete() {
    State& st = *m_state;
    if (st.done)
        return makeError(generalCode, QStringLiteral("The note was already written."));
    // 0 stands for success below, so a failure that left errno at 0 is recorded as EIO.
    int error = 0;
    if (!copyAll(*st.source, *st.copyFd) || ::fsync(*st.copyFd) != 0)
        error = errno ? errno : EIO;
    else if (!writeAll(*st.noteFd, st.text) || ::fsync(*st.noteFd) != 0)
        error = errno ? errno : EIO;
    if (error) {
        // The reason is already held in error, since the unlink calls in undo may change errno.
        st.undo();
        return ioError(st.root, QStringLiteral("Cannot write the note %1").arg(quoted(st.title)),
                       error);
    }
    st.done = true;
    CreatedNote created;
    created.relativePath = st.folder ? *st.folder + QLatin1Char('/') + st.noteName : st.noteName;
    created.attachmentFileName = st.copyName;
    return created;
}

Result<LocalNotesLibrary::CreatedNote>
LocalNotesLibrary::createNote(const std::optional<QString>& folder, const QString& title,
                              const QString& body, const QString& attachmentPath) {
    // Both phases run back to back; if completing fails, it has removed the reserved files itself.
    Result<PendingNote> pending = reserveNote(folder, title, body, attachmentPath);
    if (!pending)
        return pending.error();
    return pending.value().complete();
}

Result<std::vector<LocalNotesLibrary::Note>>
LocalNotesLibrary::notes(const std::optional<QString>& folder) const {
    if (folder && !isPlainFolderName(*folder))
        return makeError(generalCode,
                         QStringLiteral("The folder %1 is not in the notes library.").arg(*folder));
    const QString dirPath = folder ? m_root + QLatin1Char('/') + *folder : m_root;
    QDir dir(dirPath);
    if (!dir.exists())
        return std::vector<Note>{};
    // Matches one whole link line. The text part allows backslash pairs, so an escaped bracket
    // does not end it, and group 1 is the target, still percent-encoded.
    static const QRegularExpression link(QStringLiteral(R"(^\[(?:[^\]\\]|\\.)*\]\(([^()\s]*)\)$)"));
    std::vector<Note> result;
    // Links are left out, and the result follows the file name order. A single note that cannot be
    // opened fails the whole call below.
    const QStringList files =
        dir.entryList({QStringLiteral("*.md")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString& fileName : files) {
        QFile file(dir.filePath(fileName));
        if (!file.open(QIODevice::ReadOnly))
            return makeError(generalCode, QStringLiteral("Cannot read the note %1: %2.")
                                              .arg(quoted(fileName), file.errorString()));
        QString text = QString::fromUtf8(file.readAll());
        Note note;
        note.fileName = fileName;
        // The file name without ".md" stands in when the header has no title or one that
        // yamlUnquoted rejects.
        note.title = fileName.chopped(3);
        if (text.startsWith(QLatin1String("---\n"))) {
            const qsizetype end = text.indexOf(QLatin1String("\n---\n"), 3);
            if (end >= 0) {
                const QStringList header = text.mid(4, end - 4).split(QLatin1Char('\n'));
                for (const QString& line : header) {
                    if (line.startsWith(QLatin1String("title: "))) {
                        if (auto title = yamlUnquoted(QStringView(line).mid(7)))
                            note.title = *title;
                    }
                }
                // Skips the five characters of the closing marker. With a header of title: "A" the
                // marker starts at 14, the header is the 10 characters from 4, and the body begins
                // at 19.
                text = text.mid(end + 5);
            }
        }
        // Only the last such paragraph can be the attachment line; earlier links stay in the body.
        const qsizetype tail = text.lastIndexOf(QLatin1String("\n\n["));
        if (tail >= 0 && text.endsWith(QLatin1Char('\n'))) {
            // Leaves out the two line feeds before the bracket and the one at the end. For
            // "Hi\n\n[a](a)\n", tail is 2 and the size 11, so 6 characters from index 4 give
            // "[a](a)" and the body is cut back to "Hi".
            const QString line = text.mid(tail + 2, text.size() - tail - 3);
            const QRegularExpressionMatch m = link.match(line);
            if (m.hasMatch()) {
                // Decoding gives back the name on disk, so "Meeting%202.m4a" is reported as
                // "Meeting 2.m4a".
                note.attachments << QUrl::fromPercentEncoding(m.captured(1).toLatin1());
                text.truncate(tail);
            }
        }
        note.body = text;
        result.push_back(std::move(note));
    }
    return result;
}
