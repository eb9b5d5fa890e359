// Operations: the run-time operations that the interpreter and compiled code
// call for everything that is not a fast path: operators with their
// coercions, type tests, property access by name or index with the binding
// and slot fast paths, super access, calls and construction, the scope
// search with cached global lookups, the object-creation instructions and
// enumeration. The implementation is split by concern: Operators.cpp,
// TypeOperators.cpp, PropertyAccess.cpp, Calls.cpp, ClassCreation.cpp,
// ScopeSearch.cpp, Enumeration.cpp.
//
// One Operations object per runtime. It works on TaggedValues and the
// object model; every failure raises a script error (class and code)
// through the runtime's ScriptErrorSink, which the ExceptionState installs,
// and does not return. Nearly every operation may allocate, run script
// (valueOf, toString, getters, setters, called methods) and throw, so callers
// keep no C++ object with a non-trivial destructor alive across them.
//
// Argument vectors follow one convention: args[0] is the receiver and
// args[1 .. argc] the arguments, so a vector holds argc + 1 values.
//
// The method-closure cache keeps, per (receiver, method context), a weak
// reference to the closure made for it, so two reads of a method on the same
// object give the same closure while it lives. Its entries sit in one
// RootRegion; dead entries are dropped when the table grows.
#pragma once

#include "memory/RootRegion.h"
#include "objects/Binding.h"
#include "objects/ErrorClass.h"
#include "values/BuiltinType.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <vector>

namespace korvex {

class CapturedScopes;
class ClassClosure;
class DefinitionResolver;
class DispatchTable;
class MethodContext;
class MethodDescriptor;
class NameQuery;
class Namespace;
class ObjectRuntime;
class OperationHooks;
class ScriptInstance;
class String;
class TypeDescriptor;
class WeakRef;
struct ScopeEntry;

class Operations {
public:
    explicit Operations(ObjectRuntime& runtime);
    ~Operations();
    Operations(const Operations&) = delete;
    Operations& operator=(const Operations&) = delete;

    ObjectRuntime& runtime() const { return m_runtime; }
    OperationHooks* hooks() const { return m_hooks; }
    void setHooks(OperationHooks* hooks) { m_hooks = hooks; }
    // The dispatch table of method closures (the MethodClosure class's
    // instance table), set at start-up.
    DispatchTable* closureTable() const { return m_tables.closureTable; }
    void setClosureTable(DispatchTable* table) { m_tables.closureTable = table; }
    // The instance table of the Function class (the base of every function
    // object's table), set at start-up.
    void setFunctionTable(DispatchTable* table) { m_tables.functionTable = table; }
    // The instance table of a primitive's governing class (String, Boolean,
    // Number, int, Namespace), set at start-up.
    void setPrimitiveTable(BuiltinType type, DispatchTable* table);
    // The builtin namespace (where XML and XMLList keep their methods, which
    // a read by such a name bypasses for the child lookup), set at start-up.
    void setBuiltinNamespace(Namespace* ns) { m_builtinNamespace = ns; }

    // ---- the definitions stamp ------------------------------------------------------------
    // Advanced by every successful dynamic delete; cached global lookups
    // are valid only while it (and the runtime's definition generation) is
    // unchanged. 64 bits and starting at 1, so it never wraps back to the 0
    // of a zeroed cache entry.
    uint64_t definitionsStamp() const { return m_definitionsStamp; }
    void advanceDefinitionsStamp() { ++m_definitionsStamp; }

    // ---- values and their governing classes --------------------------------------------------
    // String, Boolean, Namespace, int (int-tagged) or Number (doubles);
    // NoBuiltin for objects, null and undefined.
    static BuiltinType governingType(TaggedValue value);
    // The object's type or the governing type; TypeError 1009 / 1010.
    TypeDescriptor* typeOfValue(TaggedValue value);
    // The object's delegate, or the governing class's prototype; 1009 / 1010.
    ScriptInstance* prototypeOf(TaggedValue value);
    // The object's table, or the governing class's instance table; 1009 / 1010.
    DispatchTable* dispatchTableOf(TaggedValue value);

    // ---- arithmetic and bitwise operators ---------------------------------------------------
    // Numbers add; strings (or a Date) concatenate; two XML values make an
    // XMLList; anything else adds or concatenates its primitives.
    TaggedValue addValues(TaggedValue a, TaggedValue b);
    TaggedValue subtract(TaggedValue a, TaggedValue b);
    TaggedValue multiply(TaggedValue a, TaggedValue b);
    // In doubles: 7 / 2 is 3.5, 1 / 0 is Infinity.
    TaggedValue divide(TaggedValue a, TaggedValue b);
    TaggedValue modulo(TaggedValue a, TaggedValue b);
    TaggedValue negate(TaggedValue a);
    TaggedValue increment(TaggedValue a);
    TaggedValue decrement(TaggedValue a);
    // The integer forms (ADD_I, ...): ToInt32 of both, 32-bit wrapping.
    TaggedValue addInt(TaggedValue a, TaggedValue b);
    TaggedValue subtractInt(TaggedValue a, TaggedValue b);
    TaggedValue multiplyInt(TaggedValue a, TaggedValue b);
    TaggedValue negateInt(TaggedValue a);
    TaggedValue incrementInt(TaggedValue a);
    TaggedValue decrementInt(TaggedValue a);
    TaggedValue bitAnd(TaggedValue a, TaggedValue b);
    TaggedValue bitOr(TaggedValue a, TaggedValue b);
    TaggedValue bitXor(TaggedValue a, TaggedValue b);
    TaggedValue bitNot(TaggedValue a);
    // The shift count is ToUint32(b) & 31; >>> gives a uint.
    TaggedValue shiftLeft(TaggedValue a, TaggedValue b);
    TaggedValue shiftRight(TaggedValue a, TaggedValue b);
    TaggedValue shiftRightUnsigned(TaggedValue a, TaggedValue b);

    // ---- comparisons ------------------------------------------------------------------------
    TaggedValue looseEquals(TaggedValue a, TaggedValue b);
    TaggedValue strictEquals(TaggedValue a, TaggedValue b);
    // a < b: trueValue, falseValue, or undefinedValue when a NaN is involved.
    TaggedValue compareValues(TaggedValue a, TaggedValue b);
    bool lessThan(TaggedValue a, TaggedValue b);
    bool lessEquals(TaggedValue a, TaggedValue b);
    bool greaterThan(TaggedValue a, TaggedValue b);
    bool greaterEquals(TaggedValue a, TaggedValue b);

    // ---- type operators and coercions --------------------------------------------------------
    String* typeOfString(TaggedValue value);
    // TypeError 1040 unless c is a class or function object; undefined v is
    // TypeError 1010; null v is false.
    bool instanceOf(TaggedValue value, TaggedValue c);
    // A null type is the any type.
    bool isType(TaggedValue value, const TypeDescriptor* type);
    TaggedValue asType(TaggedValue value, const TypeDescriptor* type);
    // The instance type of a class value (IS_TYPE_LATE, AS_TYPE_LATE):
    // TypeError 1009 / 1010 for null / undefined, 1041 for a non-class.
    TypeDescriptor* lateType(TaggedValue classValue);
    bool isTypeLate(TaggedValue value, TaggedValue classValue) { return isType(value, lateType(classValue)); }
    TaggedValue asTypeLate(TaggedValue value, TaggedValue classValue) { return asType(value, lateType(classValue)); }
    // The declared-type coercion (arguments, returns, slot writes, COERCE);
    // TypeError 1034 when the value is not of the type.
    TaggedValue coerceToType(TaggedValue value, TypeDescriptor* type);
    // CONVERT_S (null gives "null") and COERCE_S (null and undefined stay
    // the null string).
    TaggedValue convertToStringValue(TaggedValue value);
    TaggedValue coerceToStringValue(TaggedValue value);
    // name in obj: TypeError 1009 / 1010 for a null or undefined object.
    bool inOperator(TaggedValue name, TaggedValue object);

    // ---- names ---------------------------------------------------------------------------
    // The binding of a complete name in a type (0 when the name cannot have
    // one); ReferenceError 1008 when it is ambiguous over its namespace set.
    BindingValue lookupBinding(TypeDescriptor* type, const NameQuery& name);
    // Fills a name's run-time parts from the values popped for it (the
    // namespace below the local name; pass 0 for a part the name does not
    // take). A runtime namespace must be a Namespace (TypeError 1080). A
    // local name that is an int >= 0 or an integral double becomes an index
    // (*isIndex set, *index the value); for an object-keyed receiver the
    // value itself becomes the key (*key set). Otherwise the name is the
    // interned string conversion.
    //
    // The E4X forms (descendants, IN) also read a string starting with "@"
    // as an attribute name without it and "*" as any name, and reject a
    // null or undefined name (TypeError 1010); the delete form rejects an
    // XMLList as the name (TypeError 1119).
    enum class NameUse : uint8_t { Plain, Xml, Delete };
    struct CompletedName {
        bool isIndex = false;
        double index = 0;
        bool isKey = false;
        TaggedValue key = 0;
    };
    CompletedName completeName(NameQuery& name, TaggedValue runtimeName, TaggedValue runtimeNamespace,
                               TaggedValue receiver, NameUse use = NameUse::Plain);

    // ---- properties ------------------------------------------------------------------------
    TaggedValue getProperty(TaggedValue receiver, const NameQuery& name);
    void setProperty(TaggedValue receiver, const NameQuery& name, TaggedValue value);
    // As setProperty, but a constant slot may be written from the
    // initializer of the receiver's type (`running` is the running method).
    void initProperty(TaggedValue receiver, const NameQuery& name, TaggedValue value, const MethodDescriptor* running);
    TaggedValue deleteProperty(TaggedValue receiver, const NameQuery& name);
    // Index names (completeName gave an index).
    TaggedValue getIndexed(TaggedValue receiver, double index);
    void setIndexed(TaggedValue receiver, double index, TaggedValue value);
    TaggedValue deleteIndexed(TaggedValue receiver, double index);
    // Object-keyed receivers (completeName gave a key).
    TaggedValue getKeyed(TaggedValue receiver, TaggedValue key);
    void setKeyed(TaggedValue receiver, TaggedValue key, TaggedValue value);
    // DELETE_PROPERTY with an object key of an object-keyed type (Dictionary).
    TaggedValue deleteKeyed(TaggedValue receiver, TaggedValue key);

    // Slots by 0-based index (GET_SLOT, SET_SLOT and the binding paths):
    // reads box the stored form; writes coerce to the slot's declared type
    // (TypeError 1034) and store through the write barrier.
    TaggedValue getSlot(ScriptInstance* object, uint32_t index);
    void setSlot(ScriptInstance* object, uint32_t index, TaggedValue value);

    // The closure of a method bound to the receiver, from the cache.
    TaggedValue methodClosure(TaggedValue receiver, MethodContext* context);

    // Super access: the binding in the base of the running method's
    // declaring type, on the receiver as it is. The receiver must be of the
    // declaring type (VerifyError 1058), null and undefined are 1009 / 1010.
    TaggedValue getSuper(TaggedValue receiver, const NameQuery& name, MethodContext* running);
    void setSuper(TaggedValue receiver, const NameQuery& name, TaggedValue value, MethodContext* running);
    TaggedValue callSuper(const NameQuery& name, uint32_t argc, TaggedValue* args, MethodContext* running);
    void constructSuper(uint32_t argc, TaggedValue* args, MethodContext* running);

    // ---- calls and construction ------------------------------------------------------------
    // Checks the argument count (ArgumentError 1063), coerces the declared
    // parameters in place and runs the method through the runtime's
    // MethodInvoker (the prepared entry).
    TaggedValue callMethod(MethodContext* context, uint32_t argc, TaggedValue* args);
    // Receiver-checked static call (CALL_STATIC): the receiver must be of the
    // method's declaring type (VerifyError 1058).
    TaggedValue callStatic(MethodContext* context, uint32_t argc, TaggedValue* args);
    // An interface method on the receiver in args[0] (1009 / 1010 for null /
    // undefined, TypeError 1034 when the receiver does not implement it).
    TaggedValue callInterface(const MethodDescriptor* method, uint32_t argc, TaggedValue* args);
    TaggedValue callProperty(TaggedValue receiver, const NameQuery& name, uint32_t argc, TaggedValue* args);
    TaggedValue callValue(TaggedValue function, uint32_t argc, TaggedValue* args);
    TaggedValue constructValue(TaggedValue constructor, uint32_t argc, TaggedValue* args);
    TaggedValue constructProperty(const NameQuery& name, uint32_t argc, TaggedValue* args);
    // The argument-count rule alone (1063), for callers that coerce
    // themselves.
    void checkArgumentCount(const MethodDescriptor* method, uint32_t argc);
    // args[1 .. min(argc, parameter count)] coerced to the declared types.
    void coerceArguments(const MethodDescriptor* method, uint32_t argc, TaggedValue* args);
    // The rest array: the arguments beyond the declared parameters.
    TaggedValue restArray(const MethodDescriptor* method, uint32_t argc, const TaggedValue* args);
    // The function object a context runs as its call (the arguments
    // object's callee), or undefined for methods.
    static TaggedValue calleeOf(const MethodContext* context);
    // The arguments object: every argument after the receiver, with a
    // non-enumerable "callee" property holding the called function.
    TaggedValue argumentsObject(uint32_t argc, const TaggedValue* args, TaggedValue callee);
    // NEW_ARRAY: an Array of the values in stack order.
    TaggedValue newArray(const TaggedValue* values, uint32_t count);
    // NEW_OBJECT: pairs (name, value) from the deepest up; a repeated name
    // keeps the value written first in source order (the deepest pair).
    TaggedValue newObject(const TaggedValue* pairs, uint32_t pairCount);

    // ---- scope search and global lookups ----------------------------------------------------
    // The scope chain of a running method: the captured outer scope values
    // (index 0 the global object) with the entries their scope description
    // prescribes (type and with flag; a null type: the value's own type),
    // the own scope stack (bottom first) with the prescribed type of its
    // entry 0 when the description covers it, and withBase (-1: none), the
    // lowest own entry that is a with-scope.
    struct ScopeChainView {
        const TaggedValue* outer = nullptr;
        const ScopeEntry* outerEntries = nullptr;
        uint32_t outerCount = 0;
        const TaggedValue* own = nullptr;
        uint32_t ownDepth = 0;
        const TypeDescriptor* ownBaseType = nullptr;
        int32_t withBase = -1;
    };
    // One cached global lookup (per instruction): valid while the runtime's
    // definition generation and the definitions stamp are unchanged. A
    // zeroed entry never matches. Entries must live in memory the collector
    // scans (the global they hold is kept alive by its domain anyway).
    struct GlobalLookupCacheEntry {
        uint64_t generation = 0;
        uint64_t stamp = 0;
        TaggedValue holder = 0;
    };
    DefinitionResolver* definitionResolver() const { return m_resolver; }
    void setDefinitionResolver(DefinitionResolver* resolver) { m_resolver = resolver; }
    // The global object of the script defining the name, or 0 when none
    // does (ReferenceError 1065 instead when `required`).
    TaggedValue findDefinition(const NameQuery& name, bool required);
    // FIND_PROPERTY, FIND_PROPERTY_STRICT, GET_LEX: the object holding the
    // name. Not found: ReferenceError 1065 when strict; else the global
    // object (undefined for an attribute name).
    TaggedValue findProperty(const ScopeChainView& chain, const NameQuery& name, bool strict);
    // The same through a cache entry; only results found at the global
    // level of a chain without with-scopes are cached.
    TaggedValue findPropertyCached(GlobalLookupCacheEntry& entry, const ScopeChainView& chain, const NameQuery& name,
                                   bool strict);

    // ---- XML seams and type application --------------------------------------------------------
    // GET_DESCENDANTS: TypeError 1016 for a value that is not an object;
    // otherwise the object's own descendants operation (XML answers it).
    TaggedValue descendants(TaggedValue value, const NameQuery& name);
    // CHECK_FILTER: only XML and XMLList objects pass (else TypeError 1123).
    void checkFilter(TaggedValue value);
    // ESCAPE_XML_ELEMENT / ESCAPE_XML_ATTRIBUTE: the value's text for an XML
    // literal, through the hooks (Error 1000 without them).
    TaggedValue escapeXml(TaggedValue value, bool attribute);
    // Reading the default XML namespace in force (the value the runtime
    // keeps): TypeError 1082 when none has been set.
    TaggedValue defaultXmlNamespace(TaggedValue current);
    // APPLY_TYPE: TypeError 1127 for a value that is not an object.
    TaggedValue applyType(TaggedValue factory, uint32_t argc, TaggedValue* args);

    // NEW_FUNCTION: a function object for the method, closing over the scope
    // chain (the outer values followed by the own scope stack, outermost
    // first) and the default XML namespace in force; the running method's
    // table gives the domain and toplevel. Its prototype object gets a
    // non-enumerable "constructor" property referring to the function. The
    // method gets one function type, on first use; a method already bound to
    // another kind of type is VerifyError 1071.
    TaggedValue newFunction(MethodDescriptor* method, const TaggedValue* scopes, uint32_t count,
                            TaggedValue defaultXmlNamespace, DispatchTable* caller);
    // NEW_CLASS's check of the popped base class value against the class's
    // declared base: null only when the class declares none (else TypeError
    // 1009); a non-null value must be the class object of exactly the
    // declared base (else VerifyError 1108).
    void checkClassBase(TypeDescriptor* instanceType, TaggedValue baseValue);
    // NEW_CLASS: the class object of a class (its instance type and class
    // type, the two types of one class record) over the popped base class
    // value, which checkClassBase checks first. The class table captures the
    // scope chain (the outer values followed by the own scope stack,
    // outermost first) and the default XML namespace in force; the instance
    // table captures the same chain with the new class object as its
    // innermost entry. Class-side code (the initialiser and the static
    // methods) reaches the class object as its receiver, which it pushes on
    // its own scope stack; this matches the scope descriptions the verifier
    // records for the two types. The class object's delegate is
    // Class.prototype; its prototype object delegates to the base class's
    // prototype (none for a class without a base) and has a non-enumerable
    // "constructor" property referring to the class object. A builtin class
    // (Object, Function, Array, ...) uses the prototype the runtime already
    // has for its values, or records the new one there. Then the class
    // initialiser runs once with the class object as receiver, and the class
    // object is the result. Types that are not the two halves of one class,
    // or whose initialisers are bound to other types, are VerifyError 1071.
    TaggedValue newClass(TypeDescriptor* instanceType, TypeDescriptor* classType, TaggedValue baseValue,
                         const TaggedValue* scopes, uint32_t count, TaggedValue defaultXmlNamespace,
                         DispatchTable* caller);
    // The instance table of the Class class (the base of every class
    // object's table), set at start-up. Without it, class creation builds
    // the chain of tables for the class type's bases once and keeps it.
    void setClassTable(DispatchTable* table) { m_tables.classTable = table; }
    // NEW_ACTIVATION: an object of the method's activation type (through the
    // context's activation table), without a delegate; VerifyError 1113 when
    // the method has none.
    TaggedValue newActivation(MethodContext* context);
    // NEW_CATCH: an object of a handler's catch-scope type (its table is made
    // and linked once per type), or a plain Object when the type is Object
    // or absent.
    TaggedValue newCatchScope(TypeDescriptor* scopeType);

    // ---- enumeration -----------------------------------------------------------------------
    int32_t hasNext(TaggedValue object, int32_t index);
    TaggedValue nextName(TaggedValue object, int32_t index);
    TaggedValue nextValue(TaggedValue object, int32_t index);
    // HAS_NEXT_2 over the object register and index register: walks on the
    // delegate chain when the object has no further property; at the end
    // the object becomes null and the index 0.
    bool hasNext2(TaggedValue* object, int32_t* index);

private:
    struct ClosureEntry {
        WeakRef* receiver;
        MethodContext* context;
        WeakRef* closure;
    };

    [[noreturn]] void raise(ErrorClass errorClass, int code);
    ScriptInstance* objectOrRaise(TaggedValue value);
    TaggedValue readBinding(TaggedValue receiver, TypeDescriptor* type, DispatchTable* table, BindingValue binding,
                            const NameQuery& name);
    void writeBinding(TaggedValue receiver, DispatchTable* table, BindingValue binding, TaggedValue value,
                      bool constantWritable);
    TaggedValue callGetter(TaggedValue receiver, DispatchTable* table, BindingValue binding);
    TaggedValue primitiveLookup(TaggedValue receiver, TaggedValue key);
    ScriptInstance* checkSuperReceiver(TaggedValue receiver, MethodContext* running);
    DispatchTable* baseTableFor(ScriptInstance* object, MethodContext* running);
    TaggedValue indexKey(double index);
    DispatchTable* linkedTable(TypeDescriptor* type, DispatchTable* base, CapturedScopes* scope, DispatchTable* caller,
                               bool link);
    DispatchTable* classBaseTable(TypeDescriptor* classType, DispatchTable* caller);
    DispatchTable* chainTable(TypeDescriptor* type, DispatchTable* caller);
    TaggedValue searchScopes(const ScopeChainView& chain, const NameQuery& name, bool strict, bool* atGlobal);
    bool holdsDynamically(TaggedValue scope, const NameQuery& name);
    bool holdsByType(TaggedValue scope, const TypeDescriptor* prescribed, const NameQuery& name);

    ObjectRuntime& m_runtime;
    OperationHooks* m_hooks = nullptr;
    DefinitionResolver* m_resolver = nullptr;
    Namespace* m_builtinNamespace = nullptr; // interned, lives as long as the runtime
    uint64_t m_definitionsStamp = 1;
    struct Tables {
        DispatchTable* closureTable = nullptr;
        DispatchTable* functionTable = nullptr;
        DispatchTable* classTable = nullptr;
        DispatchTable* primitive[5] = {};
        // Class objects made before Class's prototype existed (start-up).
        ClassClosure* earlyClasses[4] = {};
    } m_tables;
    RootRegion m_tablesRoot;
    std::vector<DispatchTable*> m_catchTables; // covered by m_catchTablesRoot
    RootRegion m_catchTablesRoot;
    std::vector<ClosureEntry> m_closures;
    uint32_t m_liveClosures = 0;
    RootRegion m_closuresRoot;
};

} // namespace korvex
