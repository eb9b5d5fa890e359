// The C++ handlers of the Vector classes, ByteArray and Dictionary, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
//
// The four vector classes declare the same members (builtin/VectorMembers.ks),
// so their handlers are declared once per class from one list and forward to
// the shared implementation in VectorNatives.cpp.
#pragma once

#include "images/bindings/vector/VectorClass.h"
#include "images/bindings/vector/VectorMemberList.h"
#include "images/bindings/vector/VectorTypeClass.h"
#include "library/vector/NumericVectorObject.h"
#include "library/vector/ObjectVectorObject.h"
#include "loader/NativeThunk.h"

namespace korvex {

class ScriptInstance;

namespace vector_natives {
#define KORVEX_VECTOR_DECLARE_MEMBER(owner, suffix, result, ...)                                                       \
    result member##suffix(MethodContext* context, VectorObject* self __VA_OPT__(, ) __VA_ARGS__);
KORVEX_VECTOR_MEMBERS(KORVEX_VECTOR_DECLARE_MEMBER, unused)
#undef KORVEX_VECTOR_DECLARE_MEMBER
} // namespace vector_natives

// Every class's handler is the shared one.
#define KORVEX_VECTOR_ALIAS_MEMBER(owner, suffix, ...) inline constexpr auto& owner##suffix = vector_natives::member##suffix;
#define KORVEX_VECTOR_ALIAS_CLASS(owner) KORVEX_VECTOR_MEMBERS(KORVEX_VECTOR_ALIAS_MEMBER, owner)
KORVEX_VECTOR_CLASSES(KORVEX_VECTOR_ALIAS_CLASS)
#undef KORVEX_VECTOR_ALIAS_CLASS
#undef KORVEX_VECTOR_ALIAS_MEMBER

// ---- __KVQ__.vec::Vector ----------------------------------------------------------------
void __KVQ___vec_Vector_static__register(ClassClosure* self, TaggedValue objectClass, TaggedValue intClass,
                                         TaggedValue uintClass, TaggedValue doubleClass);

} // namespace korvex
