// Reading a whole file into memory.
//
// Files are read to their end in chunks rather than trusting a size taken by
// seeking, so pipes, FIFOs and /proc files work; directories are refused and
// every read is checked. The result holds exactly the file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

struct FileReadResult {
    enum class Status { Ok, CannotOpen, ReadFailed };
    Status status = Status::CannotOpen;
    std::vector<uint8_t> bytes;
};

// Opens `path` for binary reading and reads it whole.
FileReadResult readWholeFile(const char* path);

// Reads `length` bytes at `offset` of an open descriptor; false on a short read.
bool readExactlyAt(int fd, uint64_t offset, uint8_t* into, size_t length);

} // namespace korvex
