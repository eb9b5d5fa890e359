// HostDomains: what the Domain class needs to know about the shell's run.
//
// The shell runtime fills it once the images have run: the operations
// (property access by name) and their global-name lookup, the user domain
// every command-line unit runs in, and the Toplevel. `running` is the domain whose code runs: the domain
// of the innermost Domain.loadBytes in progress, else the user domain;
// Domain.currentDomain and Domain.getClass answer for it, and the global-name
// lookup follows it while a loaded unit runs.
//
// FIXME: the engine keeps no chain of running methods, so a function of a
// loaded unit that is called after its loadBytes returned sees the domain
// that is running then, not its own. The innermost method's UnitContext
// (through its DomainTag) is the answer once the engine links its frames.
//
// Lifetime: the pointers are the runtime's; `user` and `toplevel` are kept
// alive by its roots, `running` by the loadBytes frame that set it. All are
// null when no shell runtime is running.
#pragma once

namespace korvex {

class DomainDefinitions;
class DomainInstance;
class Operations;
class Toplevel;

struct HostDomains {
    Operations* operations = nullptr;
    DomainDefinitions* definitions = nullptr;
    DomainInstance* user = nullptr;
    Toplevel* toplevel = nullptr;
    DomainInstance* running = nullptr;
};

// The process-wide state (one shell runtime per process).
HostDomains& hostDomains();

// What a unit run records as its host tag: the domain it runs in. A
// collected object, kept alive by the UnitContext that holds it (which is
// scanned conservatively).
class DomainTag {
public:
    explicit DomainTag(DomainInstance* domain) : m_domain(domain) {}
    DomainInstance* domain() const { return m_domain; }

private:
    DomainInstance* m_domain;
};

} // namespace korvex
