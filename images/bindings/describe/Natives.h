// The C++ handlers of describeType, describeTypeJSON, the sampler and trace classes, declared for the
// native tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
//
// describeTypeJSON builds its description with library/describe's
// TypeDescription. The sampler and trace natives keep no state: every one
// answers the fixed result that means nothing was sampled or traced.
#pragma once

#include "images/bindings/describe/SampleObject.h"
#include "loader/NativeThunk.h"

namespace korvex {

// korvex::DescribeType (builtin image).
TaggedValue korvex_DescribeType_static_describeTypeJSON(MethodContext* context, TaggedValue self, TaggedValue value,
                                                        uint32_t flags);

// nimbra.sampler (shell image): the package functions of SamplerScript, whose
// receiver is the script's global object.
void nimbra_sampler_clearSamples(TaggedValue self);
void nimbra_sampler_startSampling(TaggedValue self);
void nimbra_sampler_stopSampling(TaggedValue self);
void nimbra_sampler_pauseSampling(TaggedValue self);
void nimbra_sampler_sampleInternalAllocs(TaggedValue self, bool on);
void nimbra_sampler__setSamplerCallback(TaggedValue self, ScriptInstance* callback);
double nimbra_sampler_getSize(TaggedValue self, TaggedValue value);
TaggedValue nimbra_sampler_getMemberNames(TaggedValue self, TaggedValue object, bool instanceNames);
TaggedValue nimbra_sampler_getSamples(TaggedValue self);
double nimbra_sampler_getSampleCount(TaggedValue self);
double nimbra_sampler__getInvocationCount(TaggedValue self, TaggedValue object, ScriptInstance* qname, uint32_t kind);
bool nimbra_sampler_isGetterSetter(TaggedValue self, TaggedValue object, ScriptInstance* qname);

// nimbra.sampler::NewObjectSample.
TaggedValue nimbra_sampler_NewObjectSample_get_object(SampleObject* self);
double nimbra_sampler_NewObjectSample_get_size(SampleObject* self);

// nimbra.trace::Trace.
void nimbra_trace_Trace_static_setLevel(TaggedValue self, int32_t level, int32_t target);
int32_t nimbra_trace_Trace_static_getLevel(TaggedValue self, int32_t target);
void nimbra_trace_Trace_static_setListener(TaggedValue self, ScriptInstance* listener);
ScriptInstance* nimbra_trace_Trace_static_getListener(TaggedValue self);

} // namespace korvex
