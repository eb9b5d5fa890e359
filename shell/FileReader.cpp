/*
 * Reads through raw descriptors and repeats opens and reads that a signal interrupts.
 * readWholeFile appends chunks until the end, while readExactlyAt fetches a known range without
 * moving the descriptor's offset.
 */
#include "shell/FileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex {

FileReadResult readWholeFile(const char* path) {
    // Starts as CannotOpen, so the early returns below need not set a status.
    FileReadResult result;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return result;

    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return result;
    }
    // The size only saves reallocations; the read loop decides how many bytes there are.
    if (S_ISREG(info.st_mode) && info.st_size > 0) result.bytes.reserve(static_cast<size_t>(info.st_size));

    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // A failed read hands back no partial contents.
            result.bytes.clear();
            result.status = FileReadResult::Status::ReadFailed;
            return result;
        }
        if (n == 0) break;
        result.bytes.insert(result.bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    result.bytes.shrink_to_fit();
    result.status = FileReadResult::Status::Ok;
    return result;
}

bool readExactlyAt(int fd, uint64_t offset, uint8_t* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // 0 means the file ended early; retrying would loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace korvex
