#pragma once

#include <optional>
#include <string>

// Names of the files beside a recording while it is written. For ".../Meeting_X.m4a":
//   ".../.Meeting_X.m4a.part"       the fragmented recording while it is written (or left by a
//                                   crash); its writer holds an exclusive flock on it
//   ".../.Meeting_X.m4a.finishing"  the remuxed copy until it is verified and renamed into place
// The final path itself is a second name of the in-progress file until the recording is
// finished (an empty placeholder where the file system has no hard links), so it plays under
// its own name from the first fragment on.
namespace RecordingPaths {

std::string inProgressPath(const std::string& finalPath);
std::string finishingPath(const std::string& finalPath);

// The final path that the in-progress file `partPath` belongs to; none when the name is not
// one of ours.
std::optional<std::string> finalPathForInProgress(const std::string& partPath);

} // namespace RecordingPaths
