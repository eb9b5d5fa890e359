/*
 * Checks the exception layer piece by piece: the error-code table, catch frames and the state they
 * restore, the raising helpers, handler lookup and the natives behind Error. Statements run inside
 * ExceptionState::catching, which returns true on a normal exit, or false with the record filled
 * in when they throw; a null record pointer is accepted. A throw leaves by a long jump, so code
 * after it in the throwing frames does not run. Tests that install a factory, a stack hook or a
 * first-frame hook remove it again before they end, because the fixture's state would otherwise
 * keep pointing at it.
 */
#include "engine/exceptions/ErrorCodes.h"
#include "engine/exceptions/ErrorNatives.h"
#include "engine/exceptions/HandlerEntry.h"
#include "tests/engine-exceptions/EngineTestSupport.h"
#include "values/ValueErrors.h"

#include <cstring>

namespace korvex::test {
namespace {

// ---- the error-code table ---------------------------------------------------------------

struct CodeCase {
    int code;
    // Both classes are held as names and compared as text, so a failure prints a readable class
    // and not an enumerator's number.
    const char* primary;
    const char* secondary;
};

// Each row pins both classes of one code. Six of the sixteen rows differ between the two, such as
// 1063 with ArgumentError first and VerifyError second, so reading the fields the wrong way round
// fails here.
TEST(ErrorCodeTable, ClassesOfCodesWithOneAndTwoUses) {
    const CodeCase cases[] = {
        {1000, "Error", "Error"},
        {1006, "TypeError", "TypeError"},
        {1008, "ReferenceError", "TypeError"},
        {1009, "TypeError", "TypeError"},
        {1014, "VerifyError", "TypeError"},
        {1023, "VerifyError", "Error"},
        {1052, "URIError", "URIError"},
        {1063, "ArgumentError", "VerifyError"},
        {1066, "EvalError", "EvalError"},
        {1069, "ReferenceError", "ReferenceError"},
        {1080, "TypeError", "VerifyError"},
        {1107, "VerifyError", "VerifyError"},
        {1125, "RangeError", "RangeError"},
        {1503, "Error", "Error"},
        {1507, "ArgumentError", "TypeError"},
        {1510, "TypeError", "TypeError"},
    };
    for (const CodeCase& c : cases) {
        const ErrorCodeInfo* info = findErrorCode(c.code);
        // A fatal check, because the next two lines dereference the entry.
        ASSERT_NE(info, nullptr) << c.code;
        EXPECT_STREQ(errorTypeName(info->primaryClass), c.primary) << c.code;
        EXPECT_STREQ(errorTypeName(info->secondaryClass), c.secondary) << c.code;
    }
}

// The two lookups treat a missing code differently: findErrorCode answers null, while
// errorTypeForCode falls back to Error. The value -1009 is in the list because 1009 is a real
// entry, so a lookup that dropped the sign would be noticed.
TEST(ErrorCodeTable, GapsAndUnknownCodesAreNotInTheTableAndRaiseAsError) {
    for (int code : {0, 999, 1028, 1029, 1036, 1038, 1044, 1048, 1055, 1061, 1062, 1073, 1099, 1105, 1106, 1129, 1499,
                     1511, -1009}) {
        EXPECT_EQ(findErrorCode(code), nullptr) << code;
        EXPECT_EQ(errorTypeForCode(code), ErrorType::Error) << code;
    }
    // A code with its own entry must not take the fallback; without this line a function that
    // answered Error for everything would pass.
    EXPECT_EQ(errorTypeForCode(1034), ErrorType::TypeError);
}

TEST(ErrorCodeTable, EveryMessageIsErrorHashAndTheCode) {
    uint32_t count = 0;
    const ErrorCodeInfo* table = errorCodeTable(&count);
    ASSERT_GT(count, 0u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(errorMessageText(table[i].code), "Error #" + std::to_string(table[i].code));
        // Compares addresses, not contents: the lookup has to return this very entry. A code
        // listed twice would fail too, since one lookup result cannot be both entries.
        EXPECT_EQ(findErrorCode(table[i].code), &table[i]);
    }
}

// The array follows the numeric order of ErrorType, so names[i] must parse to the value i and
// print back as the same text. The order matters to the factory double, which indexes its dispatch
// tables by that number.
TEST(ErrorCodeTable, ClassNamesRoundTripInTheirFixedOrder) {
    const char* names[] = {"Error",     "DefinitionError", "EvalError",   "RangeError",         "ReferenceError",
                           "SecurityError", "SyntaxError", "TypeError",   "URIError",           "VerifyError",
                           "UninitializedError", "ArgumentError"};
    // Keeps the indexed loop inside the array: an error type added without a name here stops the
    // test before names[i] is read past the end.
    ASSERT_EQ(sizeof(names) / sizeof(names[0]), kErrorTypeCount);
    for (uint32_t i = 0; i < kErrorTypeCount; ++i) {
        ErrorType type{};
        ASSERT_TRUE(errorTypeFromName(names[i], &type)) << names[i];
        EXPECT_EQ(static_cast<uint32_t>(type), i);
        EXPECT_STREQ(errorTypeName(type), names[i]);
    }
    ErrorType type{};
    // A near miss on purpose: "Errors" begins with a valid name, so a lookup that matched only a
    // prefix would accept it.
    EXPECT_FALSE(errorTypeFromName("Errors", &type));
    EXPECT_EQ(errorTypeOf(ErrorClass::ReferenceError), ErrorType::ReferenceError);
    EXPECT_EQ(errorTypeOf(ErrorClass::VerifyError), ErrorType::VerifyError);
}

// ---- frames and throws through native code ------------------------------------------------

class ExceptionsTest : public EngineTest {};

// Native frames between the throw and the catch: nothing with a destructor.
__attribute__((noinline)) void throwAtDepth(ExceptionState& state, int depth, TaggedValue value) {
    // Ends the recursion if throwValue ever returned: depth 0 would fall through to a call with
    // -1, which stops here.
    if (depth < 0)
        return;
    if (depth == 0)
        state.throwValue(value);
    throwAtDepth(state, depth - 1, value);
    // The empty asm statement leaves work after the recursive call, so the compiler cannot turn
    // that call into a jump. Depth 20 therefore gives 21 real native frames for the throw to
    // cross.
    asm volatile("");
}

// Nests two frames and throws twice. The value 42 comes from 21 calls deep and lands in the inner
// frame; 7 is thrown once that frame is unlinked and so must land in the outer one.
TEST_F(ExceptionsTest, ThrowThroughNativeFramesReachesTheInnermostFrameAndUnlinksIt) {
    int reachedAfterThrow = 0;
    ExceptionRecord outer;
    auto body = [&] {
        ExceptionRecord inner;
        auto deep = [&] {
            throwAtDepth(exceptions, 20, immediateInteger(42));
            // Reached only if control came back from the throw, so the count has to stay 0.
            ++reachedAfterThrow;
        };
        EXPECT_FALSE(exceptions.catching(deep, &inner));
        EXPECT_EQ(inner.value, immediateInteger(42));
        EXPECT_TRUE(inner.isCatchable());
        EXPECT_EQ(exceptions.frameDepth(), 1u); // only the outer frame is left
        exceptions.throwValue(immediateInteger(7));
    };
    EXPECT_FALSE(exceptions.catching(body, &outer));
    EXPECT_EQ(outer.value, immediateInteger(7));
    EXPECT_EQ(reachedAfterThrow, 0);
    EXPECT_EQ(exceptions.frameDepth(), 0u);
    EXPECT_EQ(exceptions.innermostFrame(), nullptr);
}

TEST_F(ExceptionsTest, NormalExitUnlinksAndReturnsTrue) {
    int ran = 0;
    auto body = [&] {
        // The frame is linked while the statement runs, hence a depth of 1 here and 0 after the
        // normal exit.
        EXPECT_EQ(exceptions.frameDepth(), 1u);
        ++ran;
    };
    EXPECT_TRUE(exceptions.catching(body, nullptr));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(exceptions.frameDepth(), 0u);
}

// Plays the stack whose top a catch frame saves and puts back. It only stores the pointer and
// counts the resets; the interpreter tests give this role to the execution engine.
class CountingStack final : public StackSegmentHooks {
public:
    void* stackTop() override { return top; }
    void resetStackTop(void* t) override {
        top = t;
        ++resets;
    }
    void* top = nullptr;
    int resets = 0;
};

// The body changes three pieces of state and then throws, and all three must be back at the values
// they had on entry. The second half repeats the changes without a throw, where the default
// namespace is treated differently.
TEST_F(ExceptionsTest, CatchRestoresMethodLinkStackTopAndDefaultNamespace) {
    CountingStack stack;
    exceptions.setStackSegmentHooks(&stack);
    int link = 0;
    int innerLink = 0;
    char segment[64];
    stack.top = segment;
    exceptions.setMethodFrameLink(&link);
    TaggedValue dxns = withTag(segment, NamespaceTag); // only compared, never read
    exceptions.setDefaultXmlNamespace(nullNamespaceValue);
    auto body = [&] {
        exceptions.setMethodFrameLink(&innerLink);
        stack.top = segment + 32;
        exceptions.setDefaultXmlNamespace(dxns);
        exceptions.throwValue(undefinedValue);
    };
    EXPECT_FALSE(exceptions.catching(body, nullptr));
    EXPECT_EQ(exceptions.methodFrameLink(), &link);
    EXPECT_EQ(stack.top, segment);
    EXPECT_EQ(exceptions.defaultXmlNamespace(), nullNamespaceValue);

    // The normal exit restores the link and the stack but keeps the namespace.
    auto normal = [&] {
        exceptions.setMethodFrameLink(&innerLink);
        stack.top = segment + 16;
        exceptions.setDefaultXmlNamespace(dxns);
    };
    EXPECT_TRUE(exceptions.catching(normal, nullptr));
    EXPECT_EQ(exceptions.methodFrameLink(), &link);
    EXPECT_EQ(stack.top, segment);
    EXPECT_EQ(exceptions.defaultXmlNamespace(), dxns);
    // One reset for the catch and one for the normal exit, so each way out of a frame rewinds the
    // stack exactly once.
    EXPECT_EQ(stack.resets, 2);
    // The tagged value points into the local segment array, so it must be out of the state before
    // the array's lifetime ends.
    exceptions.setDefaultXmlNamespace(nullNamespaceValue);
    exceptions.setStackSegmentHooks(nullptr);
}

// The pattern for native clean-up: catch, release, rethrow the record. The not-catchable flag does
// not stop a native frame from catching; it is handler lookup that honours it, so the flag must
// still be set when the record reaches the outer frame.
TEST_F(ExceptionsTest, CleanUpFrameRethrowsTheSameRecordAndTheNotCatchableFlagSurvives) {
    int cleanedUp = 0;
    ExceptionRecord outer;
    auto body = [&] {
        ExceptionRecord caught;
        auto work = [&] { exceptions.raiseTimeout(true); };
        if (!exceptions.catching(work, &caught)) {
            ++cleanedUp;
            exceptions.rethrow(caught);
        }
    };
    EXPECT_FALSE(exceptions.catching(body, &outer));
    EXPECT_EQ(cleanedUp, 1);
    EXPECT_FALSE(outer.isCatchable());
    EXPECT_EQ(outer.code, 1503);
}

TEST_F(ExceptionsTest, ACatchFrameCanBeEnteredAgainAfterACatch) {
    // The interpreter's pattern: one frame, entered again after each catch.
    CatchFrame frame;
    // Volatile because it changes between _setjmp and the long jump; an ordinary local would have
    // an indeterminate value after the jump.
    volatile int catches = 0;
    exceptions.enter(frame);
    // Gives 0 on the direct call and nonzero each time a throw resumes here. The values thrown are
    // 0, 1 and 2, and catches goes to 1, 2 and 3. The frame is entered again after the first two,
    // and the third catch leaves it unlinked.
    if (_setjmp(frame.resumeState()) != 0) {
        catches = catches + 1;
        // The throw has unlinked the frame before control arrives, so a second throw without
        // entering it again would not find it. The saved jump state stays usable because this
        // function has not returned.
        EXPECT_FALSE(frame.isLinked());
        if (catches < 3)
            exceptions.enter(frame);
    }
    if (catches < 3) {
        ASSERT_TRUE(frame.isLinked());
        exceptions.throwValue(immediateInteger(catches));
    }
    EXPECT_EQ(catches, 3);
    EXPECT_EQ(exceptions.frameDepth(), 0u);
}

// The hook fires when a frame is entered while no other is linked. The outer statement with two
// nested ones counts once, and a later statement on its own counts again, giving 2.
TEST_F(ExceptionsTest, FirstFrameHookRunsOnlyForTheOutermostFrame) {
    int runs = 0;
    exceptions.setFirstFrameHook([](void* c) { ++*static_cast<int*>(c); }, &runs);
    auto inner = [&] {};
    auto outer = [&] {
        EXPECT_TRUE(exceptions.catching(inner, nullptr));
        EXPECT_TRUE(exceptions.catching(inner, nullptr));
    };
    EXPECT_TRUE(exceptions.catching(outer, nullptr));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(exceptions.catching(inner, nullptr));
    EXPECT_EQ(runs, 2);
    exceptions.setFirstFrameHook(nullptr, nullptr);
}

// ---- raising errors -----------------------------------------------------------------------

TEST_F(ExceptionsTest, RaiseErrorConstructsThroughTheFactoryWithMessageAndId) {
    exceptions.setErrorFactory(&factory);
    ExceptionRecord record = thrown([&] { exceptions.raiseError(ErrorType::TypeError, 1009); });
    EXPECT_EQ(factory.count, 1);
    EXPECT_EQ(factory.last.type, ErrorType::TypeError);
    EXPECT_EQ(factory.last.message, "Error #1009");
    EXPECT_TRUE(factory.last.withId);
    EXPECT_EQ(factory.last.id, 1009);
    EXPECT_TRUE(isObject(record.value));
    // No flag is set, so kNotCatchable is absent and script handlers may take the error.
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.code, 1009);
    exceptions.setErrorFactory(nullptr);
}

// With no factory installed there is nothing to build an object, so the message string itself is
// thrown. The one-argument form derives the class from the code, and the record keeps that class
// although the value is only a string.
TEST_F(ExceptionsTest, WithoutAFactoryTheMessageStringIsThrown) {
    ExceptionRecord record = thrown([&] { exceptions.raiseError(1065); });
    ASSERT_TRUE(isString(record.value));
    EXPECT_EQ(pointerOf<String>(record.value)->toUtf8String(), "Error #1065");
    EXPECT_EQ(record.errorType, ErrorType::ReferenceError);
}

// Failures that start below the exception layer must arrive in catch frames too: one through the
// runtime's error sink, one through ValueErrors, and one from a real store of an undeclared name.
TEST_F(ExceptionsTest, ObjectModelSinkAndValueLayerFailuresRaiseThroughTheState) {
    ASSERT_EQ(runtime.errorSink() != nullptr, true);
    expectError([&] { runtime.errorSink()->raise(ErrorClass::ReferenceError, 1056); }, ErrorType::ReferenceError,
                1056);
    expectError([&] { ValueErrors::raise(ValueErrors::kOutOfMemory); }, ErrorType::Error, 1000);
    // A sealed object's store raises through the sink into a catch frame.
    ScriptInstance* sealed = ScriptInstance::create(tableFor(builtin(BuiltinType::Math)), nullptr);
    expectError([&] { sealed->setByKey(nameKey("x"), immediateInteger(1)); }, ErrorType::ReferenceError, 1056);
}

TEST_F(ExceptionsTest, StackOverflowErrorHasOnlyTheMessageAndSurvivesAnOverflowWhileMakingIt) {
    exceptions.setErrorFactory(&factory);
    ExceptionRecord record = thrown([&] { exceptions.raiseStackOverflow(); });
    EXPECT_EQ(factory.last.message, "Error #1023");
    EXPECT_FALSE(factory.last.withId);
    EXPECT_EQ(factory.last.id, 0);
    EXPECT_TRUE(record.isCatchable());
    EXPECT_TRUE(isObject(record.value));

    // The factory overflows too: the message string is thrown, and the
    // guard is released for the next overflow.
    factory.onCreate = [&] { exceptions.raiseStackOverflow(); };
    // The first raise calls the factory, whose callback raises again. The nested raise must throw
    // the plain string and not call the factory, or the two would call each other without end.
    record = thrown([&] { exceptions.raiseStackOverflow(); });
    ASSERT_TRUE(isString(record.value));
    EXPECT_EQ(pointerOf<String>(record.value)->toUtf8String(), "Error #1023");
    factory.onCreate = nullptr;
    // The nested throw jumped out past the first raise, so a guard cleared only on normal return
    // would still be set. Exactly one more factory call and an object value show that it was
    // released.
    int before = factory.count;
    record = thrown([&] { exceptions.raiseStackOverflow(); });
    EXPECT_EQ(factory.count, before + 1);
    EXPECT_TRUE(isObject(record.value));
    exceptions.setErrorFactory(nullptr);
}

TEST_F(ExceptionsTest, FirstTimeoutIsCatchableWithIdSecondIsNotAndCarriesOnlyTheMessage) {
    exceptions.setErrorFactory(&factory);
    ExceptionRecord first = thrown([&] { exceptions.raiseTimeout(false); });
    EXPECT_TRUE(first.isCatchable());
    EXPECT_EQ(factory.last.id, 1502);
    EXPECT_TRUE(factory.last.withId);
    // The argument tells whether this is the second timeout: false raises 1502 as a catchable
    // error, true raises 1503 with the flag that keeps script handlers from taking it.
    ExceptionRecord second = thrown([&] { exceptions.raiseTimeout(true); });
    EXPECT_FALSE(second.isCatchable());
    EXPECT_EQ(factory.last.message, "Error #1503");
    EXPECT_FALSE(factory.last.withId);
    exceptions.setErrorFactory(nullptr);
}

TEST_F(ExceptionsTest, UncaughtTextIsTheStringFormOrTheRaisedClassAndMessage) {
    ExceptionRecord raised = thrown([&] { exceptions.raiseError(ErrorType::RangeError, 1506); });
    EXPECT_EQ(exceptions.uncaughtText(raised), "Error #1506"); // no factory: the message string itself
    EXPECT_EQ(exceptions.uncaughtText(ExceptionRecord::ofValue(immediateInteger(42))), "42");
    // An object whose string conversion throws (no toString or valueOf).
    ExceptionRecord opaque = raised;
    opaque.value = ScriptInstance::create(runtime.objectTable(), nullptr)->asValue();
    // When the string conversion throws, the text is put together from the record's class and code
    // instead of the value.
    EXPECT_EQ(exceptions.uncaughtText(opaque), "RangeError: Error #1506");
    // Code 0 means no raised error is described, so neither class nor message is available and the
    // fixed text is used.
    opaque.code = 0;
    EXPECT_EQ(exceptions.uncaughtText(opaque), "uncaught exception");
    // The failed conversion was caught inside uncaughtText; a frame left linked there would show
    // up here.
    EXPECT_EQ(exceptions.frameDepth(), 0u);
}

// ---- handler lookup -------------------------------------------------------------------------

TEST_F(ExceptionsTest, HandlerLookupByRangeOrderAndType) {
    TypeDescriptor* stringType = builtin(BuiltinType::String);
    TypeDescriptor* numberType = builtin(BuiltinType::Number);
    const HandlerEntry table[] = {
        {.from = 10, .to = 20, .target = 100, .catchType = stringType},
        {.from = 0, .to = 50, .target = 200, .catchType = numberType},
        {.from = 12, .to = 14, .target = 300, .catchType = nullptr}, // narrower, but listed later
        {.from = 50, .to = 60, .target = 400, .catchType = nullptr},
    };
    TaggedValue text = runtime.stringValue(interned("x"));
    struct Case {
        uint32_t position;
        TaggedValue value;
        int32_t expected;
    } cases[] = {
        {12, text, 0},                    // first listed wins over the narrower entry 2
        {12, immediateInteger(3), 1},     // a number is not a String: the Number entry
        {12, trueValue, 2},               // neither String nor Number: the catch-all
        {20, text, kNoHandler},           // end exclusive: 20 is outside entry 0 and Number rejects it
        {20, immediateInteger(1), 1},
        {50, immediateInteger(1), 3},     // 50 is outside entry 1, inside entry 3
        {60, immediateInteger(1), kNoHandler},
        {9, text, kNoHandler},
        {10, text, 0},
    };
    for (const Case& c : cases) {
        ExceptionRecord record = ExceptionRecord::ofValue(c.value);
        // The answer is the entry's index, not its target: position 12 with a string gives 0, not
        // 100. A target is looked up from the index by the caller.
        EXPECT_EQ(findHandler(runtime, table, 4, c.position, record), c.expected) << "position " << c.position;
    }
    ExceptionRecord uncatchable = ExceptionRecord::ofValue(text);
    uncatchable.flags = ExceptionRecord::kNotCatchable;
    // Position 12 lies inside entry 2, which accepts any value, yet the flag makes the lookup
    // answer that there is no handler.
    EXPECT_EQ(findHandler(runtime, table, 4, 12, uncatchable), kNoHandler);
}

// Builds a base class with two subclasses. A handler typed with the base takes either kind, while
// one typed with a subclass must refuse its sibling.
TEST_F(ExceptionsTest, TypedCatchMatchesTheClassAndItsSubclassesOnly) {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t object = w.qname(pub, "Object");
    uint32_t a = addClass(w, {.name = "TestError", .baseName = object, .flags = 0x01});
    uint32_t b = addClass(w, {.name = "TestTypeError", .baseName = w.qname(pub, "TestError"), .flags = 0x01});
    uint32_t c = addClass(w, {.name = "TestRangeError", .baseName = w.qname(pub, "TestError"), .flags = 0x01});
    addScriptForClasses(w, {a, b, c});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    TypeDescriptor* base = typeNamed(unit, "TestError");
    TypeDescriptor* typeError = typeNamed(unit, "TestTypeError");
    TypeDescriptor* rangeError = typeNamed(unit, "TestRangeError");
    const HandlerEntry onlyTypeErrors[] = {{.from = 0, .to = 10, .target = 5, .catchType = typeError}};
    const HandlerEntry anyError[] = {{.from = 0, .to = 10, .target = 5, .catchType = base}};
    TaggedValue typeErrorValue = ScriptInstance::create(tableFor(typeError), nullptr)->asValue();
    TaggedValue rangeErrorValue = ScriptInstance::create(tableFor(rangeError), nullptr)->asValue();
    EXPECT_EQ(findHandler(runtime, onlyTypeErrors, 1, 3, ExceptionRecord::ofValue(typeErrorValue)), 0);
    EXPECT_EQ(findHandler(runtime, onlyTypeErrors, 1, 3, ExceptionRecord::ofValue(rangeErrorValue)), kNoHandler);
    EXPECT_EQ(findHandler(runtime, anyError, 1, 3, ExceptionRecord::ofValue(rangeErrorValue)), 0);
    // A null value is an instance of no class, so even the handler for the base class passes it
    // over.
    EXPECT_EQ(findHandler(runtime, anyError, 1, 3, ExceptionRecord::ofValue(nullObjectValue)), kNoHandler);
}

// ---- Error natives ----------------------------------------------------------------------------

TEST_F(ExceptionsTest, ThrowErrorMessageFormatting) {
    TaggedValue rest[] = {runtime.stringValue(interned("a")), immediateInteger(2), runtime.stringValue(interned("c"))};
    struct Case {
        const char* text;
        uint32_t restCount;
        const char* expected;
    } cases[] = {
        {"Error #1009", 3, "Error #1009"},       // no placeholder: arguments ignored
        {"%1-%2-%3", 3, "a-2-c"},
        {"%3%1", 3, "ca"},
        {"x%2y", 1, "xy"},                       // missing argument: empty
        {"%0%7%9.", 3, "."},                     // digits outside 1-6: empty
        {"100%", 3, "100%"},                     // a lone percent sign stays
        {"%%1", 3, "%a"},
    };
    // The text is scanned from left to right. In "%%1" the first percent sign has no digit after
    // it and stays, then %1 becomes "a", giving "%a". In "%0%7%9." each pair disappears and only
    // the full stop is left.
    for (const Case& c : cases) {
        String* out = formatErrorMessage(runtime, interned(c.text), rest, c.restCount);
        EXPECT_EQ(out->toUtf8String(), c.expected) << c.text;
    }
    EXPECT_EQ(errorGetStackTrace(), nullStringValue);
    EXPECT_EQ(errorGetErrorMessage(runtime, 1502)->toUtf8String(), "Error #1502");
}

TEST_F(ExceptionsTest, ThrowErrorConstructsTheGivenClassWithTheMessageAndCode) {
    // A function object stands in for the class: its body receives the two
    // constructor arguments.
    ObjectModelTest::invoker.result = [](MethodContext*) { return undefinedValue; };
    UnitWriter w;
    uint32_t body = trivialMethod(w, {0, 0});
    addScriptForClasses(w, {}, {Trait::method(w.qname(w.publicNamespace(), "make"), 0, body)});
    BytecodeUnit* unit = load(w.finish());
    ASSERT_NE(unit, nullptr);
    DispatchTable* scriptTable = tableFor(unit->scriptType(0));
    BindingValue make = unit->scriptType(0)->findBinding(interned("make"), publicNs());
    DispatchTable* functionTable = tableFor(builtin(BuiltinType::Function));
    DispatchTable* own = nullptr;
    ASSERT_TRUE(DispatchTable::create(functionTable->type(), functionTable->base(), nullptr, nullptr, nullptr, &own)
                    .ok());
    // This context makes the function object run make when it is constructed. It is set on a table
    // of its own, so the builtin Function table is left as it was.
    own->setCallContext(scriptTable->methodContext(bindingId(make)));
    keep(own);
    FunctionObject* constructor = FunctionObject::create(own, runtime.objectPrototype());
    keep(constructor);
    TaggedValue rest[1] = {runtime.stringValue(interned("ignored"))};
    ExceptionRecord record = thrown([&] { errorThrowError(exceptions, constructor->asValue(), 1510, rest, 1); });
    EXPECT_TRUE(isObject(record.value));
    EXPECT_TRUE(record.isCatchable());
    ASSERT_FALSE(ObjectModelTest::invoker.calls.empty());
    // Two arguments, the message and the code. The extra value in rest could only fill
    // placeholders and must not reach the constructor as a third.
    EXPECT_EQ(ObjectModelTest::invoker.calls.back().argc, 2u);
    // The number 1 cannot be constructed, so the caller gets the TypeError for that and not error
    // 1510.
    expectError([&] { errorThrowError(exceptions, immediateInteger(1), 1510, rest, 1); }, ErrorType::TypeError, 1007);
}

} // namespace
} // namespace korvex::test
