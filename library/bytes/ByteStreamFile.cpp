// Whole-file load and save of a ByteStream.
//
// Loading reads to the end of the file in chunks instead of trusting a size
// found by seeking, so pipes and files under /proc load completely; every
// read is checked and a directory is refused. A path with an embedded NUL
// byte is refused too: the system would silently open a shorter name.
#include "library/bytes/ByteStream.h"

#include <cstdio>
#include <sys/stat.h>

namespace korvex {

namespace {

class FileCloser {
public:
    explicit FileCloser(FILE* file) : m_file(file) {}
    ~FileCloser() {
        if (m_file)
            std::fclose(m_file);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    // Closes now; false when the close reported an error (a failed flush).
    bool close() {
        FILE* file = m_file;
        m_file = nullptr;
        return std::fclose(file) == 0;
    }

private:
    FILE* m_file;
};

} // namespace

ByteError ByteStream::readFile(const std::string& path, ByteStream* out) {
    if (path.find('\0') != std::string::npos)
        return ByteError::FileOpen;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return ByteError::FileOpen;
    FileCloser closer(file);
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode))
        return ByteError::FileOpen;

    ByteStream loaded(out->m_allocator);
    // The size is a hint for the first block only.
    uint64_t hint = S_ISREG(info.st_mode) && info.st_size > 0 ? uint64_t(info.st_size) + 1 : 0;
    if (hint) {
        if (ByteError e = loaded.ensureCapacity(std::min<uint64_t>(hint, kMaxLength));
            e != ByteError::None)
            return e;
    }
    constexpr uint32_t kChunk = 65536;
    for (;;) {
        if (loaded.m_capacity - loaded.m_length < kChunk) {
            const uint64_t want = uint64_t{loaded.m_length} + kChunk;
            if (ByteError e = loaded.ensureCapacity(std::min<uint64_t>(want, kMaxLength));
                e != ByteError::None)
                return e;
        }
        const uint32_t room = loaded.m_capacity - loaded.m_length;
        if (room == 0)
            return ByteError::OutOfMemory;
        const size_t got = std::fread(loaded.m_data + loaded.m_length, 1, room, file);
        loaded.m_length += static_cast<uint32_t>(got);
        loaded.m_used = std::max(loaded.m_used, loaded.m_length);
        if (got < room) {
            if (std::ferror(file))
                return ByteError::FileOpen;
            if (std::feof(file))
                break;
        }
    }
    // Hand the loaded block to out, which keeps its observers and endian.
    uint8_t* data = loaded.m_data;
    const uint32_t capacity = loaded.m_capacity;
    const uint32_t length = loaded.m_length;
    loaded.m_data = nullptr;
    loaded.m_capacity = loaded.m_length = loaded.m_used = 0;
    out->adoptBuffer(data, capacity, length, length);
    out->m_position = 0;
    return ByteError::None;
}

ByteError ByteStream::writeFile(const std::string& path) const {
    if (path.find('\0') != std::string::npos)
        return ByteError::FileWrite;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return ByteError::FileWrite;
    FileCloser closer(file);
    const bool written = m_length == 0 || std::fwrite(m_data, 1, m_length, file) == m_length;
    const bool closed = closer.close();
    return written && closed ? ByteError::None : ByteError::FileWrite;
}

} // namespace korvex
