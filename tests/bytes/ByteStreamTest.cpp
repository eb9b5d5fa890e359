// ByteStream: typed reads and writes in both byte orders, end-of-file,
// growth and shrink, index access, bulk copies (into itself too), text
// transfer with byte-order marks, and observers.
#include "library/bytes/ByteStream.h"
#include "library/bytes/ByteStreamObserver.h"

#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "values/ValueRuntime.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the live bytes only: those between the length and the capacity are left out, so tests
// that care about them read data() directly.
Bytes contents(const ByteStream& s) { return Bytes(s.data(), s.data() + s.length()); }

// Writes at the stream's current position, then rewinds so that reads start at the first byte. The
// ASSERT macros return from this helper alone; a failure here is recorded, but the calling test
// carries on.
void fill(ByteStream& s, const Bytes& bytes) {
    ASSERT_EQ(s.writeRaw(bytes.data(), static_cast<uint32_t>(bytes.size())), ByteError::None);
    ASSERT_TRUE(s.setPosition(0));
}

double doubleFromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

// One typed write and the bytes it must give in big-endian order. The little-endian expectation is
// these bytes reversed, so a case has to write a single scalar; two values in one case would come
// out swapped.
struct WriteCase {
    const char* name;
    std::function<ByteError(ByteStream&)> write;
    Bytes bigEndian;
};

TEST(ByteStreamTest, TypedWritesInBothByteOrders) {
    // The low 29 bits of this NaN are zero, so narrowing it to a float loses nothing: 7F FF FF FF
    // E0 00 00 00 as a double is 7F FF FF FF as a float.
    const double boxedNaN = doubleFromBits(ValueRuntime::kBoxedNaNBits);
    // Integers are truncated, not clamped: 300 is 0x12C, so the byte is 0x2C, or 44. Floats round
    // to nearest: -1e300 becomes minus infinity, while 0x1.fffffe8p127 lies less than halfway from
    // the largest float to 2^128 and so rounds down to that largest float.
    const std::vector<WriteCase> cases = {
        {"int 1", [](ByteStream& s) { return s.writeInt(1); }, {0, 0, 0, 1}},
        {"int -2", [](ByteStream& s) { return s.writeInt(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"uint max", [](ByteStream& s) { return s.writeUnsignedInt(0xFFFFFFFFu); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"short keeps low 16 bits", [](ByteStream& s) { return s.writeShort(0x12345); }, {0x23, 0x45}},
        {"byte keeps low 8 bits", [](ByteStream& s) { return s.writeByte(300); }, {44}},
        {"boolean", [](ByteStream& s) { return s.writeBoolean(true); }, {1}},
        {"float 1.5", [](ByteStream& s) { return s.writeFloat(1.5); }, {0x3F, 0xC0, 0, 0}},
        {"float rounds", [](ByteStream& s) { return s.writeFloat(0.1); }, {0x3D, 0xCC, 0xCC, 0xCD}},
        {"float overflow", [](ByteStream& s) { return s.writeFloat(-1e300); }, {0xFF, 0x80, 0, 0}},
        {"float just below overflow", [](ByteStream& s) { return s.writeFloat(0x1.fffffe8p127); },
         {0x7F, 0x7F, 0xFF, 0xFF}},
        {"float boxed NaN", [=](ByteStream& s) { return s.writeFloat(boxedNaN); }, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"double 1", [](ByteStream& s) { return s.writeDouble(1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"double boxed NaN", [=](ByteStream& s) { return s.writeDouble(boxedNaN); },
         {0x7F, 0xFF, 0xFF, 0xFF, 0xE0, 0, 0, 0}},
        {"double -0", [](ByteStream& s) { return s.writeDouble(-0.0); }, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ByteStream big;
        ASSERT_EQ(c.write(big), ByteError::None);
        EXPECT_EQ(contents(big), c.bigEndian);
        EXPECT_EQ(big.position(), c.bigEndian.size());

        // A fresh stream, so the length and the bytes come from this write alone.
        ByteStream little;
        little.setEndian(Endian::Little);
        ASSERT_EQ(c.write(little), ByteError::None);
        EXPECT_EQ(contents(little), Bytes(c.bigEndian.rbegin(), c.bigEndian.rend()));
    }
}

TEST(ByteStreamTest, TypedReadsInBothByteOrders) {
    for (Endian endian : {Endian::Big, Endian::Little}) {
        SCOPED_TRACE(endian == Endian::Big ? "big" : "little");
        // Takes the bytes in big-endian order and gives them in the order under test, so one table
        // of inputs serves both passes.
        auto ordered = [&](Bytes b) {
            return endian == Endian::Big ? b : Bytes(b.rbegin(), b.rend());
        };
        ByteStream s;
        s.setEndian(endian);
        Bytes all;
        // One entry for each read below, in the same order. Adding or moving a read means changing
        // this list too, since the reads share one position.
        for (const Bytes& b : {Bytes{0xFF}, Bytes{0xFF}, Bytes{0}, Bytes{0xFF, 0xFE}, Bytes{0xFF, 0xFE},
                               Bytes{0x80, 0, 0, 0}, Bytes{0x80, 0, 0, 0}, Bytes{0xC0, 0x20, 0, 0},
                               Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xE0, 0, 0, 0}}) {
            Bytes o = b.size() > 1 ? ordered(b) : b;
            all.insert(all.end(), o.begin(), o.end());
        }
        fill(s, all);
        int32_t i;
        uint32_t u;
        bool flag;
        double d;
        ASSERT_EQ(s.readByte(&i), ByteError::None);
        // The same byte 0xFF is read twice: sign-extended it is -1, and the unsigned read that
        // follows gives 255.
        EXPECT_EQ(i, -1);
        ASSERT_EQ(s.readUnsignedByte(&u), ByteError::None);
        EXPECT_EQ(u, 255u);
        ASSERT_EQ(s.readBoolean(&flag), ByteError::None);
        EXPECT_FALSE(flag);
        ASSERT_EQ(s.readShort(&i), ByteError::None);
        EXPECT_EQ(i, -2);
        ASSERT_EQ(s.readUnsignedShort(&u), ByteError::None);
        EXPECT_EQ(u, 0xFFFEu);
        ASSERT_EQ(s.readInt(&i), ByteError::None);
        EXPECT_EQ(i, INT32_MIN);
        ASSERT_EQ(s.readUnsignedInt(&u), ByteError::None);
        EXPECT_EQ(u, 0x80000000u);
        ASSERT_EQ(s.readFloat(&d), ByteError::None);
        // 0xC0200000 has the sign bit set, an exponent of 1 and a fraction of 1.25, hence -(1.25 *
        // 2) = -2.5.
        EXPECT_EQ(d, -2.5);
        ASSERT_EQ(s.readDouble(&d), ByteError::None);
        // Compared as bits because a NaN is not equal to itself, and because the exact bit pattern
        // matters here.
        EXPECT_EQ(std::bit_cast<uint64_t>(d), ValueRuntime::kBoxedNaNBits);
        EXPECT_EQ(s.bytesAvailable(), 0u);
    }
}

// A read either gets all its bytes or consumes none. Three bytes are too few for the four-byte
// reads, and the position is checked after the failures to show that no partial read moved it.
TEST(ByteStreamTest, ReadsPastTheEndFailAndKeepThePosition) {
    ByteStream s;
    fill(s, {1, 2, 3});
    int32_t i;
    uint32_t u;
    bool flag;
    double d;
    std::u16string text;
    EXPECT_EQ(s.readInt(&i), ByteError::EndOfFile);
    EXPECT_EQ(s.readUnsignedInt(&u), ByteError::EndOfFile);
    EXPECT_EQ(s.readFloat(&d), ByteError::EndOfFile);
    EXPECT_EQ(s.readDouble(&d), ByteError::EndOfFile);
    EXPECT_EQ(s.readUTFBytes(4, &text), ByteError::EndOfFile);
    EXPECT_EQ(s.position(), 0u);
    // readUTF whose length prefix promises more than is there: the prefix is
    // not consumed either.
    EXPECT_EQ(s.readUTF(&text), ByteError::EndOfFile);
    // The prefix 01 02 promises 258 bytes and one is left. Had the two prefix bytes been consumed,
    // the position would now be 2.
    EXPECT_EQ(s.position(), 0u);
    ASSERT_TRUE(s.setPosition(2));
    // One byte is left and a short needs two. The failed read leaves that byte in place, so the
    // readByte that follows still succeeds and brings the position to the end.
    EXPECT_EQ(s.readShort(&i), ByteError::EndOfFile);
    ASSERT_EQ(s.readByte(&i), ByteError::None);
    EXPECT_EQ(s.readBoolean(&flag), ByteError::EndOfFile);
    // Past the length nothing is available at all.
    ASSERT_TRUE(s.setPosition(100));
    // The position is 97 beyond the length, so a plain unsigned subtraction would wrap to a huge
    // count; the result has to be 0.
    EXPECT_EQ(s.bytesAvailable(), 0u);
    EXPECT_EQ(s.readUnsignedByte(&u), ByteError::EndOfFile);
    EXPECT_EQ(s.position(), 100u);
}

// The expected capacities fit a first block of 4096 that doubles when that is enough: 5000 fits in
// 8192, but 20000 is more than 16384 and gets exactly 20000.
TEST(ByteStreamTest, GrowthRuleAndBytesBeyondAShrunkLength) {
    ByteStream s;
    EXPECT_EQ(s.capacity(), 0u);
    ASSERT_EQ(s.writeByte(7), ByteError::None);
    EXPECT_EQ(s.capacity(), 4096u);
    ASSERT_EQ(s.setLength(5000), ByteError::None);
    EXPECT_EQ(s.capacity(), 8192u);
    ASSERT_EQ(s.setLength(20000), ByteError::None);
    EXPECT_EQ(s.capacity(), 20000u);

    // Shrinking keeps the bytes; they come back within the capacity and are
    // carried over when the buffer is reallocated.
    ASSERT_TRUE(s.setPosition(100));
    // Fills bytes 100 to 103 and leaves the position at 104, beyond the length set next.
    ASSERT_EQ(s.writeInt(0x01020304), ByteError::None);
    ASSERT_EQ(s.setLength(10), ByteError::None);
    // Shrinking pulls a position beyond the new length back to that length, here from 104 to 10.
    EXPECT_EQ(s.position(), 10u);
    ASSERT_EQ(s.setLength(104), ByteError::None);
    EXPECT_EQ(Bytes(s.data() + 100, s.data() + 104), (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(s.setLength(10), ByteError::None);
    // 100000 exceeds the capacity of 20000, so the buffer is reallocated while the length is just
    // 10. Copying only the live bytes would lose those at 100 to 103.
    ASSERT_EQ(s.setLength(100000), ByteError::None);
    EXPECT_EQ(Bytes(s.data() + 100, s.data() + 104), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(s.data()[0], 7);
    // Never-used capacity reads as zero.
    for (uint32_t i = 20000; i < s.length(); i += 997)
        ASSERT_EQ(s.data()[i], 0) << i;
}

// A read of zero bytes succeeds even where nothing is available. It must still overwrite the
// result with an empty view, and it leaves the position beyond the end.
TEST(ByteStreamTest, EmptyTextReadPastTheEndOfAnEmptyStream) {
    ByteStream s;
    ASSERT_TRUE(s.setPosition(1024));
    std::string_view text = "unchanged";
    EXPECT_EQ(s.readUTFBytesSpan(0, &text), ByteError::None);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(s.position(), 1024u);
}

// The position may lie beyond the length without changing it. The next write fills the gap with
// zeros: position 10 plus one byte gives a length of 11.
TEST(ByteStreamTest, PositionRules) {
    ByteStream s;
    ASSERT_TRUE(s.setPosition(10));
    ASSERT_EQ(s.writeByte(1), ByteError::None);
    EXPECT_EQ(s.length(), 11u);
    EXPECT_EQ(contents(s), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The largest position accepted is 0x7FFFFFFF. A refused one returns false and leaves the
    // position as it was.
    EXPECT_FALSE(s.setPosition(0x80000000u));
    EXPECT_EQ(s.position(), 11u);
    EXPECT_TRUE(s.setPosition(0x7FFFFFFFu));
    EXPECT_EQ(s.bytesAvailable(), 0u);
}

// The names must match exactly, including case. A rejected name reports InvalidEndian and keeps
// the byte order set before.
TEST(ByteStreamTest, EndianNames) {
    ByteStream s;
    EXPECT_EQ(ByteStream::endianName(s.endian()), u"bigEndian");
    EXPECT_EQ(s.setEndianName(u"littleEndian"), ByteError::None);
    EXPECT_EQ(s.endian(), Endian::Little);
    for (std::u16string_view bad : {u"LittleEndian", u"big", u""})
        EXPECT_EQ(s.setEndianName(bad), ByteError::InvalidEndian);
    EXPECT_EQ(s.endian(), Endian::Little);
    EXPECT_EQ(s.setEndianName(u"bigEndian"), ByteError::None);
    EXPECT_EQ(s.endian(), Endian::Big);
}

// Index writes extend the stream by themselves: setting byte 5 of an empty stream makes the length
// 6 and zeroes bytes 0 to 4. Values keep their low 8 bits, so 300 is stored as 44 and -1 as 0xFF.
TEST(ByteStreamTest, IndexAccess) {
    ByteStream s;
    ASSERT_EQ(s.setByte(5, 300), ByteError::None);
    EXPECT_EQ(s.length(), 6u);
    uint8_t byte = 0;
    ASSERT_TRUE(s.getByte(5, &byte));
    EXPECT_EQ(byte, 44);
    ASSERT_TRUE(s.getByte(0, &byte));
    EXPECT_EQ(byte, 0);
    // The index equal to the length is already out of range, and a failed read does not extend the
    // stream as a write would.
    EXPECT_FALSE(s.getByte(6, &byte));
    EXPECT_TRUE(s.hasByte(5));
    EXPECT_FALSE(s.hasByte(6));
    ASSERT_EQ(s.setByte(2, -1), ByteError::None);
    EXPECT_EQ(s.length(), 6u);
    EXPECT_EQ(s.data()[2], 0xFF);
    // The last index would need a length of 2^32: refused, nothing changes.
    EXPECT_EQ(s.setByte(0xFFFFFFFFu, 1), ByteError::OutOfMemory);
    EXPECT_EQ(s.length(), 6u);
}

TEST(ByteStreamTest, AllocationFailureLeavesTheStreamUnchanged) {
    PageHeap heap;
    // Leaves room for 64 pages more than the heap holds now: enough for the small fill, too little
    // for the 64 MiB asked for below.
    heap.setPageLimit(heap.committedPages() + 64);
    ExplicitAllocator allocator(heap);
    // Declared after the heap and the allocator so that it is destroyed before them, while they
    // can still take back its buffer.
    ByteStream s(allocator);
    fill(s, {1, 2, 3});
    EXPECT_EQ(s.setLength(64u << 20), ByteError::OutOfMemory);
    EXPECT_EQ(contents(s), (Bytes{1, 2, 3}));
    ASSERT_TRUE(s.setPosition(1 << 30));
    // Setting a position of 2^30 succeeds because it allocates nothing. The write needs 2^30 + 4
    // bytes, fails, and must change neither the length nor the position.
    EXPECT_EQ(s.writeInt(1), ByteError::OutOfMemory);
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(s.position(), 1u << 30);
}

// The offset means different things in the two calls: in readBytes it is the place in the
// destination, in writeBytes the place in the source. Leaving out the count takes what remains.
TEST(ByteStreamTest, ReadBytesAndWriteBytes) {
    ByteStream src;
    fill(src, {1, 2, 3, 4, 5});
    ByteStream dest;
    fill(dest, {9, 9});
    ASSERT_TRUE(src.setPosition(1));
    // Takes two bytes from source position 1 and puts them at index 1 of the destination, turning
    // 9 9 into 9 2 3. The source position advances; the destination's does not.
    ASSERT_EQ(src.readBytes(dest, 1, 2), ByteError::None);
    EXPECT_EQ(contents(dest), (Bytes{9, 2, 3}));
    EXPECT_EQ(dest.position(), 0u);
    EXPECT_EQ(src.position(), 3u);
    // Two bytes are left and three are asked for, so nothing is copied and the source position
    // stays at 3.
    EXPECT_EQ(src.readBytes(dest, 0, 3), ByteError::EndOfFile);
    EXPECT_EQ(src.position(), 3u);
    // The destination has three bytes and the copy starts at index 6, so indexes 3 to 5 are filled
    // with zeros before the last two source bytes.
    ASSERT_EQ(src.readBytes(dest, 6), ByteError::None);
    EXPECT_EQ(contents(dest), (Bytes{9, 2, 3, 0, 0, 0, 4, 5}));
    EXPECT_EQ(src.bytesAvailable(), 0u);

    ByteStream out;
    // The source position is at its end here, yet bytes 4 and 5 are written: writeBytes goes by
    // the offset and ignores the source position, which the last check finds still at 5.
    ASSERT_EQ(out.writeBytes(src, 3), ByteError::None);
    EXPECT_EQ(contents(out), (Bytes{4, 5}));
    ASSERT_EQ(out.writeBytes(src, 1, 2), ByteError::None);
    EXPECT_EQ(contents(out), (Bytes{4, 5, 2, 3}));
    // Offset 1 plus count 5 reaches 6, past the source length of 5. An explicit count that does
    // not fit is refused, not shortened.
    EXPECT_EQ(out.writeBytes(src, 1, 5), ByteError::Range);
    // An offset past the end is clamped: nothing is left to write.
    ASSERT_EQ(out.writeBytes(src, 99), ByteError::None);
    EXPECT_EQ(out.writeBytes(src, 99, 1), ByteError::Range);
    EXPECT_EQ(contents(out), (Bytes{4, 5, 2, 3}));
    EXPECT_EQ(src.position(), 5u);
}

TEST(ByteStreamTest, CopiesIntoItselfAcrossReallocation) {
    // Fill the whole capacity so that copying the stream onto its own end
    // must move it to a new buffer while the source bytes are read.
    ByteStream s;
    // Neighbouring bytes differ, so a copy that is shifted by one or that repeats a byte shows up.
    Bytes pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    fill(s, pattern);
    ASSERT_EQ(s.capacity(), 4096u);
    ASSERT_TRUE(s.setPosition(s.length()));
    ASSERT_EQ(s.writeBytes(s), ByteError::None);
    ASSERT_GT(s.capacity(), 4096u);
    Bytes doubled = pattern;
    doubled.insert(doubled.end(), pattern.begin(), pattern.end());
    EXPECT_EQ(contents(s), doubled);

    // Overlapping copy within the buffer, forwards.
    ASSERT_TRUE(s.setPosition(1));
    // Source bytes 0 to 7 go to 1 to 8. A simple copy in ascending order would read bytes it had
    // just overwritten and spread pattern[0] over the whole range.
    ASSERT_EQ(s.writeBytes(s, 0, 8), ByteError::None);
    Bytes shifted = {pattern[0]};
    shifted.insert(shifted.end(), pattern.begin(), pattern.begin() + 8);
    EXPECT_EQ(Bytes(s.data(), s.data() + 9), shifted);

    // readBytes into itself past the capacity.
    ByteStream r;
    fill(r, pattern);
    // The position is 0 and no count is given, so all 4096 bytes are read and placed at 4096,
    // which needs a larger buffer than the one being read.
    ASSERT_EQ(r.readBytes(r, 4096), ByteError::None);
    EXPECT_EQ(contents(r), doubled);
}

TEST(ByteStreamTest, Utf8TextTransfer) {
    ByteStream s;
    ASSERT_EQ(s.writeUTF(u""), ByteError::None);
    EXPECT_EQ(contents(s), (Bytes{0, 0}));

    // Takes 15 bytes in UTF-8, from characters of one, two, three and four bytes; the last is a
    // surrogate pair in UTF-16.
    const std::u16string text = u"h\u00e9llo \u20ac \U0001F600";
    ASSERT_EQ(s.writeUTF(text), ByteError::None);
    ASSERT_EQ(s.writeUTFBytes(text), ByteError::None);
    s.setEndian(Endian::Little);
    ASSERT_EQ(s.writeUTF(u"\u00e9"), ByteError::None);
    // The first two bytes belong to the empty string, so this text's length prefix is at 2 and 3.
    EXPECT_EQ(Bytes(s.data() + 2, s.data() + 4), (Bytes{0, 15}));
    // Byte order applies to the length prefix (02 00), while the UTF-8 bytes keep their order.
    EXPECT_EQ(Bytes(s.data() + s.length() - 4, s.data() + s.length()), (Bytes{2, 0, 0xC3, 0xA9}));

    ASSERT_TRUE(s.setPosition(0));
    s.setEndian(Endian::Big);
    std::u16string read;
    ASSERT_EQ(s.readUTF(&read), ByteError::None);
    EXPECT_EQ(read, u"");
    ASSERT_EQ(s.readUTF(&read), ByteError::None);
    EXPECT_EQ(read, text);
    // writeUTFBytes stores no length, so the reader has to supply the count of 15.
    ASSERT_EQ(s.readUTFBytes(15, &read), ByteError::None);
    EXPECT_EQ(read, text);
    // Has to match the order in which the last string was written; in big-endian order its prefix
    // 02 00 would be read as 512.
    s.setEndian(Endian::Little);
    ASSERT_EQ(s.readUTF(&read), ByteError::None);
    EXPECT_EQ(read, u"\u00e9");

    // Lone surrogates are written as U+FFFD without swallowing what follows.
    ByteStream lone;
    // The first surrogate is followed by an ordinary letter, which must survive, and the other
    // ends the text. Each becomes three bytes: 3 + 1 + 3 = 7.
    ASSERT_EQ(lone.writeUTFBytes(std::u16string{u'\xD800', u'a', u'\xDC00'}), ByteError::None);
    EXPECT_EQ(contents(lone), (Bytes{0xEF, 0xBF, 0xBD, 'a', 0xEF, 0xBF, 0xBD}));
}

TEST(ByteStreamTest, WriteUtfLengthLimit) {
    ByteStream s;
    // The longest text the 16-bit prefix can count: 65535 bytes and the two of the prefix make
    // 65537.
    ASSERT_EQ(s.writeUTF(std::u16string(65535, u'a')), ByteError::None);
    EXPECT_EQ(s.length(), 65537u);
    // 21846 units of three bytes each: 65538 bytes.
    EXPECT_EQ(s.writeUTF(std::u16string(21846, u'\u20ac')), ByteError::Range);
    // The limit counts encoded bytes, not characters. The refused text must leave no trace, not
    // even its prefix.
    EXPECT_EQ(s.length(), 65537u);
    EXPECT_EQ(s.position(), 65537u);
}

// Holds separate results for the two decoders, since readUTFBytes stops at a NUL and toText does
// not. The UTF-16 cases set readCount to 0 and so check toText alone.
struct TextCase {
    const char* name;
    Bytes bytes;
    uint32_t readCount; // for readUTFBytes (0: skip)
    std::u16string read;
    std::u16string asText;
};

TEST(ByteStreamTest, TextDecodingAndByteOrderMarks) {
    // A UTF-8 mark needs its three bytes; two of them are read as plain characters. A UTF-16 mark
    // counts only when text follows it, and an odd byte at the end, as in the big-endian case, is
    // dropped.
    const std::vector<TextCase> cases = {
        {"utf-8 mark only", {0xEF, 0xBB, 0xBF}, 3, u"", u""},
        {"utf-8 mark", {0xEF, 0xBB, 0xBF, 'h', 'i'}, 5, u"hi", u"hi"},
        {"two bytes are no mark", {0xEF, 0xBB}, 2, u"\u00ef\u00bb", u"\u00ef\u00bb"},
        {"NUL ends reading, not the text", {'a', 0, 'b'}, 3, u"a", std::u16string(u"a\0b", 3)},
        {"lenient bytes", {0xE9, 'A'}, 2, u"\u00e9A", u"\u00e9A"},
        {"utf-16 big-endian", {0xFE, 0xFF, 0, 'h', 0x20, 0xAC, 0}, 0, u"", u"h\u20ac"},
        {"utf-16 little-endian", {0xFF, 0xFE, 'h', 0, 0xAC, 0x20}, 0, u"", u"h\u20ac"},
        {"utf-16 mark alone is UTF-8", {0xFE, 0xFF}, 0, u"", u"\u00fe\u00ff"},
        {"empty", {}, 0, u"", u""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        ByteStream s;
        fill(s, c.bytes);
        std::u16string asText;
        // Must leave the position at 0, because the readUTFBytes below starts from there.
        ASSERT_EQ(s.toText(&asText), ByteError::None);
        EXPECT_EQ(asText, c.asText);
        if (c.readCount) {
            std::u16string read;
            ASSERT_EQ(s.readUTFBytes(c.readCount, &read), ByteError::None);
            EXPECT_EQ(read, c.read);
            // The position moves by the full count even when a NUL cut the text short: for 'a', 0,
            // 'b' the text is "a" but the position is 3.
            EXPECT_EQ(s.position(), c.readCount);
        }
    }
    // readUTF on 00 03 EF BB BF: the mark is skipped inside the counted bytes.
    ByteStream s;
    fill(s, {0, 3, 0xEF, 0xBB, 0xBF});
    std::u16string read = u"x";
    ASSERT_EQ(s.readUTF(&read), ByteError::None);
    EXPECT_EQ(read, u"");
    // Two prefix bytes and the three counted ones are consumed, though the text is empty.
    EXPECT_EQ(s.position(), 5u);
}

// Keeps each notification's pointer and length, so a test can compare the latest one with the
// stream's buffer at that moment.
class RecordingObserver : public ByteStreamObserver {
public:
    void byteStreamChanged(uint8_t* data, uint32_t length) override {
        // Recorded before onCall runs, so a call is counted even if the callback removes this
        // observer.
        calls.push_back({data, length});
        if (onCall)
            onCall();
    }
    std::vector<std::pair<uint8_t*, uint32_t>> calls;
    std::function<void()> onCall;
};

TEST(ByteStreamTest, ObserversFollowTheBuffer) {
    ByteStream s;
    RecordingObserver a;
    RecordingObserver b;
    s.addObserver(&a);
    s.addObserver(&a);
    s.addObserver(&b);
    // Adding the same observer twice registers it once, so it is also notified once per change, as
    // the next check shows.
    EXPECT_EQ(s.observerCount(), 2u);

    ASSERT_EQ(s.setLength(2048), ByteError::None);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls.back(), std::make_pair(s.data(), 2048u));
    // A write inside the length changes nothing the observer sees.
    ASSERT_EQ(s.writeInt(5), ByteError::None);
    EXPECT_EQ(a.calls.size(), 1u);
    // Reallocation: the observer gets the new block.
    ASSERT_EQ(s.setLength(10000), ByteError::None);
    EXPECT_EQ(a.calls.back(), std::make_pair(s.data(), 10000u));
    // A write that extends the length.
    ASSERT_TRUE(s.setPosition(10000));
    ASSERT_EQ(s.writeByte(1), ByteError::None);
    EXPECT_EQ(a.calls.back(), std::make_pair(s.data(), 10001u));
    ASSERT_EQ(s.compress(), ByteError::None);
    EXPECT_EQ(a.calls.back(), std::make_pair(s.data(), s.length()));
    ASSERT_EQ(s.uncompress(), ByteError::None);
    EXPECT_EQ(a.calls.back(), std::make_pair(s.data(), 10001u));

    // Making room moves the buffer without changing the length.
    ASSERT_EQ(s.reserve(1 << 20), ByteError::None);
    // The length is the same as before, but an observer holding the old pointer would be left with
    // a stale block, so it has to be told.
    EXPECT_EQ(a.calls.back(), std::make_pair(s.data(), 10001u));

    // An observer that removes itself while notified; the other still runs.
    a.onCall = [&] { s.removeObserver(&a); };
    // Counted from here because b has been recording since the start of the test.
    const size_t before = b.calls.size();
    ASSERT_EQ(s.setLength(1), ByteError::None);
    EXPECT_EQ(s.observerCount(), 1u);
    // Removing a during the notification must not make the stream skip b, which was registered
    // after it.
    EXPECT_EQ(b.calls.size(), before + 1);
    const size_t aCalls = a.calls.size();
    ASSERT_EQ(s.setLength(2), ByteError::None);
    EXPECT_EQ(a.calls.size(), aCalls);
    // Removing an observer that is no longer registered does nothing.
    s.removeObserver(&a);
    EXPECT_EQ(s.observerCount(), 1u);
}

// A model of the stream: memory that never forgets a byte (the bytes past a
// shrunk length come back), a length and a position. Random operations on
// the stream and on the model must agree on every byte of the capacity.
TEST(ByteStreamTest, RandomOperationsAgreeWithAModel) {
    // The seed fixes the whole sequence, so a failure can be repeated from the traced number. Odd
    // seeds run little-endian, even ones big-endian.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
        auto below = [&](uint32_t n) { return n ? static_cast<uint32_t>(random() % n) : 0u; };
        ByteStream s;
        if (seed % 2)
            s.setEndian(Endian::Little);
        Bytes memory;
        uint32_t length = 0;
        uint32_t position = 0;
        // The model's counterpart of a write. A gap before the start is filled with zeros by
        // resize, and the length grows but never shrinks. An empty slice stored past the length
        // still extends it to that place, and the stream is expected to do the same.
        auto store = [&](uint32_t at, const Bytes& bytes) {
            if (memory.size() < at + bytes.size())
                memory.resize(at + bytes.size());
            std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
            length = std::max<uint32_t>(length, at + static_cast<uint32_t>(bytes.size()));
        };
        for (int step = 0; step < 300; ++step) {
            switch (below(7)) {
            case 0: {
                const auto value = static_cast<int32_t>(random());
                ASSERT_EQ(s.writeInt(value), ByteError::None);
                Bytes bytes(4);
                // Builds the value with its low byte first, which is little-endian order; the even
                // seeds then reverse it.
                for (int i = 0; i < 4; ++i)
                    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
                if (seed % 2 == 0)
                    std::reverse(bytes.begin(), bytes.end());
                store(position, bytes);
                position += 4;
                break;
            }
            case 1: {
                // May shrink or grow the stream. The 100 lets an empty one grow again, and the cap
                // of 20000 keeps the byte-by-byte comparison after each step affordable.
                const uint32_t n = below(std::min<uint32_t>(2 * length + 100, 20000));
                ASSERT_EQ(s.setLength(n), ByteError::None);
                length = n;
                position = std::min(position, n);
                // Memory grows but is not cut when the length shrinks; that is how the model
                // remembers bytes that a later growth brings back.
                if (memory.size() < n)
                    memory.resize(n);
                break;
            }
            case 2: {
                // Can land up to 49 bytes past the length, so later writes have to fill a gap and
                // later reads have to fail.
                const uint32_t p = below(length + 50);
                ASSERT_TRUE(s.setPosition(p));
                position = p;
                break;
            }
            case 3: {
                // Copy a slice of the stream onto itself at the position.
                const uint32_t offset = below(length + 1);
                const uint32_t count = below(length - offset + 1);
                // count 0 means everything from offset on.
                const uint32_t taken = count ? count : length - offset;
                // Copied out before store runs, because source and target may overlap and the
                // expected result uses the bytes as they were before the write.
                const Bytes slice(memory.begin() + offset, memory.begin() + offset + taken);
                ASSERT_EQ(s.writeBytes(s, offset, count), ByteError::None);
                store(position, slice);
                position += taken;
                break;
            }
            case 4: {
                // Guards the subtraction: a position past the length leaves 0 available instead of
                // wrapping.
                const uint32_t available = position < length ? length - position : 0;
                const uint32_t count = below(available + 1);
                const uint32_t offset = below(length + 20);
                const uint32_t taken = count ? count : available;
                const Bytes slice(memory.begin() + position, memory.begin() + position + taken);
                ASSERT_EQ(s.readBytes(s, offset, count), ByteError::None);
                store(offset, slice);
                // The position moves by the bytes read, while the place written is the separate
                // offset.
                position += taken;
                break;
            }
            case 5: {
                // Reaches up to 19 past the length, so this also tests extension by index. The
                // position stays where it is.
                const uint32_t index = below(length + 20);
                const auto value = static_cast<int32_t>(random());
                ASSERT_EQ(s.setByte(index, value), ByteError::None);
                store(index, {static_cast<uint8_t>(value)});
                break;
            }
            default: {
                // Reads one byte. At or past the end the read must fail, and the position check
                // after the switch shows that it did not move.
                uint8_t byte = 0;
                const ByteError e = s.readRaw(&byte, 1);
                if (position < length) {
                    ASSERT_EQ(e, ByteError::None);
                    EXPECT_EQ(byte, memory[position]);
                    ++position;
                } else {
                    ASSERT_EQ(e, ByteError::EndOfFile);
                }
                break;
            }
            }
            // Checked after each step, so a mismatch is reported at the operation that caused it
            // and not at some later one.
            ASSERT_EQ(s.length(), length);
            ASSERT_EQ(s.position(), position);
            ASSERT_LE(s.length(), s.capacity());
            // Every byte of the capacity: live bytes, bytes past the length
            // that come back, and never-used bytes that read as zero.
            for (uint32_t i = 0; i < s.capacity(); ++i)
                ASSERT_EQ(s.data()[i], i < memory.size() ? memory[i] : 0) << "byte " << i << " step " << step;
        }
    }
}

} // namespace
} // namespace korvex::test
