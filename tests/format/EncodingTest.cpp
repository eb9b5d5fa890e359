// Primitive encodings: writer and reader agree, and the reader enforces the
// limits of each encoding with a precise offset.
#include "format/Encoding.h"
#include "format/ByteReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::kvb {
namespace {

// Tests the primitive encodings from both sides. Values are written into a Bytes buffer and
// compared with exact bytes, then a ByteReader takes them back; further tests hand fixed bytes
// straight to the reader to pin its limits, error offsets and messages. The writer reports a bad
// value by throwing UnitWriterError, while the reader records a failure that is seen through ok(),
// failed() and error(). Reads must follow the order of the writes, because the bytes carry no type
// marks.
TEST(KvbEncoding, Vu32UsesSevenBitGroupsLowFirst) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    // The rows sit on both sides of each change in length. 0x80 has a low group of 0 and a next
    // group of 1, so it becomes 0x80 (0 plus the continue bit) and 0x01. 0xFFFFFFFF leaves four
    // bits for the fifth byte, 0x0F.
    const Case cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x80, 0x01}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x80, 0x80, 0x01}},
        {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x03}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        Bytes out;
        writeVu32(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        EXPECT_EQ(vu32Size(c.value), static_cast<int>(c.bytes.size()));
        ByteReader r(out);
        EXPECT_EQ(r.readVu32(), c.value);
        EXPECT_TRUE(r.atEnd());
    }
}

TEST(KvbEncoding, FixedWidthAndSignedValuesRoundTrip) {
    Bytes out;
    writeU8(out, 0xAB);
    writeU16(out, 0xBEEF);
    writeS24(out, -1);
    writeS24(out, kS24Max);
    writeS24(out, kS24Min);
    writeVs32(out, -1);
    writeVs32(out, std::numeric_limits<int32_t>::min());
    writeD64(out, -0.0);
    writeD64(out, std::numeric_limits<double>::quiet_NaN());
    writeD64(out, 1.0 / 3.0);
    // The accented letter takes two bytes in UTF-8 and the length counts bytes, so this string is
    // 6 long, not 5.
    writeString(out, "h\xC3\xA9llo");
    writeString(out, "");
    EXPECT_EQ(out[1], 0xEF) << "u16 is little-endian";
    EXPECT_EQ(out[3], 0xFF);
    Bytes minusOne;
    // The value is encoded as its unsigned bit pattern, 0xFFFFFFFF, so even a small negative
    // number fills all five groups.
    writeVs32(minusOne, -1);
    EXPECT_EQ(minusOne, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F})) << "negative vs32 take five bytes";

    ByteReader r(out);
    EXPECT_EQ(r.readU8(), 0xAB);
    EXPECT_EQ(r.readU16(), 0xBEEF);
    EXPECT_EQ(r.readS24(), -1);
    EXPECT_EQ(r.readS24(), kS24Max);
    EXPECT_EQ(r.readS24(), kS24Min);
    EXPECT_EQ(r.readVs32(), -1);
    EXPECT_EQ(r.readVs32(), std::numeric_limits<int32_t>::min());
    double z = r.readD64();
    // -0.0 == 0 holds for both zeros, so signbit is needed to see that the sign survived. NaN is
    // unequal to itself, hence isnan below.
    EXPECT_TRUE(z == 0 && std::signbit(z));
    EXPECT_TRUE(std::isnan(r.readD64()));
    EXPECT_EQ(r.readD64(), 1.0 / 3.0);
    EXPECT_EQ(r.readString(), "h\xC3\xA9llo");
    EXPECT_EQ(r.readString(), "");
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.ok());
}

TEST(KvbEncoding, WriterRejectsValuesItCannotEncode) {
    Bytes out;
    EXPECT_THROW(writeU30(out, kU30Limit), UnitWriterError);
    EXPECT_THROW(writeS24(out, kS24Max + 1), UnitWriterError);
    EXPECT_THROW(writeS24(out, kS24Min - 1), UnitWriterError);
    // The range check has to come before the first append, or a rejected value would leave stray
    // bytes in the buffer.
    EXPECT_TRUE(out.empty());
}

// Decoding limits: each case is a byte string, the read to attempt, and the
// expected value or failure offset.
TEST(KvbByteReaderLimits, Table) {
    enum class Read { U8, U16, S24, Vu32, U30, D64, String };
    struct Case {
        const char* what;
        Bytes bytes;
        Read read;
        bool ok;
        uint32_t value;      // expected value when ok
        size_t errorOffset;  // expected error offset otherwise
        const char* message; // substring of the message
    };
    // The fifth vu32 byte is shifted by 28: 0x04 gives 0x40000000, the first value too large for a
    // u30, and 0xFF keeps only its low four bits, 0xF0000000. Failure offsets are all 0 because an
    // error is placed at the start of the value, not at the byte where reading stopped.
    const Case cases[] = {
        {"u30 just below 2^30", {0xFF, 0xFF, 0xFF, 0xFF, 0x03}, Read::U30, true, 0x3FFFFFFF, 0, ""},
        {"u30 of 2^30", {0x80, 0x80, 0x80, 0x80, 0x04}, Read::U30, false, 0, 0, "2^30 or more"},
        {"u30 with bit 31", {0x80, 0x80, 0x80, 0x80, 0x08}, Read::U30, false, 0, 0, "0x80000000"},
        {"fifth vu32 byte taken whole", {0x80, 0x80, 0x80, 0x80, 0xFF}, Read::Vu32, true, 0xF0000000, 0, ""},
        {"no sixth vu32 byte is read", {0x81, 0x80, 0x80, 0x80, 0x80, 0x7F}, Read::Vu32, true, 1, 0, ""},
        {"vu32 continues past the end", {0x80, 0x80}, Read::Vu32, false, 0, 0, "beyond the last byte"},
        {"empty vu32", {}, Read::Vu32, false, 0, 0, "past the end"},
        {"u8 past the end", {}, Read::U8, false, 0, 0, "needs 1 byte, 0 left"},
        {"u16 with one byte", {0x01}, Read::U16, false, 0, 0, "needs 2 bytes, 1 left"},
        {"s24 with two bytes", {0x01, 0x02}, Read::S24, false, 0, 0, "needs 3 bytes"},
        {"d64 with seven bytes", {1, 2, 3, 4, 5, 6, 7}, Read::D64, false, 0, 0, "needs 8 bytes"},
        {"string longer than the data", {0x05, 'a', 'b'}, Read::String, false, 0, 0, "of 5 bytes, 2 left"},
        {"string length above u30", {0x80, 0x80, 0x80, 0x80, 0x04}, Read::String, false, 0, 0, "2^30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteReader r(c.bytes);
        uint32_t got = 0;
        switch (c.read) {
        case Read::U8:
            got = r.readU8();
            break;
        case Read::U16:
            got = r.readU16();
            break;
        case Read::S24:
            got = static_cast<uint32_t>(r.readS24());
            break;
        case Read::Vu32:
            got = r.readVu32();
            break;
        case Read::U30:
            got = r.readU30();
            break;
        case Read::D64:
            // The results of D64 and String are dropped and got stays 0, so these two kinds are
            // checked through the error fields alone.
            r.readD64();
            break;
        case Read::String:
            r.readString();
            break;
        }
        EXPECT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.value);
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(r.error().offset, c.errorOffset);
            EXPECT_EQ(r.error().code, FormatErrorCode::Malformed);
            EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        }
    }
}

TEST(KvbByteReader, ErrorIsStickyAndNamesTheFirstFailure) {
    // After the leading 0x01 come five bytes that decode to 0x40000000, one past the u30 range,
    // and then a byte that must stay unread.
    const Bytes bytes = {0x01, 0x80, 0x80, 0x80, 0x80, 0x04, 0x05};
    ByteReader r(bytes);
    EXPECT_EQ(r.readU8(), 1);
    EXPECT_EQ(r.readU30("count"), 0u);
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.error().describe(), "offset 1: count 0x40000000 is 2^30 or more");
    EXPECT_EQ(r.position(), 1u) << "a failed read does not advance";
    // The byte at position 1 is 0x80, so a reader that carried on after the failure would return
    // 128 here.
    EXPECT_EQ(r.readU8(), 0) << "reads after a failure return 0";
    r.fail(6, FormatErrorCode::BadKind, "later problem");
    EXPECT_EQ(r.error().offset, 1u);
}

TEST(KvbByteReader, SubrangeKeepsAbsoluteOffsetsAndItsEnd) {
    const Bytes bytes = {0xAA, 0x01, 0x02, 0xBB};
    // The range is given as start and exclusive end, so only 0x01 and 0x02 can be read. The
    // failure is then at 3, counted from the start of the whole buffer and not from the range.
    ByteReader r(bytes, 1, 3);
    EXPECT_EQ(r.readU16(), 0x0201);
    EXPECT_EQ(r.readU8(), 0) << "the byte after the range is not readable";
    EXPECT_EQ(r.error().offset, 3u);
}

TEST(KvbByteReader, RequireChecksCountsAgainstRemainingBytes) {
    const Bytes bytes = {1, 2, 3};
    ByteReader r(bytes);
    EXPECT_TRUE(r.require(3, "entries"));
    // The message still speaks of 3 bytes, which shows that the successful require() before it
    // consumed nothing.
    EXPECT_FALSE(r.require(4, "entries"));
    EXPECT_NE(r.error().message.find("entries 4 is larger than the 3 bytes"), std::string::npos);
}

} // namespace
} // namespace korvex::kvb
