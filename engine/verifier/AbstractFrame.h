// AbstractFrame: the verifier's static model of one method frame.
//
// `values` holds frameSize entries: the locals first (receiver and
// parameters included), then the method's own scope stack (from index
// localCount), then the operand stack (from stackBase). Only the first
// scopeDepth scope entries and stackDepth stack entries are live. A type of
// null is the untyped *any*; the null and void pseudo types are ordinary
// descriptors. Frames live in native memory for the length of one
// verification; every type they name belongs to a unit that the method's
// domain keeps alive, so they need no tracing.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

class TypeDescriptor;

struct AbstractValue {
    TypeDescriptor* type = nullptr;
    bool notNull = false;
    bool isWith = false;
    bool killed = false; // the local is killed somewhere in a try range (handler entry states)
};

struct AbstractFrame {
    uint32_t position = 0;
    int32_t scopeDepth = 0;
    int32_t stackDepth = 0;
    int32_t withBase = -1;
    bool initialized = false;
    bool isLabelTarget = false;
    bool insideTry = false;
    std::vector<AbstractValue> values;
};

} // namespace korvex
