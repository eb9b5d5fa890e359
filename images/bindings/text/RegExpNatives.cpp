/*
 * Connects script calls on RegExp objects to the RegExp state each object owns. The constructor
 * builds a state and hands it over through adopt, and the other natives reach it through regexp().
 * Work that may run out of memory goes inside withMemory, and the failure is raised as Error 1000
 * only after the lambda's locals are gone. exec matches first and builds the result array
 * afterwards, while test stops at the yes or no answer.
 */
#include "images/bindings/text/RegExpNatives.h"

#include "engine/exceptions/ExceptionState.h"
#include "images/bindings/text/RegExpObject.h"
#include "images/bindings/text/TextSupport.h"
#include "library/array/ArrayObject.h"
#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpSubject.h"

#include <optional>

namespace korvex {

using namespace text_support;

namespace {

constexpr int kErrorFlagsWithRegExp = 1100;

void setNamed(RuntimeCore& runtime, ArrayObject* array, std::u16string_view name, TaggedValue value) {
    array->setByKey(ScriptInstance::keyForName(internUnits(runtime, name)), value);
}

// The exec array of a successful match of s: the whole match and every
// group of the pattern, undefined for those that did not take part (the
// engine reports only up to the last group that did).
ArrayObject* execResult(RuntimeCore& runtime, const RegExp& regexp, String* s, const RegExpMatch& match) {
    // The extra one is the whole match, group 0. For (a)|(b) on "a" the array has 3 elements
    // although the last group took no part.
    int groups = regexp.pattern().captureCount() + 1;
    if (groups > RegExpMatch::kMaxPairs) groups = RegExpMatch::kMaxPairs;
    if (groups < match.count) groups = match.count;
    ArrayObject* array = newArray(runtime, static_cast<uint32_t>(groups));
    for (int g = 0; g < groups; ++g) {
        TaggedValue value = undefinedValue;
        if (match.participated(g))
            value = runtime.stringValue(substringOf(runtime, s, static_cast<uint32_t>(match.start[g]),
                                                    static_cast<uint32_t>(match.end[g])));
        appendValue(array, value);
    }
    setNamed(runtime, array, u"index", runtime.intToValue(match.index()));
    setNamed(runtime, array, u"input", runtime.stringValue(s));
    if (regexp.hasNamedGroups()) {
        for (const RegExpPattern::NamedGroup& group : regexp.pattern().namedGroups()) {
            int number = regexp.pattern().groupNumber(group.name, &match);
            // A named group that took no part reads as the empty string here, while its numbered
            // element is undefined.
            String* text = runtime.constants().empty;
            if (match.participated(number))
                text = substringOf(runtime, s, static_cast<uint32_t>(match.start[number]),
                                   static_cast<uint32_t>(match.end[number]));
            setNamed(runtime, array, group.name, runtime.stringValue(text));
        }
    }
    return array;
}

} // namespace

namespace regexp_natives {

ArrayObject* exec(RuntimeCore& runtime, RegExp& regexp, String* s) {
    // A null string is replaced by the runtime's null constant, so there is always a text to
    // search.
    if (!s) s = runtime.constants().null;
    std::u16string_view units = unitsOf(s);
    RegExpMatch match;
    bool found = false;
    // The subject may hold a copy of the text; it is gone before any
    // allocation below can raise.
    bool enough = withMemory([&] {
        RegExpSubject subject(units);
        found = regexp.exec(subject, &match);
    });
    // Must come before the test of found, which is also false when memory ran out and would pass
    // for no match.
    if (!enough) raise(runtime, ErrorClass::Error, 1000);
    if (!found) return nullptr;
    // Building the array allocates; the names table of the pattern is only
    // read (the state outlives the call: the receiver holds it).
    ExceptionRecord failure;
    ArrayObject* result = nullptr;
    auto build = [&] { result = execResult(runtime, regexp, s, match); };
    // A raise while the array is being built is caught into failure and raised again from here, so
    // a partly filled array is never returned.
    if (!ExceptionState::current()->catching(build, &failure)) ExceptionState::current()->rethrow(failure);
    return result;
}

} // namespace regexp_natives

void RegExp_construct_RegExp(MethodContext* context, RegExpObject* self, TaggedValue pattern, TaggedValue flags) {
    RuntimeCore& runtime = nativeRuntime(context);
    RegExp* made = nullptr;
    if (RegExpObject* other = RegExpObject::asRegExp(pattern)) {
        // Any flags value other than undefined is refused, even one equal to the flags the other
        // RegExp already has.
        if (!isUndefined(flags)) raise(runtime, ErrorClass::TypeError, kErrorFlagsWithRegExp);
        RegExp& source = other->regexp();
        // The new object gets its own copy. Each object deletes the state it holds, so a shared
        // pointer would be freed twice.
        withMemory([&] { made = new RegExp(source); });
    } else {
        // Both conversions may run script: they come before the state is made.
        String* source = isUndefined(pattern) ? runtime.constants().empty : toStringValue(runtime, pattern);
        // Undefined flags stay null and reach the RegExp as an empty optional, which keeps them
        // distinct from an empty flags string.
        String* flagText = isUndefined(flags) ? nullptr : toStringValue(runtime, flags);
        std::u16string_view sourceUnits = unitsOf(source);
        std::optional<std::u16string_view> flagUnits;
        if (flagText) flagUnits = unitsOf(flagText);
        withMemory([&] { made = new RegExp(sourceUnits, flagUnits); });
    }
    // Raised before adopt, so on failure the object keeps whatever state it had.
    if (!made) raise(runtime, ErrorClass::Error, 1000);
    self->adopt(made);
}

String* RegExp_get_source(MethodContext* context, RegExpObject* self) {
    // regexp() makes the default state when the constructor has not run, so even this getter and
    // the flag accessors below may allocate and raise Error 1000.
    return makeString(nativeRuntime(context), self->regexp().source());
}

bool RegExp_get_global(RegExpObject* self) {
    return self->regexp().global();
}

bool RegExp_get_ignoreCase(RegExpObject* self) {
    return self->regexp().ignoreCase();
}

bool RegExp_get_multiline(RegExpObject* self) {
    return self->regexp().multiline();
}

bool RegExp_get_dotall(RegExpObject* self) {
    return self->regexp().dotall();
}

bool RegExp_get_extended(RegExpObject* self) {
    return self->regexp().extended();
}

int32_t RegExp_get_lastIndex(RegExpObject* self) {
    return self->regexp().lastIndex();
}

void RegExp_set_lastIndex(RegExpObject* self, int32_t i) {
    // The index lives in the RegExp state, so running the constructor again replaces it together
    // with the pattern.
    self->regexp().setLastIndex(i);
}

ArrayObject* RegExp_exec(MethodContext* context, RegExpObject* self, String* s) {
    // A null result means no match; errors are raised instead.
    return regexp_natives::exec(nativeRuntime(context), self->regexp(), s);
}

bool RegExp_test(MethodContext* context, RegExpObject* self, String* s) {
    if (!s) s = nativeRuntime(context).constants().null;
    std::u16string_view units = unitsOf(s);
    RegExp& regexp = self->regexp();
    bool found = false;
    // As in exec, the subject exists only inside the lambda and is destroyed before the raise
    // below.
    bool enough = withMemory([&] {
        RegExpSubject subject(units);
        found = regexp.test(subject);
    });
    if (!enough) raise(nativeRuntime(context), ErrorClass::Error, 1000);
    return found;
}

String* RegExp_toString(MethodContext* context, RegExpObject* self) {
    RuntimeCore& runtime = nativeRuntime(context);
    RegExp& regexp = self->regexp();
    String* result = nullptr;
    // The temporary text is released when the lambda ends. A null result covers both a failure to
    // build the text and a failure to allocate the string.
    withMemory([&] {
        std::u16string text = regexp.toString();
        result = String::fromUtf16(runtime.collector(), text.data(), text.size());
    });
    if (!result) raise(runtime, ErrorClass::Error, 1000);
    return result;
}

} // namespace korvex
