// The natives of QName and Namespace: their parts. Receivers arrive as
// their references without the tag (the native form of their types).
#include "images/bindings/xml/Natives.h"

#include "images/bindings/xml/QNameObject.h"
#include "images/bindings/xml/XmlSupport.h"
#include "objects/Namespace.h"

namespace korvex {

String* QName_get_localName(QNameObject* q) {
    return q->localName() ? q->localName() : q->runtime().strings().internLatin1("*", 1);
}

TaggedValue QName_get_uri(QNameObject* q) {
    String* uri = q->uri();
    return uri ? q->runtime().stringValue(uri) : nullObjectValue;
}

TaggedValue Namespace_get_prefix(Namespace* ns) {
    return ns ? ns->prefix() : undefinedValue;
}

String* Namespace_get_uri(Namespace* ns) {
    return ns ? ns->uri() : nullptr;
}

} // namespace korvex
