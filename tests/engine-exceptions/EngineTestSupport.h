// Set-up shared by the engine's exception and operation tests: the
// object-model fixture (runtime, builtin unit, user domain, dispatch tables)
// plus an installed ExceptionState, object-model hooks answering from the
// types (XML only for objects a test declares), and an error factory double that makes a plain object of
// a small test class per error type and records what it was asked.
//
// Errors reach the test through ExceptionState::catching: expectError runs a
// statement and checks the record's class and code.
#pragma once

#include "engine/exceptions/ErrorFactory.h"
#include "engine/exceptions/ExceptionState.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"
#include "tests/objects/ObjectModelTestSupport.h"
#include "values/ObjectModelHooks.h"

#include <gtest/gtest.h>

#include <set>

namespace korvex::test {

class TypeHooks final : public ObjectModelHooks {
public:
    explicit TypeHooks(ObjectRuntime& runtime) : m_runtime(runtime) {}
    ObjectKind kindOf(TaggedValue object) override {
        if (xmlObjects.count(object))
            return ObjectKind::XML;
        ScriptInstance* o = pointerOf<ScriptInstance>(object);
        if (dynamic_cast<FunctionObject*>(o) || dynamic_cast<MethodClosure*>(o))
            return ObjectKind::Function;
        return ObjectKind::Plain;
    }
    TaggedValue defaultValueNumber(TaggedValue object) override {
        return pointerOf<ScriptInstance>(object)->defaultValueNumber();
    }
    String* defaultValueString(TaggedValue object) override {
        return pointerOf<ScriptInstance>(object)->defaultValueString();
    }
    String* namespaceUri(TaggedValue ns) override;
    bool xmlSameNode(TaggedValue, TaggedValue) override { return false; }
    bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool xmlHasSimpleContent(TaggedValue) override { return false; }
    bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool qnameEquals(TaggedValue, TaggedValue) override { return false; }
    String* qnameUri(TaggedValue) override { return nullptr; }
    void qnameParts(TaggedValue, String** localName, Namespace** ns) override {
        *localName = nullptr;
        *ns = nullptr;
    }
    BuiltinType builtinTypeOf(const TypeDescriptor* type) override { return type->builtin(); }
    bool objectIsOfType(TaggedValue object, const TypeDescriptor* type) override {
        return pointerOf<ScriptInstance>(object)->type()->isSubtypeOf(type);
    }
    bool builtinIsOfType(BuiltinType builtin, const TypeDescriptor* type) override {
        TypeDescriptor* t = m_runtime.builtinType(builtin);
        return t && t->isSubtypeOf(type);
    }

    // Objects a test declares to be XML (the XML classes are not loaded).
    std::set<TaggedValue> xmlObjects;

private:
    ObjectRuntime& m_runtime;
};

// Records each request and answers with an object whose type is the test
// class of that error type (when the test defined one) or a plain object.
class RecordingErrorFactory final : public ErrorFactory {
public:
    TaggedValue createError(ErrorType type, String* message, bool withId, int32_t id) override {
        last = {type, message ? message->toUtf8String() : std::string("<null>"), withId, id};
        ++count;
        if (onCreate)
            onCreate();
        DispatchTable* table = tables[static_cast<size_t>(type)];
        if (!table)
            table = fallback;
        return ScriptInstance::create(table, nullptr)->asValue();
    }
    struct Request {
        ErrorType type;
        std::string message;
        bool withId;
        int32_t id;
    } last{};
    int count = 0;
    std::function<void()> onCreate;
    DispatchTable* tables[kErrorTypeCount] = {};
    DispatchTable* fallback = nullptr;
};

class EngineTest : public ObjectModelTest {
protected:
    EngineTest() : hooks(runtime) {
        runtime.setHooks(&hooks);
        exceptions.install();
        factory.fallback = runtime.objectTable();
    }
    ~EngineTest() override { exceptions.uninstall(); }

    // Runs the statement; the record when it threw, else a failure.
    template <class F>
    ExceptionRecord thrown(F&& statement) {
        ExceptionRecord record;
        bool returned = exceptions.catching(statement, &record);
        EXPECT_FALSE(returned) << "no exception";
        return record;
    }
    template <class F>
    void expectError(F&& statement, ErrorType type, int code) {
        ExceptionRecord record = thrown(statement);
        EXPECT_EQ(record.code, code);
        EXPECT_STREQ(errorTypeName(record.errorType), errorTypeName(type)) << "code " << code;
    }
    template <class F>
    void expectNoError(F&& statement) {
        ExceptionRecord record;
        EXPECT_TRUE(exceptions.catching(statement, &record)) << "threw code " << record.code;
    }

    TypeHooks hooks;
    ExceptionState exceptions{runtime};
    RecordingErrorFactory factory;
};

inline String* TypeHooks::namespaceUri(TaggedValue ns) {
    return pointerOf<Namespace>(ns)->uri();
}

} // namespace korvex::test
