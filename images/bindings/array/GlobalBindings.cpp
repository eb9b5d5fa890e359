// The handlers of the Toplevel's global functions (number tests and parsing,
// escape and unescape, the URI coding functions, isXMLName) and of the
// message formatter behind Error.throwError.
//
// The codecs return std::u16string; each handler turns the result into a
// String inside an inner scope and raises only after that scope has ended,
// so no C++ string is alive when a script error unwinds. A result the C++
// heap cannot hold (escape writes up to six units per unit, encodeURI nine)
// is Error 1000 like one too long for a String, never a C++ exception out
// of the native.
#include "images/ConsoleNatives.h"
#include "images/bindings/array/Natives.h"
#include "library/text/EscapeCodec.h"
#include "library/text/UriCodec.h"
#include "library/text/XmlName.h"
#include "loader/RuntimeCore.h"
#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/NumberParser.h"
#include "values/String.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace korvex {

namespace {

[[noreturn]] void raiseError(ObjectRuntime& runtime, ErrorClass errorClass, int code) {
    if (ScriptErrorSink* sink = runtime.errorSink()) sink->raise(errorClass, code);
    std::abort();
}

// A String argument, with null read as "null".
String* textOf(ObjectRuntime& runtime, String* s) {
    return s ? s : runtime.constants().null;
}

std::u16string_view viewOf(String* s) {
    return std::u16string_view(s->flatChars(), s->length());
}

String* newString(ObjectRuntime& runtime, const std::u16string& text) {
    return String::fromUtf16(runtime.collector(), text.data(), text.size());
}

String* checked(ObjectRuntime& runtime, String* s) {
    if (!s) raiseError(runtime, ErrorClass::Error, 1000);
    return s;
}

String* uriCoding(MethodContext* context, String* s, UriFunction function) {
    ObjectRuntime& runtime = nativeRuntime(context);
    String* text = textOf(runtime, s);
    String* result = nullptr;
    bool failed = false;
    try {
        UriCodingResult coded = UriCodec::apply(function, viewOf(text));
        failed = !coded.ok();
        if (!failed) result = newString(runtime, coded.text);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    if (failed) raiseError(runtime, ErrorClass::URIError, UriCodingResult::kUriError);
    return checked(runtime, result);
}

} // namespace

bool global_isNaN(TaggedValue, double n) {
    return std::isnan(n);
}

bool global_isFinite(TaggedValue, double n) {
    return std::isfinite(n);
}

double global_parseInt(MethodContext* context, TaggedValue, String* s, int32_t radix) {
    String* text = textOf(nativeRuntime(context), s);
    return NumberParser::parseInt(text->flatChars(), text->length(), radix);
}

double global_parseFloat(MethodContext* context, TaggedValue, String* s) {
    String* text = textOf(nativeRuntime(context), s);
    return NumberParser::parseFloat(text->flatChars(), text->length());
}

String* global_escape(MethodContext* context, TaggedValue, String* s) {
    ObjectRuntime& runtime = nativeRuntime(context);
    String* text = textOf(runtime, s);
    String* result = nullptr;
    try {
        std::u16string escaped = EscapeCodec::escape(viewOf(text));
        result = newString(runtime, escaped);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    return checked(runtime, result);
}

String* global_unescape(MethodContext* context, TaggedValue, String* s) {
    ObjectRuntime& runtime = nativeRuntime(context);
    String* text = textOf(runtime, s);
    String* result = nullptr;
    try {
        std::u16string unescaped = EscapeCodec::unescape(viewOf(text));
        result = newString(runtime, unescaped);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    return checked(runtime, result);
}

String* global_encodeURI(MethodContext* context, TaggedValue, String* uri) {
    return uriCoding(context, uri, UriFunction::EncodeURI);
}

String* global_encodeURIComponent(MethodContext* context, TaggedValue, String* uri) {
    return uriCoding(context, uri, UriFunction::EncodeURIComponent);
}

String* global_decodeURI(MethodContext* context, TaggedValue, String* uri) {
    return uriCoding(context, uri, UriFunction::DecodeURI);
}

String* global_decodeURIComponent(MethodContext* context, TaggedValue, String* uri) {
    return uriCoding(context, uri, UriFunction::DecodeURIComponent);
}

bool global_isXMLName(MethodContext* context, TaggedValue, TaggedValue name) {
    if (isNullOrUndefined(name)) return false;
    String* text = toString(nativeRuntime(context), name);
    return XmlName::isXMLName(viewOf(text));
}

String* Error_static__formatMessage(MethodContext* context, TaggedValue, String* message, ScriptInstance* args) {
    ObjectRuntime& runtime = nativeRuntime(context);
    if (!message) return runtime.constants().empty;
    // Convert the arguments first: that may run script (toString), which
    // must not happen while the C++ text below is alive.
    constexpr uint32_t kMaxArguments = 6;
    String* parts[kMaxArguments] = {};
    uint32_t given = 0;
    if (args) {
        ArrayObject* array = ArrayObject::asAnyArray(args->asValue());
        uint32_t length = array ? array->length() : 0;
        given = length < kMaxArguments ? length : kMaxArguments;
        for (uint32_t i = 0; i < given; ++i) {
            parts[i] = toString(runtime, args->getByIndex(i));
            (void)parts[i]->flatChars(); // flattening allocates: do it here
        }
    }
    (void)message->flatChars();
    String* result = nullptr;
    {
        std::u16string_view text = viewOf(message);
        std::u16string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
                uint32_t digit = static_cast<uint32_t>(text[i + 1] - u'0');
                if (digit >= 1 && digit <= given) out.append(viewOf(parts[digit - 1]));
                ++i;
                continue;
            }
            out.push_back(text[i]);
        }
        result = newString(runtime, out);
    }
    return checked(runtime, result);
}

} // namespace korvex
