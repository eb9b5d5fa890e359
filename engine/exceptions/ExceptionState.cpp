/*
 * Carries an exception from a throw to the innermost linked catch frame by _setjmp and _longjmp.
 * The raise functions make an error value, wrap it in a record and end in throwRecord, which
 * stores the record, unlinks the frame, restores the saved state and jumps. callCatching is the
 * receiving side: it links a frame, runs the body and copies the record out. The frame chain and
 * the current record are shared by all of these, so a frame must be linked before anything throws.
 */
#include "engine/exceptions/ExceptionState.h"

#include "engine/exceptions/ErrorFactory.h"
#include "objects/ObjectRuntime.h"
#include "values/Conversions.h"
#include "values/String.h"
#include "values/ValueErrors.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvex {

thread_local ExceptionState* ExceptionState::t_current = nullptr;

// The region is registered by the address of m_roots, so m_roots must be declared before
// m_rootRegion and the object must stay where it is.
ExceptionState::ExceptionState(ObjectRuntime& runtime)
    : m_runtime(runtime), m_rootRegion(runtime.collector(), &m_roots, sizeof(m_roots)) {}

ExceptionState::~ExceptionState() { uninstall(); }

void ExceptionState::install() {
    t_current = this;
    m_runtime.setErrorSink(&m_sink);
    ValueErrors::setHandler(&ExceptionState::raiseOutOfMemory);
}

// Undoes only what still belongs to this state: if another state has become current, nothing
// changes, and a sink or handler that was replaced since install() is left in place.
void ExceptionState::uninstall() {
    if (t_current != this)
        return;
    t_current = nullptr;
    if (m_runtime.errorSink() == &m_sink)
        m_runtime.setErrorSink(nullptr);
    if (ValueErrors::handler() == &ExceptionState::raiseOutOfMemory)
        ValueErrors::setHandler(nullptr);
}


// The handler is a plain function pointer without a context, so the state is found through the
// thread's current pointer.
void ExceptionState::raiseOutOfMemory(int code) {
    ExceptionState* state = t_current;
    if (!state) {
        std::fprintf(stderr, "korvex: Error #%d outside any script frame\n", code);
        std::abort();
    }
    state->raiseError(ErrorType::Error, code);
}

void ExceptionState::enter(CatchFrame& frame) {
    // Read before the frame is linked; afterwards m_innermost is never null here.
    bool outermost = m_innermost == nullptr;
    frame.m_runtime = this;
    frame.m_previous = m_innermost;
    frame.m_savedMethodFrameLink = m_methodFrameLink;
    frame.m_savedStackTop = m_stack ? m_stack->stackTop() : nullptr;
    frame.m_savedDefaultXmlNamespace = m_roots.defaultXmlNamespace;
    frame.m_linked = true;
    m_innermost = &frame;
    // Runs each time the chain goes from empty to one frame, not just once per state, and only
    // after the frame is fully linked.
    if (outermost && m_firstFrameHook)
        m_firstFrameHook(m_firstFrameContext);
}

void ExceptionState::leave(CatchFrame& frame) {
    // Frames leave in the reverse order of entry; an inner frame still
    // linked here was abandoned without leaving, so it goes too.
    while (m_innermost && m_innermost != &frame) {
        m_innermost->m_linked = false;
        m_innermost = m_innermost->m_previous;
    }
    if (m_innermost == &frame)
        m_innermost = frame.m_previous;
    frame.m_linked = false;
    m_methodFrameLink = frame.m_savedMethodFrameLink;
    if (m_stack)
        m_stack->resetStackTop(frame.m_savedStackTop);
}

bool ExceptionState::callCatching(CatchBody body, void* context, ExceptionRecord* caught) {
    CatchFrame frame;
    enter(frame);
    // _setjmp has to be called in this function, not in a helper, because the jump is valid only
    // while the calling function is still active. It returns 0 first and 1 when throwRecord jumps
    // back.
    if (_setjmp(frame.resumeState()) == 0) {
        body(context);
        leave(frame);
        return true;
    }
    // There is no leave() on this path, since throwRecord has already unlinked the frame. The
    // record is copied at once because the next throw overwrites the current one.
    if (caught)
        *caught = m_roots.current;
    return false;
}

void ExceptionState::throwRecord(const ExceptionRecord& record) {
    m_roots.current = record;
    CatchFrame* frame = m_innermost;
    if (!frame) {
        std::fprintf(stderr, "korvex: exception thrown with no catch frame (code %d)\n", record.code);
        std::abort();
    }
    // The catch entry: unlink, then restore what the frame saved.
    m_innermost = frame->m_previous;
    frame->m_linked = false;
    m_methodFrameLink = frame->m_savedMethodFrameLink;
    if (m_stack)
        m_stack->resetStackTop(frame->m_savedStackTop);
    m_roots.defaultXmlNamespace = frame->m_savedDefaultXmlNamespace;
    // With the frame already unlinked, a throw made while handling this exception goes to the next
    // outer frame.
    _longjmp(frame->resumeState(), 1);
}

void ExceptionState::throwValue(TaggedValue value) { throwRecord(ExceptionRecord::ofValue(value)); }

TaggedValue ExceptionState::makeError(ErrorType type, int code, bool withId) {
    String* message = String::errorMessage(m_runtime.collector(), code);
    if (!message)
        message = m_runtime.constants().empty;
    if (m_factory)
        return m_factory->createError(type, message, withId, withId ? code : 0);
    return m_runtime.stringValue(message);
}

// If making the error itself throws, for example in the script constructor, that exception
// propagates and this record is never thrown.
void ExceptionState::raiseMade(ErrorType type, int code, bool withId, uint32_t flags) {
    ExceptionRecord record;
    record.value = makeError(type, code, withId);
    record.flags = flags;
    record.code = code;
    record.errorType = type;
    throwRecord(record);
}

void ExceptionState::raiseError(ErrorType type, int code) { raiseMade(type, code, true, 0); }

void ExceptionState::raiseStackOverflow() {
    ExceptionRecord record;
    record.code = ErrorCode::k1023;
    if (m_makingStackOverflow) {
        // Making the error overflowed again: throw the message alone, which
        // runs no script.
        String* message = String::errorMessage(m_runtime.collector(), ErrorCode::k1023);
        record.value = m_runtime.stringValue(message ? message : m_runtime.constants().empty);
        throwRecord(record);
    }
    // The flag is set only around the construction. Running it inside catching() makes sure the
    // flag is cleared even when the constructor throws; otherwise every later overflow would get
    // the bare message.
    m_makingStackOverflow = true;
    TaggedValue error = 0;
    auto make = [&] { error = makeError(ErrorType::Error, ErrorCode::k1023, false); };
    ExceptionRecord failed;
    bool made = catching(make, &failed);
    m_makingStackOverflow = false;
    if (!made)
        rethrow(failed);
    record.value = error;
    throwRecord(record);
}

void ExceptionState::raiseTimeout(bool uncatchable) {
    // raiseMade does not return, so the catchable error below is reached only when uncatchable is
    // false.
    if (uncatchable)
        raiseMade(ErrorType::Error, ErrorCode::k1503, false, ExceptionRecord::kNotCatchable);
    raiseMade(ErrorType::Error, ErrorCode::k1502, true, 0);
}

// The std::string results are built after the catch frame is gone, so no throw can jump over their
// destructors.
std::string ExceptionState::uncaughtText(const ExceptionRecord& record) {
    String* text = nullptr;
    TaggedValue value = record.value;
    auto convert = [&] { text = toString(m_runtime, value); };
    if (catching(convert, nullptr) && text)
        return text->toUtf8String();
    if (record.code != 0)
        return std::string(errorTypeName(record.errorType)) + ": " + errorMessageText(record.code);
    return "uncaught exception";
}

uint32_t ExceptionState::frameDepth() const {
    uint32_t depth = 0;
    for (CatchFrame* frame = m_innermost; frame; frame = frame->m_previous)
        ++depth;
    return depth;
}

} // namespace korvex
