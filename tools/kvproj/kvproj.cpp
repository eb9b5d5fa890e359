// kvproj: builds a projector, a copy of the korvex executable that runs the
// unit appended to it instead of reading its command line.
//
//   kvproj SHELL UNIT OUTPUT
//
// OUTPUT is SHELL's bytes, then UNIT's bytes, then the 8-byte trailer
// (magic 56 34 12 FA, then the unit's length as unsigned 32-bit little
// endian). OUTPUT is made executable.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool readFile(const char* path, std::vector<char>& into) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kvproj SHELL UNIT OUTPUT\n");
        return 2;
    }
    std::vector<char> shell, unit;
    if (!readFile(argv[1], shell)) {
        std::fprintf(stderr, "kvproj: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    if (!readFile(argv[2], unit)) {
        std::fprintf(stderr, "kvproj: cannot read %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    if (unit.size() > UINT32_MAX) {
        std::fprintf(stderr, "kvproj: %s is too large for a projector (at most 4 GiB - 1)\n", argv[2]);
        return 1;
    }
    uint32_t length = static_cast<uint32_t>(unit.size());
    const unsigned char trailer[8] = {0x56,
                                      0x34,
                                      0x12,
                                      0xFA,
                                      static_cast<unsigned char>(length),
                                      static_cast<unsigned char>(length >> 8),
                                      static_cast<unsigned char>(length >> 16),
                                      static_cast<unsigned char>(length >> 24)};
    std::string temp = std::string(argv[3]) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(shell.data(), static_cast<std::streamsize>(shell.size()));
        out.write(unit.data(), static_cast<std::streamsize>(unit.size()));
        out.write(reinterpret_cast<const char*>(trailer), sizeof trailer);
        out.close();
        if (!out) {
            std::fprintf(stderr, "kvproj: cannot write %s\n", temp.c_str());
            std::remove(temp.c_str());
            return 1;
        }
    }
    if (::chmod(temp.c_str(), 0755) != 0 || std::rename(temp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "kvproj: cannot create %s: %s\n", argv[3], std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
