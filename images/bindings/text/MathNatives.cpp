#include "images/bindings/text/MathNatives.h"

#include "images/bindings/text/MathClass.h"
#include "images/bindings/text/MathFunctions.h"
#include "images/bindings/text/TextSupport.h"
#include "values/Conversions.h"

#include <cmath>
#include <limits>
#include <typeinfo>

namespace korvex {

namespace {

// min and max: the arguments converted in turn from the identity value
// (+Infinity for min, -Infinity for max) until one is NaN; the arguments
// after it are not converted.
template <class Step>
double fold(MethodContext* context, double identity, NativeRest values, Step step) {
    double result = identity;
    RuntimeCore& runtime = nativeRuntime(context);
    for (uint32_t i = 0; i < values.count; ++i) {
        result = step(result, toNumber(runtime, values.values[i]));
        if (std::isnan(result)) return result;
    }
    return result;
}

} // namespace

double Math_static_abs(TaggedValue, double x) { return MathFunctions::abs(x); }
double Math_static_acos(TaggedValue, double x) { return MathFunctions::acos(x); }
double Math_static_asin(TaggedValue, double x) { return MathFunctions::asin(x); }
double Math_static_atan(TaggedValue, double x) { return MathFunctions::atan(x); }
double Math_static_atan2(TaggedValue, double y, double x) { return MathFunctions::atan2(y, x); }
double Math_static_ceil(TaggedValue, double x) { return MathFunctions::ceil(x); }
double Math_static_cos(TaggedValue, double x) { return MathFunctions::cos(x); }
double Math_static_exp(TaggedValue, double x) { return MathFunctions::exp(x); }
double Math_static_floor(TaggedValue, double x) { return MathFunctions::floor(x); }
double Math_static_log(TaggedValue, double x) { return MathFunctions::log(x); }
double Math_static_pow(TaggedValue, double x, double y) { return MathFunctions::pow(x, y); }
double Math_static_round(TaggedValue, double x) { return MathFunctions::round(x); }
double Math_static_sin(TaggedValue, double x) { return MathFunctions::sin(x); }
double Math_static_sqrt(TaggedValue, double x) { return MathFunctions::sqrt(x); }
double Math_static_tan(TaggedValue, double x) { return MathFunctions::tan(x); }

double Math_static_random(TaggedValue receiver) {
    // The receiver is the class object (packed as a plain pointer or tagged).
    ScriptInstance* object = pointerOf<ScriptInstance>(receiver);
    MathClass* math = object && typeid(*object) == typeid(MathClass) ? static_cast<MathClass*>(object) : nullptr;
    if (math) return math->nextRandom();
    // Not reached for calls through Math; a generator of its own keeps the
    // contract for any other receiver.
    static uint32_t fallback = 0x2545F491u;
    return MathClass::step(&fallback);
}

double Math_static_min(MethodContext* context, TaggedValue, NativeRest values) {
    return fold(context, std::numeric_limits<double>::infinity(), values, MathFunctions::min);
}

double Math_static_max(MethodContext* context, TaggedValue, NativeRest values) {
    return fold(context, -std::numeric_limits<double>::infinity(), values, MathFunctions::max);
}

double Math_static__min(TaggedValue, double x, double y) { return MathFunctions::fastMin(x, y); }
double Math_static__max(TaggedValue, double x, double y) { return MathFunctions::fastMax(x, y); }

} // namespace korvex
