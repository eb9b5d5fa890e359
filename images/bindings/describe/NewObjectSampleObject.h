// NewObjectSampleObject: the instances of nimbra.sampler::NewObjectSample.
//
// Layout: the ScriptInstance header, then the sampled object (a counted
// reference, null when none is held) and its size in bytes (unsigned
// 64-bit, 0 when unknown). The runtime never samples, so both keep their
// initial values: the object getter answers undefined and size 0.
#pragma once

#include "memory/RCMember.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class NewObjectSampleObject final : public ScriptInstance {
public:
    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    ScriptInstance* sampledObject() const { return m_object.get(); }
    uint64_t sampledSize() const { return m_size; }
    NewObjectSampleObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    RCMember<ScriptInstance> m_object;
    uint64_t m_size = 0;
};

} // namespace korvex
