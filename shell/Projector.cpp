/*
 * Finds an appended unit by working back from the file's end: the trailer first, then the bytes
 * before it. A failed check after opening falls through to the single close with the result still
 * empty.
 */
#include "shell/Projector.h"

#include "shell/FileReader.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

std::optional<std::vector<uint8_t>> readAppendedUnit(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> unit;
    struct stat info {};
    // The size test comes first so that the unsigned subtraction below cannot wrap.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) >= kProjectorTrailerSize) {
        uint64_t size = static_cast<uint64_t>(info.st_size);
        uint8_t trailer[kProjectorTrailerSize];
        if (readExactlyAt(fd, size - kProjectorTrailerSize, trailer, sizeof trailer) &&
            std::memcmp(trailer, kProjectorMagic, sizeof kProjectorMagic) == 0) {
            uint64_t length = uint64_t(trailer[4]) | uint64_t(trailer[5]) << 8 | uint64_t(trailer[6]) << 16 |
                              uint64_t(trailer[7]) << 24;
            // In a 1000-byte file L may be at most 992; L = 100 starts at offset 892. L = 0 yields
            // an empty unit, not nullopt.
            if (length <= size - kProjectorTrailerSize) {
                std::vector<uint8_t> bytes(length);
                if (readExactlyAt(fd, size - kProjectorTrailerSize - length, bytes.data(), length))
                    unit = std::move(bytes);
            }
        }
    }
    ::close(fd);
    return unit;
}

std::string executablePath() {
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return {};
    // readlink adds no terminator, so the count sets the length.
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace korvex
