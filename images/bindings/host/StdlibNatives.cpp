// The natives of C.stdlib (the hidden class __stdlib) and C.unistd (the
// hidden class __unistd).
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "loader/RuntimeCore.h"
#include "values/String.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace korvex {

namespace {

// The classic runtime library's generator: seed 1, x = x * 214013 +
// 2531011, the result bits 16 to 30.
uint32_t gRandomState = 1;

void sleepMilliseconds(uint64_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

} // namespace

int32_t C_stdlib___stdlib_static_get___EXIT_SUCCESS(ClassClosure*) {
    return EXIT_SUCCESS;
}

int32_t C_stdlib___stdlib_static_get___EXIT_FAILURE(ClassClosure*) {
    return EXIT_FAILURE;
}

int32_t C_stdlib___stdlib_static___rand(ClassClosure*) {
    gRandomState = gRandomState * 214013u + 2531011u;
    return static_cast<int32_t>((gRandomState >> 16) & 0x7FFF);
}

void C_stdlib___stdlib_static___abort(ClassClosure*) {
    std::fflush(stdout);
    std::abort();
}

void C_stdlib___stdlib_static___exit(ClassClosure*, int32_t status) {
    std::fflush(stdout);
    std::exit(status);
}

String* C_stdlib___stdlib_static___getenv(MethodContext* context, ClassClosure*, String* name) {
    host::requireArgument(context, name);
    const char* value = std::getenv(host::utf8Of(context, name));
    return host::utf8String(context, value ? value : "");
}

int32_t C_stdlib___stdlib_static___setenv(MethodContext* context, ClassClosure*, String* name, String* value,
                                          int32_t overwrite) {
    host::requireArgument(context, name);
    host::requireArgument(context, value);
    const char* key = host::utf8Of(context, name);
    const char* text = host::utf8Of(context, value);
    const char* current = std::getenv(key);
    if (overwrite == 0 && current && *current) return 0;
    // setenv copies both strings (a putenv of a temporary would leave the
    // environment pointing at freed memory).
    return ::setenv(key, text, 1) == 0 ? 0 : -1;
}

int32_t C_stdlib___stdlib_static___system(MethodContext* context, ClassClosure*, String* command) {
    return host::commandStatus(context, command);
}

int32_t C_unistd___unistd_static___access(MethodContext* context, ClassClosure*, String* path, int32_t mode) {
    host::requireArgument(context, path);
    return ::access(host::utf8Of(context, path), mode) == 0 ? 0 : -1;
}

int32_t C_unistd___unistd_static___chdir(MethodContext* context, ClassClosure*, String* path) {
    host::requireArgument(context, path);
    return ::chdir(host::utf8Of(context, path)) == 0 ? 0 : -1;
}

String* C_unistd___unistd_static___getcwd(MethodContext* context, ClassClosure*) {
    // The whole path however long it is; the empty string when the current
    // directory cannot be named (it was removed, or is out of reach).
    char* path = ::getcwd(nullptr, 0);
    String* text = String::fromUtf8(host::runtimeOf(context).collector(), path ? path : "");
    std::free(path);
    if (!text) host::raise(context, ErrorClass::Error, 1000);
    return text;
}

String* C_unistd___unistd_static___gethostname(MethodContext* context, ClassClosure*) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return host::utf8String(context, name);
}

void C_unistd___unistd_static___sleep(ClassClosure*, uint32_t seconds) {
    sleepMilliseconds(uint64_t{seconds} * 1000);
}

void C_unistd___unistd_static___usleep(ClassClosure*, uint32_t milliseconds) {
    sleepMilliseconds(milliseconds);
}

} // namespace korvex
