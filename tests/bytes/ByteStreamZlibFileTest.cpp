// ByteStream compress/uncompress and whole-file load and save: round trips of
// random data, streams made by Python's zlib at test time (skipped without
// python3), corrupt and truncated input, memory bounds, and file errors.
#include "library/bytes/ByteStream.h"

#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvex::test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes contents(const ByteStream& s) { return Bytes(s.data(), s.data() + s.length()); }

void fill(ByteStream& s, const Bytes& bytes) {
    ASSERT_EQ(s.writeRaw(bytes.data(), static_cast<uint32_t>(bytes.size())), ByteError::None);
    ASSERT_TRUE(s.setPosition(0));
}

// Random bytes mixed with runs, so the data is partly compressible.
Bytes sampleData(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (size_t i = 0; i < size;) {
        const size_t run = std::min<size_t>(size - i, 1 + random() % 64);
        const bool repeat = random() % 2;
        const auto value = static_cast<uint8_t>(random());
        for (size_t j = 0; j < run; ++j)
            data[i + j] = repeat ? value : static_cast<uint8_t>(random());
        i += run;
    }
    return data;
}

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "korvex-bytes-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

void writeFileBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool havePython() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

TEST(ByteStreamZlibTest, RoundTripOfRandomData) {
    for (size_t size : {size_t{1}, size_t{100}, size_t{8192}, size_t{8193}, size_t{300000}}) {
        SCOPED_TRACE(size);
        const Bytes data = sampleData(size, static_cast<uint32_t>(size));
        ByteStream s;
        fill(s, data);
        ASSERT_EQ(s.compress(), ByteError::None);
        ASSERT_GE(s.length(), 2u);
        // zlib stream header: deflate with a 32 KB window, level-9 flags.
        EXPECT_EQ(s.data()[0], 0x78);
        EXPECT_EQ(s.data()[1], 0xDA);
        EXPECT_EQ(s.position(), s.length());
        ASSERT_EQ(s.uncompress(), ByteError::None);
        EXPECT_EQ(s.position(), 0u);
        EXPECT_EQ(contents(s), data);
    }
}

TEST(ByteStreamZlibTest, IncompressibleDataThatOutgrowsTheCapacity) {
    // 4096 random bytes fill the first block exactly; their compressed form is
    // larger and must move the stream to a bigger block.
    std::mt19937 random(1);
    Bytes data(4096);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    ByteStream s;
    fill(s, data);
    ASSERT_EQ(s.capacity(), 4096u);
    ASSERT_EQ(s.compress(), ByteError::None);
    EXPECT_GT(s.length(), 4096u);
    ASSERT_EQ(s.uncompress(), ByteError::None);
    EXPECT_EQ(contents(s), data);
}

TEST(ByteStreamZlibTest, EmptyStreamsStayEmpty) {
    ByteStream s;
    ASSERT_EQ(s.compress(), ByteError::None);
    EXPECT_EQ(s.length(), 0u);
    ASSERT_EQ(s.uncompress(), ByteError::None);
    EXPECT_EQ(s.length(), 0u);
}

TEST(ByteStreamZlibTest, CorruptOrTruncatedInputLeavesTheContentUnchanged) {
    ByteStream packed;
    fill(packed, sampleData(50000, 3));
    ASSERT_EQ(packed.compress(), ByteError::None);
    const Bytes good = contents(packed);

    Bytes truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
    Bytes badChecksum = good;
    badChecksum[badChecksum.size() - 1] = static_cast<uint8_t>(~badChecksum[badChecksum.size() - 1]);
    Bytes badHeader = good;
    badHeader[1] ^= 1;
    for (const Bytes& input : {Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}, truncated, badChecksum, badHeader}) {
        ByteStream s;
        fill(s, input);
        ASSERT_TRUE(s.setPosition(3));
        EXPECT_EQ(s.uncompress(), ByteError::Compression);
        EXPECT_EQ(contents(s), input);
        EXPECT_EQ(s.position(), 3u);
    }
}

TEST(ByteStreamZlibTest, InflatedOutputIsBoundedByMemory) {
    // 48 MB of zeros packs to about 48 KB; unpacking it with 8 MB of pages
    // must fail cleanly instead of exhausting the process.
    ByteStream packed;
    ASSERT_EQ(packed.setLength(48u << 20), ByteError::None);
    ASSERT_EQ(packed.compress(), ByteError::None);
    const Bytes bomb = contents(packed);

    PageHeap heap;
    heap.setPageLimit(heap.committedPages() + 2048);
    ExplicitAllocator allocator(heap);
    ByteStream s(allocator);
    fill(s, bomb);
    EXPECT_EQ(s.uncompress(), ByteError::OutOfMemory);
    EXPECT_EQ(contents(s), bomb);
}

TEST(ByteStreamZlibTest, InteroperatesWithPythonZlib) {
    if (!havePython())
        GTEST_SKIP() << "python3 with zlib is not available";
    TempDir dir;
    const Bytes data = sampleData(120000, 11);
    writeFileBytes(dir.path / "raw", data);

    // Streams made by Python at several levels inflate to the data.
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        const fs::path packed = dir.path / ("py" + std::to_string(level));
        const std::string command = "python3 -c \"import sys, zlib; "
                                    "open(sys.argv[2], 'wb').write(zlib.compress(open(sys.argv[1], 'rb').read(), " +
                                    std::to_string(level) + "))\" '" + (dir.path / "raw").string() + "' '" +
                                    packed.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ByteStream s;
        ASSERT_EQ(ByteStream::readFile(packed.string(), &s), ByteError::None);
        ASSERT_EQ(s.uncompress(), ByteError::None);
        EXPECT_EQ(contents(s), data);
    }

    // Our stream inflates in Python.
    ByteStream ours;
    fill(ours, data);
    ASSERT_EQ(ours.compress(), ByteError::None);
    ASSERT_EQ(ours.writeFile((dir.path / "ours").string()), ByteError::None);
    const std::string check = "python3 -c \"import sys, zlib; "
                              "sys.exit(0 if zlib.decompress(open(sys.argv[1], 'rb').read()) == "
                              "open(sys.argv[2], 'rb').read() else 1)\" '" +
                              (dir.path / "ours").string() + "' '" + (dir.path / "raw").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(ByteStreamFileTest, SaveAndLoad) {
    TempDir dir;
    const std::string path = (dir.path / "data.bin").string();
    const Bytes data = sampleData(200000, 5);
    ByteStream s;
    fill(s, data);
    ASSERT_EQ(s.writeFile(path), ByteError::None);
    EXPECT_EQ(readFileBytes(path), data);

    ByteStream loaded;
    fill(loaded, {1, 2, 3});
    loaded.setEndian(Endian::Little);
    ASSERT_TRUE(loaded.setPosition(2));
    ASSERT_EQ(ByteStream::readFile(path, &loaded), ByteError::None);
    EXPECT_EQ(contents(loaded), data);
    EXPECT_EQ(loaded.position(), 0u);
    EXPECT_EQ(loaded.endian(), Endian::Little);

    // An empty stream writes an empty file, which loads as an empty stream.
    ByteStream empty;
    ASSERT_EQ(empty.writeFile(path), ByteError::None);
    EXPECT_EQ(fs::file_size(path), 0u);
    ASSERT_EQ(ByteStream::readFile(path, &loaded), ByteError::None);
    EXPECT_EQ(loaded.length(), 0u);
}

TEST(ByteStreamFileTest, LoadsFilesWhoseSizeIsNotKnownInAdvance) {
    // Files under /proc report size 0.
    ByteStream s;
    ASSERT_EQ(ByteStream::readFile("/proc/self/status", &s), ByteError::None);
    EXPECT_GT(s.length(), 0u);
    std::u16string text;
    ASSERT_EQ(s.toText(&text), ByteError::None);
    EXPECT_NE(text.find(u"Name:"), std::u16string::npos);
}

TEST(ByteStreamFileTest, Errors) {
    TempDir dir;
    ByteStream s;
    fill(s, {1, 2, 3});
    const std::string missing = (dir.path / "missing").string();
    EXPECT_EQ(ByteStream::readFile(missing, &s), ByteError::FileOpen);
    EXPECT_EQ(ByteStream::readFile(dir.path.string(), &s), ByteError::FileOpen);
    EXPECT_EQ(contents(s), (Bytes{1, 2, 3}));

    // A NUL inside the name must not open the shorter name before it.
    const std::string existing = (dir.path / "a").string();
    ASSERT_EQ(s.writeFile(existing), ByteError::None);
    const std::string withNul = existing + std::string(1, '\0') + "b";
    EXPECT_EQ(ByteStream::readFile(withNul, &s), ByteError::FileOpen);
    EXPECT_EQ(s.writeFile(withNul), ByteError::FileWrite);

    EXPECT_EQ(s.writeFile((dir.path / "no" / "dir").string()), ByteError::FileWrite);
    EXPECT_EQ(s.writeFile(dir.path.string()), ByteError::FileWrite);
    // A device that refuses every write: the error shows only when the
    // buffered bytes are flushed at close.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(s.writeFile("/dev/full"), ByteError::FileWrite);
    }
}

} // namespace
} // namespace korvex::test
