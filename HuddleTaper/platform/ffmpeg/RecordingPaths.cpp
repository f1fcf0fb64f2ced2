/*
 * Derives the hidden names used beside a recording and turns them back into the final path. The
 * forward functions go through sibling and the reverse ones through finalPathFor, so both must
 * agree on the leading dot and the suffix. It works on strings alone and never looks at the disk.
 */
#include "platform/ffmpeg/RecordingPaths.h"

#include "platform/ffmpeg/PosixFile.h"

namespace {
const std::string kPartSuffix = ".part";
const std::string kFinishingSuffix = ".finishing";
const std::string kPendingSuffix = ".unfinished";
const std::string kDamagedSuffix = ".damaged";
const std::string kMarkPrefix = "parlotte-recording:";

// Staying in the recording's own folder keeps later renames and hard links within one directory.
// "/r/X.m4a" with ".part" becomes "/r/.X.m4a.part".
std::string sibling(const std::string& finalPath, const std::string& suffix) {
    return PosixFile::directoryOf(finalPath) + "/." + PosixFile::fileNameOf(finalPath) + suffix;
}
} // namespace

namespace RecordingPaths {

std::string inProgressPath(const std::string& finalPath) {
    return sibling(finalPath, kPartSuffix);
}

std::string finishingPath(const std::string& finalPath) {
    return sibling(finalPath, kFinishingSuffix);
}

std::string pendingPath(const std::string& finalPath) {
    return sibling(finalPath, kPendingSuffix);
}

std::string damagedPath(const std::string& finalPath, int n) {
    const std::string first = sibling(finalPath, kDamagedSuffix);
    return n <= 1 ? first : first + "-" + std::to_string(n);
}

// The name must hold the dot, the suffix and at least one character between them: ".X.m4a.part"
// gives "X.m4a", while a bare "..part" is refused.
static std::optional<std::string> finalPathFor(const std::string& path, const std::string& suffix) {
    const std::string name = PosixFile::fileNameOf(path);
    if (name.size() <= 1 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string finalName = name.substr(1, name.size() - 1 - suffix.size());
    // "...part" would otherwise yield ".", which names a folder and not a recording.
    if (finalName == "." || finalName == "..")
        return std::nullopt;
    return PosixFile::directoryOf(path) + "/" + finalName;
}

std::optional<std::string> finalPathForInProgress(const std::string& partPath) {
    return finalPathFor(partPath, kPartSuffix);
}

std::optional<std::string> finalPathForPending(const std::string& pendingPath) {
    return finalPathFor(pendingPath, kPendingSuffix);
}

std::string markFor(const std::string& finalPath) {
    return kMarkPrefix + PosixFile::fileNameOf(finalPath);
}

} // namespace RecordingPaths
