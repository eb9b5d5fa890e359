// The thunk between an argument vector and a native handler: optional
// defaults decoded from the unit, rest parameters, void and typed results,
// on hand-made natives bound through a unit's native tables.
#include "tests/loader/LoaderTestSupport.h"

#include "loader/NativeThunk.h"

#include <bit>

namespace korvex::test {
namespace {

// Calls three natives through their thunks with hand-built argument words and checks what reaches
// each handler and which word comes back. The fixture constructor writes a unit of three native
// methods, loads it with a table whose entries stand in the same order, and resets the shared
// `seen`. Each handler copies its arguments into `seen`, which the test reads after the call. Word
// 0 of an argument vector is the receiver, so the argument count passed to the thunk is one less
// than the number of words.
struct Seen {
    int32_t i = 0;
    double d = 0;
    bool b = false;
    String* s = nullptr;
    TaggedValue receiver = 0;
    // Starts as a non-null pointer and 99, so a test that later reads null and 0 knows that the
    // thunk supplied them.
    NativeRest rest{reinterpret_cast<const TaggedValue*>(1), 99};
};
Seen seen;

// (int, Number = 2.5, Boolean = true): int
int32_t optionals(TaggedValue receiver, int32_t i, double d, bool b) {
    seen.receiver = receiver;
    seen.i = i;
    seen.d = d;
    seen.b = b;
    return -i;
}
// (int, ...rest): void
void withRest(TaggedValue, int32_t i, NativeRest rest) {
    seen.i = i;
    seen.rest = rest;
}
// (String = "fallback", uint = 2147483647): Number
double stringAndUint(TaggedValue, String* s, uint32_t u) {
    seen.s = s;
    return static_cast<double>(u) / 2;
}

class Natives final : public NativeTables {
public:
    // The index is the position at which the constructor adds the method: 0 for optionals, 1 for
    // withRest, 2 for stringAndUint. Reordering either side binds a signature to the wrong
    // handler.
    const NativeMethodEntry* method(uint32_t index) const override {
        return index < 3 ? &entries[index] : nullptr;
    }
    const NativeClassEntry* classEntry(uint32_t) const override { return nullptr; }
    const NativeScriptEntry* scriptEntry(uint32_t) const override { return nullptr; }

    NativeMethodEntry entries[3] = {
        {reinterpret_cast<const void*>(&optionals), nativeThunkOf<&optionals>(), 0x00480000},
        {reinterpret_cast<const void*>(&withRest), nativeThunkOf<&withRest>(), 0x00480000},
        {reinterpret_cast<const void*>(&stringAndUint), nativeThunkOf<&stringAndUint>(), 0x00480000},
    };
};

class NativeThunkTest : public LoaderTest {
protected:
    NativeThunkTest() {
        UnitWriter w;
        uint32_t pub = w.publicNamespace();
        uint32_t intType = w.qname(pub, "int");
        uint32_t uintType = w.qname(pub, "uint");
        uint32_t numberType = w.qname(pub, "Number");
        uint32_t booleanType = w.qname(pub, "Boolean");
        uint32_t stringType = w.qname(pub, "String");

        kvb::MethodSignature a;
        a.returnType = intType;
        a.paramTypes = {intType, numberType, booleanType};
        a.flags = MethodDescriptor::kNativeFlag;
        // Two defaults for three parameters belong to the last two, so the int stays required.
        a.optionals = {{w.number(2.5), kvb::ValueKind::Double}, {0x0B, kvb::ValueKind::True}};
        w.method(a);

        kvb::MethodSignature b;
        // Only the int is listed; the rest parameter is declared by the flag alone.
        b.paramTypes = {intType};
        b.flags = MethodDescriptor::kNativeFlag | MethodDescriptor::kNeedRest;
        w.method(b);

        kvb::MethodSignature c;
        c.returnType = numberType;
        c.paramTypes = {stringType, uintType};
        c.flags = MethodDescriptor::kNativeFlag;
        c.optionals = {{w.string("fallback"), kvb::ValueKind::Utf8},
                       {w.unsignedInteger(2147483647u), kvb::ValueKind::Uint}};
        w.method(c);

        addScriptForClasses(w, {});
        ParseOptions options;
        // The tables have to be set before loading, because a unit with native methods is rejected
        // with 1079 when none are given.
        options.natives = &natives;
        unit = load(w.finish(), options);
        seen = Seen{};
    }

    // `words` is a copy that dies when the call returns, so a rest pointer taken from it must not
    // be followed afterwards. Handler must be the one bound to `method`, which the thunk
    // comparison checks.
    template <auto Handler>
    NativeWord call(uint32_t method, std::vector<NativeWord> words) {
        MethodDescriptor* m = unit->method(method);
        EXPECT_TRUE(m->isNative());
        EXPECT_EQ(m->nativeThunk(), nativeThunkOf<Handler>());
        return NativeThunk<decltype(Handler)>::callMethod(nullptr, m, static_cast<uint32_t>(words.size() - 1),
                                                          words.data());
    }

    static NativeWord word(double d) { return std::bit_cast<NativeWord>(d); }

    Natives natives;
    BytecodeUnit* unit = nullptr;
};

TEST_F(NativeThunkTest, OmittedOptionalsGetTheUnitsDefaultsAndGivenOnesTheirValues) {
    struct Case {
        std::vector<NativeWord> words;
        int32_t i;
        double d;
        bool b;
    };
    const Case cases[] = {
        {{immediateInteger(3), 7}, 7, 2.5, true},
        {{immediateInteger(3), 7, word(-1.25)}, 7, -1.25, true},
        {{immediateInteger(3), 7, word(0.5), 0}, 7, 0.5, false},
    };
    // The first case passes two words, so the count is 1 and both defaults apply; the second
    // leaves out only the Boolean, and the third gives all three.
    for (const Case& c : cases) {
        NativeWord result = call<&optionals>(0, c.words);
        EXPECT_EQ(seen.receiver, immediateInteger(3));
        EXPECT_EQ(seen.i, c.i);
        EXPECT_EQ(seen.d, c.d);
        EXPECT_EQ(seen.b, c.b);
        // An int result comes back sign-extended.
        EXPECT_EQ(static_cast<int64_t>(result), -int64_t(c.i));
    }
}

TEST_F(NativeThunkTest, StringAndLargeUintDefaultsAndNumberResult) {
    // Only the receiver is passed, so the count is 0 and both parameters take their defaults.
    NativeWord result = call<&stringAndUint>(2, {undefinedValue});
    ASSERT_NE(seen.s, nullptr);
    EXPECT_TRUE(seen.s->equalsLatin1("fallback"));
    EXPECT_EQ(std::bit_cast<double>(result), 2147483647.0 / 2);

    String* given = interned("given");
    result = call<&stringAndUint>(2, {undefinedValue, reinterpret_cast<uintptr_t>(given), 10});
    EXPECT_EQ(seen.s, given);
    EXPECT_EQ(std::bit_cast<double>(result), 5.0);
}

TEST_F(NativeThunkTest, RestGetsTheSurplusWordsOrNullAndZeroAndVoidIsUndefined) {
    // The count is 1 and the int takes it, which leaves no surplus words.
    NativeWord result = call<&withRest>(1, {undefinedValue, 4});
    EXPECT_EQ(result, undefinedValue);
    EXPECT_EQ(seen.i, 4);
    EXPECT_EQ(seen.rest.values, nullptr);
    EXPECT_EQ(seen.rest.count, 0u);

    // Called directly and not through call(), because the vector must outlive the call for the
    // rest values to be read. Count 3 less the int leaves 2 rest values, which start at words + 2
    // without being copied.
    std::vector<NativeWord> words = {undefinedValue, 5, immediateInteger(1), trueValue};
    MethodDescriptor* m = unit->method(1);
    result = NativeThunk<decltype(&withRest)>::callMethod(nullptr, m, 3, words.data());
    EXPECT_EQ(result, undefinedValue);
    EXPECT_EQ(seen.i, 5);
    ASSERT_EQ(seen.rest.count, 2u);
    EXPECT_EQ(seen.rest.values, reinterpret_cast<const TaggedValue*>(words.data() + 2));
    EXPECT_EQ(seen.rest.values[0], immediateInteger(1));
    EXPECT_EQ(seen.rest.values[1], trueValue);
}

TEST_F(NativeThunkTest, ReferenceResultsComeBackAsTaggedValuesAndNullAsZero) {
    String* s = interned("text");
    EXPECT_EQ(native_detail::toWord<String*>(s), withTag(s, StringTag));
    EXPECT_EQ(native_detail::toWord<String*>(nullptr), 0u);
    Namespace* ns = publicNs();
    EXPECT_EQ(native_detail::toWord<Namespace*>(ns), withTag(ns, NamespaceTag));
    // A signed result is sign-extended to the full word, while the uint below is zero-extended and
    // keeps its upper half clear.
    EXPECT_EQ(native_detail::toWord<int32_t>(-2), static_cast<NativeWord>(-2));
    EXPECT_EQ(native_detail::toWord<uint32_t>(0xFFFFFFFFu), 0xFFFFFFFFull);
}

} // namespace
} // namespace korvex::test
