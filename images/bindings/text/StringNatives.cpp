/*
 * Implements the String methods as thin layers over StringSearch, which does the index arithmetic,
 * searching and case mapping on UTF-16 units. Two sets of entry points share the helpers at the
 * top: one takes doubles, the underscored one takes int32 positions. The helpers settle null
 * strings and positions out of range, then cut or read the receiver. Methods that produce text
 * return a new string or an existing one, and raise Error 1000 when an allocation made here fails.
 */
#include "images/bindings/text/StringNatives.h"

#include "images/bindings/text/RegExpNatives.h"
#include "images/bindings/text/TextSupport.h"
#include "library/array/ArrayObject.h"
#include "library/string/StringSearch.h"
#include "values/Conversions.h"

#include <cmath>
#include <limits>

namespace korvex {

using namespace text_support;

namespace {

String* rangeOf(MethodContext* context, String* self, UnitRange range) {
    // No bounds are checked here; the range must already fit the string, which is why callers pass
    // the receiver's length to StringSearch.
    return substringOf(nativeRuntime(context), self, range.start, range.end);
}

String* charAtPosition(MethodContext* context, String* self, double i) {
    // The negated comparison also catches NaN. Both tests must precede the casts, which are
    // defined only for values that fit uint32. With length 3, position 2 yields units 2 to 3 and
    // position 3 yields the empty string.
    if (!(i >= 0) || i >= self->length()) return nativeRuntime(context).constants().empty;
    return substringOf(nativeRuntime(context), self, static_cast<uint32_t>(i), static_cast<uint32_t>(i) + 1);
}

double charCodeAtPosition(String* self, double i) {
    // Same limits as charAtPosition, but a missing unit is reported as NaN, which is why the
    // return type is double.
    if (!(i >= 0) || i >= self->length()) return std::numeric_limits<double>::quiet_NaN();
    return self->charAt(static_cast<uint32_t>(i));
}

int32_t indexIn(String* self, String* s, double i) {
    // A null search string is never found; it is not replaced by the null constant as in
    // localeCompare.
    if (!s) return -1;
    return StringSearch::indexOf(unitsOf(self), unitsOf(s), i);
}

int32_t lastIndexIn(String* self, String* s, double i) {
    if (!s) return -1;
    return StringSearch::lastIndexOf(unitsOf(self), unitsOf(s), i);
}

// The receiver with every unit mapped; the receiver itself when no unit changes.
template <class Map, class FirstChange>
String* mapCase(MethodContext* context, String* self, Map map, FirstChange firstChange) {
    std::u16string_view units = unitsOf(self);
    size_t first = firstChange(units);
    // firstChange answers the full length when nothing would change, which saves the allocation.
    if (first == units.size()) return self;
    RuntimeCore& runtime = nativeRuntime(context);
    char16_t* out = nullptr;
    String* result = String::createUninitialized(runtime.collector(), self->length(), &out);
    if (!result) raise(runtime, ErrorClass::Error, 1000);
    // The view is taken again after the allocation, so the loop does not rely on one obtained
    // before it.
    units = unitsOf(self);
    // Units before the first change are copied without mapping: lowering "abC" gives first = 2, so
    // only C is mapped. One unit maps to one unit, so the length stays the same.
    for (size_t i = 0; i < units.size(); ++i) out[i] = i < first ? units[i] : map(units[i]);
    return result;
}

} // namespace

int32_t String_get_length(String* self) {
    return static_cast<int32_t>(self->length());
}

int32_t String_indexOf(String* self, String* s, double i) {
    return indexIn(self, s, StringSearch::toInteger(i));
}

int32_t String_lastIndexOf(String* self, String* s, double i) {
    // The position goes on as the raw double, NaN included, without the toInteger step that
    // indexOf applies.
    return lastIndexIn(self, s, i);
}

String* String_charAt(MethodContext* context, String* self, double i) {
    return charAtPosition(context, self, StringSearch::toInteger(i));
}

double String_charCodeAt(String* self, double i) {
    return charCodeAtPosition(self, StringSearch::toInteger(i));
}

String* String_substring(MethodContext* context, String* self, double start, double end) {
    return rangeOf(context, self, StringSearch::substring(self->length(), start, end));
}

String* String_slice(MethodContext* context, String* self, double start, double end) {
    return rangeOf(context, self, StringSearch::slice(self->length(), start, end));
}

String* String_substr(MethodContext* context, String* self, double start, double length) {
    return rangeOf(context, self, StringSearch::substr(self->length(), start, length));
}

String* String_toUpperCase(MethodContext* context, String* self) {
    // The two functions must agree: a unit that firstUpperChange passes over is copied without
    // ever reaching toUpper.
    return mapCase(context, self, StringSearch::toUpper, StringSearch::firstUpperChange);
}

String* String_toLowerCase(MethodContext* context, String* self) {
    return mapCase(context, self, StringSearch::toLower, StringSearch::firstLowerChange);
}

int32_t String_localeCompare(MethodContext* context, String* self, String* other) {
    // A null argument is compared as the null constant's text.
    if (!other) other = nativeRuntime(context).constants().null;
    return StringSearch::compare(unitsOf(self), unitsOf(other));
}

String* String_concat(MethodContext* context, String* self, NativeRest args) {
    RuntimeCore& runtime = nativeRuntime(context);
    // Without arguments the receiver itself is returned.
    String* result = self;
    for (uint32_t i = 0; i < args.count; ++i) {
        // Each argument is converted just before it is joined, so "a" with 1 and 2 becomes "a1"
        // and then "a12". An error in a later conversion abandons the string built so far.
        String* next = toStringValue(runtime, args.values[i]);
        result = String::concat(runtime.collector(), result, next);
        if (!result) raise(runtime, ErrorClass::Error, 1000);
    }
    return result;
}

int32_t String__indexOf(String* self, String* s, int32_t i) {
    // An int32 is already whole and widens to double exactly, so toInteger is not needed.
    return indexIn(self, s, i);
}

int32_t String__lastIndexOf(String* self, String* s, int32_t i) {
    return lastIndexIn(self, s, i);
}

String* String__charAt(MethodContext* context, String* self, int32_t i) {
    // A negative position such as -1 fails the range test in the helper and gives the empty
    // string.
    return charAtPosition(context, self, i);
}

double String__charCodeAt(String* self, int32_t i) {
    return charCodeAtPosition(self, i);
}

String* String__substring(MethodContext* context, String* self, int32_t start, int32_t end) {
    return rangeOf(context, self, StringSearch::substring(self->length(), start, end));
}

String* String__slice(MethodContext* context, String* self, int32_t start, int32_t end) {
    return rangeOf(context, self, StringSearch::slice(self->length(), start, end));
}

String* String__substr(MethodContext* context, String* self, int32_t start, int32_t length) {
    return rangeOf(context, self, StringSearch::substr(self->length(), start, length));
}

// Each code gives one 16-bit unit from its low bits and is never split into a surrogate pair:
// 65601 (0x10041) gives 0x41, the letter A.
String* String_static_fromCharCode(MethodContext* context, TaggedValue, NativeRest codes) {
    RuntimeCore& runtime = nativeRuntime(context);
    if (codes.count == 0) return runtime.constants().empty;
    if (codes.count == 1) {
        // A single character comes from the runtime's characterString, which may return null and
        // is checked like an allocation.
        String* single = runtime.characterString(static_cast<char16_t>(toUint32(runtime, codes.values[0])));
        if (!single) raise(runtime, ErrorClass::Error, 1000);
        return single;
    }
    // Convert first (valueOf may run script), writing into the new string.
    char16_t* out = nullptr;
    String* result = String::createUninitialized(runtime.collector(), codes.count, &out);
    if (!result) raise(runtime, ErrorClass::Error, 1000);
    for (uint32_t i = 0; i < codes.count; ++i)
        out[i] = static_cast<char16_t>(toUint32(runtime, codes.values[i]) & 0xFFFF);
    return result;
}

} // namespace korvex
