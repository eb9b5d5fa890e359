// SortHost: what the sort engine needs from the object model, as a concept.
//
// The engine (ArraySorter) never touches script values itself; a host type
// supplies the receiver's element access, the conversions and tests on
// values, the user comparator call and the field lookups of sortOn. Every
// operation has the meaning of the script operation named beside it, so
// operations that run script code (ToNumber of an object, String of an
// object, getters, the comparator) may throw through the host's exception
// mechanism; the engine holds its buffers in RAII owners (over the host's
// allocator, see below) and writes the receiver only after the last
// comparison, so an exception leaves the receiver unchanged.
//
// The engine keeps Host::Name values (the sortOn field names) and the
// comparator Value in ordinary C++ memory for the length of one call; a host
// whose names or functions can be collected must keep them reachable (an
// interned name held by the intern table, a rooted handle) while it runs.
//
// Host::ValueStore is where the snapshot of the values lives (a collected
// ValueList in the runtime, so the collector sees the values); it is default
// constructed, then allocate(n) is called once and must return false when
// the memory cannot be had.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korvex {

template <class H>
concept SortHost = requires(H& host, const typename H::Value& value, uint32_t index,
                            const typename H::Name& name, typename H::ValueStore& store, size_t count) {
    typename H::Value;
    typename H::Name;
    typename H::ValueStore;

    // The receiver R.
    { host.receiverIsObject() } -> std::convertible_to<bool>;
    { host.length() } -> std::convertible_to<uint32_t>;                  // ToUint32(R.length)
    { host.getElement(index) } -> std::convertible_to<typename H::Value>; // R[index]
    { host.hasElement(index) } -> std::convertible_to<bool>;              // index in R (not a hole)
    host.setElement(index, value);                                         // R[index] = value
    host.deleteElement(index);                                             // delete R[index]

    // Values.
    { host.isUndefined(value) } -> std::convertible_to<bool>;
    { host.isObject(value) } -> std::convertible_to<bool>; // a non-null object
    { host.isFunction(value) } -> std::convertible_to<bool>;
    { host.isNumber(value) } -> std::convertible_to<bool>; // an int or a double
    { host.isString(value) } -> std::convertible_to<bool>;
    { host.isArray(value) } -> std::convertible_to<bool>;
    { host.isInt(value) } -> std::convertible_to<bool>; // the unboxed integer kind
    { host.intValue(value) } -> std::convertible_to<int32_t>;
    { host.toNumber(value) } -> std::convertible_to<double>;
    { host.toUint32(value) } -> std::convertible_to<uint32_t>;
    // String(value), lower-cased as toLowerCase does when asked; the result
    // converts to std::u16string_view and keeps the text alive while it lives.
    { std::u16string_view(host.toText(value, true)) };

    // The user comparator, called with the receiver as this.
    { host.callCompare(value, value, value) } -> std::convertible_to<typename H::Value>;

    // sortOn.
    { host.arrayLength(value) } -> std::convertible_to<uint32_t>;
    { host.arrayElement(value, index) } -> std::convertible_to<typename H::Value>;
    { host.internName(value) } -> std::convertible_to<typename H::Name>; // interned String(value)
    { host.getField(value, name) } -> std::convertible_to<typename H::Value>; // public lookup, undefined if missing
    { host.hasOwnField(value, name) } -> std::convertible_to<bool>;

    { store.allocate(count) } -> std::convertible_to<bool>;
    { store[count] } -> std::convertible_to<typename H::Value&>;
};

// A host may give the engine the allocator of its scratch buffers (the
// permutation, the keys, the fields, the index result) by declaring
//     template <class T> using Allocator = ...;
// A host whose script errors unwind without running C++ destructors gives
// one over collected memory: a buffer left behind by an unwinding sort is
// then unreachable and reclaimed by the collector instead of leaked.
template <class H, class T>
struct SortAllocatorOf {
    using type = std::allocator<T>;
};
template <class H, class T>
    requires requires { typename H::template Allocator<T>; }
struct SortAllocatorOf<H, T> {
    using type = typename H::template Allocator<T>;
};

// A host may let the engine keep String(value) of values that are not
// objects for the whole sort, by declaring
//     static constexpr bool kCacheTextKeys = true;
// It must only do so when the text type toText returns stays valid (owns its
// characters or keeps its string reachable) while held in C++ memory.
template <class H>
concept SortHostCachesText = requires {
    requires H::kCacheTextKeys;
};

} // namespace korvex
