// The natives of nimbra.system::Capabilities and the placeholders
// korvex::JObject and nimbra.net::Socket.
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/LocaleNames.h"
#include "images/bindings/host/Natives.h"

#include "loader/RuntimeCore.h"
#include "values/String.h"

#include <string>

namespace korvex {

String* nimbra_system_Capabilities_static___getOSname(MethodContext* context, ClassClosure*) {
    return host::utf8String(context, "Linux");
}

String* nimbra_system_Capabilities_static___getLocale(MethodContext* context, ClassClosure*) {
    // The name is copied into a script string before anything can raise.
    String* name = nullptr;
    {
        std::string text = environmentLocaleName();
        name = String::fromUtf8(host::runtimeOf(context).collector(), text.data(), text.size());
    }
    if (!name) host::raise(context, ErrorClass::Error, 1000);
    return name;
}

} // namespace korvex
