// ArraySortHost: the SortHost over script values, and Array's _sort and
// _sortOn natives on top of the sort engine (library/sort/ArraySorter.h).
//
// The receiver is any object: elements are read, tested, written and deleted
// through the virtual index operations, so arrays, sealed subclasses, vectors
// and array-likes all sort the same way. The value snapshot lives in a
// collected array that only the native frame points to (the stack scan keeps
// it alive). Every value read for the snapshot and the interned sortOn field
// names are also parked, counted, in an array on the frame through the write
// barrier: the engine fills its snapshot by plain assignment and keeps the
// names in C++ memory the collector cannot see, and the write-back moves the
// values between elements one at a time (a value between its old and its new
// element would otherwise be at count zero, where a reap frees it).
//
// The texts of String(value) are copies, so the engine may keep them for
// the whole sort (SortHostCachesText). Every scratch buffer of the engine
// (permutation, keys, texts, fields, the index result) is collected memory
// through the host's allocator: a script exception from a comparator or a
// getter unwinds by longjmp past the engine's destructors, and what they
// would have freed is reclaimed by the collector instead of leaked.
#pragma once

#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class ObjectRuntime;
class String;

namespace array_natives {

// Array._sort(receiver, args): the receiver, 0, an index array, or undefined.
TaggedValue sort(ObjectRuntime& runtime, TaggedValue receiver, uint32_t argc, const TaggedValue* args);
// How sortOn reads a field that the element's type declares in the public
// namespace (a variable, a constant, a getter, a method): the engine's
// property read, which this layer cannot see, so the image bindings pass it
// in. Fields the type does not declare are read from the dynamic properties
// of the element and its prototype chain (undefined when missing).
using DeclaredFieldReader = TaggedValue (*)(ObjectRuntime& runtime, TaggedValue object, String* name);

// Array._sortOn(receiver, names, options). Without a reader, declared fields
// read as undefined.
TaggedValue sortOn(ObjectRuntime& runtime, TaggedValue receiver, TaggedValue names, TaggedValue options,
                   DeclaredFieldReader readDeclared = nullptr);

} // namespace array_natives
} // namespace korvex
