// ExceptionState: the runtime's exception fields and the throw and catch
// operations over them.
//
// Fields: the innermost CatchFrame, the current exception (the record being
// thrown, valid between a throw and the catch entry that copies it out), the
// current method-frame link (owned by the interpreter, opaque here), the
// interpreter stack segment (reached through StackSegmentHooks), the current
// default XML namespace, the installed ErrorFactory and the hook that runs
// when the outermost frame is entered. The current exception and the
// namespace are covered by a RootRegion.
//
// Invariant: the innermost-frame pointer never points at a dead frame.
// Every exit of a frame unlinks it: leave() on the normal path, the throw
// itself on the exceptional path (before the jump, together with the
// restore of the method-frame link, the stack top and the namespace).
//
// Everything that throws here is [[noreturn]] and unwinds by _longjmp, so no
// C++ object with a non-trivial destructor may be alive in any native frame
// between the throw and the catching frame (docs/exceptions.md says how
// native code catches, cleans up and re-throws). One ExceptionState per
// script thread; install() makes it the current one, routes the object
// model's ScriptErrorSink and the value layer's allocation failures
// (Error 1000) through it.
#pragma once

#include "engine/exceptions/CatchFrame.h"
#include "engine/exceptions/ErrorCodes.h"
#include "engine/exceptions/ExceptionRecord.h"
#include "memory/RootRegion.h"
#include "objects/ScriptErrorSink.h"
#include "values/TaggedValue.h"

#include <setjmp.h>

#include <cstdint>
#include <string>

namespace korvex {

class ErrorFactory;
class ObjectRuntime;
class String;

// The interpreter's stack segment, as the catch frames see it: its top is
// saved on entry and reset on leave and on catch (freeing the segments
// beyond it).
class StackSegmentHooks {
public:
    virtual ~StackSegmentHooks() = default;
    virtual void* stackTop() = 0;
    virtual void resetStackTop(void* top) = 0;
};

class ExceptionState {
public:
    using FirstFrameHook = void (*)(void* context);
    using CatchBody = void (*)(void* context);

    explicit ExceptionState(ObjectRuntime& runtime);
    ~ExceptionState();
    ExceptionState(const ExceptionState&) = delete;
    ExceptionState& operator=(const ExceptionState&) = delete;

    ObjectRuntime& runtime() const { return m_runtime; }

    // Makes this the script thread's state: the object model's error sink
    // and the value layer's allocation-failure handler raise through it.
    void install();
    void uninstall();
    // Inline: every interpreted call asks for it.
    static ExceptionState* current() { return t_current; }

    // ---- the runtime fields ------------------------------------------------------------
    CatchFrame* innermostFrame() const { return m_innermost; }
    const ExceptionRecord& currentException() const { return m_roots.current; }
    void* methodFrameLink() const { return m_methodFrameLink; }
    void setMethodFrameLink(void* link) { m_methodFrameLink = link; }
    TaggedValue defaultXmlNamespace() const { return m_roots.defaultXmlNamespace; }
    void setDefaultXmlNamespace(TaggedValue ns) { m_roots.defaultXmlNamespace = ns; }
    void setStackSegmentHooks(StackSegmentHooks* hooks) { m_stack = hooks; }
    ErrorFactory* errorFactory() const { return m_factory; }
    void setErrorFactory(ErrorFactory* factory) { m_factory = factory; }
    void setFirstFrameHook(FirstFrameHook hook, void* context) {
        m_firstFrameHook = hook;
        m_firstFrameContext = context;
    }

    // ---- frames ------------------------------------------------------------------------
    // Links the frame as innermost and saves the link, stack top and
    // namespace; runs the first-frame hook when it is the outermost frame.
    void enter(CatchFrame& frame);
    // The normal exit: unlinks the frame and restores the link and the stack
    // top (the namespace stays as the code left it).
    void leave(CatchFrame& frame);

    // Runs body(context) inside a frame of its own. True when it returned;
    // false when an exception reached the frame (the record is copied to
    // *caught when given). Objects with destructors may live in the caller.
    bool callCatching(CatchBody body, void* context, ExceptionRecord* caught);
    template <class F>
    bool catching(F& body, ExceptionRecord* caught) {
        return callCatching([](void* f) { (*static_cast<F*>(f))(); }, &body, caught);
    }

    // ---- throwing ----------------------------------------------------------------------
    // Stores the record as the current exception and resumes the innermost
    // frame. A throw with no frame at all is a fault of the embedding: it is
    // reported on standard error and the process aborts.
    [[noreturn]] void throwRecord(const ExceptionRecord& record);
    // THROW and natives throwing script values: a new record, flags 0.
    [[noreturn]] void throwValue(TaggedValue value);
    // Re-throws what a clean-up frame caught, flags (not catchable) included.
    [[noreturn]] void rethrow(const ExceptionRecord& record) { throwRecord(record); }

    // The error object of a builtin class, as `new type("Error #" + code, code)`
    // through the error factory (without a factory: the message string).
    // May allocate and run script.
    TaggedValue makeError(ErrorType type, int code, bool withId = true);
    // makeError, then throw it with flags 0.
    [[noreturn]] void raiseError(ErrorType type, int code);
    [[noreturn]] void raiseError(ErrorClass errorClass, int code) { raiseError(errorTypeOf(errorClass), code); }
    // The class from the table (Error for unknown codes).
    [[noreturn]] void raiseError(int code) { raiseError(errorTypeForCode(code), code); }

    // Native stack exhausted: an Error with the message of 1023 only (its
    // errorID is 0). While that error is being made, a further overflow
    // throws the message string instead of re-entering.
    [[noreturn]] void raiseStackOverflow();
    // The timeout errors: the first is Error 1502 (catchable), the second an
    // Error with the message of 1503 only, thrown not catchable.
    [[noreturn]] void raiseTimeout(bool uncatchable);

    // The text the shell prints for an exception that reached its
    // outermost frame: the string form of the thrown value (an Error's
    // toString: "TypeError: Error #1009"). When that conversion itself
    // throws, the class and message the runtime raised it with, or
    // "uncaught exception" for a script value. Runs script; catches
    // everything it causes.
    std::string uncaughtText(const ExceptionRecord& record);

    // Number of frames in the chain (diagnostics and tests).
    uint32_t frameDepth() const;

private:
    static thread_local ExceptionState* t_current;
    class Sink final : public ScriptErrorSink {
    public:
        explicit Sink(ExceptionState& state) : m_state(state) {}
        [[noreturn]] void raise(ErrorClass errorClass, int code) override { m_state.raiseError(errorClass, code); }

    private:
        ExceptionState& m_state;
    };

    [[noreturn]] static void raiseOutOfMemory(int code);
    [[noreturn]] void raiseMade(ErrorType type, int code, bool withId, uint32_t flags);

    struct Roots {
        ExceptionRecord current;
        TaggedValue defaultXmlNamespace = nullNamespaceValue;
    };

    ObjectRuntime& m_runtime;
    Roots m_roots;
    RootRegion m_rootRegion;
    CatchFrame* m_innermost = nullptr;
    void* m_methodFrameLink = nullptr;
    StackSegmentHooks* m_stack = nullptr;
    ErrorFactory* m_factory = nullptr;
    FirstFrameHook m_firstFrameHook = nullptr;
    void* m_firstFrameContext = nullptr;
    bool m_makingStackOverflow = false;
    Sink m_sink{*this};
};

} // namespace korvex
