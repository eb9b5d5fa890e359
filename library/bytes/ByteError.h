// ByteError: the failures of ByteArray storage, as the error codes that the
// script-visible class throws.
//
// The storage layer never throws script errors itself: every operation that
// can fail returns a ByteError, and the ByteArray natives turn a code other
// than None into the error object of the class given below. An operation that
// fails leaves the stream exactly as it was, unless its comment says
// otherwise.
#pragma once

namespace korvex {

enum class [[nodiscard]] ByteError : int {
    None = 0,
    OutOfMemory = 1000,     // Error: a buffer could not be allocated, or a length would pass 2^32 - 1
    FileOpen = 1500,        // Error: readFile cannot open or read the file
    FileWrite = 1501,       // Error: writeFile cannot open or write the file
    EndOfFile = 1504,       // Error: a read needs more bytes than are available
    Range = 1506,           // RangeError: writeUTF text too long, writeBytes range beyond the source
    InvalidEndian = 1508,   // ArgumentError: an endian name other than "bigEndian" or "littleEndian"
    Compression = 1509,     // Error: uncompress input is not a complete zlib stream
};

inline constexpr int errorCode(ByteError error) { return static_cast<int>(error); }

} // namespace korvex
