// VectorObject: the common part of the typed vectors (Vector$int,
// Vector$uint, Vector$double, Vector$object and the Vector.<T> classes made
// from Vector$object).
//
// Layout: the ScriptInstance header, then
//   m_length    number of elements
//   m_capacity  element slots allocated (the subclass owns the storage)
//   m_fixed     the length may not change
// then the subclass's storage pointer. Slots at and beyond m_length are
// always zero (0, +0.0 or the null value), so growing within the capacity
// needs no clearing and the storage keeps nothing alive past the end.
//
// Capacity rule: to make room for n elements nothing happens while the
// capacity is at least n; otherwise, unless exact sizing is asked for (the
// length setter asks for it), n becomes n + n / 4, a new block of n slots is
// allocated, the old elements are copied and the rest zeroed. Sizes are
// computed in 64 bits; a size past 2^32 - 1 elements, or a block that
// cannot be allocated, is Error 1000 and changes nothing.
//
// Every store converts the value to the element type first (ToInt32,
// ToUint32, ToNumber, or the element type's coercion), and only then checks
// the index against the current length: a conversion may run script
// (valueOf) that changes this very vector.
//
// Index rules: an integer key or a name that is an integer (optionally
// negative) in the signed 32-bit range addresses an element. Get: index <
// length, else RangeError 1125. Set: index < length, or index == length on
// a vector that is not fixed (appends), else RangeError 1125. A numeric name
// that is not an integer is ReferenceError 1069 on get and answers false to
// has; any name that is not an index cannot be set (ReferenceError 1056).
// Other names are read from the prototype chain. Enumeration visits the
// indices 0 .. length-1.
#pragma once

#include "objects/ScriptInstance.h"
#include "values/TaggedValue.h"

#include <cstddef>
#include <cstdint>

namespace korvex {

class VectorObject : public ScriptInstance {
public:
    enum class Kind : uint8_t { Int, Uint, Double, Object };

    static constexpr uint32_t kMaxLength = UINT32_MAX;
    // The error codes of the vector rules.
    static constexpr int kIndexOutOfRange = 1125;
    static constexpr int kFixedLength = 1126;
    static constexpr int kConversionFailed = 1034;

    // The value as a vector of any kind, or null.
    static VectorObject* asVector(TaggedValue value);

    Kind kind() const { return m_kind; }
    uint32_t length() const { return m_length; }
    uint32_t capacity() const { return m_capacity; }
    bool isFixed() const { return m_fixed; }
    void setFixed(bool fixed) { m_fixed = fixed; }
    // Same class of vector (same instance type): concat and the direct copy
    // of _spliceHelper need it.
    bool sameClassAs(const VectorObject* other) const { return other && other->table()->type() == table()->type(); }

    // ---- element primitives (subclasses) -------------------------------------------------
    // Element i (< length) as a script value; may allocate (boxed doubles).
    virtual TaggedValue element(uint32_t index) = 0;
    // The value converted to the element form, in one word (the int32 or
    // uint32 in the low bits, the double's bits, or a TaggedValue). May run
    // script and raise TypeError 1034.
    virtual uint64_t convertToElement(TaggedValue value) = 0;
    // Stores an element word at index < length.
    virtual void storeElement(uint32_t index, uint64_t word) = 0;
    // The raw element word (copying between vectors of one class).
    virtual uint64_t elementWord(uint32_t index) const = 0;

    // ---- length and storage (raise Error 1000 without memory) --------------------------
    // The length setter: RangeError 1126 when fixed and the length changes;
    // new elements are zero, storage sized exactly.
    void setLengthChecked(uint32_t length);
    // Room for n elements by the capacity rule (exact: no extra quarter).
    void ensureCapacity(uint64_t n, bool exact);
    // Changes the length within the capacity: shrinking zeroes the vacated
    // slots; growing exposes zero slots.
    void resizeWithinCapacity(uint32_t length);

    // ---- the vector methods --------------------------------------------------------------
    // push/unshift: RangeError 1126 when fixed (unshift of nothing only
    // answers the length); each value converted on store. Return the length.
    uint32_t push(const TaggedValue* values, uint32_t count);
    uint32_t unshift(const TaggedValue* values, uint32_t count);
    // RangeError 1126 when fixed; an empty vector answers emptyValue().
    TaggedValue pop();
    // RangeError 1126 when fixed; an empty vector answers undefined.
    TaggedValue shift();
    void reverse();
    // Replaces deleteCount elements at insertPoint by insertCount values read
    // from source starting at offset (directly from a vector of this class,
    // else by index). RangeError 1126 when fixed and the length would
    // change, checked before anything moves.
    void spliceHelper(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, TaggedValue source,
                      uint32_t offset);
    // A new vector of this class (same type and prototype), not fixed, with
    // the given length of zero elements.
    VectorObject* newLike(uint32_t length);
    // Appends the elements [from, to) of a vector of this class.
    void appendRange(VectorObject* source, uint32_t from, uint32_t to);
    // Strict-equality search (clamped start as given).
    int32_t indexOf(TaggedValue search, uint32_t from);
    int32_t lastIndexOf(TaggedValue search, uint32_t from);
    // What pop answers on an empty vector: 0 for the numeric kinds, undefined
    // for objects.
    TaggedValue emptyValue() const;
    // Fills this vector from an array-like (length and index reads), each
    // element converted.
    void fillFrom(ScriptInstance* source);

    // ---- virtual operations ------------------------------------------------------------------
    // `length` by name reads and sets the length (as the accessor does), so
    // generic code over array-likes (Array's natives) works on vectors.
    TaggedValue getByName(const NameQuery& name) override;
    void setByName(const NameQuery& name, TaggedValue value) override;
    TaggedValue getByKey(TaggedValue key) override;
    void setByKey(TaggedValue key, TaggedValue value) override;
    bool deleteByKey(TaggedValue key) override;
    bool hasOwnKey(TaggedValue key) override;
    bool propertyIsEnumerable(TaggedValue key) override;
    void setPropertyIsEnumerable(TaggedValue key, bool enumerable) override;
    TaggedValue getByIndex(uint32_t index) override;
    void setByIndex(uint32_t index, TaggedValue value) override;
    bool deleteByIndex(uint32_t index) override;
    bool hasByIndex(uint32_t index) override;
    TaggedValue nextNameAt(uint32_t index) override;
    TaggedValue nextValueAt(uint32_t index) override;
    uint32_t nextIndex(uint32_t index) override;

    // Reads element index, RangeError 1125 beyond the end (negative indices
    // come in as values >= 2^31 or through the keyed path).
    TaggedValue getElementChecked(int64_t index);
    // Stores value at index by the set rule (converted first).
    void setElementChecked(int64_t index, TaggedValue value);

    VectorObject(DispatchTable* table, ScriptInstance* delegate, Kind kind)
        : ScriptInstance(table, delegate), m_kind(kind) {}

    // The byte offset of m_length in every vector: compiled code reads it in
    // place to check an index before it touches the storage.
    static constexpr size_t lengthFieldOffset();

protected:
    // The storage primitives.
    // Replaces the storage by a block of `capacity` slots holding the first
    // `length` elements, the rest zero; false without memory.
    virtual bool reallocate(uint32_t capacity) = 0;
    // Moves count elements from `from` to `to` (ranges may overlap, both
    // within the capacity).
    virtual void moveElements(uint32_t from, uint32_t to, uint32_t count) = 0;
    // Zeroes count slots from `from`.
    virtual void clearElements(uint32_t from, uint32_t count) = 0;
    virtual void reverseElements() = 0;

    void setCapacity(uint32_t capacity) { m_capacity = capacity; }
    void setLengthField(uint32_t length) { m_length = length; }

private:
    enum class KeyKind { Index, NumericName, Other };
    bool isLengthName(const NameQuery& name) const;
    // An element index in a key (integer, or a name that is an integer),
    // a numeric name that is not one, or any other name.
    KeyKind classifyKey(TaggedValue key, int64_t* index) const;
    [[noreturn]] void raiseFixed() const;

    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    bool m_fixed = false;
    Kind m_kind;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t VectorObject::lengthFieldOffset() { return offsetof(VectorObject, m_length); }
#pragma GCC diagnostic pop

} // namespace korvex
