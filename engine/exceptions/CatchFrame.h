// CatchFrame: one activation that catches or cleans up script exceptions.
//
// Frames form a chain from the innermost outwards (ExceptionState keeps the
// innermost). A frame lives in its activation's storage (a native local, or
// the interpreter's frame record) and holds:
//
//   resume state      the callee-saved registers, stack pointer and resume
//                     address of the catch point (_setjmp: no signal mask
//                     is saved or restored, so a throw costs no system call)
//   runtime           the ExceptionState it is linked into
//   previous          the enclosing frame
//   saved link        the current method-frame link at entry
//   saved stack top   the interpreter stack segment's top at entry
//   saved dxns        the current default XML namespace at entry
//
// Protocol (see docs/exceptions.md):
//
//     CatchFrame frame;
//     state.enter(frame);
//     if (_setjmp(frame.resumeState()) == 0) {
//         ... code that may throw ...
//         state.leave(frame);
//     } else {
//         ExceptionRecord record = state.currentException();  // caught
//     }
//
// When a throw reaches the frame it has already been unlinked and the three
// saved items restored; the code at the catch point only reads the record.
// Locals of the catching function that are changed between _setjmp and the
// throw must be volatile to be read after the catch.
#pragma once

#include "values/TaggedValue.h"

#include <csetjmp>

namespace korvex {

class ExceptionState;

class CatchFrame {
public:
    CatchFrame() = default;
    CatchFrame(const CatchFrame&) = delete;
    CatchFrame& operator=(const CatchFrame&) = delete;

    std::jmp_buf& resumeState() { return m_resumeState; }
    ExceptionState* runtime() const { return m_runtime; }
    CatchFrame* previous() const { return m_previous; }
    void* savedMethodFrameLink() const { return m_savedMethodFrameLink; }
    void* savedStackTop() const { return m_savedStackTop; }
    TaggedValue savedDefaultXmlNamespace() const { return m_savedDefaultXmlNamespace; }
    // Linked into a runtime's chain right now.
    bool isLinked() const { return m_linked; }

private:
    friend class ExceptionState;

    std::jmp_buf m_resumeState;
    ExceptionState* m_runtime = nullptr;
    CatchFrame* m_previous = nullptr;
    void* m_savedMethodFrameLink = nullptr;
    void* m_savedStackTop = nullptr;
    TaggedValue m_savedDefaultXmlNamespace = 0;
    bool m_linked = false;
};

} // namespace korvex
