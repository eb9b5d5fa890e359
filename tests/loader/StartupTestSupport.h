// Set-up for the start-up tests: a private heap, collector and RuntimeCore
// with the embedded images loaded, an error sink that turns script errors
// into C++ exceptions, and an invoker that records the initialisers it is
// asked to run instead of running them.
#pragma once

#include "images/Images.h"
#include "loader/DomainInstance.h"
#include "loader/RuntimeCore.h"
#include "loader/Toplevel.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "objects/BytecodeUnit.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/MethodInvoker.h"
#include "objects/ScriptErrorSink.h"
#include "values/ValueErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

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

// Records (unit, method index, receiver) of every call.
class RecordingInvoker final : public MethodInvoker {
public:
    struct Call {
        BytecodeUnit* unit;
        uint32_t method;
        TaggedValue receiver;
    };
    TaggedValue invoke(MethodContext* context, uint32_t, TaggedValue* args) override {
        calls.push_back({context->method()->unit(), context->method()->index(), args[0]});
        if (onCall) onCall(context);
        return undefinedValue;
    }
    TaggedValue coerce(TaggedValue value, TypeDescriptor*) override { return value; }
    std::vector<Call> calls;
    std::function<void(MethodContext*)> onCall;
};

class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        runtime.setErrorSink(&sink);
        runtime.setInvoker(&invoker);
    }

    void loadImages() { runtime.loadBuiltinImages(builtinImage(), shellImage()); }

    PageHeap heap;
    ExplicitAllocator explicitAllocator{heap};
    Collector gc{heap, explicitAllocator};
    RuntimeCore runtime{gc};
    ThrowingSink sink;
    RecordingInvoker invoker;
};

} // namespace korvex::test
