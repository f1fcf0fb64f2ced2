#include "SettingsUserDefaults.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Values are stored tagged so that each reads back only as the type it was written as:
// a text "true" never turns into a Boolean.
namespace {
QString qkey(std::string_view key) {
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}
constexpr auto kBool = "b:";
constexpr auto kInt = "i:";
constexpr auto kText = "s:";
constexpr auto kData = "d:";
} // namespace

std::shared_ptr<SettingsUserDefaults> SettingsUserDefaults::standard() {
    static auto instance = std::make_shared<SettingsUserDefaults>(standardPath());
    return instance;
}

QString SettingsUserDefaults::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Parlotte/Parlotte.conf");
}

// The settings file as QSettings may open it: a path that holds something other than a
// regular file (a FIFO would block the first read for good) is replaced by one that cannot
// exist, so the settings start empty and are not saved over it.
static QString readablePath(const QString& iniPath) {
    const QByteArray path = QFile::encodeName(iniPath);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return iniPath; // absent (created on the first save) or unreadable: QSettings says so
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? iniPath : QStringLiteral("/dev/null/Parlotte.conf");
}

// mkdir -p, each folder made here 0700; folders that exist are left as they are.
static void createPrivateFolders(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    for (qsizetype slash = clean.indexOf(QLatin1Char('/'), 1); slash != -1;
         slash = clean.indexOf(QLatin1Char('/'), slash + 1))
        ::mkdir(QFile::encodeName(clean.left(slash)).constData(), 0700);
    ::mkdir(QFile::encodeName(clean).constData(), 0700);
}

// QSettings saves through a temporary file that takes the mode of the file it replaces and is
// 0600 until then, so a 0600 file in place first means the settings are never readable by others.
void SettingsUserDefaults::prepareFileForWriting() {
    if (m_filePrepared)
        return;
    m_filePrepared = true;
    const QString path = m_settings->fileName();
    createPrivateFolders(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return; // QSettings reports what keeps it from saving
    struct stat st {};
    // An older version's file may be readable by others.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniPath)
    : m_settings(std::make_unique<QSettings>(readablePath(iniPath), QSettings::IniFormat)) {}

SettingsUserDefaults::~SettingsUserDefaults() = default;

static std::optional<QString> tagged(const QSettings& s, std::string_view key, const char* tag) {
    const QVariant v = s.value(qkey(key));
    if (!v.isValid())
        return std::nullopt;
    const QString text = v.toString();
    if (!text.startsWith(QLatin1String(tag)))
        return std::nullopt;
    return text.mid(2);
}

bool SettingsUserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(qkey(key));
}

std::optional<bool> SettingsUserDefaults::boolValue(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto t = tagged(*m_settings, key, kBool);
    if (!t)
        return std::nullopt;
    if (*t == QLatin1String("true"))
        return true;
    if (*t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> SettingsUserDefaults::intValue(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto t = tagged(*m_settings, key, kInt);
    if (!t)
        return std::nullopt;
    bool ok = false;
    const qlonglong v = t->toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

std::optional<std::string> SettingsUserDefaults::stringValue(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto t = tagged(*m_settings, key, kText);
    return t ? std::optional<std::string>(t->toStdString()) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>>
SettingsUserDefaults::dataValue(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    auto t = tagged(*m_settings, key, kData);
    if (!t)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromBase64(t->toLatin1());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void SettingsUserDefaults::setBool(std::string_view key, bool value) {
    std::lock_guard lock(m_mutex);
    prepareFileForWriting();
    m_settings->setValue(qkey(key), QString::fromLatin1(kBool) + (value ? "true" : "false"));
}

void SettingsUserDefaults::setInt(std::string_view key, std::int64_t value) {
    std::lock_guard lock(m_mutex);
    prepareFileForWriting();
    m_settings->setValue(qkey(key), QString::fromLatin1(kInt) + QString::number(qlonglong(value)));
}

void SettingsUserDefaults::setString(std::string_view key, std::string_view value) {
    std::lock_guard lock(m_mutex);
    prepareFileForWriting();
    m_settings->setValue(qkey(key), QString::fromLatin1(kText) + qkey(value));
}

void SettingsUserDefaults::setData(std::string_view key, const std::vector<std::uint8_t>& value) {
    std::lock_guard lock(m_mutex);
    prepareFileForWriting();
    const QByteArray bytes(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
    m_settings->setValue(qkey(key),
                         QString::fromLatin1(kData) + QString::fromLatin1(bytes.toBase64()));
}

void SettingsUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    prepareFileForWriting();
    m_settings->remove(qkey(key));
}

void SettingsUserDefaults::sync() {
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}
