// The natives of korvex::File over HostFiles.
#include "images/bindings/host/HostFiles.h"
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "loader/RuntimeCore.h"
#include "values/String.h"

namespace korvex {

namespace {

// Running out of memory while reading is reported as 1000 instead.
constexpr int kFileOpenFailed = 1500;
constexpr int kFileWriteFailed = 1501;

} // namespace

// A null name raises; a missing file, a directory or a file without read permission just answers
// false.
bool korvex_File_static_exists(MethodContext* context, ClassClosure*, String* filename) {
    host::requireArgument(context, filename);
    return fileIsReadable(host::utf8Of(context, filename));
}

String* korvex_File_static_read(MethodContext* context, ClassClosure*, String* filename) {
    host::requireArgument(context, filename);
    String* text = nullptr;
    FileStatus status = readTextFile(host::runtimeOf(context).collector(), host::utf8Of(context, filename), &text);
    // Tested first, because OutOfMemory is also not Ok and would otherwise be reported as 1500.
    // The byte vector of readTextFile is already destroyed here, so a raise skips no destructor.
    if (status == FileStatus::OutOfMemory) host::raise(context, ErrorClass::Error, 1000);
    if (status != FileStatus::Ok) host::raise(context, ErrorClass::Error, kFileOpenFailed);
    return text;
}

void korvex_File_static_write(MethodContext* context, ClassClosure*, String* filename, String* data) {
    host::requireArgument(context, filename);
    host::requireArgument(context, data);
    const char* path = host::utf8Of(context, filename);
    size_t count = 0;
    // The count lets zero bytes inside the data reach the file; the path has no count and ends at
    // its first zero byte.
    const char* bytes = host::utf8Of(context, data, &count);
    if (writeTextFile(path, bytes, count) != FileStatus::Ok) host::raise(context, ErrorClass::Error, kFileWriteFailed);
}

} // namespace korvex
