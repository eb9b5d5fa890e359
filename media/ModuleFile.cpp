/*
 * Serves a byte vector through a cursor that only read and seek move; the integer helpers go
 * through read and so share its handling of the end of the data.
 */
#include "media/ModuleFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korvex {

ModuleFile ModuleFile::open(const std::string& utf8Name)
{
    ModuleFile file;
    std::ifstream in(utf8Name, std::ios::binary);
    if (!in)
        return file;
    file.data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    file.opened_ = !in.bad();
    if (!file.opened_)
        file.data_.clear();
    return file;
}

ModuleFile ModuleFile::fromBytes(std::vector<std::uint8_t> bytes)
{
    ModuleFile file;
    file.data_ = std::move(bytes);
    file.opened_ = true;
    return file;
}

std::size_t ModuleFile::read(void* buffer, std::size_t n)
{
    std::size_t count = std::min(n, remaining());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0)
        std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    return count;
}

void ModuleFile::seek(std::int64_t offset, int mode)
{
    std::int64_t base = 0;
    if (mode == 1)
        base = static_cast<std::int64_t>(position_);
    else if (mode == 2)
        base = static_cast<std::int64_t>(data_.size());
    // Signed arithmetic lets a target fall below zero and be clamped: with 100 bytes, mode 2 and
    // offset -120 give -20, then 0. An unknown mode counts from the start.
    std::int64_t target = base + offset;
    target = std::clamp<std::int64_t>(target, 0, static_cast<std::int64_t>(data_.size()));
    position_ = static_cast<std::size_t>(target);
}

std::uint8_t ModuleFile::u8()
{
    std::uint8_t b = 0;
    read(&b, 1);
    return b;
}

std::uint16_t ModuleFile::u16()
{
    // Zeroed first because read leaves missing bytes untouched; a lone last byte 0x34 gives
    // 0x0034.
    std::uint8_t b[2] = {0, 0};
    read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t ModuleFile::u32()
{
    std::uint8_t b[4] = {0, 0, 0, 0};
    read(b, 4);
    // Widened before shifting, since a top byte of 0x80 or more would not fit a signed int.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

} // namespace korvex
