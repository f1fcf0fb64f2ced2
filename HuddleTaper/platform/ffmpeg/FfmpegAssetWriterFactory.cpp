#include "platform/ffmpeg/FfmpegAssetWriterFactory.h"

#include "platform/ffmpeg/FfmpegAssetWriter.h"
#include "platform/ffmpeg/FragmentIndex.h"
#include "platform/ffmpeg/LibavPtr.h"
#include "platform/ffmpeg/M4aFinisher.h"
#include "platform/ffmpeg/PosixFile.h"
#include "platform/ffmpeg/RecordingPaths.h"

#include <cerrno>
#include <cstdlib>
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

// Only the user's own files that nobody else may write to are recovered.
bool isOwnPrivateFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// A leftover whose finished file is already in place (the process ended between the rename
// and the removal): a regular file of ours under the final name, with as many samples and as long.
bool alreadyFinished(const std::string& finalPath, const std::string& partPath,
                     const FragmentIndex& leftover) {
    struct stat st {};
    if (::lstat(finalPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        PosixFile::isPlaceholder(finalPath, partPath))
        return false;
    UniqueFd fd(::open(finalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !isOwnPrivateFile(st))
        return false;
    auto finished = FragmentIndex::scan(fd.get(), RecordingPaths::markFor(finalPath));
    const std::int64_t frame =
        leftover.frameDuration ? leftover.frameDuration : leftover.lastSampleDuration;
    return finished && !finished->fragmented && finished->sampleCount == leftover.sampleCount &&
           std::llabs(finished->totalDuration - leftover.totalDuration) <= frame;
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

// Tenths of a second of `units`, cut (never rounded up), as "3.9".
std::string tenths(std::int64_t units, std::uint32_t timescale) {
    const std::int64_t t = timescale ? std::max<std::int64_t>(units, 0) * 10 / timescale : 0;
    return std::to_string(t / 10) + "." + std::to_string(t % 10);
}

// What names one version of a file that is left alone, so it is named once only.
std::string onceKey(const std::string& path, const struct stat& st, const char* why) {
    return std::string(why) + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
           ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_ctim.tv_sec) + " " + path;
}

// Moves a leftover that cannot be finished to its ".damaged" name, never replacing anything,
// and drops the final name when it is only the writer's placeholder for it. Returns the new
// path, empty when it could not be moved.
std::string moveAside(const std::string& partPath, const std::string& finalPath, bool pending) {
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = RecordingPaths::damagedPath(finalPath, n);
        auto moved = PosixFile::renameNoReplace(partPath, aside);
        if (moved) {
            // A pending one is a logged recording under its final name: that name stays.
            if (!pending && PosixFile::isPlaceholder(finalPath, aside))
                ::unlink(finalPath.c_str());
            PosixFile::fsyncDirectoryOf(aside);
            return aside;
        }
        if (moved.error().code != EEXIST)
            return {};
    }
    return {};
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

std::string FfmpegAssetWriterFactory::damageMessage(std::int64_t kept, std::int64_t damaged,
                                                    std::uint32_t timescale) {
    return "Recovered " + tenths(kept, timescale) + " s of an interrupted recording; " +
           tenths(damaged, timescale) + " s was damaged.";
}

std::vector<std::string>
FfmpegAssetWriterFactory::recoverUnfinishedRecordings(const std::string& folder) {
    std::vector<std::string> lost;
    return recoverUnfinishedRecordings(folder, lost);
}

std::vector<std::string>
FfmpegAssetWriterFactory::recoverUnfinishedRecordings(const std::string& folder,
                                                      std::vector<std::string>& lost) {
    RecoveryReport report = recoverLeftovers(folder);
    lost = std::move(report.lost);
    return std::move(report.finished);
}

RecoveryReport FfmpegAssetWriterFactory::recoverLeftovers(const std::string& folder) {
    struct Leftover {
        std::string path;
        std::string finalPath;
        bool pending = false; // finished once already, kept fragmented for want of room
    };
    std::vector<Leftover> leftovers;
    {
        std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
        if (!dir)
            return {};
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string path = folder + "/" + entry->d_name;
            if (auto finalPath = RecordingPaths::finalPathForInProgress(path))
                leftovers.push_back({path, *finalPath, false});
            else if (auto pendingFinal = RecordingPaths::finalPathForPending(path))
                leftovers.push_back({path, *pendingFinal, true});
        }
    }

    RecoveryReport report;
    auto leftAlone = [&](const std::string& path, const struct stat& st, const char* why,
                         const std::string& because) {
        report.notices.push_back(
            {path, "Left " + quoted(path) + " in " + folder + " alone: " + because + ".",
             onceKey(path, st, why)});
    };
    auto keptAside = [&](const std::string& partPath, const std::string& finalPath, bool pending,
                         const std::string& why) {
        const std::string aside = moveAside(partPath, finalPath, pending);
        if (aside.empty())
            report.notices.push_back({partPath,
                                      "An interrupted recording could not be recovered (" + why +
                                          "), and " + quoted(partPath) +
                                          " could not be moved aside.",
                                      {}});
        else
            report.notices.push_back({aside,
                                      "An interrupted recording could not be recovered (" + why +
                                          "); it was kept as " + quoted(aside) + ".",
                                      {}});
    };
    for (const Leftover& leftover : leftovers) {
        const std::string& partPath = leftover.path;
        const std::string& finalPath = leftover.finalPath;
        struct stat st {};
        if (::lstat(partPath.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            leftAlone(partPath, st, "link", "it is a symbolic link");
            continue;
        }
        if (S_ISREG(st.st_mode) && st.st_size == 0)
            continue; // an empty file cannot be proven ours: left alone
        // A live writer holds the lock for as long as the file is its own.
        UniqueFd fd(::open(partPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            leftAlone(partPath, st, "unreadable",
                      "it cannot be read (" + PosixFile::osError(errno).message + ")");
            continue;
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0)
            continue;
        if (!S_ISREG(opened.st_mode)) {
            leftAlone(partPath, opened, "special", "it is not a regular file");
            continue;
        }
        if (opened.st_uid != ::geteuid()) {
            leftAlone(partPath, opened, "owner", "it belongs to another user");
            continue;
        }
        if (!isOwnPrivateFile(opened)) {
            leftAlone(partPath, opened, "writable", "other users may write to it");
            continue;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The writer may have finished and moved it between our look and our lock.
        if (::lstat(partPath.c_str(), &st) != 0 || !sameFile(opened, st))
            continue;
        const std::string mark = RecordingPaths::markFor(finalPath);
        auto index = FragmentIndex::scan(fd.get(), mark);
        if (!index)
            continue; // not a recording of ours (or not readable): left alone
        if (index->holdsNoAudio()) {
            // Ended before its first fragment: no audio, nothing to keep.
            if (PosixFile::isPlaceholder(finalPath, partPath))
                ::unlink(finalPath.c_str());
            ::unlink(partPath.c_str());
            PosixFile::fsyncDirectoryOf(partPath);
            report.lost.push_back(finalPath);
            continue;
        }
        if (index->fragmented && index->fragments.empty()) {
            keptAside(partPath, finalPath, leftover.pending, "no whole second of it could be read");
            continue;
        }
        // A pending name whose recording is no longer under its final name (removed or
        // replaced by the user) is not brought back.
        if (leftover.pending && !PosixFile::sameFile(finalPath, partPath))
            continue;
        if (!leftover.pending && alreadyFinished(finalPath, partPath, *index)) {
            ::unlink(partPath.c_str());
            PosixFile::fsyncDirectoryOf(partPath);
            report.finished.push_back(finalPath);
            continue;
        }
        auto done =
            M4aFinisher::finish(partPath, finalPath, kAacPrimingFrameCount, std::nullopt, mark);
        if (!done) {
            if (done.error().code != EPERM)
                keptAside(partPath, finalPath, leftover.pending, done.error().message);
            continue;
        }
        // A pending one was logged, and its damage said, when it was first kept; it is only
        // completed now.
        if (leftover.pending)
            continue;
        report.finished.push_back(done->path);
        if (index->damaged()) {
            const std::int64_t priming =
                std::max<std::int64_t>(kAacPrimingFrameCount, index->primingAlreadyTrimmed);
            report.notices.push_back({done->path,
                                      damageMessage(index->totalDuration - priming,
                                                    index->damagedDuration, index->timescale),
                                      {}});
        }
    }
    return report;
}
