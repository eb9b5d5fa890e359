// MethodDescriptor: one method of a unit.
//
// The loader sets the unit and index, the byte position of the signature
// (from the return type on), the parameter and optional counts, the body
// position (from the maximum operand stack on; 0 when there is no body: a
// unit's first four bytes are its version, so 0 is never a body), the
// activation type and the flags word. The flags word keeps the file's flag
// byte in bits 0-7 and the runtime bits below. Binding to the declaring
// type happens once.
//
// The signature (return type, parameter types, optional defaults, size of
// the argument area) is decoded on first need by resolveSignature() and
// marked with kSignatureDecoded. A collected, traced object.
#pragma once

#include "memory/GCMember.h"
#include "objects/LoadStatus.h"
#include "objects/StructureSerial.h"
#include "values/TaggedValue.h"

#include <cstdint>

namespace korvex {

class BytecodeUnit;
class TypeDescriptor;
class UnitBuffer;

class MethodDescriptor {
public:
    // File flags (bits 0-7).
    static constexpr uint32_t kNeedArguments = 0x01;
    static constexpr uint32_t kNeedActivation = 0x02;
    static constexpr uint32_t kNeedRest = 0x04;
    static constexpr uint32_t kHasOptional = 0x08;
    static constexpr uint32_t kIgnoreRest = 0x10;
    static constexpr uint32_t kNativeFlag = 0x20;
    static constexpr uint32_t kSetsDxns = 0x40;
    static constexpr uint32_t kHasParamNames = 0x80;
    // Runtime bits.
    static constexpr uint32_t kOverride = 0x00010000;
    static constexpr uint32_t kBuiltin = 0x00020000;
    static constexpr uint32_t kOverridesObjectMethod = 0x00040000;
    static constexpr uint32_t kKeepsFrameLink = 0x00080000;
    static constexpr uint32_t kHasExceptions = 0x00100000;
    static constexpr uint32_t kNeedsDxns = 0x00400000;
    static constexpr uint32_t kFinal = 0x02000000;
    static constexpr uint32_t kBound = 0x04000000;
    // The method has no bytecode body of its own: a native method, or a
    // method declared by an interface.
    static constexpr uint32_t kNoBodyOfItsOwn = 0x08000000;
    static constexpr uint32_t kSignatureDecoded = 0x20000000;
    static constexpr uint32_t kAlwaysInterpreted = 0x40000000;

    // The fields of a body record's header, decoded from the unit.
    struct BodyHeader {
        uint32_t maxStack = 0;
        uint32_t localCount = 0;
        uint32_t initScopeDepth = 0;
        uint32_t maxScopeDepth = 0;
        uint32_t codePosition = 0;
        uint32_t codeLength = 0;
        uint32_t exceptionCount = 0;
        uint32_t exceptionsPosition = 0;
    };

    static MethodDescriptor* create(BytecodeUnit* unit, uint32_t index);

    BytecodeUnit* unit() const { return m_unit.get(); }
    uint32_t index() const { return m_index; }
    uint32_t signaturePosition() const { return m_signaturePosition; }
    uint32_t paramCount() const { return m_paramCount; }
    uint32_t optionalCount() const { return m_optionalCount; }
    uint32_t flags() const { return m_flags; }
    bool hasFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    bool isNative() const { return hasFlag(kNativeFlag); }
    uint32_t bodyPosition() const { return m_bodyPosition; }
    bool hasBody() const { return m_bodyPosition != 0; }
    BodyHeader bodyHeader() const;
    TypeDescriptor* activationType() const { return m_activationType.get(); }
    TypeDescriptor* declaringType() const { return m_declaringType.get(); }
    bool isBound() const { return m_declaringType.get() != nullptr; }

    // Native methods: the handler and thunk from the native tables.
    const void* nativeHandler() const { return m_nativeHandler; }
    const void* nativeThunk() const { return m_nativeThunk; }

    // ---- the decoded signature (after resolveSignature) ---------------------------
    // Null return type: any; the void type is a type of its own.
    TypeDescriptor* returnType() const { return m_returnType.get(); }
    TypeDescriptor* paramType(uint32_t index) const { return m_paramTypes.get()[index]; }
    // The receiver's type: the declaring type, or Object without one.
    TypeDescriptor* receiverType() const { return m_receiverType.get(); }
    // Default of optional parameter i (0 is the first optional parameter).
    TaggedValue optionalDefault(uint32_t index) const { return m_optionalDefaults.get()[index]; }
    // Bytes of the argument area: 8 per word (receiver and every parameter).
    uint32_t argumentAreaSize() const { return m_argumentAreaSize; }
    bool signatureDecoded() const { return hasFlag(kSignatureDecoded); }
    // Decodes the signature once: types resolved in the unit's domain (1014,
    // 1022, 1032, 1008) and optional defaults checked against them (1102).
    LoadStatus resolveSignature();

    // The slot initialiser placed in front of the body, or the whole body of
    // a synthetic initialiser (see TypeDescriptor).
    UnitBuffer* initPrologue() const { return m_initPrologue.get(); }
    bool isSyntheticInitializer() const { return m_synthetic; }
    void setInitPrologue(UnitBuffer* code, bool synthetic) {
        m_initPrologue = code;
        m_synthetic = synthetic;
    }

    // ---- set by the loader -----------------------------------------------------------
    void setSignature(uint32_t position, uint32_t paramCount, uint32_t optionalCount, uint8_t fileFlags) {
        m_signaturePosition = position;
        m_paramCount = paramCount;
        m_optionalCount = optionalCount;
        m_flags = (m_flags & ~0xFFu) | fileFlags;
    }
    void addFlags(uint32_t flags) { m_flags |= flags; }
    void clearFlags(uint32_t flags) { m_flags &= ~flags; }
    void setBodyPosition(uint32_t position) { m_bodyPosition = position; }
    void setActivationType(TypeDescriptor* type) { m_activationType = type; }
    void setNative(const void* handler, const void* thunk) {
        m_nativeHandler = handler;
        m_nativeThunk = thunk;
    }
    // Binds the method to its declaring type; false when it is already bound.
    bool bind(TypeDescriptor* type);

    // The scope types of the body's catch handlers (NEW_CATCH), one per
    // handler in table order, made by the verifier and kept alive here; null
    // until then. A handler that names no variable has none (null entry).
    TypeDescriptor* catchScopeType(uint32_t handler) const {
        return handler < m_catchScopeCount ? m_catchScopeTypes.get()[handler] : nullptr;
    }
    uint32_t catchScopeCount() const { return m_catchScopeCount; }
    // False when the collector cannot allocate the table.
    bool setCatchScopeTypes(const TypeDescriptor* const* types, uint32_t count);

    // Unique in the process (see StructureSerial.h).
    uint64_t serial() const { return m_serial; }

    MethodDescriptor(BytecodeUnit* unit, uint32_t index)
        : m_unit(unit), m_index(index), m_serial(nextStructureSerial()) {}

private:
    GCMember<BytecodeUnit> m_unit;
    uint32_t m_index;
    uint64_t m_serial;
    uint32_t m_signaturePosition = 0;
    uint32_t m_paramCount = 0;
    uint32_t m_optionalCount = 0;
    uint32_t m_flags = 0;
    uint32_t m_bodyPosition = 0;
    uint32_t m_argumentAreaSize = 0;
    bool m_synthetic = false;
    GCMember<TypeDescriptor> m_activationType;
    GCMember<TypeDescriptor> m_declaringType;
    const void* m_nativeHandler = nullptr;
    const void* m_nativeThunk = nullptr;
    GCMember<TypeDescriptor> m_returnType;
    GCMember<TypeDescriptor> m_receiverType;
    GCMember<TypeDescriptor*> m_paramTypes;
    GCMember<TaggedValue> m_optionalDefaults;
    GCMember<UnitBuffer> m_initPrologue;
    GCMember<TypeDescriptor*> m_catchScopeTypes;
    uint32_t m_catchScopeCount = 0;
};

} // namespace korvex
