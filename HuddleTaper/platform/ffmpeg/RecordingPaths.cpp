#include "platform/ffmpeg/RecordingPaths.h"

#include "platform/ffmpeg/PosixFile.h"

namespace {
const std::string kPartSuffix = ".part";
const std::string kFinishingSuffix = ".finishing";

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

std::optional<std::string> finalPathForInProgress(const std::string& partPath) {
    const std::string name = PosixFile::fileNameOf(partPath);
    if (name.size() <= 1 + kPartSuffix.size() || name[0] != '.' ||
        name.compare(name.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) != 0)
        return std::nullopt;
    const std::string finalName = name.substr(1, name.size() - 1 - kPartSuffix.size());
    if (finalName == "." || finalName == "..")
        return std::nullopt;
    return PosixFile::directoryOf(partPath) + "/" + finalName;
}

} // namespace RecordingPaths
