// RuntimeCore: the central runtime object of a run.
//
// Construction prepares, in this order: the object-model hooks of the value
// layer, the console text output (no sink
// until the host installs one), the bindings cache (unlimited) and the
// metadata cache (one entry), the configuration defaults, the definition
// generation 1, the two intern tables and the constant strings with the
// public namespace (the last three come from the value and object layers
// this class derives from).
//
// Start-up: loadBuiltinImages parses the builtin image and then the shell
// image into the builtin domain (every method of the builtin unit gets the
// builtin-method flag); createToplevel runs both units' entry scripts, the
// first of which creates the Toplevel. runUnit runs a unit's last script at
// once and exports every script's definitions into a DomainInstance; the
// other scripts run when one of their names is first looked up
// (initializeScriptFor).
//
// Errors are raised through the ObjectRuntime's ScriptErrorSink and never
// return; the functions that raise say so by taking the runtime, and every
// one of them may allocate and run script.
#pragma once

#include "loader/CoreObjectHooks.h"
#include "loader/RuntimeConfig.h"
#include "memory/RootRegion.h"
#include "objects/ErrorClass.h"
#include "objects/LoadStatus.h"
#include "objects/ObjectRuntime.h"
#include "values/TaggedValue.h"

#include <cstdint>
#include <span>

namespace korvex {

class BytecodeUnit;
class DispatchTable;
class DomainContext;
class DomainInstance;
class DomainTag;
class NativeTables;
class String;
class TextOutput;
class Toplevel;
class UnitContext;
struct ParseOptions;
struct ScriptState;

// The bytes of an image and its native tables.
struct ImageSource {
    std::span<const uint8_t> bytes;
    const NativeTables* natives = nullptr;
};

class RuntimeCore : public ObjectRuntime {
public:
    explicit RuntimeCore(Collector& collector);
    virtual ~RuntimeCore();

    RuntimeConfig& config() { return m_config; }
    const RuntimeConfig& config() const { return m_config; }

    // The console output (null until the host installs its sink).
    TextOutput* console() const { return m_console; }
    void setConsole(TextOutput* console) { m_console = console; }

    // ---- host hooks, in slot order --------------------------------------------------
    virtual void destroy() {}
    virtual void beforeSweep() {}
    virtual void afterSweep() {}
    // A catch frame is entered while no other is active.
    virtual void outermostFrame() {}
    // The native size of the Toplevel object.
    virtual uint32_t toplevelSize() const;
    // Creates the Toplevel from the builtin entry script's table (null when
    // the collector cannot allocate).
    virtual Toplevel* createToplevel(DispatchTable* table);
    virtual void interrupt() {}
    virtual void stackOverflow() {}
    // "Error #" followed by the code (may allocate; null on failure).
    virtual String* errorMessage(int code);

    // ---- start-up -------------------------------------------------------------------------
    // Parses both images into the builtin domain; raises the parser's error.
    void loadBuiltinImages(const ImageSource& builtin, const ImageSource& shell);
    // Runs the builtin unit (creating the builtin DomainInstance and the
    // Toplevel) and then the shell unit; returns the Toplevel.
    Toplevel* createToplevelObject();

    DomainContext* builtinDomain() const { return m_roots.builtinDomain; }
    BytecodeUnit* builtinUnit() const { return m_roots.builtinUnit; }
    BytecodeUnit* shellUnit() const { return m_roots.shellUnit; }
    DomainInstance* builtinInstance() const { return m_roots.builtinInstance; }
    Toplevel* toplevel() const { return m_roots.toplevel; }

    // ---- running units ------------------------------------------------------------------------
    // Runs the unit's entry script and returns its initialiser's result.
    // domain null: a new instance over the builtin domain. *toplevel empty:
    // the Toplevel is created from this unit's entry script (the builtin
    // unit). Raises 1047 for a unit without scripts.
    TaggedValue runUnit(BytecodeUnit* unit, DomainInstance* domain, Toplevel** toplevel, DomainTag* tag);
    // Parses bytes into domain's DomainContext (the builtin one when domain
    // is null) and runs the unit; raises the parser's error.
    TaggedValue parseAndRun(std::span<const uint8_t> bytes, DomainInstance* domain, Toplevel** toplevel,
                            DomainTag* tag);

    // Lazy script initialisation: the global object of the script exporting
    // the name in one of the namespaces, initialising it first if it has not
    // run. Raises ReferenceError 1008 when the name is ambiguous and 1065
    // when no script of the chain exports it.
    ScriptInstance* initializeScriptFor(DomainInstance* domain, String* name,
                                        const Namespace* const* namespaces, size_t count);
    // The same, answering null for a name no script exports (the global
    // lookup of the operations decides what that means).
    ScriptInstance* findDefinition(DomainInstance* domain, String* name, const Namespace* const* namespaces,
                                   size_t count);
    // The global object of a script state, created and initialised on
    // first use.
    ScriptInstance* ensureScriptInitialized(ScriptState* state);

    // A new user DomainInstance over a new DomainContext whose base is the
    // builtin domain, with the builtin instance as parent.
    DomainInstance* createUserDomain();

private:
    [[noreturn]] void raise(ErrorClass errorClass, int code);
    BytecodeUnit* parseOrRaise(std::span<const uint8_t> bytes, DomainContext* domain,
                               const ParseOptions& options);
    ScriptState* prepareScript(UnitContext* context, uint32_t index, DispatchTable* objectTable,
                               Toplevel* toplevel, DispatchTable** tableOut);
    void exportDefinitions(UnitContext* context, ScriptState* state);
    ScriptInstance* createGlobal(ScriptState* state);
    // Makes the global object the one captured scope of its script's table.
    void closeScriptScope(DispatchTable* table, ScriptInstance* global);
    TaggedValue runInitializer(ScriptState* state);

    struct Roots {
        DomainContext* builtinDomain = nullptr;
        BytecodeUnit* builtinUnit = nullptr;
        BytecodeUnit* shellUnit = nullptr;
        DomainInstance* builtinInstance = nullptr;
        Toplevel* toplevel = nullptr;
        // The scopes every script initialiser captures (public default XML
        // namespace).
        void* scriptScopes = nullptr;
    };

    // The value layer's questions about objects, answered by the object
    // model (installed before anything else).
    CoreObjectHooks m_objectHooks;
    TextOutput* m_console = nullptr;
    RuntimeConfig m_config;
    Roots m_roots;
    RootRegion m_rootRegion;
};

} // namespace korvex
