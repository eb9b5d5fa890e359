/*
 * Implements the array operations in two tiers. Where an operation has a fast path and the
 * receiver is fully dense, one block operation of ArrayObject does the work; otherwise the length
 * is read and elements move one at a time through indexed gets, sets and deletes, in an order that
 * never overwrites an unread element. Index sums are kept in 64 bits, since an array-like receiver
 * can grow past 2^32 - 1, and storeAt and storeLength choose how such values are written. Result
 * arrays are filled front to back through appendDense, and the five callback operations share one
 * loop.
 */
#include "library/array/ArrayNatives.h"

#include "library/array/ArrayObject.h"
#include "objects/MethodClosure.h"
#include "objects/NameQuery.h"
#include "memory/Collector.h"
#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

namespace korvex::array_natives {
namespace {

// Does not return: the abort is reached when the runtime has no sink, or if raise should come
// back. Callers rely on this and carry on without a check of their own.
[[noreturn]] void fail(ObjectRuntime& rt, ErrorClass errorClass, int code) {
    if (ScriptErrorSink* sink = rt.errorSink()) sink->raise(errorClass, code);
    std::abort();
}

String* comma(ObjectRuntime& rt) {
    return rt.strings().internLatin1(",", 1);
}

ScriptInstance* objectOf(TaggedValue value) {
    return isObject(value) ? pointerOf<ScriptInstance>(value) : nullptr;
}

NameQuery lengthName(ObjectRuntime& rt) {
    return NameQuery::qualified(rt.constants().length, rt.publicNs());
}

// Length values of generic receivers may pass 2^32 - 1 (unshift, splice).
void storeLength(ObjectRuntime& rt, ScriptInstance* object, uint64_t length) {
    if (ArrayObject* array = ArrayObject::asAnyArray(object->asValue())) {
        // An array holds its length as a uint32, so a larger value must be refused before the cast
        // below, which would cut it.
        if (length > ArrayObject::kMaxLength) fail(rt, ErrorClass::RangeError, 1005);
        array->setLength(static_cast<uint32_t>(length));
        return;
    }
    // Any other receiver gets a plain number, which can pass the uint32 range: length 4294967295
    // with one value pushed is stored as 4294967296.
    object->setByName(lengthName(rt), rt.doubleToValue(static_cast<double>(length)));
}

// Element writes beyond the index range go to the decimal name.
void storeAt(ObjectRuntime& rt, ScriptInstance* object, uint64_t index, TaggedValue value) {
    if (index <= ArrayObject::kMaxIndex) {
        object->setByIndex(static_cast<uint32_t>(index), value);
        return;
    }
    // The sums that reach this point stay below 2^33, so the double holds them exactly.
    String* name = String::fromDouble(rt.collector(), static_cast<double>(index));
    if (!name) fail(rt, ErrorClass::Error, 1000);
    object->setByName(NameQuery::qualified(rt.strings().intern(name), rt.publicNs()), value);
}

TaggedValue uintValue(ObjectRuntime& rt, uint64_t n) {
    return rt.doubleToValue(static_cast<double>(n));
}

// clamp(x) of slice and splice.
uint32_t clampIndex(double x, uint32_t length) {
    // NaN has to go first: it fails both comparisons below and would reach the integer cast, which
    // is undefined for it.
    if (std::isnan(x)) return 0;
    if (x < 0) {
        // A negative position counts back from the end. With length 5, -2 gives 3, while -9 gives
        // -4 and is raised to 0.
        double t = std::trunc(x + length);
        return t < 0 ? 0 : static_cast<uint32_t>(t);
    }
    if (x > length) return length;
    return static_cast<uint32_t>(std::trunc(x));
}

double toInteger(ObjectRuntime& rt, TaggedValue value) {
    double x = toNumber(rt, value);
    // Infinities pass through trunc unchanged; for the start of splice, clampIndex then turns them
    // into 0 or the length.
    if (std::isnan(x)) return 0;
    return std::trunc(x);
}

// Appends to a result array built fully dense.
void append(ArrayObject* result, TaggedValue value) {
    // The parameter is a local copy, so its address serves as a block of one. appendDense takes
    // the new length from the dense count, which is why the result must have no holes.
    result->appendDense(&value, 1);
}

void checkCallback(ObjectRuntime& rt, ScriptInstance* callback, TaggedValue thisObject) {
    // iterate calls this before it reads the length, so a rejected callback is reported before a
    // getter of the receiver can run.
    if (dynamic_cast<MethodClosure*>(callback) && !isNull(thisObject)) fail(rt, ErrorClass::TypeError, 1510);
}

TaggedValue callBack(ScriptInstance* callback, TaggedValue thisObject, TaggedValue element, uint32_t index,
                     TaggedValue array, ObjectRuntime& rt) {
    TaggedValue args[3] = {element, rt.uintToValue(index), array};
    return callback->callWithArguments(thisObject, 3, args);
}

} // namespace

uint32_t lengthOf(ObjectRuntime& rt, ScriptInstance* object) {
    if (ArrayObject* array = ArrayObject::asAnyArray(object->asValue())) return array->length();
    // This read can run a getter and a conversion, so the generic paths read once and keep the
    // value as their loop bound.
    return toUint32(rt, object->getByName(lengthName(rt)));
}

TaggedValue construct(ObjectRuntime& rt, uint32_t argc, const TaggedValue* args) {
    if (argc == 1 && isNumber(args[0])) {
        double requested = valueToDouble(args[0]);
        uint32_t n = toUint32(rt, args[0]);
        // Comparing the converted value with the request accepts just the whole numbers of the
        // uint32 range. 3.5 becomes 3 and -1 becomes 4294967295, so both differ from the request,
        // and NaN differs from everything.
        if (static_cast<double>(n) != requested) fail(rt, ErrorClass::RangeError, 1005);
        ArrayObject* array = ArrayObject::createDefault(rt);
        // Only the length is set. With n = 3 the array has three holes and no elements, so it is
        // not fully dense and a later push goes through setByIndex.
        array->setLength(n);
        return array->asValue();
    }
    ArrayObject* array = ArrayObject::createDefault(rt, argc);
    array->appendDense(args, argc);
    return array->asValue();
}

TaggedValue push(ObjectRuntime& rt, TaggedValue receiver, uint32_t argc, const TaggedValue* args) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return undefinedValue;
    if (ArrayObject* array = ArrayObject::asArray(receiver)) {
        if (array->isFullyDense()) {
            array->appendDense(args, argc);
        } else {
            for (uint32_t i = 0; i < argc; ++i) {
                // The length is read again for each value because setByIndex moves it. At the
                // maximum there is no index left; values written before that point stay in the
                // array.
                if (array->length() == ArrayObject::kMaxLength) fail(rt, ErrorClass::RangeError, 1005);
                array->setByIndex(array->length(), args[i]);
            }
        }
        return rt.uintToValue(array->length());
    }
    // Generic: property writes through `length`.
    uint64_t length = lengthOf(rt, object);
    // An array-like of length 4294967294 that takes two values writes index 4294967294 and then
    // the name 4294967295, since the sum is 64 bits wide.
    for (uint32_t i = 0; i < argc; ++i)
        storeAt(rt, object, length + i, args[i]);
    storeLength(rt, object, length + argc);
    return uintValue(rt, length + argc);
}

TaggedValue pop(ObjectRuntime& rt, TaggedValue receiver) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return undefinedValue;
    if (ArrayObject* array = ArrayObject::asArray(receiver)) {
        if (array->length() == 0) return undefinedValue;
        if (array->isFullyDense()) return array->removeLastDense();
        uint32_t last = array->length() - 1;
        // The value is read before setLength drops the element. If the last position is a hole,
        // the read falls back to the prototype chain and then to undefined.
        TaggedValue value = array->getByIndex(last);
        array->setLength(last);
        return value;
    }
    // The int32 serves only as a bit pattern: the cast back to unsigned restores large lengths, so
    // 4294967295 arrives as -1 and gives last = 4294967294.
    int32_t n = toInt32(rt, object->getByName(lengthName(rt)));
    if (n == 0) {
        // A missing length converts to 0 as well, so after this the object has a numeric length.
        storeLength(rt, object, 0);
        return undefinedValue;
    }
    uint32_t last = static_cast<uint32_t>(n) - 1;
    TaggedValue value = object->getByIndex(last);
    object->deleteByIndex(last);
    storeLength(rt, object, last);
    return value;
}

TaggedValue unshift(ObjectRuntime& rt, TaggedValue receiver, uint32_t argc, const TaggedValue* args) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return undefinedValue;
    ArrayObject* array = ArrayObject::asArray(receiver);
    uint64_t length = lengthOf(rt, object);
    if (argc == 0) return uintValue(rt, length);
    if (array && array->isFullyDense()) {
        array->insertDenseAtFront(args, argc);
        return rt.uintToValue(array->length());
    }
    // Tested before any element moves, so a refused call leaves the array as it was. Array-likes
    // are exempt, because storeAt can write past the index range.
    if (array && length + argc > ArrayObject::kMaxLength) fail(rt, ErrorClass::RangeError, 1005);
    // Moves from the top down so that no element is overwritten before it is read: with length 3
    // and two values, 2 goes to 4, 1 to 3 and 0 to 2. A hole is read like an element and written
    // as one, so it does not stay a hole.
    for (uint64_t k = length; k-- > 0;)
        storeAt(rt, object, k + argc, object->getByIndex(static_cast<uint32_t>(k)));
    for (uint32_t i = 0; i < argc; ++i)
        object->setByIndex(i, args[i]);
    storeLength(rt, object, length + argc);
    return uintValue(rt, length + argc);
}

TaggedValue shift(ObjectRuntime& rt, TaggedValue receiver) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return undefinedValue;
    ArrayObject* array = ArrayObject::asArray(receiver);
    if (array && array->isFullyDense()) {
        if (array->length() == 0) return undefinedValue;
        return array->removeFirstDense();
    }
    uint32_t length = lengthOf(rt, object);
    if (length == 0) {
        storeLength(rt, object, 0);
        return undefinedValue;
    }
    TaggedValue first = object->getByIndex(0);
    // Moves from the bottom up, the safe direction when closing a gap: with length 3, 1 goes to 0
    // and 2 to 1, and the leftover at 2 is then deleted.
    for (uint32_t k = 0; k + 1 < length; ++k)
        object->setByIndex(k, object->getByIndex(k + 1));
    object->deleteByIndex(length - 1);
    storeLength(rt, object, length - 1);
    return first;
}

TaggedValue reverse(ObjectRuntime& rt, TaggedValue receiver) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return receiver;
    ArrayObject* array = ArrayObject::asArray(receiver);
    if (array && array->isFullyDense()) {
        array->reverseDense();
        return receiver;
    }
    uint32_t length = lengthOf(rt, object);
    if (length == 0) return receiver;
    // Swaps inward from both ends; with 5 elements the pairs are 0 and 4, then 1 and 3, and the
    // middle stays. The zero test above is needed because length - 1 would wrap.
    for (uint32_t j = 0, k = length - 1; j < k; ++j, --k) {
        TaggedValue low = object->getByIndex(j);
        TaggedValue high = object->getByIndex(k);
        object->setByIndex(j, high);
        object->setByIndex(k, low);
    }
    return receiver;
}

TaggedValue concat(ObjectRuntime& rt, TaggedValue receiver, uint32_t argc, const TaggedValue* args) {
    ScriptInstance* object = objectOf(receiver);
    uint64_t total = object ? lengthOf(rt, object) : 0;
    for (uint32_t i = 0; i < argc; ++i) {
        ArrayObject* part = ArrayObject::asAnyArray(args[i]);
        // An array argument counts with its length and anything else as one, so [1, 2] with the
        // arguments [3, 4] and 5 gives 5. The sum is 64-bit so that it can pass the limit and be
        // refused instead of wrapping.
        total += part ? part->length() : 1;
    }
    if (total > ArrayObject::kMaxLength) fail(rt, ErrorClass::RangeError, 1005);
    ArrayObject* result = ArrayObject::createDefault(rt, static_cast<uint32_t>(total));
    auto appendArray = [&](ArrayObject* part) {
        // The dense run is copied as a block and the rest read singly, so holes become real
        // elements and the result stays dense. Only one level is flattened: an array inside a part
        // is copied as a value.
        uint32_t dense = part->denseCount();
        result->appendDense(part->dense().data(), dense);
        for (uint32_t k = dense; k < part->length(); ++k)
            append(result, part->getByIndex(k));
    };
    if (ArrayObject* self = ArrayObject::asAnyArray(receiver); self && total > 0) appendArray(self);
    for (uint32_t i = 0; i < argc; ++i) {
        if (ArrayObject* part = ArrayObject::asAnyArray(args[i]))
            appendArray(part);
        else
            append(result, args[i]);
    }
    return result->asValue();
}

TaggedValue slice(ObjectRuntime& rt, TaggedValue receiver, double startArg, double endArg) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return nullObjectValue;
    uint32_t length = lengthOf(rt, object);
    uint32_t start = clampIndex(startArg, length);
    uint32_t end = clampIndex(endArg, length);
    // Crossed bounds give an empty result, and end - start cannot wrap below.
    if (end < start) end = start;
    ArrayObject* result = ArrayObject::createDefault(rt, end - start);
    ArrayObject* array = ArrayObject::asArray(receiver);
    uint32_t k = start;
    // Copies the overlap with the dense run in one block and leaves the rest to the loop. With 4
    // dense elements, a slice from 2 to 6 takes 2 and 3 here and reads 4 and 5 singly.
    if (array && start < array->denseCount()) {
        uint32_t denseEnd = end < array->denseCount() ? end : array->denseCount();
        result->appendDense(array->dense().data() + start, denseEnd - start);
        k = denseEnd;
    }
    for (; k < end; ++k)
        append(result, object->getByIndex(k));
    return result->asValue();
}

TaggedValue splice(ObjectRuntime& rt, TaggedValue receiver, uint32_t argc, const TaggedValue* args) {
    ScriptInstance* object = objectOf(receiver);
    if (argc == 0 || !object) return nullObjectValue;
    uint32_t length = lengthOf(rt, object);
    uint32_t start = clampIndex(toInteger(rt, args[0]), length);
    // Without a second argument, everything from start to the end is removed.
    uint32_t deleteCount = length - start;
    if (argc >= 2) {
        int32_t requested = doubleToInt32(toInteger(rt, args[1]));
        if (requested < 0) requested = 0;
        // The count can only shrink here, so start + deleteCount never passes the length. With
        // length 5 and start 3, a request for 10 removes 2.
        if (static_cast<uint32_t>(requested) < deleteCount) deleteCount = static_cast<uint32_t>(requested);
    }
    uint32_t m = argc > 2 ? argc - 2 : 0;
    const TaggedValue* items = args + (argc > 2 ? 2 : argc);
    ArrayObject* removed = ArrayObject::createDefault(rt, deleteCount);
    ArrayObject* array = ArrayObject::asArray(receiver);
    if (array && array->isFullyDense()) {
        // The removed values must be copied out before replaceDense overwrites their places.
        removed->appendDense(array->dense().data() + start, deleteCount);
        array->replaceDense(start, deleteCount, items, m);
        return removed->asValue();
    }
    for (uint32_t k = 0; k < deleteCount; ++k)
        append(removed, object->getByIndex(start + k));
    uint64_t newLength = uint64_t(length) + m - deleteCount;
    if (array && newLength > ArrayObject::kMaxLength) fail(rt, ErrorClass::RangeError, 1005);
    uint64_t from = uint64_t(start) + deleteCount;
    uint64_t to = uint64_t(start) + m;
    // A shrinking tail closes up from its low end. With length 6, start 1, three removed and one
    // inserted, from is 4 and to is 2: 4 goes to 2 and 5 to 3, then the stale 4 and 5 are deleted.
    if (m < deleteCount) {
        for (uint64_t k = from; k < length; ++k)
            object->setByIndex(static_cast<uint32_t>(k - from + to), object->getByIndex(static_cast<uint32_t>(k)));
        for (uint64_t k = newLength; k < length; ++k)
            object->deleteByIndex(static_cast<uint32_t>(k));
    } else if (m > deleteCount) {
        // A growing tail moves from its high end. With length 4, start 1, one removed and three
        // inserted, 3 goes to 5 and then 2 to 4. Equal counts need no move at all.
        for (uint64_t k = length; k-- > from;)
            storeAt(rt, object, k - from + to, object->getByIndex(static_cast<uint32_t>(k)));
    }
    // An array-like's new elements may lie beyond the index range.
    for (uint32_t i = 0; i < m; ++i)
        storeAt(rt, object, uint64_t(start) + i, items[i]);
    storeLength(rt, object, newLength);
    return removed->asValue();
}

namespace {

// The text of a join, built in one collected buffer without pointers. Only
// the native frame holds it, so the stack scan keeps it alive and a script
// exception from an element's toString leaves it to the collector; the
// struct itself has no destructor.
struct JoinBuffer {
    Collector* gc;
    char16_t* units = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    void append(ObjectRuntime& rt, const char16_t* text, size_t n) {
        // An empty piece (the buffer may have none yet) copies nothing.
        if (n == 0) return;
        if (length + n > capacity) grow(rt, length + n);
        std::memcpy(units + length, text, n * sizeof(char16_t));
        length += n;
    }
    void append(ObjectRuntime& rt, String* text) { append(rt, text->flatChars(), text->length()); }
    void appendInt(ObjectRuntime& rt, int32_t value) {
        // Twelve units are enough: the longest value, -2147483648, takes eleven.
        char16_t digits[12];
        size_t n = 0;
        // Negating as unsigned keeps -2147483648 valid, since its positive counterpart does not
        // fit an int32.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            // The lowest digit comes first, so the text is filled from the end: -42 puts 2, 4 and
            // the sign at 11, 10 and 9, and n = 3 makes the copy start at digits + 9. The do loop
            // gives 0 its one digit.
            digits[11 - n++] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) digits[11 - n++] = u'-';
        append(rt, digits + 12 - n, n);
    }
    void grow(ObjectRuntime& rt, size_t needed) {
        if (needed > String::kMaxLength) fail(rt, ErrorClass::Error, 1000);
        // Doubling keeps the number of copies low: 65 units needed with a capacity of 64 gives
        // 128, while a need of 200 gives 200. The cap below cannot cut under the need, which was
        // checked against the same limit.
        size_t next = std::max<size_t>({needed, capacity * 2, 64});
        next = std::min<size_t>(next, String::kMaxLength);
        auto* fresh = static_cast<char16_t*>(gc->allocate(next * sizeof(char16_t), 0));
        if (!fresh) fail(rt, ErrorClass::Error, 1000);
        if (length > 0) std::memcpy(fresh, units, length * sizeof(char16_t));
        if (units) gc->free(units);
        units = fresh;
        capacity = next;
    }
    // Call this once, as the last step: the units are freed while length and capacity keep their
    // values, so no append may follow.
    String* finish(ObjectRuntime& rt) {
        String* text = length == 0 ? rt.constants().empty : String::fromUtf16(*gc, units, length);
        if (!text) fail(rt, ErrorClass::Error, 1000);
        if (units) gc->free(units);
        units = nullptr;
        return text;
    }
};

} // namespace

String* join(ObjectRuntime& rt, TaggedValue receiver, TaggedValue separator) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return rt.constants().empty;
    String* sep = isUndefined(separator) ? comma(rt) : korvex::toString(rt, separator);
    uint32_t length = lengthOf(rt, object);
    JoinBuffer text{&rt.collector()};
    for (uint32_t k = 0; k < length; ++k) {
        // The separator depends on the position alone, so elements without text still leave their
        // gap: 1, null, 3 joins as 1,,3.
        if (k > 0) text.append(rt, sep);
        TaggedValue element = object->getByIndex(k);
        if (isInteger(element))
            text.appendInt(rt, integerOf(element));
        else if (isString(element))
            text.append(rt, pointerOf<String>(element));
        else if (!isNullOrUndefined(element))
            text.append(rt, korvex::toString(rt, element));
    }
    return text.finish(rt);
}

String* toString(ObjectRuntime& rt, TaggedValue receiver) {
    // The receiver is coerced to Array first.
    if (isObject(receiver) && !ArrayObject::asAnyArray(receiver))
        fail(rt, ErrorClass::TypeError, 1034);
    // A receiver that is not an object passes the test above, and join answers it with the empty
    // string.
    return join(rt, receiver, undefinedValue);
}

String* toLocaleString(ObjectRuntime& rt, TaggedValue receiver, ElementMethodCaller callMethod) {
    ScriptInstance* object = objectOf(receiver);
    String* text = rt.constants().empty;
    if (!object) return text;
    uint32_t length = lengthOf(rt, object);
    NameQuery method = NameQuery::qualified(rt.constants().toLocaleString, rt.publicNs());
    for (uint32_t k = 0; k < length; ++k) {
        if (k > 0) text = rt.concat(text, comma(rt));
        TaggedValue element = object->getByIndex(k);
        if (isNullOrUndefined(element)) continue;
        TaggedValue local = element;
        if (ScriptInstance* item = objectOf(element)) {
            if (callMethod) {
                local = callMethod(rt, element, rt.constants().toLocaleString);
            } else {
                TaggedValue args[1] = {element};
                local = item->callProperty(method, 0, args);
            }
        }
        // The method may answer with a value that is not a string, so its answer is converted like
        // any plain element.
        text = rt.concat(text, korvex::toString(rt, local));
    }
    return text;
}

int32_t indexOf(ObjectRuntime& rt, TaggedValue receiver, TaggedValue search, int32_t from) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return -1;
    uint32_t length = lengthOf(rt, object);
    // 64 bits let a negative start be added to a uint32 length without overflow. With length 5, -2
    // starts at 3 and -9 at 0; a start past the end is cut to the length and finds nothing.
    int64_t start = from;
    if (start < 0) start = start + length < 0 ? 0 : start + length;
    if (start > length) start = length;
    for (uint64_t k = static_cast<uint64_t>(start); k < length; ++k) {
        if (strictEquals(rt, object->getByIndex(static_cast<uint32_t>(k)), search) == trueValue)
            return static_cast<int32_t>(k);
    }
    return -1;
}

int32_t lastIndexOf(ObjectRuntime& rt, TaggedValue receiver, TaggedValue search, int32_t from) {
    ScriptInstance* object = objectOf(receiver);
    if (!object) return -1;
    uint32_t length = lengthOf(rt, object);
    int64_t start = from;
    if (start < 0) start = start + length < 0 ? 0 : start + length;
    if (start > length) start = length;
    // A start at or past the end moves to the last element. For an empty receiver that is -1, so
    // the signed loop does not run.
    if (start == length) start = int64_t(length) - 1;
    for (int64_t k = start; k >= 0; --k) {
        if (strictEquals(rt, object->getByIndex(static_cast<uint32_t>(k)), search) == trueValue)
            return static_cast<int32_t>(k);
    }
    return -1;
}

namespace {

enum class Iteration { Every, Some, ForEach, Map, Filter };

// One loop for the five iteration methods; the length is read once.
TaggedValue iterate(ObjectRuntime& rt, Iteration kind, TaggedValue receiver, ScriptInstance* callback,
                    TaggedValue thisObject) {
    ScriptInstance* object = objectOf(receiver);
    ArrayObject* result = nullptr;
    // Created before the null test so that map and filter return a new empty array even without an
    // object or a callback.
    if (kind == Iteration::Map || kind == Iteration::Filter) result = ArrayObject::createDefault(rt);
    if (!object || !callback) {
        if (result) return result->asValue();
        return booleanValue(kind == Iteration::Every);
    }
    checkCallback(rt, callback, thisObject);
    // Elements a callback adds past this length are not visited, and positions it empties still
    // get their call.
    uint32_t length = lengthOf(rt, object);
    for (uint32_t i = 0; i < length; ++i) {
        TaggedValue element = object->getByIndex(i);
        TaggedValue answer = callBack(callback, thisObject, element, i, receiver, rt);
        switch (kind) {
        case Iteration::Every:
            // Only the value true counts: an answer of 1 stops Every here, and is no match for
            // Some or Filter.
            if (answer != trueValue) return falseValue;
            break;
        case Iteration::Some:
            if (answer == trueValue) return trueValue;
            break;
        case Iteration::ForEach:
            break;
        case Iteration::Map:
            append(result, answer);
            break;
        case Iteration::Filter:
            if (answer == trueValue) append(result, element);
            break;
        }
    }
    if (result) return result->asValue();
    // Reaching the end without an early return makes Every true and Some false, also for length 0;
    // forEach ignores the value.
    return booleanValue(kind == Iteration::Every);
}

} // namespace

bool every(ObjectRuntime& rt, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject) {
    return iterate(rt, Iteration::Every, receiver, callback, thisObject) == trueValue;
}
bool some(ObjectRuntime& rt, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject) {
    return iterate(rt, Iteration::Some, receiver, callback, thisObject) == trueValue;
}
void forEach(ObjectRuntime& rt, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject) {
    iterate(rt, Iteration::ForEach, receiver, callback, thisObject);
}
TaggedValue map(ObjectRuntime& rt, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject) {
    return iterate(rt, Iteration::Map, receiver, callback, thisObject);
}
TaggedValue filter(ObjectRuntime& rt, TaggedValue receiver, ScriptInstance* callback, TaggedValue thisObject) {
    return iterate(rt, Iteration::Filter, receiver, callback, thisObject);
}

} // namespace korvex::array_natives
