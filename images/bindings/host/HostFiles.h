// HostFiles: the file operations behind korvex::File.
//
// readTextFile reads a whole file (to its end, in chunks, so pipes and
// /proc files work; directories are refused) and decodes it by its
// byte-order mark: EF BB BF the rest as UTF-8, FE FF and FF FE the rest as
// UTF-16 big- and little-endian (an odd last byte is dropped; a file of
// just the two mark bytes is the empty text); without a mark the bytes up
// to the first zero byte as UTF-8.
//
// writeTextFile writes the bytes so that a failure leaves nothing
// half-written: a regular file (or a new one) is written to a temporary
// file beside it, which then replaces it by rename (keeping the old file's
// permission bits); anything else (a device, a pipe, a symbolic link, a
// directory where no temporary file can be made) is written in place.
//
// Neither raises or runs script: they return a status the handler turns
// into the script error, and the text comes back as a new String (null when
// the collector has no memory).
#pragma once

#include <cstddef>

namespace korvex {

class Collector;
class String;

enum class FileStatus { Ok, CannotOpen, Failed, OutOfMemory };

bool fileIsReadable(const char* path);
FileStatus readTextFile(Collector& collector, const char* path, String** text);
FileStatus writeTextFile(const char* path, const char* bytes, size_t count);

} // namespace korvex
