// Projectors: a copy of the shell executable with one unit appended.
//
// Layout of a projector file:
//
//   [ shell executable ][ unit: L bytes ][ magic 56 34 12 FA ][ L, u32 LE ]
//                                         \______ trailer, 8 bytes ______/
//
// The trailer is the last 8 bytes. A file whose trailer does not start with
// the magic, or whose L is larger than the file size minus 8, carries no unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

inline constexpr uint8_t kProjectorMagic[4] = {0x56, 0x34, 0x12, 0xFA};
inline constexpr size_t kProjectorTrailerSize = 8;

// Returns the appended unit of the file at `path`, or nothing when the file
// cannot be read or carries none.
std::optional<std::vector<uint8_t>> readAppendedUnit(const char* path);

// The full path of the running executable (empty when it cannot be found).
std::string executablePath();

} // namespace korvex
