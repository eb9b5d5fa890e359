// NativeCreators: how the objects of a native class come into being.
//
// A builtin class whose objects carry native fields (Array's elements, a
// Date's time value, ...) names a class creator and an instance creator in
// the image's native tables. The loader stores them as the `nativeInfo` of
// the class type and of the instance type. Class creation calls the class
// creator, when the class type has one, instead of making a plain
// ClassClosure, so the class object can answer call and construct in its
// own way; constructing an instance calls the instance creator of the
// nearest type in the instance type's base chain that has one, so script
// subclasses of a native class get objects with the native fields too.
#pragma once

namespace korvex {

class ClassClosure;
class DispatchTable;
class ScriptInstance;
class TypeDescriptor;

// A new class object of classTable with instanceTable as its instances' table
// (the same contract as ClassClosure::create), or null on failure.
using NativeClassCreator = ClassClosure* (*)(DispatchTable* classTable, DispatchTable* instanceTable,
                                             ScriptInstance* delegate);

// A new instance of instanceTable whose delegate is prototype, or null on
// failure. Its native fields hold their initial values; the instance
// initialiser runs after it.
using NativeInstanceCreator = ScriptInstance* (*)(DispatchTable* instanceTable, ScriptInstance* prototype);

// The instance creator of type or of its nearest base with one; null when
// the chain has none (plain script objects).
NativeInstanceCreator nativeInstanceCreatorOf(const TypeDescriptor* type);

} // namespace korvex
