/*
 * Builds and reads immutable UTF-16 script strings whose characters may lie in one buffer, in a
 * window of a buffer, or in a chain of tails over prefixes. Creation functions size a buffer, fill
 * it and wrap it in a new String; joining goes through append, which chooses between writing in
 * place, copying and chaining. Readers that need contiguous units call flatChars, which collapses
 * a chain on first use, so even a query may allocate and change the representation, though not the
 * text. Several strings can share a buffer, so units that a string already covers must not be
 * rewritten.
 */
#include "values/String.h"

#include "memory/Collector.h"
#include "values/NumberFormatter.h"
#include "values/Utf8.h"
#include "values/ValueErrors.h"

#include <cstring>

namespace korvex {

namespace {

constexpr uintptr_t kDependentWord = static_cast<uintptr_t>(StringKind::Dependent);

// The offset sits above the two kind bits: offset 50 gives 50 * 4 + 3 = 203, and offset() shifts
// it back down.
uintptr_t substringWord(uint32_t offset) {
    return (static_cast<uintptr_t>(offset) << 2) | static_cast<uintptr_t>(StringKind::Substring);
}

// flatten() is given no collector, so the owner is looked up from the string's own address;
// Collector::instance() serves when no owner is found.
Collector& collectorOf(const void* object) {
    Collector* owner = Collector::owning(object);
    return owner ? *owner : Collector::instance();
}

String* newString(Collector& collector, uint32_t length, CharBuffer* buffer, uintptr_t representation,
                  String* prefix) {
    String* result = collector.alloc<String>(kAllocZero | kAllocPointers, length, buffer, representation, prefix);
    if (!result)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return result;
}

// The sum is taken in 64 bits, so two lengths near the limit cannot wrap: 0x7FFFFFFF + 1 is
// 0x80000000, above kMaxLength, and raises. A total that passes also leaves bit 31 of the length
// word free for the interned flag.
uint32_t checkedTotal(uint64_t a, uint64_t b) {
    uint64_t total = a + b;
    if (total > String::kMaxLength)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return static_cast<uint32_t>(total);
}

void widenLatin1(const char* text, uint32_t length, char16_t* out) {
    // The cast matters where char is signed: byte 0xE9 must become unit 0x00E9, not the
    // sign-extended 0xFFE9.
    for (uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
}

// The capacity is 64 bits wide so that callers can pass twice a length without overflow;
// createWithRoom clamps it.
CharBuffer* bufferWithRoom(Collector& collector, uint32_t length, uint64_t capacity) {
    CharBuffer* buffer = CharBuffer::createWithRoom(collector, length, capacity);
    if (!buffer)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    return buffer;
}

// The largest tail a chain built by appends gets at a time (in units).
constexpr uint64_t kLargestTail = 65536;

} // namespace

// Makes a buffer whose first `length` units are claimed for the caller to fill, the rest being
// room for appends. The caller must have checked that `length` is at most kMaxLength, since the
// clamp below would otherwise cut the capacity under it.
CharBuffer* CharBuffer::createWithRoom(Collector& collector, uint32_t length, uint64_t capacity) {
    if (capacity < length)
        capacity = length;
    if (capacity > String::kMaxLength)
        capacity = String::kMaxLength;
    // Slack in the allocator's rounded size becomes extra capacity. If, say, the header took 16
    // bytes and 20 units were asked for, 16 + 21 * 2 = 58 bytes might round up to 64, and (64 -
    // 16) / 2 - 1 = 23 units fit beside the terminator.
    size_t bytes = Collector::allocationSize(sizeof(CharBuffer) + (capacity + 1) * sizeof(char16_t));
    uint64_t fits = (bytes - sizeof(CharBuffer)) / sizeof(char16_t) - 1;
    if (fits > String::kMaxLength)
        fits = String::kMaxLength;
    CharBuffer* buffer = create(collector, static_cast<uint32_t>(fits));
    // The used mark is where the next in-place append may start, so it has to cover the units the
    // caller is about to write.
    if (buffer)
        buffer->setUsed(length);
    return buffer;
}

CharBuffer* CharBuffer::create(Collector& collector, uint32_t capacity) {
    // One unit beyond the capacity holds a terminating zero. Only that unit is written here; the
    // others are the caller's to fill.
    size_t extra = (static_cast<size_t>(capacity) + 1) * sizeof(char16_t);
    CharBuffer* buffer = collector.allocWithExtra<CharBuffer>(extra, kAllocNone, capacity);
    if (buffer)
        buffer->units()[capacity] = 0;
    return buffer;
}

String::String(uint32_t length, CharBuffer* buffer, uintptr_t representation, String* prefix) noexcept
    : m_lengthWord(length), m_buffer(buffer), m_prefix(prefix), m_representation(representation) {}

// The result counts as a normal Plain string at once, so the caller must write all `length` units
// before anything reads, hashes or joins it.
String* String::createUninitialized(Collector& collector, uint32_t length, char16_t** units) {
    if (length > kMaxLength)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    CharBuffer* buffer = CharBuffer::create(collector, length);
    if (!buffer)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    *units = buffer->units();
    return newString(collector, length, buffer, 0, nullptr);
}

String* String::fromUtf16(Collector& collector, const char16_t* units, size_t length) {
    if (length > kMaxLength)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    char16_t* out;
    String* result = createUninitialized(collector, static_cast<uint32_t>(length), &out);
    // With a length of 0 the source pointer may be null, which memcpy does not permit even for
    // zero bytes.
    if (length != 0)
        std::memcpy(out, units, length * sizeof(char16_t));
    return result;
}

String* String::fromUtf16(Collector& collector, const char16_t* zeroTerminated) {
    size_t length = 0;
    while (zeroTerminated[length] != 0)
        ++length;
    return fromUtf16(collector, zeroTerminated, length);
}

String* String::fromUtf8(Collector& collector, const char* bytes, size_t length) {
    auto* data = reinterpret_cast<const uint8_t*>(bytes);
    // The text is measured first so that the buffer has exactly the decoded size; decode then
    // writes straight into it without a temporary copy.
    size_t units = Utf8::decodedLength(data, length);
    if (units > kMaxLength)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    char16_t* out;
    String* result = createUninitialized(collector, static_cast<uint32_t>(units), &out);
    Utf8::decode(data, length, out);
    return result;
}

String* String::fromUtf8(Collector& collector, const char* zeroTerminated) {
    return fromUtf8(collector, zeroTerminated, std::strlen(zeroTerminated));
}

String* String::fromLatin1(Collector& collector, const char* bytes, size_t length) {
    if (length > kMaxLength)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    char16_t* out;
    String* result = createUninitialized(collector, static_cast<uint32_t>(length), &out);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(bytes[i]);
    return result;
}

String* String::fromInt(Collector& collector, int32_t value) {
    char text[NumberFormatter::kIntegerCapacity];
    // Arguments are evaluated before the call, so the digits are in `text` by the time fromLatin1
    // copies them out of the stack buffer.
    return fromLatin1(collector, text, NumberFormatter::formatInteger(value, 10, text));
}

String* String::fromUint(Collector& collector, uint32_t value) {
    char text[NumberFormatter::kIntegerCapacity];
    return fromLatin1(collector, text, NumberFormatter::formatInteger(value, 10, text));
}

String* String::fromDouble(Collector& collector, double value) {
    char text[NumberFormatter::kShortestCapacity];
    return fromLatin1(collector, text, NumberFormatter::formatShortest(value, text));
}

String* String::errorMessage(Collector& collector, int code) {
    char text[8 + NumberFormatter::kIntegerCapacity] = "Error #";
    // The digits start at index 7, over the literal's terminating zero; the explicit length makes
    // a terminator unnecessary. Code 1000 gives 7 + 4 = 11 units.
    size_t length = 7 + NumberFormatter::formatInteger(code, 10, text + 7);
    return fromLatin1(collector, text, length);
}

// The result may be one of the operands, so a caller must not assume it has a fresh object.
String* String::concat(Collector& collector, String* a, String* b) {
    if (a->isEmpty())
        return b;
    if (b->isEmpty())
        return a;
    return append(collector, a, b, nullptr, b->length());
}

String* String::concatLatin1(Collector& collector, String* a, const char* text, size_t length) {
    if (length == 0)
        return a;
    if (a->isEmpty())
        return fromLatin1(collector, text, length);
    // Adding 0 is just a range check: it raises for a length above kMaxLength before the value is
    // narrowed to 32 bits.
    return append(collector, a, nullptr, text, checkedTotal(0, length));
}

String* String::concatLatin1(Collector& collector, const char* text, size_t length, String* b) {
    if (length == 0)
        return b;
    if (b->isEmpty())
        return fromLatin1(collector, text, length);
    uint32_t total = checkedTotal(length, b->length());
    // Past the flat limit the text becomes a String of its own and serves as the left operand,
    // which lets append share or chain b instead of copying it into a flat result.
    if (total > kFlatLimit)
        return concat(collector, fromLatin1(collector, text, length), b);
    CharBuffer* fresh = bufferWithRoom(collector, total, uint64_t{total} * 2);
    widenLatin1(text, static_cast<uint32_t>(length), fresh->units());
    b->copyUnits(fresh->units() + length);
    return newString(collector, total, fresh, 0, nullptr);
}

String* String::append(Collector& collector, String* a, String* b, const char* text, uint32_t n) {
    // The total is checked before any buffer is touched, so a join that is too long claims no
    // room.
    uint32_t total = checkedTotal(a->length(), n);
    auto copyRight = [b, text, n](char16_t* out) {
        if (b)
            b->copyUnits(out);
        else
            widenLatin1(text, n, out);
    };
    // In place: the new units go to the free room right after a's last unit.
    // They are written before the allocation below, which cannot run script,
    // so no other concatenation can claim the same room meanwhile.
    CharBuffer* buffer = a->buffer();
    uint32_t end = a->bufferEnd();
    // For a Dependent string `end` counts only its own tail: length 500 over a prefix of 300 ends
    // at unit 200 of its buffer.
    if (buffer->canAppendAt(end, n)) {
        copyRight(buffer->units() + end);
        buffer->setUsed(end + n);
        // The result extends a's last piece and takes over a's prefix rather than linking to a, so
        // repeated appends add no links. A Substring keeps its offset, while a cached index is
        // dropped because the longer text is a different one.
        return newString(collector, total, buffer, a->extendedRepresentation(),
                         a->kind() == StringKind::Dependent ? a->prefix() : nullptr);
    }
    // Doubling the room lets following appends go in place: 100 + 20 units are copied into a
    // buffer for at least 240.
    if (total <= kFlatLimit) {
        CharBuffer* fresh = bufferWithRoom(collector, total, uint64_t{total} * 2);
        a->copyUnits(fresh->units());
        copyRight(fresh->units() + a->length());
        return newString(collector, total, fresh, 0, nullptr);
    }
    if (b && n >= kShareLimit) {
        // A long right operand's characters are kept where they are; the tail
        // must start at unit 0 of its buffer.
        if (b->kind() == StringKind::Dependent || b->kind() == StringKind::Substring)
            b->flatten(true);
        // Here b's buffer serves as the tail without a copy, and a stays alive as the counted
        // prefix.
        return newString(collector, total, b->buffer(), kDependentWord, a);
    }
    // A new tail with room for appends. When a is the newest string over its
    // buffer (it ends at the used mark), the program is most likely building
    // a string by appends: the tail is larger, growing with what a already
    // ends with, and a's buffer is sealed, so other strings made from a later
    // (forks of an older version) get small tails instead of large ones.
    uint64_t room = uint64_t{n} * 2;
    if (end == buffer->used()) {
        // When a ends at unit 300, 600 is raised to 1024; at 1000 the tail gets 2000, and at 40000
        // the cap gives 65536. A large n can still ask for more, since the greater of `room` and
        // `grown` is used.
        uint64_t grown = uint64_t{end} * 2 < kLargestTail ? uint64_t{end} * 2 : kLargestTail;
        if (grown < kShareLimit)
            grown = kShareLimit;
        if (room < grown)
            room = grown;
        buffer->seal();
    }
    CharBuffer* tail = bufferWithRoom(collector, n, room);
    copyRight(tail->units());
    return newString(collector, total, tail, kDependentWord, a);
}

// Clamping start before length keeps size - start from going negative: on 10 units, start 8 and
// length 5 give the window 8 to 9, and start 20 gives an empty one.
String* String::substring(Collector& collector, int64_t start, int64_t length) {
    int64_t size = this->length();
    if (start < 0)
        start = 0;
    if (length < 0)
        length = 0;
    if (start > size)
        start = size;
    if (length > size - start)
        length = size - start;
    auto a = static_cast<uint32_t>(start);
    auto n = static_cast<uint32_t>(length);
    if (a == 0 && n == this->length() && kind() != StringKind::Dependent)
        return this; // the whole text of an immutable string
    if (kind() == StringKind::Dependent) {
        String* link = this;
        // Walks down to the link whose own units contain the start. With a prefix of 300 in a
        // string of 500, start 350 and length 20 map to offset 50 of the tail buffer. Start 290
        // stops at the prefix, but 290 + 20 passes its end, so no single buffer holds the window
        // and the string is flattened.
        while (link->kind() == StringKind::Dependent && a < link->prefix()->length())
            link = link->prefix();
        uint32_t own = link->kind() == StringKind::Dependent ? link->prefix()->length() : 0;
        if (a >= own && a + n <= link->length()) {
            return newString(collector, n, link->buffer(), substringWord(a - own + link->offset()), nullptr);
        }
        flatten();
    }
    // Adding this string's own offset makes the new window refer directly to the buffer, so
    // windows do not nest.
    return newString(collector, n, buffer(), substringWord(a + offset()), nullptr);
}

// Fills `out` from the back, one tail per link, and finishes with the root's units at the front.
// For lengths 300, 500 and 520 it writes units 500-519, then 300-499, then 0-299. The loop keeps
// stack use constant however long the chain is, and `out` must have room for length() units.
void String::copyUnits(char16_t* out) const {
    const String* link = this;
    while (link->kind() == StringKind::Dependent) {
        uint32_t p = link->prefix()->length();
        std::memcpy(out + p, link->buffer()->units(), (link->length() - p) * sizeof(char16_t));
        link = link->prefix();
    }
    std::memcpy(out, link->buffer()->units() + link->offset(), link->length() * sizeof(char16_t));
}

// Strings that use this one as a prefix stay valid, because its length and text do not change.
// Windows over the old buffer hold their own reference to it.
void String::flatten(bool substringsToo) {
    StringKind k = kind();
    if (k != StringKind::Dependent && !(substringsToo && k == StringKind::Substring))
        return;
    CharBuffer* flat = CharBuffer::create(collectorOf(this), length());
    if (!flat)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    // The copy has to come first, since it reads the old buffer, prefix and kind. Clearing the
    // kind before the prefix means the string is never Dependent without a prefix.
    copyUnits(flat->units());
    m_buffer = flat;
    m_representation = 0;
    m_prefix = nullptr;
}

// The first call on a Dependent string copies the whole text; later calls just index the buffer.
// The index is not checked.
char16_t String::charAt(uint32_t index) {
    if (kind() == StringKind::Dependent)
        flatten();
    return buffer()->units()[index + offset()];
}

// The pointer refers to the current buffer, which a later flatten(true) on a Substring replaces.
const char16_t* String::flatChars() {
    if (kind() == StringKind::Dependent)
        flatten();
    return buffer()->units() + offset();
}

std::u16string String::toU16String() const {
    std::u16string text(length(), u'\0');
    copyUnits(text.data());
    return text;
}

std::string String::toUtf8String() const {
    std::u16string units = toU16String();
    std::string text(Utf8::encodedLength(units.data(), units.size()), '\0');
    Utf8::encode(units.data(), units.size(), reinterpret_cast<uint8_t*>(text.data()));
    return text;
}

Utf8Buffer* String::toUtf8(Collector& collector) {
    const char16_t* units = flatChars();
    size_t count = Utf8::encodedLength(units, length());
    // The count is stored in 32 bits, and the limit leaves room for one more byte, the terminator.
    if (count > 0xFFFFFFFEu)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    Utf8Buffer* result = collector.allocWithExtra<Utf8Buffer>(count + 1, kAllocZero, static_cast<uint32_t>(count));
    if (!result)
        ValueErrors::raise(ValueErrors::kOutOfMemory);
    // The collection the allocation may have run never moves or changes text.
    Utf8::encode(flatChars(), length(), reinterpret_cast<uint8_t*>(result->bytes()));
    result->bytes()[count] = 0;
    return result;
}

bool String::equals(String* a, String* b) {
    if (a == b)
        return true;
    // These tests come before flatChars so that a plain mismatch costs no flattening and no
    // allocation.
    if (a->length() != b->length() || (a->isInterned() && b->isInterned()))
        return false;
    const char16_t* x = a->flatChars();
    const char16_t* y = b->flatChars();
    return std::memcmp(x, y, a->length() * sizeof(char16_t)) == 0;
}

int String::compare(String* a, String* b) {
    if (a == b)
        return 0;
    const char16_t* x = a->flatChars();
    const char16_t* y = b->flatChars();
    uint32_t common = a->length() < b->length() ? a->length() : b->length();
    for (uint32_t i = 0; i < common; ++i) {
        // Units are widened to int, so the difference cannot overflow. The order is by code unit,
        // not code point: a surrogate pair starting with 0xD83D sorts before U+FFFD.
        if (x[i] != y[i])
            return static_cast<int>(x[i]) - static_cast<int>(y[i]);
    }
    if (a->length() == b->length())
        return 0;
    return a->length() < b->length() ? -1 : 1;
}

bool String::equalsLatin1(std::string_view text) {
    if (text.size() != length())
        return false;
    const char16_t* units = flatChars();
    for (size_t i = 0; i < text.size(); ++i)
        if (units[i] != static_cast<unsigned char>(text[i]))
            return false;
    return true;
}

uint32_t String::hashUnits(const char16_t* units, size_t length) {
    int32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        // The shift is done unsigned because shifting bits out of a signed value can be undefined.
        // The top four bits are folded back in by h >> 28. For "ab", 97 becomes 1552, and 1552 ^
        // 98 is 1650; empty text hashes to 0.
        auto shifted = static_cast<int32_t>(static_cast<uint32_t>(h) << 4);
        h = shifted ^ (h >> 28) ^ static_cast<int32_t>(units[i]);
    }
    return static_cast<uint32_t>(h);
}

uint32_t String::hash() { return hashUnits(flatChars(), length()); }

bool String::isArrayIndexText(const char16_t* units, size_t length, uint32_t* index) {
    // The largest index, 4294967294, has 10 digits, and any 10 digits fit in the 64-bit `value`.
    // The test for 0 also guards the reads of units[0].
    if (length == 0 || length > 10)
        return false;
    if (length == 1 && units[0] == u'0') {
        *index = 0;
        return true;
    }
    // Only the single unit "0" may start with a zero, so "007" is rejected and each index has
    // exactly one spelling. On failure *index is left alone.
    if (units[0] < u'1' || units[0] > u'9')
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (units[i] < u'0' || units[i] > u'9')
            return false;
        value = value * 10 + (units[i] - u'0');
    }
    if (value >= 4294967295u)
        return false;
    *index = static_cast<uint32_t>(value);
    return true;
}

bool String::isArrayIndex(uint32_t* index) {
    if (cachedIndex(index))
        return true;
    return isArrayIndexText(flatChars(), length(), index);
}

bool String::isWhitespaceOnly() {
    // The empty string passes, as the loop finds nothing to object to.
    const char16_t* units = flatChars();
    for (uint32_t i = 0; i < length(); ++i) {
        char16_t u = units[i];
        if (u != u' ' && u != u'\t' && u != u'\r' && u != u'\n')
            return false;
    }
    return true;
}

void String::markInterned() {
    m_lengthWord |= kInternedBit;
    uint32_t index;
    // The kind bits can be reused only on a Plain string, whose word is otherwise 0. Text "42" is
    // stored as 42 * 8 + 1 = 337: the low two bits read as IndexCache and a shift by 3 returns 42.
    // Larger indices are left uncached and parsed on request.
    if (kind() == StringKind::Plain && isArrayIndexText(flatChars(), length(), &index) && index <= kMaxCachedIndex)
        m_representation = (static_cast<uintptr_t>(index) << 3) | static_cast<uintptr_t>(StringKind::IndexCache);
}

} // namespace korvex
