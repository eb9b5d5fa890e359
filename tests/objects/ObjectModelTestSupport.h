// Set-up for the dispatch-table and script-object tests: the loader fixture
// plus an error sink that throws ScriptErrorThrown, a method invoker that
// records calls and answers from a table, dispatch tables made on demand
// (kept alive by the fixture's roots) and the plain-object table and
// prototype the object model expects from start-up.
#pragma once

#include "objects/ClassClosure.h"
#include "objects/DispatchTable.h"
#include "objects/FunctionObject.h"
#include "objects/MethodClosure.h"
#include "objects/MethodContext.h"
#include "objects/MethodInvoker.h"
#include "objects/ScriptErrorSink.h"
#include "objects/ScriptInstance.h"
#include "tests/loader/LoaderTestSupport.h"

#include <functional>
#include <map>

namespace korvex::test {

struct ScriptErrorThrown {
    ErrorClass errorClass;
    int code;
};

class ThrowingSink final : public ScriptErrorSink {
public:
    [[noreturn]] void raise(ErrorClass errorClass, int code) override {
        throw ScriptErrorThrown{errorClass, code};
    }
};

// Answers invoke() with `result(method)` and records the receivers; coerce()
// passes values through unless `coerceFails` is set.
class RecordingInvoker final : public MethodInvoker {
public:
    TaggedValue invoke(MethodContext* context, uint32_t argc, TaggedValue* args) override {
        calls.push_back({context, argc, args[0]});
        return result ? result(context) : undefinedValue;
    }
    TaggedValue coerce(TaggedValue value, TypeDescriptor*) override {
        if (coerceFails) throw ScriptErrorThrown{ErrorClass::TypeError, 1034};
        ++coercions;
        return value;
    }

    struct Call {
        MethodContext* context;
        uint32_t argc;
        TaggedValue receiver;
    };
    std::vector<Call> calls;
    std::function<TaggedValue(MethodContext*)> result;
    bool coerceFails = false;
    int coercions = 0;
};

#define EXPECT_SCRIPT_ERROR(statement, cls, expectedCode)                                                    \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            ADD_FAILURE() << "no error from " #statement;                                                    \
        } catch (const ScriptErrorThrown& e) {                                                               \
            EXPECT_EQ(e.code, expectedCode);                                                                 \
            EXPECT_EQ(e.errorClass, cls);                                                                    \
        }                                                                                                    \
    } while (0)

class ObjectModelTest : public LoaderTest {
protected:
    ObjectModelTest() {
        runtime.setErrorSink(&sink);
        runtime.setInvoker(&invoker);
        DispatchTable* objectTable = tableFor(runtime.objectType());
        runtime.setObjectTable(objectTable);
        ScriptInstance* prototype = ScriptInstance::create(objectTable, nullptr);
        keep(prototype);
        runtime.setObjectPrototype(prototype);
    }

    // The linked table of a type, its bases' tables first (one per type).
    DispatchTable* tableFor(TypeDescriptor* type) {
        auto found = m_tables.find(type);
        if (found != m_tables.end()) return found->second;
        DispatchTable* base = type->base() ? tableFor(type->base()) : nullptr;
        DispatchTable* table = nullptr;
        LoadStatus status = DispatchTable::create(type, base, nullptr, nullptr, nullptr, &table);
        EXPECT_TRUE(status.ok()) << status.describe();
        if (!table) return nullptr;
        status = table->link();
        EXPECT_TRUE(status.ok()) << status.describe();
        keep(table);
        m_tables[type] = table;
        return table;
    }

    // The class object of class index i of a unit.
    ClassClosure* classObject(BytecodeUnit* unit, uint32_t index) {
        DispatchTable* instances = tableFor(unit->instanceType(index));
        DispatchTable* classTable = tableFor(unit->classType(index));
        ClassClosure* closure = ClassClosure::create(classTable, instances, runtime.objectPrototype());
        keep(closure);
        return closure;
    }

    void keep(const void* object) {
        if (m_keepCount < kKeep) m_keep.objects[m_keepCount++] = object;
    }

    TaggedValue nameKey(std::string_view text) { return ScriptInstance::keyForName(interned(text)); }
    NameQuery publicName(std::string_view text) { return NameQuery::qualified(interned(text), publicNs()); }

    ThrowingSink sink;
    RecordingInvoker invoker;

private:
    static constexpr size_t kKeep = 256;
    struct Keep {
        const void* objects[kKeep] = {};
    } m_keep;
    size_t m_keepCount = 0;
    RootRegion m_keepRoot{gc, &m_keep, sizeof(m_keep)};
    std::map<TypeDescriptor*, DispatchTable*> m_tables; // the tables are also in m_keep
};

} // namespace korvex::test
