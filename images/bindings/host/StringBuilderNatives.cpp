// The natives of korvex::StringBuilder over StringBuilderObject. Values are
// converted to strings before any check that depends on the content, since
// a toString may run script that edits the very builder.
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "images/bindings/host/StringBuilderObject.h"
#include "loader/RuntimeCore.h"
#include "values/Conversions.h"
#include "values/String.h"

namespace korvex {

namespace {

// The numeric value of a status is itself the error code that is raised: 1000 goes out as an
// Error, 1505 and 1506 as a RangeError. Callers such as charAt read the buffer straight after a
// failed check, so they rely on raise not coming back.
void check(MethodContext* context, StringBuilderObject::Status status) {
    if (status == StringBuilderObject::Ok) return;
    host::raise(context, status == StringBuilderObject::OutOfMemory ? ErrorClass::Error : ErrorClass::RangeError,
                status);
}

String* stringOf(MethodContext* context, TaggedValue value) {
    return toString(host::runtimeOf(context), value);
}

// The decimal text of an immediate integer, without making a String;
// returns the number of units written at the end of `buffer`.
uint32_t integerText(int32_t value, char16_t (&buffer)[12], const char16_t** start) {
    // The negation is done on unsigned values, since -2147483648 has no positive int32
    // counterpart; 0u minus its bit pattern gives 2147483648.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Digits come out lowest first, so the text is built backwards from the end. Twelve units are
    // enough for ten digits and a sign. For -45 the loop writes 5, then 4, the sign follows, and
    // the result is 3 with start at buffer + 9.
    char16_t* p = buffer + 12;
    // The body runs once even for 0, which gives the single digit "0" and not an empty text.
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = u'-';
    *start = p;
    return static_cast<uint32_t>(buffer + 12 - p);
}

// Inserts the value's string form before `index`: strings and immediate
// integers directly (the common appends make no temporary string), other
// values through their conversion.
void insertValue(MethodContext* context, StringBuilderObject* self, uint64_t index, TaggedValue value) {
    if (isInteger(value)) {
        char16_t buffer[12];
        const char16_t* units = nullptr;
        uint32_t count = integerText(integerOf(value), buffer, &units);
        check(context, self->insert(index, units, count));
        return;
    }
    String* text = isString(value) ? pointerOf<String>(value) : stringOf(context, value);
    // The object's insert compares the index with the length it finds now, after the conversion
    // has run.
    check(context, self->insert(index, text->flatChars(), text->length()));
}

} // namespace

// Appending is inserting before the position just past the last unit, so both natives share one
// conversion and one growth path.
void korvex_StringBuilder_append(MethodContext* context, StringBuilderObject* self, TaggedValue value) {
    insertValue(context, self, self->length(), value);
}

uint32_t korvex_StringBuilder_get_capacity(StringBuilderObject* self) {
    return self->capacity();
}

uint32_t korvex_StringBuilder_get_length(StringBuilderObject* self) {
    return self->length();
}

// A length above kMaxLength is answered with OutOfMemory, so it raises Error 1000 and not a
// RangeError.
void korvex_StringBuilder_set_length(MethodContext* context, StringBuilderObject* self, uint32_t length) {
    check(context, self->setLength(length));
}

String* korvex_StringBuilder_charAt(MethodContext* context, StringBuilderObject* self, uint32_t index) {
    // This also covers a builder that has no buffer yet: its length is 0, so every index is
    // refused before the null pointer is used.
    if (index >= self->length()) check(context, StringBuilderObject::IndexOutOfRange);
    return host::runtimeOf(context).characterString(self->units()[index]);
}

// The result is one UTF-16 unit. A character beyond U+FFFF takes two indices and reads as its two
// surrogates.
uint32_t korvex_StringBuilder_charCodeAt(MethodContext* context, StringBuilderObject* self, uint32_t index) {
    if (index >= self->length()) check(context, StringBuilderObject::IndexOutOfRange);
    return self->units()[index];
}

void korvex_StringBuilder_ensureCapacity(MethodContext* context, StringBuilderObject* self, uint32_t minimum) {
    check(context, self->ensureCapacity(minimum));
}

int32_t korvex_StringBuilder_indexOf(MethodContext* context, StringBuilderObject* self, String* str, uint32_t start) {
    host::requireArgument(context, str);
    // A position is at most kMaxLength, the largest int32, so the narrowing keeps it intact. A
    // start past the last possible position simply finds nothing and gives -1, where lastIndexOf
    // raises for a start above the length.
    return static_cast<int32_t>(self->indexOf(str->flatChars(), str->length(), start));
}

int32_t korvex_StringBuilder_lastIndexOf(MethodContext* context, StringBuilderObject* self, String* str,
                                         uint32_t start) {
    host::requireArgument(context, str);
    // Signed 64-bit arithmetic lets this go below zero. With 3 units and a text of 5 it is -2,
    // which becomes 0xFFFFFFFE as a uint and fails the test below; with 10 units and a text of 3
    // it is 7.
    int64_t last = int64_t{self->length()} - str->length();
    // The default start is the last possible position, taken as a uint: when
    // the text is longer than the content that is out of range too.
    uint32_t from = start == 0xFFFFFFFFu ? static_cast<uint32_t>(last) : start;
    // The bound is the length, not the last possible position: a start between the two is
    // accepted, and the object's lastIndexOf lowers it.
    if (from > self->length()) check(context, StringBuilderObject::IndexOutOfRange);
    return static_cast<int32_t>(self->lastIndexOf(str->flatChars(), str->length(), from));
}

void korvex_StringBuilder_insert(MethodContext* context, StringBuilderObject* self, uint32_t index, TaggedValue value) {
    // An index equal to the length is valid here, unlike in charAt, and adds the value at the end.
    if (index > self->length()) check(context, StringBuilderObject::IndexOutOfRange);
    insertValue(context, self, index, value);
}

void korvex_StringBuilder_remove(MethodContext* context, StringBuilderObject* self, uint32_t start, uint32_t end) {
    check(context, self->remove(start, end));
}

void korvex_StringBuilder_removeCharAt(MethodContext* context, StringBuilderObject* self, uint32_t index) {
    if (index >= self->length()) check(context, StringBuilderObject::IndexOutOfRange);
    // Removes the one-unit range [index, index + 1); index 4 takes out [4, 5).
    check(context, self->remove(index, uint64_t{index} + 1));
}

void korvex_StringBuilder_replace(MethodContext* context, StringBuilderObject* self, uint32_t start, uint32_t end,
                                  String* replacement) {
    host::requireArgument(context, replacement);
    check(context, self->replace(start, end, replacement->flatChars(), replacement->length()));
}

void korvex_StringBuilder_reverse(StringBuilderObject* self) {
    self->reverse();
}

void korvex_StringBuilder_setCharAt(MethodContext* context, StringBuilderObject* self, uint32_t index, String* ch) {
    // A null and an empty string are refused alike, because the next line needs a first unit.
    // Units after the first are ignored.
    if (!ch || ch->isEmpty()) host::raise(context, ErrorClass::ArgumentError, host::kNullArgument);
    check(context, self->setCharAt(index, ch->charAt(0)));
}

String* korvex_StringBuilder_substring(MethodContext* context, StringBuilderObject* self, uint32_t start,
                                       uint32_t end) {
    // 0xFFFFFFFF stands for the end of the content. The start must still lie below the length:
    // with 5 units and this end, start 5 raises 1505, while start 6 raises 1506 because the end is
    // then below the start.
    uint64_t stop = end == 0xFFFFFFFFu ? self->length() : end;
    check(context, self->checkRange(start, stop));
    return host::utf16String(context, self->units() + start, stop - start);
}

String* korvex_StringBuilder_toString(MethodContext* context, StringBuilderObject* self) {
    // A builder that was never written to hands over a null pointer with length 0, so utf16String
    // has to accept that pair.
    return host::utf16String(context, self->units(), self->length());
}

// No status comes back and nothing is raised: when a smaller buffer cannot be had, the old one
// stays in use.
void korvex_StringBuilder_trimToSize(StringBuilderObject* self) {
    self->trimToSize();
}

} // namespace korvex
