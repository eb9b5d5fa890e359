// Domain memory over a ByteArray: once a script makes an array the domain's
// memory, the engine's memory source (what the domain-memory loads and
// stores read at every access) sees the array's current storage and length
// after every change: growth that moves the buffer, a shrunk length,
// compression and decompression that replace it, and dropping the array.
#include "engine/operations/DomainMemory.h"
#include "images/bindings/host/Natives.h"
#include "tests/vector/ScriptRun.h"

#include <cstring>

namespace korvex {
namespace {

TEST(DomainMemoryTest, FollowsTheByteArray) {
    test::ScriptRun run;
    ObjectRuntime& rt = run.runtime();
    auto view = [&run] { return hostDomainMemory(&run.collector()); };

    // The domain's own memory until a script sets one.
    EXPECT_EQ(view().length, 1024u);
    run.run("import korvex.Domain;\n"
            "import nimbra.utils.ByteArray;\n"
            "var mem:ByteArray = new ByteArray();\n"
            "mem.endian = 'littleEndian';\n"
            "mem.length = 1024;\n"
            "mem.position = 8;\n"
            "mem.writeInt(0x11223344);\n"
            "Domain.currentDomain.domainMemory = mem;\n");
    DomainMemoryView before = view();
    EXPECT_EQ(before.length, 1024u);
    EXPECT_EQ(DomainMemory::loadI32(rt, before, 8), 0x11223344);

    // Writing far past the capacity moves the storage.
    run.run("mem.position = 100000;\n"
            "mem.writeInt(-5);\n");
    DomainMemoryView grown = view();
    EXPECT_EQ(grown.length, 100004u);
    EXPECT_NE(grown.data, before.data);
    EXPECT_EQ(DomainMemory::loadI32(rt, grown, 100000), -5);
    EXPECT_EQ(DomainMemory::loadI32(rt, grown, 8), 0x11223344);
    EXPECT_FALSE(DomainMemory::inBounds(100001, 4, grown.length));

    // A store through the view is what the script reads back.
    DomainMemory::storeI32(rt, grown, 16, 77);
    EXPECT_EQ(run.run("mem.position = 16; print(mem.readInt());\n"), "77\n");

    // A shrunk length bounds the accesses at once.
    run.run("mem.length = 2000;\n");
    EXPECT_EQ(view().length, 2000u);

    // Compression replaces the content (a zlib stream starts with 0x78);
    // decompression brings the bytes back in yet another buffer.
    run.run("mem.compress();\n");
    DomainMemoryView compressed = view();
    EXPECT_EQ(compressed.length, std::stoul(run.run("print(mem.length);\n")));
    EXPECT_LT(compressed.length, 2000u);
    EXPECT_EQ(compressed.data[0], 0x78);
    run.run("mem.uncompress();\n");
    DomainMemoryView restored = view();
    EXPECT_EQ(restored.length, 2000u);
    EXPECT_EQ(DomainMemory::loadI32(rt, restored, 8), 0x11223344);
    EXPECT_EQ(DomainMemory::loadI32(rt, restored, 16), 77);

    // Dropping the array returns the domain to its own zeroed memory.
    run.run("import korvex.Domain;\nDomain.currentDomain.domainMemory = null;\n");
    DomainMemoryView own = view();
    EXPECT_EQ(own.length, 1024u);
    EXPECT_EQ(DomainMemory::loadI32(rt, own, 8), 0);
}

} // namespace
} // namespace korvex
