// Set-up for the Array tests: the object-model fixture with an Array class
// whose instances are ArrayObjects (native size set as the builtin image
// does), Array.prototype registered as the builtin prototype, a plain
// dynamic class for array-like receivers, and script-callable test functions
// backed by C++ lambdas.
#pragma once

#include "library/array/ArrayNatives.h"
#include "library/array/ArrayObject.h"
#include "objects/ObjectHooks.h"
#include "tests/objects/ObjectModelTestSupport.h"
#include "values/Conversions.h"
#include "values/PropertyHashtable.h"
#include "values/String.h"

#include <cmath>
#include <memory>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace korvex::test {

// A callable object: call() runs the C++ function with the receiver and
// the arguments.
class TestFunction final : public ScriptInstance {
public:
    using Body = std::function<TaggedValue(TaggedValue self, uint32_t argc, const TaggedValue* args)>;
    static TestFunction* create(DispatchTable* table, ScriptInstance* delegate, Body* body) {
        TestFunction* f = allocate<TestFunction>(table, delegate, kPlainCapacity);
        if (f) f->m_body = body;
        return f;
    }
    TaggedValue call(uint32_t argc, TaggedValue* args) override { return (*m_body)(args[0], argc, args + 1); }
    TestFunction(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}

private:
    Body* m_body = nullptr;
};

// The object model's hooks (type tests, typeof) with the XML parts answered
// trivially.
static_assert(sizeof(TestFunction) <= sizeof(FunctionObject), "fits the Function type's native size");

class ArrayTestHooks final : public ObjectHooks {
public:
    using ObjectHooks::ObjectHooks;
    bool xmlSameNode(TaggedValue, TaggedValue) override { return false; }
    bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool xmlHasSimpleContent(TaggedValue) override { return false; }
    bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return false; }
    bool qnameEquals(TaggedValue, TaggedValue) override { return false; }
    String* qnameUri(TaggedValue) override { return nullptr; }
    void qnameParts(TaggedValue, String**, Namespace**) override {}
};

class ArrayTest : public ObjectModelTest {
protected:
    ArrayTest() {
        UnitWriter w;
        runtime.setHooks(&hooks);
        uint32_t object = w.qname(w.publicNamespace(), "Object");
        uint32_t arrayIndex = addClass(w, {.name = "TestArray", .baseName = object});
        uint32_t plainIndex = addClass(w, {.name = "Plain", .baseName = object});
        uint32_t arrayName = w.qname(w.publicNamespace(), "TestArray");
        uint32_t sealedIndex = addClass(w, {.name = "SealedArray", .baseName = arrayName, .flags = 0x01});
        addScriptForClasses(w, {arrayIndex, plainIndex, sealedIndex});
        BytecodeUnit* unit = load(w.finish());
        unit->instanceType(arrayIndex)->setNativeSize(sizeof(ArrayObject));
        unit->instanceType(sealedIndex)->setNativeSize(sizeof(ArrayObject));
        arrayTable = tableFor(unit->instanceType(arrayIndex));
        sealedArrayTable = tableFor(unit->instanceType(sealedIndex));
        plainTable = tableFor(unit->instanceType(plainIndex));
        // Test functions are of the builtin Function type, so type tests
        // against Function accept them.
        functionTable = tableFor(runtime.builtinType(BuiltinType::Function));
        prototype = ArrayObject::create(arrayTable, runtime.objectPrototype());
        keep(prototype);
        runtime.setBuiltinPrototype(BuiltinType::Array, prototype);
    }

    ~ArrayTest() override { runtime.setHooks(nullptr); }

    ArrayObject* array(std::initializer_list<int> values = {}) {
        ArrayObject* a = ArrayObject::createDefault(runtime);
        keep(a);
        for (int v : values)
            a->setByIndex(a->length(), immediateInteger(v));
        return a;
    }
    ArrayObject* arrayOf(TaggedValue value) {
        ArrayObject* a = ArrayObject::asArray(value);
        EXPECT_NE(a, nullptr);
        keep(a);
        return a;
    }
    ScriptInstance* plainObject() {
        ScriptInstance* o = ScriptInstance::create(plainTable, runtime.objectPrototype());
        keep(o);
        return o;
    }
    TestFunction* function(TestFunction::Body body) {
        m_bodies.push_back(std::make_unique<TestFunction::Body>(std::move(body)));
        TestFunction* f = TestFunction::create(functionTable, runtime.objectPrototype(), m_bodies.back().get());
        keep(f);
        return f;
    }
    TaggedValue str(std::string_view text) { return withTag(interned(text), StringTag); }
    std::string text(TaggedValue value) { return korvex::toString(runtime, value)->toUtf8String(); }
    std::string text(String* s) { return s->toUtf8String(); }
    // "1,2,,4": elements by index, holes and undefined empty (join).
    std::string joined(ScriptInstance* o) { return text(array_natives::join(runtime, o->asValue(), undefinedValue)); }
    // Indices stored, in enumeration order.
    std::vector<std::string> enumerated(ScriptInstance* o) {
        std::vector<std::string> names;
        for (uint32_t i = o->nextIndex(0); i != 0; i = o->nextIndex(i))
            names.push_back(text(o->nextNameAt(i)));
        return names;
    }

    ArrayTestHooks hooks{runtime};
    DispatchTable* arrayTable = nullptr;
    DispatchTable* plainTable = nullptr;
    DispatchTable* sealedArrayTable = nullptr;
    DispatchTable* functionTable = nullptr;
    ArrayObject* prototype = nullptr;

private:
    std::vector<std::unique_ptr<TestFunction::Body>> m_bodies;
};

} // namespace korvex::test
