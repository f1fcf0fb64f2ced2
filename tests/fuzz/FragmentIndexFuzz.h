#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds arbitrary bytes to FragmentIndex as a file of ours and checks what must hold for any
// input: the scan ends within its work bound, and an index it returns describes fragments that
// lie in the file, in order, without overlap, whose samples add up to its totals.
namespace FragmentIndexFuzz {

// The mark a leftover of "Meeting.m4a" carries.
inline const std::string kMark = "parlotte-recording:Meeting.m4a";

// Empty when every check holds, else what failed.
std::string check(const std::uint8_t* data, std::size_t size);

} // namespace FragmentIndexFuzz
