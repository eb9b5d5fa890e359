/*
 * Implements Date on top of a single stored time value per object. Getters split that value into
 * fields, in the local zone or in UTC; setters compute a whole new value from the old one and the
 * arguments, then store it. Construction picks its source by the number and type of arguments: the
 * clock, a parsed text, a number or separate fields. Argument conversion may run script and throw,
 * so the new time is stored only after it has finished.
 */
#include "images/bindings/text/DateNatives.h"

#include "images/bindings/text/DateObject.h"
#include "images/bindings/text/TextSupport.h"
#include "library/date/DateFields.h"
#include "library/date/DateFormatter.h"
#include "library/date/DateMath.h"
#include "library/date/DateParser.h"
#include "library/date/DateSetter.h"
#include "library/date/TimeZone.h"
#include "values/Conversions.h"

#include <string>

namespace korvex {

using namespace text_support;

namespace {

constexpr uint32_t kMaxFields = 7;

const TimeZone& localZone() {
    return SystemTimeZone::instance();
}

const TimeZone& utcZone() {
    return FixedTimeZone::utcZone();
}

// The arguments of a setter call, converted one by one when the setter asks
// (ToNumber may run valueOf, which may throw; the setter keeps no C++ state
// that needs cleaning up).
class RestArguments final : public DateArguments {
public:
    RestArguments(RuntimeCore& runtime, NativeRest args) : m_runtime(runtime), m_args(args) {}
    size_t count() const override { return m_args.count; }
    // The korvex:: prefix is needed: inside the class the plain name finds this member, which
    // hides the conversion function.
    double toNumber(size_t index) override { return korvex::toNumber(m_runtime, m_args.values[index]); }

private:
    RuntimeCore& m_runtime;
    // Refers to the values of the running call, so this object must not outlive it; setFields
    // keeps it as a local.
    NativeRest m_args;
};

double setFields(MethodContext* context, DateObject* self, int firstField, NativeRest args, const TimeZone& zone) {
    RestArguments arguments(nativeRuntime(context), args);
    double t = DateSetter::set(self->time(), firstField, arguments, zone);
    // Reached only when every conversion the setter asked for has succeeded; a valueOf that throws
    // leaves the date as it was.
    self->setTime(t);
    return t;
}

double fieldsTime(RuntimeCore& runtime, NativeRest args, bool local) {
    double fields[kMaxFields];
    // Arguments after the seventh are ignored and not even converted, so their valueOf does not
    // run.
    uint32_t n = args.count < kMaxFields ? args.count : kMaxFields;
    for (uint32_t i = 0; i < n; ++i) fields[i] = toNumber(runtime, args.values[i]);
    // Covers just the entries filled above, as the rest of the array is uninitialized. For (2020,
    // 0) the span has 2 entries, and supplying the missing fields is left to DateFields.
    std::span<const double> given(fields, n);
    return local ? DateFields::fromLocalFields(given, localZone()) : DateFields::fromUtcFields(given);
}

// Shared by the constructor and Date.parse, so the same text gives the same time in both.
double parseText(String* text) {
    return DateParser::parse(unitsOf(text), localZone());
}

} // namespace

void Date_construct_Date(MethodContext* context, DateObject* self, NativeRest args) {
    RuntimeCore& runtime = nativeRuntime(context);
    double t;
    if (args.count == 0) {
        t = DateFields::now();
    } else if (args.count == 1) {
        TaggedValue value = args.values[0];
        // Only an actual string is parsed. Other single values go through ToNumber, so "0" is read
        // as a date text while 0 is a time value.
        if (isString(value)) {
            t = parseText(pointerOf<String>(value));
        } else {
            // Clipping is applied here to the plain number only; the parser's and the fields'
            // results are stored as they come.
            t = DateMath::timeClip(toNumber(runtime, value));
        }
    } else {
        t = fieldsTime(runtime, args, true);
    }
    self->setTime(t);
}

double Date_static_parse(MethodContext* context, TaggedValue, TaggedValue s) {
    return parseText(toStringValue(nativeRuntime(context), s));
}

double Date_static_UTC(MethodContext* context, TaggedValue, NativeRest args) {
    return fieldsTime(nativeRuntime(context), args, false);
}

double Date_valueOf(DateObject* self) {
    return self->time();
}

double Date_getTime(DateObject* self) {
    return self->time();
}

double Date_getTimezoneOffset(DateObject* self) {
    // The offset is looked up for the time this date holds, not for the present, because daylight
    // saving can make it differ between two dates.
    return DateFields::timezoneOffset(self->time(), localZone());
}

// Each use defines a pair that differs only in the zone: Hours gives Date_getHours for local time
// and Date_getUTCHours for UTC.
#define KORVEX_DATE_GETTER(name, field)                                                                            \
    double Date_get##name(DateObject* self) { return DateFields::get(self->time(), DateField::field, localZone()); } \
    double Date_getUTC##name(DateObject* self) { return DateFields::get(self->time(), DateField::field, utcZone()); }
KORVEX_DATE_GETTER(FullYear, FullYear)
KORVEX_DATE_GETTER(Month, Month)
KORVEX_DATE_GETTER(Date, Date)
KORVEX_DATE_GETTER(Day, Day)
KORVEX_DATE_GETTER(Hours, Hours)
KORVEX_DATE_GETTER(Minutes, Minutes)
KORVEX_DATE_GETTER(Seconds, Seconds)
KORVEX_DATE_GETTER(Milliseconds, Milliseconds)
#undef KORVEX_DATE_GETTER

double Date__setTime(DateObject* self, double t) {
    double clipped = DateMath::timeClip(t);
    self->setTime(clipped);
    // Returns the clipped value and not the argument, so the caller sees what was stored.
    return clipped;
}

// The position names the field that the first argument sets. The whole argument list goes along,
// so setHours can take minutes after the hours.
#define KORVEX_DATE_SETTER(name, position)                                                                     \
    double Date_set##name(MethodContext* context, DateObject* self, NativeRest args) {                         \
        return setFields(context, self, DateSetter::position, args, localZone());                              \
    }                                                                                                          \
    double Date_setUTC##name(MethodContext* context, DateObject* self, NativeRest args) {                      \
        return setFields(context, self, DateSetter::position, args, utcZone());                                \
    }
// Day has a getter but no setter here, as the weekday follows from the date.
KORVEX_DATE_SETTER(FullYear, kFullYear)
KORVEX_DATE_SETTER(Month, kMonth)
KORVEX_DATE_SETTER(Date, kDate)
KORVEX_DATE_SETTER(Hours, kHours)
KORVEX_DATE_SETTER(Minutes, kMinutes)
KORVEX_DATE_SETTER(Seconds, kSeconds)
KORVEX_DATE_SETTER(Milliseconds, kMilliseconds)
#undef KORVEX_DATE_SETTER

String* Date__toString(MethodContext* context, DateObject* self, int32_t index) {
    RuntimeCore& runtime = nativeRuntime(context);
    String* result = nullptr;
    {
        // The index chooses the text form and is passed on unchecked; the local zone goes with it
        // whichever form is asked for.
        std::u16string text = DateFormatter::format(self->time(), index, localZone());
        result = String::fromUtf16(runtime.collector(), text.data(), text.size());
    }
    // By now the formatted text is gone, so raising leaves no string buffer behind.
    if (!result) raise(runtime, ErrorClass::Error, 1000);
    return result;
}

} // namespace korvex
