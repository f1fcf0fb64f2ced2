#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"

#include "platform/ffmpeg/DecodedAudio.h"
#include "platform/ffmpeg/FfmpegAssetWriter.h"
#include "platform/ffmpeg/LibavPtr.h"
#include "platform/ffmpeg/M4aFinisher.h"
#include "platform/ffmpeg/PosixFile.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The native AAC coder's delay; a leftover does not record it, and it is the same for all.
constexpr int kAacPrimingFrameCount = 1024;

std::string quoted(const std::string& path) {
    return "\u201C" + PosixFile::fileNameOf(path) + "\u201D";
}

Error createError(const std::string& path, int code) {
    if (code == EEXIST)
        return Error{"posix", code, "A file named " + quoted(path) + " already exists."};
    return Error{"posix", code,
                 "Could not create " + quoted(path) + ": " + PosixFile::osError(code).message};
}

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A leftover whose finished file is already in place (the process ended between the rename
// and the removal): the finished file decodes to the leftover's audio minus the priming.
bool alreadyFinished(const std::string& finalPath, const std::string& partPath,
                     const DecodedAudio& leftover) {
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        PosixFile::isPlaceholder(finalPath, partPath))
        return false;
    auto finished = DecodedAudio::decodeFile(finalPath);
    if (!finished || finished->errorCount != 0)
        return false;
    const std::int64_t expected = leftover.frameCount - kAacPrimingFrameCount;
    return finished->frameCount <= leftover.frameCount && finished->frameCount + 1024 >= expected;
}

// Creates `path` already holding its exclusive lock, so recovery never sees it unlocked: an
// anonymous file is locked first and then linked under the name (which refuses to replace).
Result<UniqueFd> createLockedFile(const std::string& path) {
    UniqueFd fd(::open(PosixFile::directoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid()) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return PosixFile::osError(errno);
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        if (errno == EEXIST)
            return PosixFile::osError(errno);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return PosixFile::osError(errno);
    }
    // No anonymous files here: create, then lock at once.
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return PosixFile::osError(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return PosixFile::osError(code);
    }
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

FfmpegAssetWriterFactory::FfmpegAssetWriterFactory(std::size_t queueBlocks)
    : m_queueBlocks(queueBlocks) {
    silenceLibavLog();
}

Result<std::unique_ptr<AssetWriter>> FfmpegAssetWriterFactory::makeWriter(const std::string& path) {
    if (path.empty() || path.back() == '/')
        return Error{"posix", EINVAL, "The recording needs a file name."};
    // A name that is taken is refused before anything is made beside it.
    struct stat taken {};
    if (::lstat(path.c_str(), &taken) == 0)
        return createError(path, EEXIST);
    const std::string partPath = RecordingPaths::inProgressPath(path);
    auto part = createLockedFile(partPath);
    if (!part)
        return createError(path, part.error().code);
    // The final name is a second link to the in-progress file, so the recording plays under its
    // own name up to its last fragment, also after a crash. link() never replaces anything.
    if (::link(partPath.c_str(), path.c_str()) != 0) {
        int code = errno;
        if (code == EPERM || code == EOPNOTSUPP || code == EMLINK || code == ENOSYS) {
            // No hard links on this file system: an empty file claims the name instead.
            UniqueFd placeholder(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            code = placeholder.valid() ? 0 : errno;
        }
        if (code != 0) {
            ::unlink(partPath.c_str());
            return createError(path, code);
        }
    }
    return std::unique_ptr<AssetWriter>(
        new FfmpegAssetWriter(path, partPath, std::move(*part), m_queueBlocks));
}

std::vector<std::string>
FfmpegAssetWriterFactory::recoverUnfinishedRecordings(const std::string& folder) {
    std::vector<std::string> leftovers;
    {
        std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
        if (!dir)
            return {};
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string path = folder + "/" + entry->d_name;
            if (RecordingPaths::finalPathForInProgress(path))
                leftovers.push_back(path);
        }
    }

    std::vector<std::string> finished;
    for (const std::string& partPath : leftovers) {
        const std::string finalPath = *RecordingPaths::finalPathForInProgress(partPath);
        struct stat st {};
        if (::lstat(partPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A live writer holds the lock for as long as the file is its own.
        UniqueFd fd(::open(partPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The writer may have finished and moved it between our look and our lock.
        struct stat locked {};
        if (::fstat(fd.get(), &locked) != 0 || ::lstat(partPath.c_str(), &st) != 0 ||
            !sameFile(locked, st))
            continue;
        if (st.st_size == 0) {
            // Ended before its header: it holds no audio, and its placeholder holds nothing.
            if (PosixFile::isPlaceholder(finalPath, partPath))
                ::unlink(finalPath.c_str());
            ::unlink(partPath.c_str());
            continue;
        }
        auto audio = DecodedAudio::decodeFile(partPath);
        if (!audio || audio->codecName != "aac")
            continue; // not a recording of ours: left alone
        if (alreadyFinished(finalPath, partPath, *audio)) {
            ::unlink(partPath.c_str());
            PosixFile::fsyncDirectoryOf(partPath);
            finished.push_back(finalPath);
            continue;
        }
        auto done = M4aFinisher::finish(partPath, finalPath, kAacPrimingFrameCount, std::nullopt);
        if (done)
            finished.push_back(done->path);
    }
    return finished;
}
