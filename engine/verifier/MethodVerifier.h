// MethodVerifier: the one forward walk over a method body that checks it,
// infers the static types of its frame, decides the early bindings and has
// the CodeTranslator write the word code at the same time.
//
// The walk keeps the current AbstractFrame and a map of block frames keyed
// by code position (branch targets, LABELs, handler targets). A branch
// merges the current frame into its target's block; reaching a block start
// merges the fall-through frame and continues from the block's frame. A
// backward branch may not change the block it reaches. Instructions after a
// block end with no block at their position are unreachable: they are
// decoded and bounds-checked but neither typed nor translated.
//
// Failures are returned as a LoadStatus with the VerifyError code of the
// rule that failed (and TypeError 1008 for an ambiguous binding); the
// caller raises it. Nothing here runs script code.
#pragma once

#include "engine/exceptions/HandlerEntry.h"
#include "engine/interpreter/WordCode.h"
#include "engine/verifier/AbstractFrame.h"
#include "engine/verifier/ScopeDescription.h"
#include "format/InstructionDecoder.h"
#include "objects/LoadStatus.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvex {

class MethodDescriptor;
class ObjectRuntime;
class TypeDescriptor;

// What the JIT generator receives from the same walk. The generator may
// drop out (failed() true); the walk then continues without it.
//
// For every reachable instruction the walk calls instruction() with the
// frame before it (at a block start, the block's merged frame), then
// word() for each word instruction it chooses for it, in order and before
// the interpreter's peephole rules fuse them (so they carry every early
// binding the walk decided), and lookupSwitch() for a LOOKUP_SWITCH.
class JitHook {
public:
    virtual ~JitHook() = default;
    virtual bool prologue(const AbstractFrame& initial) = 0;
    virtual void instruction(const kvb::DecodedInstruction& insn, const AbstractFrame& before, bool blockStart) = 0;
    // A word instruction: op, its operand cells, and for branches the
    // bytecode target position (else -1).
    virtual void word(WordOp op, uint8_t count, const uintptr_t* operands, int64_t target) = 0;
    virtual void lookupSwitch(uint32_t defaultTarget, std::span<const uint32_t> cases) = 0;
    virtual void saveState(const AbstractFrame& frame) = 0;
    virtual void epilogue() = 0;
    virtual bool failed() const = 0;
};

// The result of a successful verification.
struct VerifiedMethod {
    WordCode code; // with the handler table in word positions
    // The body's exception table as parsed, in code positions; `to` is the
    // last position inside the range (word-code entries end exclusively).
    std::vector<HandlerEntry> handlers;
    uint32_t localCount = 0;
    uint32_t scopeCapacity = 0;
    uint32_t maxStack = 0;
    uint32_t frameSize = 0; // locals + scope capacity + max stack, rounded up to even
    uint32_t lookupCacheCount = 0;
};

// Verifies the method's body against its resolved signature (the caller
// resolves it first) and the scope descriptions recorded so far.
LoadStatus verifyMethod(ObjectRuntime& runtime, ScopeRegistry& scopes, MethodDescriptor* method, JitHook* jit,
                        VerifiedMethod& out);

} // namespace korvex
