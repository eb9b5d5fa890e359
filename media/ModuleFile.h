// The file access layer the XM loader reads through: the whole file is read
// into memory at open, and every read, seek and tell works on that copy.
//
// Invariant: 0 <= position <= size at all times. Reads past the end deliver
// nothing (the caller's bytes stay as they were), seeks are clamped to
// [0, size], so a truncated or hostile file can never make the loader read
// outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class ModuleFile {
public:
    // Reads the whole file. A file that cannot be opened gives an empty
    // record (size 0, opened() false).
    static ModuleFile open(const std::string& utf8Name);
    static ModuleFile fromBytes(std::vector<std::uint8_t> bytes);

    bool opened() const { return opened_; }
    std::size_t size() const { return data_.size(); }
    std::size_t tell() const { return position_; }
    std::size_t remaining() const { return data_.size() - position_; }

    // Copies min(n, size - position) bytes and advances; returns the count.
    std::size_t read(void* buffer, std::size_t n);
    // mode 0: from the start, 1: from the position, 2: from the end.
    void seek(std::int64_t offset, int mode);

    // Little-endian helpers; missing bytes read as zero.
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();

private:
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
    bool opened_ = false;
};

} // namespace korvex
