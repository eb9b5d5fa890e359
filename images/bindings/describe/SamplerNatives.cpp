#include "images/bindings/describe/Natives.h"

namespace korvex {

// Nothing is ever sampled: the controls do nothing and the queries answer
// "no data" (undefined, -1, 0, false).

void nimbra_sampler_clearSamples(TaggedValue) {}
void nimbra_sampler_startSampling(TaggedValue) {}
void nimbra_sampler_stopSampling(TaggedValue) {}
void nimbra_sampler_pauseSampling(TaggedValue) {}
void nimbra_sampler_sampleInternalAllocs(TaggedValue, bool) {}

// The callback is not kept: no sample ever calls it.
void nimbra_sampler__setSamplerCallback(TaggedValue, ScriptInstance*) {}

double nimbra_sampler_getSize(TaggedValue, TaggedValue) {
    return 0;
}

TaggedValue nimbra_sampler_getMemberNames(TaggedValue, TaggedValue, bool) {
    return undefinedValue;
}

TaggedValue nimbra_sampler_getSamples(TaggedValue) {
    return undefinedValue;
}

double nimbra_sampler_getSampleCount(TaggedValue) {
    return -1;
}

double nimbra_sampler__getInvocationCount(TaggedValue, TaggedValue, ScriptInstance*, uint32_t) {
    return -1;
}

bool nimbra_sampler_isGetterSetter(TaggedValue, TaggedValue, ScriptInstance*) {
    return false;
}

TaggedValue nimbra_sampler_NewObjectSample_get_object(SampleObject* self) {
    ScriptInstance* object = self->sampledObject();
    return object ? object->asValue() : undefinedValue;
}

double nimbra_sampler_NewObjectSample_get_size(SampleObject* self) {
    return static_cast<double>(self->sampledSize());
}

// The trace level is always OFF and no listener is kept.

void nimbra_trace_Trace_static_setLevel(TaggedValue, int32_t, int32_t) {}

int32_t nimbra_trace_Trace_static_getLevel(TaggedValue, int32_t) {
    return 0;
}

void nimbra_trace_Trace_static_setListener(TaggedValue, ScriptInstance*) {}

ScriptInstance* nimbra_trace_Trace_static_getListener(TaggedValue) {
    return nullptr;
}

} // namespace korvex
