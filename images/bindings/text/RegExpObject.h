// RegExpObject: the instances of RegExp (and of script subclasses of it).
//
// Layout: the ScriptInstance header, then one pointer to the RegExp state
// (library/regexp/RegExp.h: source, flags, lastIndex, the compiled pattern),
// owned by the object and freed with it. An object whose constructor has not
// run yet has no state; it reads as the empty pattern "(?:)" with no flags,
// made on first use.
#pragma once

#include "objects/ScriptInstance.h"

namespace korvex {

class RegExp;

class RegExpObject final : public ScriptInstance {
public:
    // The native creator named in Natives.def.
    static ScriptInstance* createInstanceObject(DispatchTable* instanceTable, ScriptInstance* prototype);
    // The RegExp behind a value, or null when it is not a RegExpObject.
    static RegExpObject* asRegExp(TaggedValue value);

    // The state, made as "(?:)" when missing (Error 1000 without memory).
    RegExp& regexp();
    // Replaces the state (the object takes ownership).
    void adopt(RegExp* regexp);

    void finalize() override;
    ScriptInstance* createInstance(DispatchTable* instanceTable, ScriptInstance* prototype) override;

    RegExpObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}
    ~RegExpObject() override;

private:
    RegExp* m_regexp = nullptr;
};

} // namespace korvex
