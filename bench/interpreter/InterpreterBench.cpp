// The interpreter on small workloads built as bytecode methods with the unit
// writer: int and Number arithmetic loops, early-bound calls, slot reads and
// string building. Prints "name milliseconds result" per workload, the same
// lines workloads.js prints on the peers (run-peers.sh puts them side by
// side). The runtime is set up as in the engine tests: a private heap, a
// small builtin unit, one user unit holding one script with the workloads.
#include "engine/exceptions/ExceptionState.h"
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "format/UnitWriter.h"
#include "loader/UnitParser.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "memory/RootRegion.h"
#include "objects/BytecodeUnit.h"
#include "objects/CapturedScopes.h"
#include "objects/DispatchTable.h"
#include "objects/DomainContext.h"
#include "objects/MethodContext.h"
#include "objects/Namespace.h"
#include "objects/ObjectHooks.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

using namespace korvex;
using kvb::Label;
using kvb::Opcode;
using kvb::Trait;
using kvb::UnitWriter;

namespace {

// Passed to the workloads as an int argument; string building takes a hundredth of it, 30,000.
constexpr int32_t kIterations = 3000000;

// Supplies the initializers that class and script records ask for; each call adds another method
// that returns at once.
uint32_t trivialMethod(UnitWriter& w) {
    uint32_t m = w.method(kvb::MethodSignature{});
    w.body(m).op(Opcode::RETURN_VOID);
    return m;
}

// base is the index of a qualified name, 0 for Object. Instance and class initializers are
// separate empty methods.
uint32_t addClass(UnitWriter& w, const char* name, uint32_t base, uint8_t flags) {
    kvb::InstanceRecord inst;
    inst.name = w.qname(w.publicNamespace(), name);
    inst.baseName = base;
    inst.flags = flags;
    inst.initializer = trivialMethod(w);
    kvb::ClassRecord cls;
    cls.initializer = trivialMethod(w);
    return w.addClass(inst, cls);
}

// The classes are only declared, with no members. The script exposes each as a slot, numbered from
// 1 in the order added, so Object has slot 1 and String slot 18.
kvb::Bytes builtinUnit() {
    UnitWriter w;
    std::vector<uint32_t> classes{addClass(w, "Object", 0, 0)};
    uint32_t object = w.qname(w.publicNamespace(), "Object");
    for (const char* name : {"Class", "Function", "Namespace", "Array", "Error", "Vector", "Vector$object",
                             "Vector$int", "Vector$uint", "Vector$double", "MethodClosure", "Math"})
        classes.push_back(addClass(w, name, object, 0x01));
    for (const char* name : {"int", "uint", "Number", "Boolean", "String"})
        classes.push_back(addClass(w, name, object, 0x03));
    kvb::ScriptRecord script;
    script.initializer = trivialMethod(w);
    uint32_t slot = 1;
    for (uint32_t c : classes)
        script.traits.push_back(Trait::classTrait(w.instance(c).name, slot++, c));
    w.addScript(script);
    return w.finish();
}

// A counted loop over local 3 up to the int parameter (local 1), with the
// given body between the test and the increment.
void countedLoop(kvb::BodyBuilder& b, const std::function<void()>& body) {
    // The methods share a layout: local 0 is the receiver, 1 the count, 2 the result and 3 the
    // counter. The caller must set local 2 first, since it is returned at the end, even when the
    // count is 0 and the body never runs.
    Label head = b.newLabel(), done = b.newLabel();
    b.op(Opcode::PUSH_BYTE, 0);
    b.setLocal(3);
    // The head is bound after the counter is cleared, so the jump back repeats the test and not
    // the reset.
    b.bindLoopHead(head);
    b.getLocal(3);
    b.getLocal(1);
    b.branch(Opcode::IF_NOT_LT, done);
    // The body must leave the operand stack as it found it, because the loop head is reached both
    // from above and from the jump.
    body();
    b.op(Opcode::INC_LOCAL_INT, 3);
    b.branch(Opcode::JUMP, head);
    b.bind(done);
    b.getLocal(2);
    b.op(Opcode::RETURN_VALUE);
}

// The object model's answers; the workloads use no XML.
class BenchHooks final : public ObjectHooks {
public:
    using ObjectHooks::ObjectHooks;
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
};

// name must match the trait name given to the method in main, since it is used to look the method
// up.
struct Workload {
    const char* name;
    int32_t iterations;
};

} // namespace

int main(int argc, char** argv) {
    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    ObjectRuntime runtime{gc};
    // Registered with the collector as one block of roots, so it holds only pointers and all start
    // as null. Objects needed for the whole run are stored here as soon as they exist.
    struct Roots {
        DomainContext* builtinDomain = nullptr;
        DomainContext* userDomain = nullptr;
        BytecodeUnit* units[2] = {};
        DispatchTable* tables[4] = {};
        ScriptInstance* global = nullptr;
        CapturedScopes* globalScope = nullptr;
        ScriptInstance* prototype = nullptr;
    } roots;
    RootRegion rootRegion{gc, &roots, sizeof roots};

    BenchHooks hooks{runtime};
    runtime.setHooks(&hooks);
    // Lets a script error come back through catching() in the run loop, so that one failing
    // workload does not end the program.
    ExceptionState exceptions{runtime};
    exceptions.install();
    Operations ops{runtime};
    ExecutionEngine engine{runtime, ops};
    // The engine becomes the runtime's invoker before any bytecode is run.
    runtime.setInvoker(&engine);
    exceptions.setStackSegmentHooks(&engine);
    // --dump lists each workload's word code on standard error; a workload's
    // name runs only that one (for profiling).
    const char* only = nullptr;
    // If several names are given, the last one counts. A name that matches no workload runs
    // nothing.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0)
            engine.setWordCodeDump(stderr);
        else
            only = argv[i];
    }

    roots.builtinDomain = DomainContext::create(runtime, nullptr);
    ParseOptions builtinOptions;
    builtinOptions.hasToplevel = false;
    kvb::Bytes builtins = builtinUnit();
    ParseResult parsed = UnitParser::parse(runtime, builtins, roots.builtinDomain, builtinOptions);
    if (!parsed.ok()) {
        std::fprintf(stderr, "builtin unit: %s\n", parsed.status.describe().c_str());
        return 1;
    }
    roots.units[0] = parsed.unit;
    roots.userDomain = DomainContext::create(runtime, roots.builtinDomain);

    // Null stands for a failure in either step; link() is not tried on a table that was not
    // created.
    auto linked = [&](TypeDescriptor* type, DispatchTable* base) {
        DispatchTable* table = nullptr;
        if (!DispatchTable::create(type, base, nullptr, nullptr, nullptr, &table).ok() || !table->link().ok())
            return static_cast<DispatchTable*>(nullptr);
        return table;
    };
    // Object's table comes first, then its prototype made from that table. The workload script's
    // table is later built on the same base.
    roots.tables[0] = linked(runtime.objectType(), nullptr);
    runtime.setObjectTable(roots.tables[0]);
    roots.prototype = ScriptInstance::create(roots.tables[0], nullptr);
    runtime.setObjectPrototype(roots.prototype);

    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t intName = w.qname(pub, "int");
    uint32_t numberName = w.qname(pub, "Number");
    uint32_t addName = w.qname(pub, "add");
    uint32_t xName = w.qname(pub, "x"), yName = w.qname(pub, "y");
    std::vector<Trait> traits;
    uint32_t dispatch = 1;
    // Adds a method and a public trait for it under the next dispatch number. Four locals are
    // reserved before body runs, so a body with a different layout can override the count, as add
    // does.
    auto function = [&](const char* name, std::vector<uint32_t> params, uint32_t returnType,
                        const std::function<void(kvb::BodyBuilder&)>& body) {
        kvb::MethodSignature sig;
        sig.paramTypes = std::move(params);
        sig.returnType = returnType;
        uint32_t m = w.method(sig);
        kvb::BodyBuilder& b = w.body(m);
        b.localCount = 4;
        body(b);
        traits.push_back(Trait::method(w.qname(pub, name), dispatch++, m));
    };
    function("intLoop", {intName}, 0, [&](kvb::BodyBuilder& b) {
        b.op(Opcode::PUSH_BYTE, 0);
        b.setLocal(2);
        countedLoop(b, [&] {
            b.getLocal(2);
            b.getLocal(3);
            b.op(Opcode::ADD);
            // Converting on every pass keeps the sum within 32 bits. For 3,000,000 iterations the
            // full sum is 4,499,998,500,000, which wraps to -1127226208.
            b.op(Opcode::CONVERT_INT);
            b.setLocal(2);
        });
    });
    function("numberLoop", {intName}, 0, [&](kvb::BodyBuilder& b) {
        // Both constants go into the unit's number pool, and the instructions refer to them by
        // index.
        uint32_t half = w.number(0.5), factor = w.number(0.999999);
        b.op(Opcode::PUSH_DOUBLE, half);
        b.setLocal(2);
        // Computes x = x * 0.999999 + 0.5, starting from 0.5. The first pass gives 0.9999995, and
        // the value climbs towards 500,000 without growing past it, so the arithmetic stays on
        // ordinary doubles.
        countedLoop(b, [&] {
            b.getLocal(2);
            b.op(Opcode::PUSH_DOUBLE, factor);
            b.op(Opcode::MULTIPLY);
            b.op(Opcode::PUSH_DOUBLE, half);
            b.op(Opcode::ADD);
            b.setLocal(2);
        });
    });
    function("add", {intName, intName}, intName, [&](kvb::BodyBuilder& b) {
        // Only the receiver and the two parameters need locals here.
        b.localCount = 3;
        b.getLocal(1);
        b.getLocal(2);
        b.op(Opcode::ADD);
        b.op(Opcode::CONVERT_INT);
        b.op(Opcode::RETURN_VALUE);
    });
    function("calls", {intName}, 0, [&](kvb::BodyBuilder& b) {
        b.op(Opcode::PUSH_BYTE, 0);
        b.setLocal(2);
        countedLoop(b, [&] {
            // The receiver goes on the stack before the two arguments, as CALL_PROPERTY expects.
            // Each pass adds the counter to the total through add, so the result equals that of
            // intLoop.
            b.getLocal(0);
            b.getLocal(2);
            b.getLocal(3);
            b.op(Opcode::CALL_PROPERTY, addName, 2);
            b.setLocal(2);
        });
    });
    function("propertyReads", {intName}, 0, [&](kvb::BodyBuilder& b) {
        // Both slots are set before the loop, so the loop itself only reads. Each pass adds 3 + 4,
        // giving 21,000,000 after 3,000,000 iterations.
        b.getLocal(0);
        b.op(Opcode::PUSH_BYTE, 3);
        b.op(Opcode::SET_PROPERTY, xName);
        b.getLocal(0);
        b.op(Opcode::PUSH_BYTE, 4);
        b.op(Opcode::SET_PROPERTY, yName);
        b.op(Opcode::PUSH_BYTE, 0);
        b.setLocal(2);
        countedLoop(b, [&] {
            b.getLocal(2);
            b.getLocal(0);
            b.op(Opcode::GET_PROPERTY, xName);
            b.op(Opcode::ADD);
            b.getLocal(0);
            b.op(Opcode::GET_PROPERTY, yName);
            b.op(Opcode::ADD);
            b.op(Opcode::CONVERT_INT);
            b.setLocal(2);
        });
    });
    function("stringBuilding", {intName}, 0, [&](kvb::BodyBuilder& b) {
        uint32_t empty = w.string(""), piece = w.string("ab");
        b.op(Opcode::PUSH_STRING, empty);
        b.setLocal(2);
        // Each pass appends two characters to the string from the previous pass, 60,000 characters
        // over its 30,000 iterations.
        countedLoop(b, [&] {
            b.getLocal(2);
            b.op(Opcode::PUSH_STRING, piece);
            b.op(Opcode::ADD);
            b.setLocal(2);
        });
    });
    (void)numberName;
    // The slots x and y are traits of the script, so they live on the global object, which the
    // workloads receive as local 0.
    traits.push_back(Trait::slot(xName, 1, intName));
    traits.push_back(Trait::slot(yName, 2, intName));
    kvb::ScriptRecord script;
    script.initializer = trivialMethod(w);
    // The traits are copied into the record here, so every function and slot has to be added
    // before this point.
    script.traits = traits;
    w.addScript(script);
    kvb::Bytes bytes = w.finish();
    // Parsed in the user domain, whose parent is the builtin domain, so that names such as int
    // resolve to the builtin classes.
    parsed = UnitParser::parse(runtime, bytes, roots.userDomain, ParseOptions{});
    if (!parsed.ok()) {
        std::fprintf(stderr, "workload unit: %s\n", parsed.status.describe().c_str());
        return 1;
    }
    roots.units[1] = parsed.unit;
    // The unit's only script is number 0. Its table holds the methods that the run loop looks up
    // by name.
    roots.tables[1] = linked(parsed.unit->scriptType(0), roots.tables[0]);
    if (!roots.tables[1]) {
        std::fprintf(stderr, "cannot link the workload script\n");
        return 1;
    }
    roots.global = ScriptInstance::create(roots.tables[1], nullptr);
    // As at start-up: the global object is the script's one captured scope.
    TaggedValue globalValue = roots.global->asValue();
    roots.globalScope = CapturedScopes::create(runtime.collector(), 0, &globalValue, 1);
    // The methods need this scope before they can be called, so the run loop has to come after it.
    if (!roots.globalScope || !roots.tables[1]->closeScriptScope(roots.globalScope)) {
        std::fprintf(stderr, "cannot give the workload script its scope\n");
        return 1;
    }

    const Workload workloads[] = {{"intLoop", kIterations},    {"numberLoop", kIterations},
                                  {"calls", kIterations},      {"propertyReads", kIterations},
                                  {"stringBuilding", kIterations / 100}};
    for (const Workload& work : workloads) {
        if (only && std::strcmp(only, work.name) != 0)
            continue;
        // The name is interned so that it can be matched against the names of the script's
        // bindings.
        String* name = runtime.strings().internUtf8(work.name, std::strlen(work.name));
        BindingValue b = roots.tables[1]->type()->findBinding(name, runtime.publicNs());
        MethodContext* context = roots.tables[1]->methodContext(bindingId(b));
        // args[0] is the receiver and becomes local 0; the iteration count becomes local 1. The
        // count of 1 given to callMethod leaves the receiver out.
        TaggedValue args[2] = {roots.global->asValue(), immediateInteger(work.iterations)};
        TaggedValue result = 0;
        ExceptionRecord failure;
        // Each workload is called once, so whatever the engine does on a method's first call is
        // included in the time.
        auto start = std::chrono::steady_clock::now();
        auto run = [&] { result = ops.callMethod(context, 1, args); };
        bool ok = exceptions.catching(run, &failure);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A failed workload prints its error code in place of a time, and the remaining ones still
        // run.
        if (!ok) {
            std::printf("%s failed %d\n", work.name, failure.code);
            continue;
        }
        std::string text;
        // Strings are reported by length, so the line stays short and can still be compared with
        // the peers.
        if (isString(result))
            text = std::to_string(pointerOf<String>(result)->length());
        else if (isInteger(result))
            text = std::to_string(integerOf(result));
        else if (isDouble(result)) {
            // Sixteen significant digits with sign, point and exponent take at most 23 characters,
            // so 32 is enough.
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.16g", valueToDouble(result));
            text = buffer;
        }
        std::printf("%s %.0f %s\n", work.name, ms, text.c_str());
    }
    // Undoes install() while the runtime and the engine still exist.
    exceptions.uninstall();
    return 0;
}
