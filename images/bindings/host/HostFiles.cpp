/*
 * Reads whole files into Strings and replaces files through a temporary neighbour, on plain POSIX
 * calls. A read gathers the bytes in a vector first and decodes them afterwards, so the descriptor
 * is closed before the collector is asked for memory. A write picks one of two paths by what lstat
 * finds at the target: temporary file and rename, or writing in place. Failures come back as
 * status values, which the caller turns into script errors.
 */
#include "images/bindings/host/HostFiles.h"

#include "values/String.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvex {

namespace {

// A signal can interrupt open before it succeeds, so EINTR means try again. O_CLOEXEC keeps the
// descriptor out of programs the process executes. The mode counts just when O_CREAT is among the
// flags.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The whole content of a readable non-directory.
FileStatus readAll(const char* path, std::vector<uint8_t>& bytes) {
    int fd = openRetrying(path, O_RDONLY);
    if (fd < 0) return FileStatus::CannotOpen;
    struct stat info {};
    // Opening a directory for reading succeeds, so it has to be refused here. Asking the
    // descriptor, not the path, makes the answer hold for the very file that is read.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return FileStatus::CannotOpen;
    }
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return FileStatus::CannotOpen;
        }
        // Zero is the end of the file; a short read is not, since pipes often deliver less than a
        // full chunk.
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return FileStatus::Ok;
}

String* decodeUtf16(Collector& collector, const uint8_t* bytes, size_t count, bool bigEndian) {
    // Halving drops an odd last byte: 5 bytes give 2 units.
    std::u16string units(count / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        uint8_t a = bytes[2 * i];
        uint8_t b = bytes[2 * i + 1];
        // The bytes 00 41 give 0x0041 in big-endian order and 0x4100 in little-endian order.
        units[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return String::fromUtf16(collector, units.data(), units.size());
}

// One write call may take fewer bytes than offered, so the loop goes on from where the last one
// stopped.
bool writeAll(int fd, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of zero counts as failure too; otherwise the loop could spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// O_TRUNC empties the old content before the first byte is written, so a failure here can leave a
// partial file.
FileStatus writeInPlace(const char* path, const char* bytes, size_t count) {
    int fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return FileStatus::CannotOpen;
    bool ok = writeAll(fd, bytes, count);
    // Some file systems report a failed write as late as close, so its result counts.
    if (::close(fd) != 0) ok = false;
    return ok ? FileStatus::Ok : FileStatus::Failed;
}

} // namespace

bool fileIsReadable(const char* path) {
    int fd = openRetrying(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    bool readable = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return readable;
}

FileStatus readTextFile(Collector& collector, const char* path, String** text) {
    std::vector<uint8_t> bytes;
    FileStatus status = readAll(path, bytes);
    if (status != FileStatus::Ok) return status;
    const uint8_t* b = bytes.data();
    size_t n = bytes.size();
    String* result = nullptr;
    // A file of just these three bytes passes with a length of 0 and gives the empty text.
    if (n > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        result = String::fromUtf8(collector, reinterpret_cast<const char*>(b + 3), n - 3);
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        // A mark with nothing after it is the empty text, not two
        // characters of it.
        result = decodeUtf16(collector, b + 2, n - 2, true);
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        result = decodeUtf16(collector, b + 2, n - 2, false);
    } else {
        // An empty vector may have a null data pointer, which memchr must not be given. The bytes
        // 61 62 00 63 give the length 2, so the text is "ab".
        const void* zero = n > 0 ? std::memchr(b, 0, n) : nullptr;
        size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - b) : n;
        result = String::fromUtf8(collector, reinterpret_cast<const char*>(b), length);
    }
    if (!result) return FileStatus::OutOfMemory;
    *text = result;
    return FileStatus::Ok;
}

FileStatus writeTextFile(const char* path, const char* bytes, size_t count) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is seen as not regular and written through;
    // a rename would replace the link itself.
    bool exists = ::lstat(path, &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) return writeInPlace(path, bytes, count);

    // A unique name beside the target, so the rename stays in one file system.
    static std::atomic<unsigned> serial{0};
    std::string temporary = path;
    // The process id keeps processes apart and the serial keeps calls within one process apart.
    // O_EXCL below refuses a name that exists already.
    temporary += ".kvtmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    int fd = openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return writeInPlace(path, bytes, count);
    bool ok = writeAll(fd, bytes, count);
    // Done before the rename, so the target never appears with the wrong permissions. The mask
    // drops the file type bits; a new file keeps 0666 less the umask.
    if (ok && exists) ok = ::fchmod(fd, info.st_mode & 07777) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temporary.c_str(), path) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return FileStatus::Failed;
    }
    return FileStatus::Ok;
}

} // namespace korvex
