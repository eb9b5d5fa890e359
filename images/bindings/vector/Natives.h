// The C++ handlers of the Vector classes, ByteArray and Dictionary, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
//
// The four vector classes declare the same members (builtin/VectorMembers.ks),
// so their handlers are declared once per class from one list and forward to
// the shared implementation in VectorNatives.cpp.
#pragma once

#include "images/bindings/vector/ByteArrayObject.h"
#include "images/bindings/vector/DictionaryObject.h"
#include "images/bindings/vector/VectorClass.h"
#include "images/bindings/vector/VectorMemberList.h"
#include "images/bindings/vector/VectorTypeClass.h"
#include "library/vector/NumericVectorObject.h"
#include "library/vector/ObjectVectorObject.h"
#include "loader/NativeThunk.h"

namespace korvex {

class ScriptInstance;

namespace vector_natives {
// The owner argument is accepted but not used, so the names depend on the suffix alone. __VA_OPT__
// adds the comma only when a member has parameters: _pop becomes member_pop(context, self), while
// _set_length becomes member_set_length(context, self, uint32_t length).
#define KORVEX_VECTOR_DECLARE_MEMBER(owner, suffix, result, ...)                                                       \
    result member##suffix(MethodContext* context, VectorObject* self __VA_OPT__(, ) __VA_ARGS__);
// The word "unused" merely fills the owner position of the list.
KORVEX_VECTOR_MEMBERS(KORVEX_VECTOR_DECLARE_MEMBER, unused)
#undef KORVEX_VECTOR_DECLARE_MEMBER
} // namespace vector_natives

// Every class's handler is the shared one.
#define KORVEX_VECTOR_ALIAS_MEMBER(owner, suffix, ...) inline constexpr auto& owner##suffix = vector_natives::member##suffix;
// Puts the class prefix in front of each suffix; the result type and parameters fall into the
// alias macro's "..." and are dropped. An alias is a reference, not a second function, so
// __KVQ___vec_Vector_int_push and __KVQ___vec_Vector_uint_push are both member_push. A shared
// handler therefore has to tell the classes apart through its context or receiver.
#define KORVEX_VECTOR_ALIAS_CLASS(owner) KORVEX_VECTOR_MEMBERS(KORVEX_VECTOR_ALIAS_MEMBER, owner)
// Sixteen members for four classes give 64 names. The nested macros are expanded only here, so
// both must stay defined up to this line.
KORVEX_VECTOR_CLASSES(KORVEX_VECTOR_ALIAS_CLASS)
#undef KORVEX_VECTOR_ALIAS_CLASS
#undef KORVEX_VECTOR_ALIAS_MEMBER

// ---- __KVQ__.vec::Vector$object ---------------------------------------------------------
ScriptInstance* __KVQ___vec_Vector_object_get_type(ObjectVectorObject* self);
// The type accessors take an ObjectVectorObject instead of the common VectorObject, and stand
// outside the shared list because the numeric classes do not have them.
void __KVQ___vec_Vector_object_set_type(ObjectVectorObject* self, ScriptInstance* value);

// ---- __KVQ__.vec::Vector ----------------------------------------------------------------
void __KVQ___vec_Vector_static__register(ClassClosure* self, TaggedValue objectClass, TaggedValue intClass,
                                         TaggedValue uintClass, TaggedValue doubleClass);

// ---- nimbra.utils::ByteArray -------------------------------------------------------------
uint32_t nimbra_utils_ByteArray_get_length(ByteArrayObject* self);
// The parameter is unsigned, so a handler sees a value from 0 to 4294967295 and has no negative
// case to test.
void nimbra_utils_ByteArray_set_length(ByteArrayObject* self, uint32_t value);
uint32_t nimbra_utils_ByteArray_get_position(ByteArrayObject* self);
void nimbra_utils_ByteArray_set_position(ByteArrayObject* self, uint32_t value);
uint32_t nimbra_utils_ByteArray_get_bytesAvailable(ByteArrayObject* self);
String* nimbra_utils_ByteArray_get_endian(ByteArrayObject* self);
// The byte order crosses this boundary as a string. A ByteError::InvalidEndian passed to check()
// reaches the script as an ArgumentError.
void nimbra_utils_ByteArray_set_endian(ByteArrayObject* self, String* type);
bool nimbra_utils_ByteArray_readBoolean(ByteArrayObject* self);
int32_t nimbra_utils_ByteArray_readByte(ByteArrayObject* self);
uint32_t nimbra_utils_ByteArray_readUnsignedByte(ByteArrayObject* self);
int32_t nimbra_utils_ByteArray_readShort(ByteArrayObject* self);
uint32_t nimbra_utils_ByteArray_readUnsignedShort(ByteArrayObject* self);
int32_t nimbra_utils_ByteArray_readInt(ByteArrayObject* self);
// Has the same width as the signed reader above, so the return type alone decides the meaning:
// four bytes of FF are -1 as int32_t and 4294967295 as uint32_t.
uint32_t nimbra_utils_ByteArray_readUnsignedInt(ByteArrayObject* self);
// Widening a float to the double returned here is exact.
double nimbra_utils_ByteArray_readFloat(ByteArrayObject* self);
double nimbra_utils_ByteArray_readDouble(ByteArrayObject* self);
String* nimbra_utils_ByteArray_readUTF(ByteArrayObject* self);
// The caller supplies the length here, whereas readUTF has no such parameter and has to find it in
// the stream.
String* nimbra_utils_ByteArray_readUTFBytes(ByteArrayObject* self, uint32_t length);
// The types allow `bytes` to be null or the same object as self; the same holds for writeBytes.
void nimbra_utils_ByteArray_readBytes(ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset, uint32_t length);
void nimbra_utils_ByteArray_writeBoolean(ByteArrayObject* self, bool value);
void nimbra_utils_ByteArray_writeByte(ByteArrayObject* self, int32_t value);
void nimbra_utils_ByteArray_writeShort(ByteArrayObject* self, int32_t value);
void nimbra_utils_ByteArray_writeInt(ByteArrayObject* self, int32_t value);
void nimbra_utils_ByteArray_writeUnsignedInt(ByteArrayObject* self, uint32_t value);
// Takes a double, and narrowing one to float can round: 0.1 widens back to about 0.100000001.
void nimbra_utils_ByteArray_writeFloat(ByteArrayObject* self, double value);
void nimbra_utils_ByteArray_writeDouble(ByteArrayObject* self, double value);
void nimbra_utils_ByteArray_writeUTF(ByteArrayObject* self, String* value);
void nimbra_utils_ByteArray_writeUTFBytes(ByteArrayObject* self, String* value);
void nimbra_utils_ByteArray_writeBytes(ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                                       uint32_t length);
// With no argument and no result, this and the next handler can only act on the receiver. When the
// buffer's capacity changes, reportCapacity() or check() is what tells the collector.
void nimbra_utils_ByteArray_zlib_compress(ByteArrayObject* self);
void nimbra_utils_ByteArray_zlib_uncompress(ByteArrayObject* self);
String* nimbra_utils_ByteArray__toString(ByteArrayObject* self);
// The receiver is the class object because there is no instance yet; writeFile below takes an
// instance. check() turns the FileOpen and FileWrite errors into a plain Error.
ByteArrayObject* nimbra_utils_ByteArray_static_readFile(ClassClosure* self, String* filename);
void nimbra_utils_ByteArray_writeFile(ByteArrayObject* self, String* filename);

// ---- nimbra.utils::Dictionary ------------------------------------------------------------
void nimbra_utils_Dictionary_init(DictionaryObject* self, bool weakKeys);

} // namespace korvex
