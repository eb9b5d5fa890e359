// The natives of Math: each function over MathFunctions, random over the
// class object's generator.
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

// Lets script reach the Math functions through plain C++ signatures. The fixed-argument functions
// receive doubles, so they need no context. min and max take a context and the raw values because
// they convert the arguments themselves and stop at the first NaN. The receiver matters only to
// random, which looks there for the class object holding the generator state; the others ignore
// it.
double Math_static_abs(TaggedValue receiver, double x);
double Math_static_acos(TaggedValue receiver, double x);
double Math_static_asin(TaggedValue receiver, double x);
double Math_static_atan(TaggedValue receiver, double x);
double Math_static_atan2(TaggedValue receiver, double y, double x);
double Math_static_ceil(TaggedValue receiver, double x);
double Math_static_cos(TaggedValue receiver, double x);
double Math_static_exp(TaggedValue receiver, double x);
double Math_static_floor(TaggedValue receiver, double x);
double Math_static_log(TaggedValue receiver, double x);
double Math_static_pow(TaggedValue receiver, double x, double y);
double Math_static_random(TaggedValue receiver);
double Math_static_round(TaggedValue receiver, double x);
double Math_static_sin(TaggedValue receiver, double x);
double Math_static_sqrt(TaggedValue receiver, double x);
double Math_static_tan(TaggedValue receiver, double x);
double Math_static_min(MethodContext* context, TaggedValue receiver, NativeRest values);
double Math_static_max(MethodContext* context, TaggedValue receiver, NativeRest values);
double Math_static__min(TaggedValue receiver, double x, double y);
double Math_static__max(TaggedValue receiver, double x, double y);

} // namespace korvex
