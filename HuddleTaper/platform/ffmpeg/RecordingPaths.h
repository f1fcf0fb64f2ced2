#pragma once

#include <optional>
#include <string>

// Names of the files beside a recording while it is written. For ".../Meeting_X.m4a":
//   ".../.Meeting_X.m4a.part"       the fragmented recording while it is written (or left by a
//                                   crash); its writer holds an exclusive flock on it
//   ".../.Meeting_X.m4a.finishing"  the finished copy until it is verified and renamed into place
//   ".../.Meeting_X.m4a.unfinished" a second name of a recording that had to stay fragmented
//                                   (no room to finish it); a later start finishes it
//   ".../.Meeting_X.m4a.damaged"    a leftover that recovery could not finish, kept aside so
//                                   that no later start tries again
// The final path itself is a second name of the in-progress file until the recording is
// finished (an empty placeholder where the file system has no hard links), so it plays under
// its own name from the first fragment on.
namespace RecordingPaths {

std::string inProgressPath(const std::string& finalPath);
std::string finishingPath(const std::string& finalPath);
std::string pendingPath(const std::string& finalPath);
// ".NAME.damaged" for n = 1, ".NAME.damaged-N" after it.
std::string damagedPath(const std::string& finalPath, int n = 1);

// The final path that the in-progress file `partPath` belongs to; none when the name is not
// one of ours.
std::optional<std::string> finalPathForInProgress(const std::string& partPath);
// The same for a pending name.
std::optional<std::string> finalPathForPending(const std::string& pendingPath);

// What the writer puts in a recording's metadata, so recovery touches only files it can prove
// are ours: a fixed prefix and the name the recording was started under.
std::string markFor(const std::string& finalPath);

} // namespace RecordingPaths
