// NativeThunk: the adapter between a native method's argument vector and
// the C++ function that implements it.
//
// Argument vector (filled by the caller after coercing every argument to its
// declared type): one 64-bit word per entry, word 0 the receiver (the class
// object for static methods), then the parameters in order. Native forms by
// C++ parameter type:
//   int32_t / uint32_t   the integer in the low 32 bits
//   bool                 0 or 1
//   double               the bits of the double (a Number takes one word)
//   T* (String*, ...)    the reference without its tag (null: 0)
//   TaggedValue          the value itself (Object and untyped parameters)
// A handler's parameter list is: optionally `MethodContext*` first (the
// context of the call, for natives that need the runtime), then the
// receiver, then one C++ parameter per declared parameter, and last a
// NativeRest when the method has a rest parameter.
//
// NativeThunk<F>::call has the thunk signature the tables record. It is
// shared by every handler of the same C++ type: it fetches the handler from
// the method. A declared parameter beyond argc gets the method's optional
// default (decoded from the unit, converted to the native form); the rest
// parameter gets the surplus words, or {null, 0} when there are none. A
// void handler's result is the undefined value; any other result is the
// native word that the caller boxes by the declared return type: int32
// sign-extended, uint32 zero-extended, Boolean 0 or 1, a double's bits, and
// references as their TaggedValue (String, Namespace or object tag; null 0).
#pragma once

#include "objects/BytecodeUnit.h"
#include "objects/MethodContext.h"
#include "objects/MethodDescriptor.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/String.h"
#include "values/TaggedValue.h"

#include <bit>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvex {

using NativeWord = uint64_t;
using NativeThunkFunction = NativeWord (*)(MethodContext* context, uint32_t argc, NativeWord* argv);

// The surplus arguments of a rest parameter (untyped values).
struct NativeRest {
    const TaggedValue* values = nullptr;
    uint32_t count = 0;
};

namespace native_detail {

template <class T>
T fromWord(NativeWord word) {
    if constexpr (std::is_same_v<T, bool>) {
        return word != 0;
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<double>(word);
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(word));
    } else if constexpr (std::is_same_v<T, TaggedValue>) {
        return static_cast<TaggedValue>(word);
    } else {
        static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>, "unsupported native type");
        return static_cast<T>(static_cast<uint32_t>(word));
    }
}

template <class T>
NativeWord toWord(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? 1 : 0;
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<NativeWord>(value);
    } else if constexpr (std::is_pointer_v<T>) {
        // References come back tagged; null is the word 0.
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if (!value) return 0;
        if constexpr (std::is_base_of_v<String, Pointee>)
            return withTag(value, StringTag);
        else if constexpr (std::is_base_of_v<Namespace, Pointee>)
            return withTag(value, NamespaceTag);
        else
            return withTag(value, ObjectTag);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return static_cast<NativeWord>(static_cast<int64_t>(value));
    } else {
        return static_cast<NativeWord>(value);
    }
}

// A default value of the unit (a constant) in the native form of T.
template <class T>
T fromDefault(ObjectRuntime& runtime, TaggedValue value) {
    if constexpr (std::is_same_v<T, bool>) {
        return toBoolean(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return toNumber(runtime, value);
    } else if constexpr (std::is_pointer_v<T>) {
        return isNullOrUndefined(value) ? nullptr : pointerOf<std::remove_pointer_t<T>>(value);
    } else if constexpr (std::is_same_v<T, TaggedValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return toInt32(runtime, value);
    } else {
        return toUint32(runtime, value);
    }
}

// The I-th type of a list, or void past its end.
template <size_t I, class... P>
struct TypeAt {
    using type = void;
};
template <class First, class... Rest>
struct TypeAt<0, First, Rest...> {
    using type = First;
};
template <size_t I, class First, class... Rest>
struct TypeAt<I, First, Rest...> : TypeAt<I - 1, Rest...> {};

} // namespace native_detail

template <class F>
struct NativeThunk;

template <class R, class... P>
struct NativeThunk<R (*)(P...)> {
    using Handler = R (*)(P...);
    using Tuple = std::tuple<P...>;
    static constexpr size_t kCount = sizeof...(P);
    static constexpr bool kTakesContext =
        std::is_same_v<typename native_detail::TypeAt<0, P...>::type, MethodContext*>;
    static constexpr bool kTakesRest =
        kCount > 0 && std::is_same_v<typename native_detail::TypeAt<kCount - 1, P...>::type, NativeRest>;
    static constexpr size_t kFirstWord = kTakesContext ? 1 : 0;
    // Declared parameters: everything after the context and the receiver,
    // without the rest.
    static constexpr size_t kDeclared = kCount - kFirstWord - 1 - (kTakesRest ? 1 : 0);
    static_assert(kCount >= kFirstWord + 1, "a handler takes at least its receiver");

    static NativeWord call(MethodContext* context, uint32_t argc, NativeWord* argv) {
        return callMethod(context, context->method(), argc, argv);
    }

    // The same with the method given directly (the context may be null for
    // handlers that do not take it).
    static NativeWord callMethod(MethodContext* context, MethodDescriptor* method, uint32_t argc,
                                 NativeWord* argv) {
        auto handler = reinterpret_cast<Handler>(const_cast<void*>(method->nativeHandler()));
        return invoke(handler, context, method, argc, argv, std::make_index_sequence<kCount>());
    }

private:
    template <size_t I>
    static std::tuple_element_t<I, Tuple> argument(MethodContext* context, MethodDescriptor* method,
                                                   uint32_t argc, NativeWord* argv) {
        using T = std::tuple_element_t<I, Tuple>;
        if constexpr (kTakesContext && I == 0) {
            return context;
        } else if constexpr (kTakesRest && I == kCount - 1) {
            if (argc <= kDeclared) return NativeRest{};
            return NativeRest{reinterpret_cast<const TaggedValue*>(argv + 1 + kDeclared),
                              static_cast<uint32_t>(argc - kDeclared)};
        } else {
            constexpr size_t word = I - kFirstWord; // 0: the receiver
            if (word == 0 || word <= argc) return native_detail::fromWord<T>(argv[word]);
            return defaultFor<T>(method, static_cast<uint32_t>(word - 1));
        }
    }

    // The optional default of declared parameter `param` (0-based).
    template <class T>
    static T defaultFor(MethodDescriptor* method, uint32_t param) {
        ObjectRuntime& runtime = method->unit()->runtime();
        if (!method->signatureDecoded()) {
            LoadStatus status = method->resolveSignature();
            if (!status.ok()) runtime.errorSink()->raise(status.errorClass(), status.code());
        }
        uint32_t firstOptional = method->paramCount() - method->optionalCount();
        // The caller's argument-count check makes every missing parameter
        // an optional one.
        return native_detail::fromDefault<T>(runtime, method->optionalDefault(param - firstOptional));
    }

    template <size_t... I>
    static NativeWord invoke(Handler handler, MethodContext* context, MethodDescriptor* method, uint32_t argc,
                             NativeWord* argv, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            handler(argument<I>(context, method, argc, argv)...);
            return undefinedValue;
        } else {
            return native_detail::toWord<R>(handler(argument<I>(context, method, argc, argv)...));
        }
    }
};

// The table entry parts of one handler.
template <auto Handler>
constexpr const void* nativeThunkOf() {
    return reinterpret_cast<const void*>(&NativeThunk<decltype(Handler)>::call);
}

} // namespace korvex
