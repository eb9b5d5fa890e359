// DateObject: the instances of Date (and of script subclasses of it).
//
// Layout: the ScriptInstance header, then the time value: a double holding
// an integer count of milliseconds since 1970-01-01T00:00:00 UTC that has
// passed TimeClip, or NaN for an invalid date. A new object is invalid until
// its constructor runs.
#pragma once

#include "objects/ScriptInstance.h"

#include <limits>

namespace korvex {

class DateObject final : public ScriptInstance {
public:
    // The native creator named in Natives.def.
    static ScriptInstance* createInstanceObject(DispatchTable* instanceTable, ScriptInstance* prototype);
    static DateObject* asDate(TaggedValue value);

    double time() const { return m_time; }
    // Stores t as it is (the caller has applied TimeClip).
    void setTime(double t) { m_time = t; }

    ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) override;

    DateObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    double m_time = std::numeric_limits<double>::quiet_NaN();
};

} // namespace korvex
