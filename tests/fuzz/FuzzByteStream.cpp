// Fuzz target: ByteArray storage. The input is an initial content and a
// sequence of operations on it: typed reads in both byte orders, readUTF and
// readUTFBytes, toText, position and length changes, index access, copies
// within the stream, uncompress of whatever the content is, and round trips
// (compress then uncompress, writeUTF then readUTF up to the first NUL,
// writeDouble then readDouble).
//
// Checked after every step: a read that fails with EndOfFile changes
// nothing, one that succeeds advances by its size; a failed uncompress
// leaves the content as it was; every round trip gives back what went in;
// length <= capacity and the position never passes a failed setPosition.
#include "library/bytes/ByteStream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

using namespace korvex;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLengthBound = 1u << 20;

Bytes contents(const ByteStream& s) { return Bytes(s.data(), s.data() + s.length()); }

// Checks a read: success advances by `size`, failure (only ever EndOfFile
// here) leaves position and content alone.
void checkRead(ByteStream& s, ByteError error, uint32_t before, const Bytes& content, uint32_t size,
               const char* what) {
    if (error == ByteError::None) {
        FUZZ_CHECK(s.position() == before + size, what, "position after a read");
        FUZZ_CHECK(size == 0 || before + uint64_t{size} <= s.length(), what, "read past the length succeeded");
    } else {
        FUZZ_CHECK(error == ByteError::EndOfFile, what, "unexpected error");
        FUZZ_CHECK(s.position() == before && contents(s) == content, what, "a failed read changed the stream");
        FUZZ_CHECK(before + uint64_t{size} > s.length(), what, "a read of available bytes failed");
    }
}

// What readUTF gives back for a text written by writeUTF: lone surrogates
// become U+FFFD, a leading U+FEFF is taken for a byte-order mark and
// skipped, and decoding stops at the first NUL.
std::u16string readBackUtf(std::u16string_view text) {
    if (!text.empty() && text[0] == 0xFEFF)
        text.remove_prefix(1);
    std::u16string out(text.substr(0, std::min(text.find(u'\0'), text.size())));
    for (size_t i = 0; i < out.size(); ++i) {
        char16_t c = out[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out[i] = 0xFFFD;
        }
    }
    return out;
}

void step(ByteStream& s, fuzz::FuzzReader& in) {
    const uint32_t before = s.position();
    const Bytes content = contents(s);
    uint8_t op = in.byte() % 22;
    switch (op) {
    case 0: {
        bool v;
        checkRead(s, s.readBoolean(&v), before, content, 1, "readBoolean");
        break;
    }
    case 1: {
        int32_t v;
        ByteError e = s.readByte(&v);
        checkRead(s, e, before, content, 1, "readByte");
        if (e == ByteError::None)
            FUZZ_CHECK(v >= -128 && v <= 127, "readByte range");
        break;
    }
    case 2: {
        uint32_t v;
        ByteError e = s.readUnsignedShort(&v);
        checkRead(s, e, before, content, 2, "readUnsignedShort");
        if (e == ByteError::None)
            FUZZ_CHECK(v <= 0xFFFF, "readUnsignedShort range");
        break;
    }
    case 3: {
        int32_t v;
        ByteError e = s.readShort(&v);
        checkRead(s, e, before, content, 2, "readShort");
        if (e == ByteError::None)
            FUZZ_CHECK(v >= -32768 && v <= 32767, "readShort range");
        break;
    }
    case 4: {
        int32_t v;
        checkRead(s, s.readInt(&v), before, content, 4, "readInt");
        break;
    }
    case 5: {
        double v;
        checkRead(s, s.readFloat(&v), before, content, 4, "readFloat");
        break;
    }
    case 6: {
        double v;
        checkRead(s, s.readDouble(&v), before, content, 8, "readDouble");
        break;
    }
    case 7: {
        std::u16string text;
        ByteError e = s.readUTF(&text);
        if (e == ByteError::None) {
            FUZZ_CHECK(s.position() >= before + 2 && s.position() <= s.length(), "readUTF position");
            FUZZ_CHECK(text.size() <= s.position() - before - 2, "readUTF text no longer than its bytes");
        } else {
            FUZZ_CHECK(s.position() == before && contents(s) == content, "a failed readUTF changed the stream");
        }
        break;
    }
    case 8: {
        uint32_t n = in.u16();
        std::u16string text;
        ByteError e = s.readUTFBytes(n, &text);
        checkRead(s, e, before, content, n, "readUTFBytes");
        if (e == ByteError::None)
            FUZZ_CHECK(text.size() <= n, "readUTFBytes text no longer than its bytes");
        break;
    }
    case 9: {
        uint32_t n = in.u16();
        std::string_view span;
        ByteError e = s.readUTFBytesSpan(n, &span);
        checkRead(s, e, before, content, n, "readUTFBytesSpan");
        if (e == ByteError::None)
            FUZZ_CHECK(span.size() <= n, "readUTFBytesSpan within its bytes");
        break;
    }
    case 10: {
        uint32_t position = in.u16();
        FUZZ_CHECK(s.setPosition(position) && s.position() == position, "setPosition");
        break;
    }
    case 11: {
        uint32_t length = in.u16();
        FUZZ_CHECK(s.setLength(length) == ByteError::None && s.length() == length, "setLength");
        FUZZ_CHECK(s.position() == std::min(before, length), "setLength clamps the position");
        if (length >= content.size() && !content.empty())
            FUZZ_CHECK(std::memcmp(s.data(), content.data(), content.size()) == 0, "setLength keeps bytes");
        break;
    }
    case 12: {
        ByteError e = s.uncompress();
        if (e == ByteError::None && content.empty()) {
            FUZZ_CHECK(s.length() == 0 && s.position() == before, "uncompress of nothing changes nothing");
        } else if (e == ByteError::None) {
            FUZZ_CHECK(s.position() == 0, "uncompress rewinds");
        } else {
            FUZZ_CHECK(e == ByteError::Compression || e == ByteError::OutOfMemory, "uncompress error");
            FUZZ_CHECK(contents(s) == content, "a failed uncompress changed the content");
        }
        break;
    }
    case 13: {
        ByteError e = s.compress();
        FUZZ_CHECK(e == ByteError::None, "compress");
        if (content.empty()) {
            FUZZ_CHECK(s.length() == 0, "compress of nothing");
            break;
        }
        FUZZ_CHECK(s.position() == s.length(), "compress leaves the position at the end");
        FUZZ_CHECK(s.uncompress() == ByteError::None && contents(s) == content, "compress then uncompress");
        break;
    }
    case 14: {
        std::u16string text;
        FUZZ_CHECK(s.toText(&text) == ByteError::None, "toText of a small stream");
        FUZZ_CHECK(text.size() <= s.length(), "toText no longer than the bytes");
        FUZZ_CHECK(s.position() == before && contents(s) == content, "toText changed the stream");
        break;
    }
    case 15: {
        ByteStream other;
        uint32_t count = in.byte();
        ByteError e = s.readBytes(other, in.byte(), count);
        if (e != ByteError::None)
            FUZZ_CHECK(s.position() == before && contents(s) == content, "a failed readBytes changed the stream");
        break;
    }
    case 16: {
        uint32_t offset = in.u16(), count = in.byte();
        ByteError e = s.writeBytes(s, offset, count);
        if (e != ByteError::None)
            FUZZ_CHECK(s.position() == before && contents(s) == content, "a failed writeBytes changed the stream");
        break;
    }
    case 17: {
        uint32_t index = in.u16();
        uint8_t value = in.byte();
        FUZZ_CHECK(s.setByte(index, value) == ByteError::None, "setByte");
        uint8_t back = 0;
        FUZZ_CHECK(s.getByte(index, &back) && back == value, "getByte after setByte");
        FUZZ_CHECK(s.length() >= index + 1, "setByte extends the length");
        break;
    }
    case 18: {
        uint8_t back;
        bool got = s.getByte(in.u16(), &back);
        (void)got;
        break;
    }
    case 19:
        s.setEndian(s.endian() == Endian::Big ? Endian::Little : Endian::Big);
        break;
    case 20: {
        std::u16string text = fuzz::unitsOf(in.bytes(in.byte()));
        ByteError e = s.writeUTF(text);
        FUZZ_CHECK(e == ByteError::None, "writeUTF of a short text");
        FUZZ_CHECK(s.setPosition(before), "setPosition");
        std::u16string back;
        FUZZ_CHECK(s.readUTF(&back) == ByteError::None, "readUTF after writeUTF");
        if (back != readBackUtf(text))
            fuzz::fail("writeUTF then readUTF", fuzz::narrowForMessage(text) + " -> " + fuzz::narrowForMessage(back));
        break;
    }
    case 21: {
        uint64_t bits = in.u64();
        FUZZ_CHECK(s.writeDouble(std::bit_cast<double>(bits)) == ByteError::None, "writeDouble");
        FUZZ_CHECK(s.setPosition(before), "setPosition");
        double back = 0;
        FUZZ_CHECK(s.readDouble(&back) == ByteError::None && std::bit_cast<uint64_t>(back) == bits,
                    "writeDouble then readDouble keeps the bits");
        break;
    }
    }
    FUZZ_CHECK(s.length() <= s.capacity(), "length within the capacity");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzReader in(data, size);
    ByteStream s;
    uint8_t flags = in.byte();
    s.setEndian(flags & 1 ? Endian::Little : Endian::Big);
    std::string_view initial = in.bytes(in.u16());
    FUZZ_CHECK(s.writeRaw(initial.data(), static_cast<uint32_t>(initial.size())) == ByteError::None, "writeRaw");
    FUZZ_CHECK(s.setPosition(0), "setPosition");
    // The bytes after the content are the operations; a content that is all
    // the input is simply uncompressed and read as text.
    if (in.empty()) {
        Bytes content = contents(s);
        if (s.uncompress() != ByteError::None)
            FUZZ_CHECK(contents(s) == content, "a failed uncompress changed the content");
        std::u16string text;
        FUZZ_CHECK(s.toText(&text) == ByteError::None, "toText of a small stream");
        return 0;
    }
    // Copies of the stream into itself double it; past a few megabytes the
    // run only measures memcpy.
    for (int steps = 0; steps < 64 && !in.empty() && s.length() <= kLengthBound; ++steps)
        step(s, in);
    return 0;
}
