// SortTestHost: a SortHost over plain test values, with a log of what the
// engine read, wrote and compared.
#pragma once

#include "library/sort/ArraySorter.h"
#include "library/sort/HeapValueStore.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::sorttest {

// A tagged value in which the kind decides which payload field counts; the factories leave the
// others at their defaults, so two values built the same way agree in every field. It is an
// aggregate filled by position, so the order of the fields matters: object(3) passes 0, 0 and {}
// for i, d and s to reach id.
struct TV {
    enum class Kind { Undefined, Null, Int, Double, String, Object, Function, Array };
    Kind kind = Kind::Undefined;
    int32_t i = 0;
    double d = 0;
    std::u16string s;
    int id = -1;  // object, function or array number
    // The factories leave this at -1, so a test that must tell equal values apart has to set it
    // itself.
    int tag = -1; // identity of an element, not part of its value

    static TV undefined() { return TV{}; }
    static TV null() { return TV{Kind::Null}; }
    static TV integer(int32_t v) { return TV{Kind::Int, v}; }
    static TV number(double v) { return TV{Kind::Double, 0, v}; }
    static TV string(std::u16string v) { return TV{Kind::String, 0, 0, std::move(v)}; }
    static TV object(int id) { return TV{Kind::Object, 0, 0, {}, id}; }
    static TV function(int id) { return TV{Kind::Function, 0, 0, {}, id}; }
    static TV array(int id) { return TV{Kind::Array, 0, 0, {}, id}; }

    // Stricter than equality of values: Int 1 and Double 1.0 differ by kind, and equal values with
    // different tags differ too. NaN needs its own clause because it never equals itself. 0.0 and
    // -0.0 still count as the same.
    bool sameElement(const TV& other) const
    {
        return kind == other.kind && i == other.i && (d == other.d || (std::isnan(d) && std::isnan(other.d)))
            && s == other.s && id == other.id && tag == other.tag;
    }
};

inline double textToNumber(const std::u16string& s)
{
    std::string ascii;
    for (char16_t c : s) {
        // Refusing units above 127 keeps the narrowing to char below lossless.
        if (c > 127) {
            return NAN;
        }
        ascii.push_back(static_cast<char>(c));
    }
    size_t start = ascii.find_first_not_of(" \t\n");
    // Empty or blank text converts to 0, not NaN.
    if (start == std::string::npos) {
        return 0;
    }
    size_t end = ascii.find_last_not_of(" \t\n");
    // The end index is inclusive, hence the + 1: " 42 " has start 1 and end 2, which gives a
    // length of 2.
    std::string trimmed = ascii.substr(start, end - start + 1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The whole text must be consumed: "12px" parses as 12 but stops at the p, so it becomes NaN.
    if (ec != std::errc() || ptr != trimmed.data() + trimmed.size()) {
        return trimmed == "Infinity" ? INFINITY : (trimmed == "-Infinity" ? -INFINITY : NAN);
    }
    return value;
}

// Counts nothing itself; the host's toNumber adds the count, while toUint32 calls this directly
// and so leaves conversions alone. Objects, functions and arrays take the default branch to NaN.
inline double toNumberOf(const TV& v)
{
    switch (v.kind) {
    case TV::Kind::Undefined:
        return NAN;
    case TV::Kind::Null:
        return 0;
    case TV::Kind::Int:
        return v.i;
    case TV::Kind::Double:
        return v.d;
    case TV::Kind::String:
        return textToNumber(v.s);
    default:
        return NAN;
    }
}

inline std::u16string textOf(const TV& v)
{
    auto ascii = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    switch (v.kind) {
    case TV::Kind::Undefined:
        return u"undefined";
    case TV::Kind::Null:
        return u"null";
    case TV::Kind::Int:
        return ascii(std::to_string(v.i));
    case TV::Kind::Double: {
        if (std::isnan(v.d)) {
            return u"NaN";
        }
        if (std::isinf(v.d)) {
            return v.d > 0 ? u"Infinity" : u"-Infinity";
        }
        // Also catches -0.0, which to_chars would write as "-0".
        if (v.d == 0) {
            return u"0";
        }
        char buffer[64];
        // Without a precision argument to_chars writes the shortest text that reads back as the
        // same double, which fits easily in 64 characters.
        auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.d);
        return ascii(std::string(buffer, ptr));
    }
    case TV::Kind::String:
        return v.s;
    case TV::Kind::Object:
        return u"[object Object]";
    case TV::Kind::Function:
        return u"function Function() {}";
    case TV::Kind::Array:
        return u"";
    }
    return u"";
}

// Covers ASCII and Latin-1 only. In both ranges the lower-case letter lies 32 above the capital,
// as 0xC0 and 0xE0 do; 0xD7 is the multiplication sign and must stay as it is.
inline std::u16string lowerOf(std::u16string s)
{
    for (char16_t& c : s) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c = static_cast<char16_t>(c + 32);
        }
    }
    return s;
}

// A store that cannot allocate, for the out-of-memory path.
struct FailingStore {
    bool allocate(size_t) { return false; }
    // Every index yields the same dummy slot, so nothing stored here can be told apart by index.
    TV& operator[](size_t) { return dummy; }
    TV dummy;
};

// The store type and the text caching flag are fixed at compile time, so each combination is a
// separate host type. The counters are never reset here; a test that measures one phase must note
// or clear them first.
template <class Store = HeapValueStore<TV>, bool cacheText = true>
class BasicSortTestHost {
public:
    static constexpr bool kCacheTextKeys = cacheText;
    using Value = TV;
    using Name = std::u16string;
    using ValueStore = Store;

    // The receiver: elements (nullopt is a hole) and its length (indices at
    // or above elements.size() are holes).
    std::vector<std::optional<TV>> elements;
    // Set from the initial elements and then left alone: setElement past the end grows elements
    // but not this.
    uint32_t receiverLength = 0;
    bool receiverObject = true;
    std::vector<std::map<std::u16string, TV>> objects;
    std::vector<std::vector<TV>> arrays;
    // Must be set before callCompare runs, since calling an empty std::function throws.
    std::function<TV(const TV&, const TV&)> comparator;

    int reads = 0;
    int writes = 0;
    int conversions = 0;

    // Relies on elements being declared before receiverLength: members are initialised in
    // declaration order, so the size is read after the move into elements.
    explicit BasicSortTestHost(std::vector<std::optional<TV>> values = {})
        : elements(std::move(values)), receiverLength(static_cast<uint32_t>(elements.size()))
    {
    }

    bool receiverIsObject() const { return receiverObject; }
    uint32_t length() const { return receiverLength; }
    // A hole reads as undefined, just like a stored undefined; hasElement tells them apart and is
    // not counted as a read.
    TV getElement(uint32_t k)
    {
        ++reads;
        return k < elements.size() && elements[k] ? *elements[k] : TV::undefined();
    }
    bool hasElement(uint32_t k) const { return k < elements.size() && elements[k].has_value(); }
    void setElement(uint32_t k, const TV& v)
    {
        ++writes;
        // Growing fills the gap with holes: with two elements, a write to index 5 leaves 2, 3 and
        // 4 empty.
        if (k >= elements.size()) {
            elements.resize(k + 1);
        }
        elements[k] = v;
    }
    void deleteElement(uint32_t k)
    {
        // Counted even if there is nothing to delete.
        ++writes;
        if (k < elements.size()) {
            elements[k].reset();
        }
    }

    bool isUndefined(const TV& v) const { return v.kind == TV::Kind::Undefined; }
    bool isObject(const TV& v) const
    {
        return v.kind == TV::Kind::Object || v.kind == TV::Kind::Function || v.kind == TV::Kind::Array;
    }
    bool isFunction(const TV& v) const { return v.kind == TV::Kind::Function; }
    bool isNumber(const TV& v) const { return v.kind == TV::Kind::Int || v.kind == TV::Kind::Double; }
    bool isString(const TV& v) const { return v.kind == TV::Kind::String; }
    bool isArray(const TV& v) const { return v.kind == TV::Kind::Array; }
    bool isInt(const TV& v) const { return v.kind == TV::Kind::Int; }
    int32_t intValue(const TV& v) const { return v.i; }
    double toNumber(const TV& v)
    {
        ++conversions;
        return toNumberOf(v);
    }
    uint32_t toUint32(const TV& v)
    {
        double d = toNumberOf(v);
        if (!std::isfinite(d)) {
            return 0;
        }
        // fmod keeps the sign, so -1 stays -1 and wraps to 4294967295, while 4294967297 becomes 1.
        // The step through int64_t is needed because converting a negative double straight to
        // uint32_t is undefined.
        return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 4294967296.0)));
    }
    std::u16string toText(const TV& v, bool lowerCase)
    {
        ++conversions;
        return lowerCase ? lowerOf(textOf(v)) : textOf(v);
    }
    // The function value passed first is ignored; comparator answers for every function.
    TV callCompare(const TV&, const TV& a, const TV& b) { return comparator(a, b); }

    // The id is an unchecked index, so the value must come from makeArray on this same host.
    uint32_t arrayLength(const TV& v) const { return static_cast<uint32_t>(arrays[v.id].size()); }
    TV arrayElement(const TV& v, uint32_t k) const { return arrays[v.id][k]; }
    std::u16string internName(const TV& v) const { return textOf(v); }
    TV getField(const TV& v, const std::u16string& name) const
    {
        if (v.kind != TV::Kind::Object) {
            return TV::undefined();
        }
        auto found = objects[v.id].find(name);
        return found == objects[v.id].end() ? TV::undefined() : found->second;
    }
    bool hasOwnField(const TV& v, const std::u16string& name) const
    {
        // The kind test comes first so that the id of a non-object, which may be -1, is never used
        // as an index.
        return v.kind == TV::Kind::Object && objects[v.id].count(name) != 0;
    }

    // Helpers for building receivers.
    TV makeObject(std::map<std::u16string, TV> fields)
    {
        objects.push_back(std::move(fields));
        return TV::object(static_cast<int>(objects.size() - 1));
    }
    TV makeArray(std::vector<TV> values)
    {
        arrays.push_back(std::move(values));
        return TV::array(static_cast<int>(arrays.size() - 1));
    }
};

using SortTestHost = BasicSortTestHost<>;
using UncachedSortTestHost = BasicSortTestHost<HeapValueStore<TV>, false>;

} // namespace korvex::sorttest
