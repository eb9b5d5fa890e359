/*
 * Brings up the runtime and runs units of script bytecode. A parsed unit passes through runUnit,
 * which builds a dispatch table and a ScriptState for each of its scripts, enters their names into
 * a DomainInstance, and runs the last script at once. The others wait until findDefinition meets
 * one of their names and ensureScriptInitialized creates their global object and runs them.
 * Domains, units and the Toplevel that outlive a call are held in m_roots, which the first run of
 * the builtin unit must fill before the shell or user units can run.
 */
#include "loader/RuntimeCore.h"

#include "loader/DomainInstance.h"
#include "loader/Toplevel.h"
#include "loader/UnitContext.h"
#include "loader/UnitParser.h"
#include "memory/Collector.h"
#include "objects/BindingLayout.h"
#include "objects/BytecodeUnit.h"
#include "objects/CapturedScopes.h"
#include "objects/DispatchTable.h"
#include "objects/DomainContext.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/MethodInvoker.h"
#include "objects/Namespace.h"
#include "objects/ScriptErrorSink.h"
#include "objects/TypeDescriptor.h"
#include "values/String.h"

#include <string>

namespace korvex {

namespace {

// Codes raised here.
constexpr int kErrorNoScripts = 1047;
constexpr int kErrorAmbiguous = 1008;
constexpr int kErrorUndefinedName = 1065;
// Raised when a create call returns null, and when a script type has no layout or no invoker is
// installed.
constexpr int kErrorNotBuilt = 1000;

} // namespace

// The root region covers m_roots by address and size, so a pointer the collector must see through
// it has to be a field of that struct. The region is declared after m_roots and is therefore built
// after it and destroyed before it.
RuntimeCore::RuntimeCore(Collector& collector)
    : ObjectRuntime(collector), m_objectHooks(*this), m_rootRegion(collector, &m_roots, sizeof(m_roots)) {
    setHooks(&m_objectHooks);
    setCacheCapacities(0, 1);
}

// The hooks object is a member and dies before the ObjectRuntime base is destroyed, so the base
// must drop its pointer to it here.
RuntimeCore::~RuntimeCore() {
    setHooks(nullptr);
}

// runUnit writes this size into the entry script's type before calling createToplevel. An override
// that creates a larger Toplevel must therefore override both functions together.
uint32_t RuntimeCore::toplevelSize() const {
    return sizeof(Toplevel);
}

Toplevel* RuntimeCore::createToplevel(DispatchTable* table) {
    return Toplevel::create(table, objectPrototype());
}

// Code 1065 gives the text "Error #1065".
String* RuntimeCore::errorMessage(int code) {
    std::string text = "Error #" + std::to_string(code);
    return String::fromLatin1(collector(), text.data(), text.size());
}

// Control never comes back to the caller, so code after a raise may rely on the condition it
// tested. The sink must leave by unwinding; returning from it would be undefined behaviour.
void RuntimeCore::raise(ErrorClass errorClass, int code) {
    ScriptErrorSink* sink = errorSink();
    if (!sink) std::abort(); // start-up without an engine: nothing could catch it
    sink->raise(errorClass, code);
    __builtin_unreachable();
}

// Raising unwinds without running destructors, so a failed status (and its
// detail text) is taken apart and destroyed before its error is raised.
#define KORVEX_RAISE_ON_FAILURE(expression)                                                                  \
    do {                                                                                                     \
        ErrorClass failedClass = ErrorClass::Error;                                                          \
        int failedCode = 0;                                                                                  \
        {                                                                                                    \
            LoadStatus status = (expression);                                                                \
            if (!status.ok()) {                                                                              \
                failedClass = status.errorClass();                                                           \
                failedCode = status.code();                                                                  \
            }                                                                                                \
        }                                                                                                    \
        if (failedCode != 0) raise(failedClass, failedCode);                                                 \
    } while (0)

// Only the raw unit pointer and the two error values leave the inner block, so the parse result is
// already destroyed when the error is raised. Code 0 means success here, hence a parser failure
// must carry a nonzero code.
BytecodeUnit* RuntimeCore::parseOrRaise(std::span<const uint8_t> bytes, DomainContext* domain,
                                        const ParseOptions& options) {
    ErrorClass failedClass = ErrorClass::Error;
    int failedCode = 0;
    BytecodeUnit* unit = nullptr;
    {
        ParseResult parsed = UnitParser::parse(*this, bytes, domain, options);
        if (!parsed.ok()) {
            failedClass = parsed.status.errorClass();
            failedCode = parsed.status.code();
        }
        unit = parsed.unit;
    }
    if (failedCode != 0) raise(failedClass, failedCode);
    return unit;
}

// Stores the domain in the roots before parsing, because parsing may allocate. Both units share
// this domain and the same options apart from their native tables; the builtin flag goes to the
// first unit's methods alone.
void RuntimeCore::loadBuiltinImages(const ImageSource& builtin, const ImageSource& shell) {
    m_roots.builtinDomain = DomainContext::create(*this, nullptr);
    if (!m_roots.builtinDomain) raise(ErrorClass::Error, kErrorNotBuilt);

    ParseOptions options;
    options.hasToplevel = false;
    options.runMode = m_config.runMode;
    options.natives = builtin.natives;
    BytecodeUnit* unit = parseOrRaise(builtin.bytes, m_roots.builtinDomain, options);
    m_roots.builtinUnit = unit;
    // The builtin unit's methods, class and script initialisers included,
    // are never interrupted.
    for (uint32_t i = 0; i < unit->methodCount(); ++i)
        unit->method(i)->addFlags(MethodDescriptor::kBuiltin);

    options.natives = shell.natives;
    m_roots.shellUnit = parseOrRaise(shell.bytes, m_roots.builtinDomain, options);
}

// The order is fixed. The first run gets no domain and an empty toplevel, which makes runUnit
// create both and record the instance in m_roots; the second run reads that instance and finds the
// toplevel already filled.
Toplevel* RuntimeCore::createToplevelObject() {
    Toplevel* toplevel = nullptr;
    runUnit(m_roots.builtinUnit, nullptr, &toplevel, nullptr);
    runUnit(m_roots.shellUnit, m_roots.builtinInstance, &toplevel, nullptr);
    return toplevel;
}

DomainInstance* RuntimeCore::createUserDomain() {
    DomainContext* domain = DomainContext::create(*this, m_roots.builtinDomain);
    if (!domain) raise(ErrorClass::Error, kErrorNotBuilt);
    DomainInstance* instance = DomainInstance::create(*this, domain, m_roots.builtinInstance);
    if (!instance) raise(ErrorClass::Error, kErrorNotBuilt);
    return instance;
}

// Builds and links the script's table over objectTable and notes its initialiser, but neither
// creates the global object nor runs anything. An empty state->global is what later marks the
// script as not yet started. A null toplevel is accepted while the Toplevel itself is being made;
// runUnit then sets it on the table afterwards.
ScriptState* RuntimeCore::prepareScript(UnitContext* context, uint32_t index, DispatchTable* objectTable,
                                        Toplevel* toplevel, DispatchTable** tableOut) {
    BytecodeUnit* unit = context->unit();
    TypeDescriptor* type = unit->scriptType(index);
    DispatchTable* table = nullptr;
    KORVEX_RAISE_ON_FAILURE(DispatchTable::create(type, objectTable,
                                                  static_cast<CapturedScopes*>(m_roots.scriptScopes),
                                                  context->domain(), toplevel, &table));
    KORVEX_RAISE_ON_FAILURE(table->link());
    ScriptState* state = context->script(index);
    state->initializer = table->initContext();
    *tableOut = table;
    return state;
}

// Private names go to the unit's own context, out of reach of lookups through the domain; the rest
// go to the domain with this state as their exporter.
void RuntimeCore::exportDefinitions(UnitContext* context, ScriptState* state) {
    TypeDescriptor* type = state->initializer->table()->type();
    BindingLayout* layout = type->layout();
    if (!layout) raise(ErrorClass::Error, kErrorNotBuilt);
    const BindingTable& bindings = layout->table();
    DomainInstance* domain = context->domain();
    // Index 0 both starts the walk and ends it, so it never denotes a binding.
    for (uint32_t i = bindings.nextIndex(0); i != 0; i = bindings.nextIndex(i)) {
        String* name = bindings.nameAt(i);
        Namespace* ns = bindings.namespaceAt(i);
        if (ns->isPrivate()) {
            // The first script to export a private name keeps it; a later one with the same name
            // and namespace is skipped.
            if (context->privateExports().get(name, ns) == BindingTable::kNotFound)
                context->privateExports().add(collector(), name, ns, reinterpret_cast<uintptr_t>(state));
        } else {
            domain->add(name, ns, state);
        }
    }
    // Advanced once per script, after its whole table has been entered, even if it had no
    // bindings.
    advanceDefinitionGeneration();
}

// Creates the script's global object and makes it the scope of the script's table, without running
// the initialiser. The state must come from prepareScript, since the table is reached through its
// initialiser.
ScriptInstance* RuntimeCore::createGlobal(ScriptState* state) {
    DispatchTable* table = state->initializer->table();
    KORVEX_RAISE_ON_FAILURE(table->link());
    TypeDescriptor* type = table->type();
    KORVEX_RAISE_ON_FAILURE(type->resolve());
    using ScriptCreator = ScriptInstance* (*)(DispatchTable*, ScriptInstance*);
    ScriptInstance* global = nullptr;
    // A type with native info supplies its own creator, which is called through a cast and so must
    // have exactly the ScriptCreator signature. Other scripts get a plain ScriptInstance.
    if (type->nativeInfo())
        global =
            reinterpret_cast<ScriptCreator>(const_cast<void*>(type->nativeInfo()))(table, objectPrototype());
    else
        global = ScriptInstance::create(table, objectPrototype());
    if (!global) raise(ErrorClass::Error, kErrorNotBuilt);
    state->global = global;
    closeScriptScope(table, global);
    return global;
}

void RuntimeCore::closeScriptScope(DispatchTable* table, ScriptInstance* global) {
    TaggedValue scope = global->asValue();
    CapturedScopes* scopes = CapturedScopes::create(collector(), publicNamespace(), &scope, 1);
    if (!scopes) raise(ErrorClass::Error, kErrorNotBuilt);
    table->closeScriptScope(scopes);
}

// Needs state->global to be set, because it is the receiver in word 0. The count passed is 0 since
// it leaves the receiver out.
TaggedValue RuntimeCore::runInitializer(ScriptState* state) {
    MethodInvoker* engine = invoker();
    if (!engine) raise(ErrorClass::Error, kErrorNotBuilt);
    TaggedValue args[1] = {state->global->asValue()};
    return engine->invoke(state->initializer, 0, args);
}

TaggedValue RuntimeCore::runUnit(BytecodeUnit* unit, DomainInstance* domain, Toplevel** toplevelSlot,
                                 DomainTag* tag) {
    uint32_t scripts = unit->scriptCount();
    if (scripts == 0) raise(ErrorClass::VerifyError, kErrorNoScripts);
    // Each call without a domain makes a new instance over the builtin domain, but only the first
    // is kept as the builtin instance, which later user domains take as their parent.
    if (!domain) {
        domain = DomainInstance::create(*this, m_roots.builtinDomain, nullptr);
        if (!domain) raise(ErrorClass::Error, kErrorNotBuilt);
        if (!m_roots.builtinInstance) m_roots.builtinInstance = domain;
    }
    UnitContext* context = UnitContext::create(*this, unit, domain, tag);
    if (!context) raise(ErrorClass::Error, kErrorNotBuilt);
    // The last script is the entry: of 3 scripts, index 2 runs now while 0 and 1 are only prepared
    // and exported. The zero check above keeps this subtraction from wrapping.
    uint32_t entry = scripts - 1;
    // One empty scope list is made on first use and shared by the script tables of later runs.
    if (!m_roots.scriptScopes) {
        m_roots.scriptScopes = CapturedScopes::create(collector(), publicNamespace(), nullptr, 0);
        if (!m_roots.scriptScopes) raise(ErrorClass::Error, kErrorNotBuilt);
    }

    // An empty slot marks the bootstrap run. Object's table has to come first, as script tables
    // are built on it, so it is created without a toplevel and receives one further down.
    bool creatingToplevel = *toplevelSlot == nullptr;
    DispatchTable* objectTable = ObjectRuntime::objectTable();
    if (creatingToplevel || !objectTable) {
        if (!objectTable) {
            KORVEX_RAISE_ON_FAILURE(DispatchTable::create(objectType(), nullptr,
                                                          static_cast<CapturedScopes*>(m_roots.scriptScopes),
                                                          domain, nullptr, &objectTable));
            KORVEX_RAISE_ON_FAILURE(objectTable->link());
            setObjectTable(objectTable);
        }
    }
    if (creatingToplevel && !objectPrototype()) {
        // Object.prototype is made here, before the Toplevel, rather than by
        // Object's class: the Toplevel (the receiver a builtin function gets
        // for a null or undefined one) and every object made before that
        // class delegate to it like any other object. The class takes the
        // prototype it finds. The Toplevel's delegate holds it.
        ScriptInstance* prototype = ScriptInstance::create(objectTable, nullptr);
        if (!prototype) raise(ErrorClass::Error, kErrorNotBuilt);
        setObjectPrototype(prototype);
    }
    // Must precede prepareScript, which builds the table from this type; the Toplevel is then
    // allocated from that table.
    if (creatingToplevel) unit->scriptType(entry)->setNativeSize(toplevelSize());

    DispatchTable* entryTable = nullptr;
    ScriptState* entryState = prepareScript(context, entry, objectTable, *toplevelSlot, &entryTable);
    if (creatingToplevel) {
        Toplevel* toplevel = createToplevel(entryTable);
        if (!toplevel) raise(ErrorClass::Error, kErrorNotBuilt);
        *toplevelSlot = toplevel;
        m_roots.toplevel = toplevel;
        // The Toplevel serves as the entry script's global object, so createGlobal is skipped for
        // it below and a lookup made during start-up finds it in place.
        entryState->global = toplevel;
        closeScriptScope(entryTable, toplevel);
        // These three were made while no Toplevel existed and are completed now, before any script
        // code runs.
        entryTable->setToplevel(toplevel);
        objectTable->setToplevel(toplevel);
        domain->setToplevel(toplevel);
        if (TypeDescriptor* classType = builtinType(BuiltinType::Class)) {
            DispatchTable* classTable = nullptr;
            KORVEX_RAISE_ON_FAILURE(DispatchTable::create(classType, objectTable,
                                                          static_cast<CapturedScopes*>(m_roots.scriptScopes),
                                                          domain, toplevel, &classTable));
            KORVEX_RAISE_ON_FAILURE(classTable->link());
            toplevel->setClassTable(classTable);
        }
        if (TypeDescriptor* functionType = builtinType(BuiltinType::Function))
            KORVEX_RAISE_ON_FAILURE(functionType->resolve());
    } else if (!domain->toplevel()) {
        domain->setToplevel(*toplevelSlot);
    }
    // The entry script exports before the others, so its private names win over equal ones in
    // them.
    exportDefinitions(context, entryState);

    // The remaining scripts export their names before the entry script runs, so its code can look
    // them up and start them on demand.
    for (uint32_t i = 0; i < entry; ++i) {
        DispatchTable* table = nullptr;
        ScriptState* state = prepareScript(context, i, objectTable, *toplevelSlot, &table);
        exportDefinitions(context, state);
    }

    // runInitializer reads the global, so it must exist first; in the bootstrap run the Toplevel
    // already fills that place.
    if (!creatingToplevel) createGlobal(entryState);
    return runInitializer(entryState);
}

TaggedValue RuntimeCore::parseAndRun(std::span<const uint8_t> bytes, DomainInstance* domain,
                                     Toplevel** toplevel, DomainTag* tag) {
    ParseOptions options;
    options.hasToplevel = true;
    options.runMode = m_config.runMode;
    // Matches the fallback in runUnit, so the unit is parsed into the same domain that its
    // instance will be created over.
    DomainContext* target = domain ? domain->domain() : m_roots.builtinDomain;
    // The unit stays reachable from this frame while it runs (conservative
    // stack scan) and afterwards through its dispatch tables.
    BytecodeUnit* unit = parseOrRaise(bytes, target, options);
    return runUnit(unit, domain, toplevel, tag);
}

ScriptInstance* RuntimeCore::ensureScriptInitialized(ScriptState* state) {
    // A global that is set means the script has started, not that it has finished. If its
    // initialiser raises an error, the global stays set and a later lookup returns it without a
    // second run.
    if (ScriptInstance* global = state->global.get()) return global;
    // The global object exists before the initialiser runs, so a lookup
    // made while it runs finds it and does not run the script again.
    createGlobal(state);
    runInitializer(state);
    return state->global.get();
}

// A hit may run script before returning, because the exporting script is initialised on its first
// lookup. Ambiguity is tested before the state is used.
ScriptInstance* RuntimeCore::findDefinition(DomainInstance* domain, String* name,
                                            const Namespace* const* namespaces, size_t count) {
    bool ambiguous = false;
    ScriptState* state = domain->find(name, namespaces, count, &ambiguous);
    if (ambiguous) raise(ErrorClass::ReferenceError, kErrorAmbiguous);
    return state ? ensureScriptInitialized(state) : nullptr;
}

// Turns the null answer of findDefinition into error 1065, so callers always receive a global
// object.
ScriptInstance* RuntimeCore::initializeScriptFor(DomainInstance* domain, String* name,
                                                 const Namespace* const* namespaces, size_t count) {
    ScriptInstance* global = findDefinition(domain, name, namespaces, count);
    if (!global) raise(ErrorClass::ReferenceError, kErrorUndefinedName);
    return global;
}

} // namespace korvex
