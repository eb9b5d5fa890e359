// VectorMemberList: the natives every vector class declares
// (builtin/VectorMembers.ks), as X-macro lists, so that the handler
// declarations (Natives.h), the table rows (Natives.def) and the handler
// definitions (VectorNatives.cpp) come from one list.
#pragma once

// The symbol prefixes of the four vector classes.
#define KORVEX_VECTOR_CLASSES(X)                                                                                       \
    X(__KVQ___vec_Vector_object)                                                                                       \
    X(__KVQ___vec_Vector_int)                                                                                          \
    X(__KVQ___vec_Vector_uint)                                                                                         \
    X(__KVQ___vec_Vector_double)

// The members of each vector class: (suffix, result, parameters after the
// context and the receiver).
#define KORVEX_VECTOR_MEMBERS(X, owner)                                                                                \
    X(owner, _get_length, uint32_t)                                                                                  \
    X(owner, _set_length, void, uint32_t length)                                                                     \
    X(owner, _get_fixed, bool)                                                                                       \
    X(owner, _set_fixed, void, bool fixed)                                                                           \
    X(owner, _push, uint32_t, NativeRest values)                                                                     \
    X(owner, _pop, TaggedValue)                                                                                      \
    X(owner, _unshift, uint32_t, NativeRest values)                                                                  \
    X(owner, _shift, TaggedValue)                                                                                    \
    X(owner, _concat, TaggedValue, NativeRest values)                                                                \
    X(owner, __reverse, void)                                                                                        \
    X(owner, __slice, TaggedValue, double start, double end)                                                         \
    X(owner, __splice, TaggedValue, double start, double deleteCount, ScriptInstance* items)                         \
    X(owner, __spliceHelper, void, uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,                 \
      TaggedValue source, uint32_t offset)                                                                             \
    X(owner, __indexOf, int32_t, TaggedValue search, double from)                                                    \
    X(owner, __lastIndexOf, int32_t, TaggedValue search, double from)                                                \
    X(owner, __fromArray, TaggedValue, TaggedValue source)

