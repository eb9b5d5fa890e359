// kvbdump: reads .kvb files on their own and prints them as text.
//
//   kvbdump FILE...     (FILE "-" reads standard input)
//
// Exit status 0 when every file decoded, 1 when a file could not be read or
// is malformed (the message on standard error names the file, the offset and
// the problem; what decoded before the fault is still printed), 2 for a usage
// error.
#include "format/UnitDecoder.h"
#include "format/UnitPrinter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: kvbdump FILE...\n"
                               "Prints each bytecode unit: version, pools, methods, metadata, classes,\n"
                               "scripts and disassembled method bodies. FILE - reads standard input.\n";

// Reads the whole file in chunks (pipes and /proc files report no size).
bool readFile(const std::string& path, std::vector<uint8_t>& out, std::string& problem) {
    FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (f != stdin) std::fclose(f);
        problem = "is a directory";
        return false;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    bool ok = !std::ferror(f);
    if (!ok) problem = std::string("read error: ") + std::strerror(errno);
    if (f != stdin) std::fclose(f);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kvbdump: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
        files.emplace_back(arg);
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int status = 0;
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        std::string problem;
        if (!readFile(path, bytes, problem)) {
            std::fprintf(stderr, "kvbdump: %s: %s\n", path.c_str(), problem.c_str());
            status = 1;
            continue;
        }
        korvex::kvb::DecodedUnit unit;
        korvex::kvb::FormatError error;
        bool decoded = korvex::kvb::decodeUnit(bytes, unit, error);
        // A unit that fails after its version is shown as far as it decoded,
        // which is what one wants to see when looking for the fault.
        bool versionRead =
            decoded || (error.offset >= 4 && error.code != korvex::kvb::FormatErrorCode::BadVersion);
        if (versionRead) {
            if (files.size() > 1) std::printf("== %s\n", path.c_str());
            std::string text = korvex::kvb::UnitPrinter(unit).print();
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        std::fflush(stdout);
        if (!decoded) {
            std::fprintf(stderr, "kvbdump: %s: %s (error %u)\n", path.c_str(), error.describe().c_str(),
                         static_cast<unsigned>(error.code));
            status = 1;
        }
    }
    return status;
}
