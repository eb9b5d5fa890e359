// SampleObject: the native part of nimbra.sampler::Sample and of its
// subclasses NewObjectSample and DeleteObjectSample.
//
// Layout: the ScriptInstance header, then the sampled object (a counted
// reference, null when none is held) and its size in bytes (unsigned 64-bit,
// 0 when unknown); Sample's slots (time, stack) follow. The two fields are
// NewObjectSample's, but they live in the base's native part: a subclass's
// native fields would otherwise lie where the base's slots already are. The
// runtime never samples, so both keep their initial values: NewObjectSample's
// object getter answers undefined and its size 0.
#pragma once

#include "memory/RCMember.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class SampleObject final : public ScriptInstance {
public:
    // The native instance creator of all three sample classes.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    ScriptInstance* sampledObject() const { return m_object.get(); }
    uint64_t sampledSize() const { return m_size; }

    SampleObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    RCMember<ScriptInstance> m_object;
    uint64_t m_size = 0;
};

} // namespace korvex
