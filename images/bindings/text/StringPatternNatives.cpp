// The pattern helpers of String: _match, _search, _replace and _split. A
// RegExp pattern goes to the matching operations of library/regexp; any
// other pattern is String() of it, matched literally by replace and split
// and compiled without flags by match and search.
//
// The matching runs over views of the subject's characters, in scopes that
// end before anything raises: results are built inside `catching`, and
// a throwing replacement function or a failed allocation is re-thrown only
// after the C++ scratch state is gone (docs/exceptions.md).

#include "engine/exceptions/ExceptionState.h"
#include "images/bindings/text/RegExpNatives.h"
#include "images/bindings/text/RegExpObject.h"
#include "images/bindings/text/StringNatives.h"
#include "images/bindings/text/TextSupport.h"
#include "library/array/ArrayObject.h"
#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpStringOps.h"
#include "library/regexp/RegExpSubject.h"
#include "library/string/StringSearch.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

using namespace text_support;

namespace {

// Chooses between replace's two ways of working: a value of either class is called for each
// replacement, and anything else is turned into text once, up front.
bool isFunction(TaggedValue value) {
    if (!isObject(value)) return false;
    ScriptInstance* object = pointerOf<ScriptInstance>(value);
    return dynamic_cast<FunctionObject*>(object) || dynamic_cast<MethodClosure*>(object);
}

// Runs body inside a catch frame; false with *failure set when it threw.
template <class F>
bool guarded(F& body, ExceptionRecord* failure) {
    // A raise inside body unwinds by longjmp to this frame, so destructors of C++ objects created
    // within body are skipped. Owners declared outside it, such as the vectors and the unique_ptr
    // of the callers, survive and are destroyed normally afterwards.
    return ExceptionState::current()->catching(body, failure);
}

// Does not return, so it must come after the block that holds the C++ scratch objects has closed;
// otherwise their destructors would be skipped.
[[noreturn]] void rethrow(const ExceptionRecord& failure) {
    ExceptionState::current()->rethrow(failure);
}

// An undefined range becomes the value undefined rather than an empty string, so the two stay
// distinguishable in the result array.
TaggedValue rangeValue(RuntimeCore& runtime, String* s, TextRange range) {
    if (range.isUndefined()) return undefinedValue;
    return runtime.stringValue(
        substringOf(runtime, s, static_cast<uint32_t>(range.start), static_cast<uint32_t>(range.end)));
}

// Each step here can allocate and raise while the caller's vector is alive, so the callers run it
// through guarded. No ranges give an empty array, not null.
ArrayObject* arrayOfRanges(RuntimeCore& runtime, String* s, const std::vector<TextRange>& ranges) {
    ArrayObject* array = newArray(runtime, static_cast<uint32_t>(ranges.size()));
    for (const TextRange& range : ranges) appendValue(array, rangeValue(runtime, s, range));
    return array;
}

// A RegExp state for a pattern that is not a RegExp object: String(pattern)
// with no flags; null when it could not be made. The caller owns it.
std::unique_ptr<RegExp> patternFromText(String* text) {
    // The result of withMemory is dropped on purpose: on exhaustion made is still null, and the
    // callers test for that.
    std::unique_ptr<RegExp> made;
    withMemory([&] { made.reset(new RegExp(unitsOf(text), std::u16string_view())); });
    return made;
}

// The replacement function of replace(RegExp, function).
class FunctionReplacer final : public RegExpReplacer {
public:
    FunctionReplacer(RuntimeCore& runtime, String* s, TaggedValue function, int groups)
        : m_runtime(runtime), m_s(s), m_function(function), m_groups(groups) {}

    // Runs once per match. When the call or the conversion of its result throws, the record is
    // kept in m_failure and false is returned, which replaceByPattern sees as a failed replace.
    bool replacement(const RegExpMatch& match, const RegExpSubject&, std::u16string* out) override {
        String* text = nullptr;
        auto call = [&] {
            // Room for kMaxPairs groups plus the match position and the subject. A pattern with
            // two captures passes five arguments: the whole match, groups 1 and 2, the position
            // and the subject.
            TaggedValue args[RegExpMatch::kMaxPairs + 2];
            uint32_t argc = 0;
            // Group 0 is the whole match, hence <= against the capture count; the second bound
            // keeps the writes within args.
            for (int g = 0; g <= m_groups && g < RegExpMatch::kMaxPairs; ++g) {
                // A group that took no part in the match is passed as an empty string, unlike in
                // rangeValue, where such a slot becomes undefined.
                String* part = m_runtime.constants().empty;
                if (match.participated(g))
                    part = substringOf(m_runtime, m_s, static_cast<uint32_t>(match.start[g]),
                                       static_cast<uint32_t>(match.end[g]));
                args[argc++] = m_runtime.stringValue(part);
            }
            args[argc++] = m_runtime.intToValue(match.index());
            args[argc++] = m_runtime.stringValue(m_s);
            TaggedValue result =
                pointerOf<ScriptInstance>(m_function)->callWithArguments(undefinedValue, argc, args);
            // The conversion stays inside the guarded body because it may run script and throw
            // just as the call may.
            text = toStringValue(m_runtime, result);
        };
        if (!guarded(call, &m_failure)) {
            m_failed = true;
            return false;
        }
        // Appended outside the guarded body: if the string cannot grow, the std::bad_alloc travels
        // to the withMemory in replaceByPattern and does not cross the catch frame.
        out->append(unitsOf(text));
        return true;
    }

    bool failed() const { return m_failed; }
    const ExceptionRecord& failure() const { return m_failure; }

private:
    RuntimeCore& m_runtime;
    String* m_s;
    TaggedValue m_function;
    int m_groups;
    bool m_failed = false;
    ExceptionRecord m_failure;
};

// Threw comes with an ExceptionRecord to re-throw. Exhausted has none, so the caller raises Error
// 1000 itself.
enum class Outcome { Done, Threw, Exhausted };

// The replace result of a replacement text, made from its pieces (windows
// of s and of the replacement text) in one new string; one piece shares the
// characters of the text it lies in.
String* joinPieces(RuntimeCore& runtime, String* s, String* replacementText, const std::vector<TextPiece>& pieces) {
    if (pieces.empty()) return runtime.constants().empty;
    if (pieces.size() == 1) {
        const TextPiece& piece = pieces[0];
        // Finds which text the single piece lies in by comparing addresses. A piece of 4 units
        // starting 3 units into s becomes substringOf(s, 3, 7), and one that covers all of s gives
        // back s itself, without a copy.
        for (String* text : {s, replacementText}) {
            std::u16string_view units = unitsOf(text);
            if (piece.data >= units.data() && piece.data + piece.size <= units.data() + units.size()) {
                uint32_t start = static_cast<uint32_t>(piece.data - units.data());
                return substringOf(runtime, text, start, start + static_cast<uint32_t>(piece.size));
            }
        }
    }
    // Summed in 64 bits so that many pieces cannot wrap a 32-bit total and slip under the length
    // limit.
    uint64_t total = 0;
    for (const TextPiece& piece : pieces) total += piece.size;
    if (total > String::kMaxLength) raise(runtime, ErrorClass::Error, 1000);
    char16_t* out = nullptr;
    // The characters are unset until the loop below has filled them. out is the write cursor and
    // ends exactly total units further on.
    String* result = String::createUninitialized(runtime.collector(), static_cast<uint32_t>(total), &out);
    if (!result) raise(runtime, ErrorClass::Error, 1000);
    for (const TextPiece& piece : pieces) {
        std::copy_n(piece.data, piece.size, out);
        out += piece.size;
    }
    // The pieces point into both texts: they stay held by this frame until
    // the copy is done.
    asm volatile("" : : "r"(s), "r"(replacementText) : "memory");
    return result;
}

// replace with a RegExp state; Threw with *failure set when the replacement
// function or an allocation threw, Exhausted when the library ran out of
// memory.
Outcome replaceByPattern(RuntimeCore& runtime, RegExp& regexp, String* s, TaggedValue replacement,
                         String* replacementText, String** result, ExceptionRecord* failure) {
    // A replacement function fills out, while a replacement text fills pieces. Both live outside
    // the guarded calls, so they are freed on every return path.
    std::u16string out;
    std::vector<TextPiece> pieces;
    bool threw = false;
    bool enough = withMemory([&] {
        RegExpSubject subject(unitsOf(s));
        if (replacementText) {
            // The pieces are windows into s and replacementText, not copies, so both strings must
            // outlive them; joinPieces does the copying later.
            pieces = RegExpStringOps::replacePieces(regexp, subject, unitsOf(replacementText));
        } else {
            FunctionReplacer replacer(runtime, s, replacement, regexp.pattern().captureCount());
            if (!RegExpStringOps::replace(regexp, subject, replacer, &out)) {
                *failure = replacer.failure();
                // The body still returns normally here, so withMemory reports true and a separate
                // flag is needed. The record is copied out first because the replacer dies at the
                // end of this block.
                threw = true;
            }
        }
    });
    if (threw) return Outcome::Threw;
    if (!enough) return Outcome::Exhausted;
    // Making the result string may raise while out and pieces are alive, so it is guarded and the
    // failure is handed back as Threw.
    auto make = [&] {
        *result = replacementText ? joinPieces(runtime, s, replacementText, pieces) : makeString(runtime, out);
    };
    return guarded(make, failure) ? Outcome::Done : Outcome::Threw;
}

// replace with a text pattern: the first occurrence only, no $ forms.
String* replaceText(RuntimeCore& runtime, String* s, String* pattern, TaggedValue replacement,
                    String* replacementText) {
    // With s "a-b-c", pattern "-" and replacement "+", at is 1, the window is [1, 2), before is
    // "a" and after is "b-c", which gives "a+b-c".
    int32_t at = StringSearch::indexOf(unitsOf(s), unitsOf(pattern), 0);
    // Without a match the subject itself is returned and a replacement function is not called.
    if (at < 0) return s;
    uint32_t start = static_cast<uint32_t>(at);
    uint32_t end = start + pattern->length();
    String* inserted = replacementText;
    // A null text means the replacement is a function. It gets the matched text, its position and
    // the subject. It can be called without a catch frame because this function holds no C++
    // object with a destructor.
    if (!inserted) {
        TaggedValue args[3] = {runtime.stringValue(substringOf(runtime, s, start, end)), runtime.intToValue(at),
                               runtime.stringValue(s)};
        TaggedValue value = pointerOf<ScriptInstance>(replacement)->callWithArguments(undefinedValue, 3, args);
        inserted = toStringValue(runtime, value);
    }
    String* before = substringOf(runtime, s, 0, start);
    String* after = substringOf(runtime, s, end, s->length());
    String* result = String::concat(runtime.collector(), before, inserted);
    // Skipped when the first concat failed, so the one null test below covers both steps.
    if (result) result = String::concat(runtime.collector(), result, after);
    if (!result) raise(runtime, ErrorClass::Error, 1000);
    return result;
}

ArrayObject* splitText(RuntimeCore& runtime, String* s, String* delimiter, uint32_t limit) {
    uint32_t length = s->length();
    uint32_t dlength = delimiter->length();
    // An empty delimiter yields one string per code unit, up to limit: "abc" with limit 2 gives
    // "a" and "b". A surrogate pair is split into its two halves.
    if (dlength == 0) {
        uint32_t n = length < limit ? length : limit;
        ArrayObject* array = newArray(runtime, n);
        for (uint32_t i = 0; i < n; ++i) appendValue(array, runtime.stringValue(substringOf(runtime, s, i, i + 1)));
        return array;
    }
    ArrayObject* array = newArray(runtime, 0);
    uint32_t pieces = 0;
    uint32_t from = 0;
    for (;;) {
        // Views are taken again after each allocation: flat characters do not
        // move, but taking them is free.
        int32_t at = StringSearch::indexOf(unitsOf(s), unitsOf(delimiter), from);
        // The limit is tested before a piece is added. For "a,b,c" with limit 2, "a" and "b" are
        // stored, the third pass stops here, and the test after the loop drops the rest.
        if (at < 0 || pieces >= limit) break;
        appendValue(array, runtime.stringValue(substringOf(runtime, s, from, static_cast<uint32_t>(at))));
        ++pieces;
        // Continues behind the delimiter, so neighbouring delimiters produce an empty piece
        // between them.
        from = static_cast<uint32_t>(at) + dlength;
    }
    // The tail after the last delimiter counts as a piece even when empty: "a," gives "a" and "".
    // If the delimiter does not occur, this is the whole subject.
    if (pieces < limit) appendValue(array, runtime.stringValue(substringOf(runtime, s, from, length)));
    return array;
}

} // namespace

// A non-global pattern returns what exec returns, while a global one returns an array of the
// matched texts. A pattern given as text has no flags and so takes the exec path.
ArrayObject* String_static__match(MethodContext* context, TaggedValue, String* s, TaggedValue pattern) {
    RuntimeCore& runtime = nativeRuntime(context);
    if (!s) s = runtime.constants().null;
    RegExpObject* object = RegExpObject::asRegExp(pattern);
    // May run script and raise, so it comes before the block that owns C++ memory.
    String* text = object ? nullptr : toStringValue(runtime, pattern);
    RegExp* shared = object ? &object->regexp() : nullptr;
    ArrayObject* result = nullptr;
    ExceptionRecord failure;
    bool ok = true;
    bool enough = true;
    {
        // own is set just for a pattern compiled from text and frees it at the end of the block; a
        // shared RegExp belongs to its script object and must not be deleted here.
        std::unique_ptr<RegExp> own = shared ? nullptr : patternFromText(text);
        RegExp* regexp = shared ? shared : own.get();
        if (!regexp) {
            enough = false;
        } else if (!regexp->global()) {
            // exec creates script values and may raise, which without the guard would skip the
            // destructor of own.
            auto run = [&] { result = regexp_natives::exec(runtime, *regexp, s); };
            ok = guarded(run, &failure);
        } else {
            std::vector<TextRange> ranges;
            // Only ranges leave this body; the strings are made afterwards, because script errors
            // must not be raised inside withMemory.
            enough = withMemory([&] {
                RegExpSubject subject(unitsOf(s));
                ranges = RegExpStringOps::matchGlobal(*regexp, subject);
            });
            auto build = [&] { result = arrayOfRanges(runtime, s, ranges); };
            if (enough) ok = guarded(build, &failure);
        }
    }
    // Both exits come after the block, when own and ranges are gone.
    if (!ok) rethrow(failure);
    if (!enough) raise(runtime, ErrorClass::Error, 1000);
    return result;
}

int32_t String_static__search(MethodContext* context, TaggedValue, String* s, TaggedValue pattern) {
    RuntimeCore& runtime = nativeRuntime(context);
    if (!s) s = runtime.constants().null;
    RegExpObject* object = RegExpObject::asRegExp(pattern);
    String* text = object ? nullptr : toStringValue(runtime, pattern);
    RegExp* shared = object ? &object->regexp() : nullptr;
    int32_t position = -1;
    bool enough = withMemory([&] {
        std::unique_ptr<RegExp> own = shared ? nullptr : patternFromText(text);
        RegExp* regexp = shared ? shared : own.get();
        // patternFromText has already swallowed its own exhaustion, so it is thrown again here to
        // make enough false.
        if (!regexp) throw std::bad_alloc();
        RegExpSubject subject(unitsOf(s));
        position = RegExpStringOps::search(*regexp, subject);
    });
    if (!enough) raise(runtime, ErrorClass::Error, 1000);
    return position;
}

String* String_static__replace(MethodContext* context, TaggedValue, String* s, TaggedValue pattern,
                               TaggedValue replacement) {
    RuntimeCore& runtime = nativeRuntime(context);
    if (!s) s = runtime.constants().null;
    // Converted before the pattern is, so script run by the two conversions keeps this order. Null
    // marks a function replacement for the helpers.
    String* replacementText = isFunction(replacement) ? nullptr : toStringValue(runtime, replacement);
    RegExpObject* object = RegExpObject::asRegExp(pattern);
    if (!object) return replaceText(runtime, s, toStringValue(runtime, pattern), replacement, replacementText);
    String* result = nullptr;
    ExceptionRecord failure;
    switch (replaceByPattern(runtime, object->regexp(), s, replacement, replacementText, &result, &failure)) {
    case Outcome::Done:
        break;
    case Outcome::Threw:
        // Does not return, so control cannot fall into the next case.
        rethrow(failure);
    case Outcome::Exhausted:
        raise(runtime, ErrorClass::Error, 1000);
    }
    return result;
}

ArrayObject* String_static__split(MethodContext* context, TaggedValue, String* s, TaggedValue delimiter,
                                  uint32_t limit) {
    RuntimeCore& runtime = nativeRuntime(context);
    if (!s) s = runtime.constants().null;
    // Tested before the delimiter is looked at, so with limit 0 its String conversion does not
    // run.
    if (limit == 0) return newArray(runtime, 0);
    RegExpObject* object = RegExpObject::asRegExp(delimiter);
    // An empty subject gives an array holding just that string, whatever the delimiter, which is
    // not converted or matched.
    if (s->isEmpty()) {
        ArrayObject* array = newArray(runtime, 1);
        appendValue(array, runtime.stringValue(s));
        return array;
    }
    if (!object) return splitText(runtime, s, toStringValue(runtime, delimiter), limit);
    RegExp& regexp = object->regexp();
    ArrayObject* result = nullptr;
    ExceptionRecord failure;
    bool ok = true;
    bool enough = true;
    {
        std::vector<TextRange> ranges;
        enough = withMemory([&] {
            RegExpSubject subject(unitsOf(s));
            // The library applies the limit itself, so the ranges are turned into an array as they
            // come.
            ranges = RegExpStringOps::split(regexp, subject, limit);
        });
        auto build = [&] { result = arrayOfRanges(runtime, s, ranges); };
        if (enough) ok = guarded(build, &failure);
    }
    if (!ok) rethrow(failure);
    if (!enough) raise(runtime, ErrorClass::Error, 1000);
    return result;
}

} // namespace korvex
