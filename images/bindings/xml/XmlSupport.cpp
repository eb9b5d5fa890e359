/*
 * Connects a script runtime to its XML values by installing itself as the runtime's hooks object,
 * which converts script values to XML nodes and lists, turns property names into node tests,
 * compares values and reports tree changes to script functions. Nodes live in a tree of their own,
 * and script code sees them through wrapper objects made on demand, so conversions go from value
 * to node and back through the wrap functions. The class pointers in m_roots must be set before
 * anything is wrapped. Change records pass through one queue, m_pending, which is filled while a
 * change runs and drained once the outermost change has finished.
 */
#include "images/bindings/xml/XmlSupport.h"

#include "engine/exceptions/ExceptionState.h"
#include "engine/operations/Operations.h"
#include "engine/prepare/ExecutionEngine.h"
#include "images/bindings/xml/QNameObject.h"
#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XMLObject.h"
#include "library/xml/XmlParser.h"
#include "library/xml/XmlSerializer.h"
#include "library/xml/XmlTokenizer.h"
#include "objects/DispatchTable.h"
#include "objects/ClassClosure.h"
#include "objects/NameQuery.h"
#include "objects/NamespaceSet.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptErrorSink.h"
#include "values/Conversions.h"
#include "values/StringInternTable.h"

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace korvex {

namespace {

constexpr const char* kBuiltinNamespaceUri = "http://korvex.dev/builtin";

} // namespace

// The roots and the pending queue are both registered as collector regions. The queue's region
// starts empty and is pointed at real storage later by coverPending. The previous hooks are kept
// so that release can put them back.
XmlSupport::XmlSupport(ObjectRuntime& runtime, ObjectModelHooks* previous)
    : ObjectHooks(runtime), m_objects(runtime), m_previous(previous), m_xml(runtime),
      m_rootRegion(runtime.collector(), &m_roots, sizeof m_roots), m_pendingRegion(runtime.collector(), nullptr, 0) {
    String* uri = runtime.strings().internLatin1(kBuiltinNamespaceUri, std::char_traits<char>::length(kBuiltinNamespaceUri));
    m_roots.builtinNamespace = runtime.namespaces().intern(runtime, uri, NamespaceKind::Public);
    // Reads of a method name qualified by the builtin namespace on XML
    // values (x.builtin::name) read the children, as unqualified ones do.
    if (Operations* ops = operations())
        ops->setBuiltinNamespace(m_roots.builtinNamespace);
}

XmlSupport::~XmlSupport() = default;

// Returns the installed instance, or creates one on first use on top of whatever hooks the runtime
// had. Repeated calls therefore give the same object as long as it stays the runtime's current
// hooks.
XmlSupport& XmlSupport::of(ObjectRuntime& runtime) {
    if (auto* support = dynamic_cast<XmlSupport*>(runtime.hooks()))
        return *support;
    // Held only by the runtime's hooks pointer from here on; release is what deletes it.
    auto* support = new XmlSupport(runtime, runtime.hooks());
    runtime.setHooks(support);
    return *support;
}

// Does nothing unless the runtime's current hooks are an XmlSupport, so calling it twice in a row,
// or before of, does no harm when the hooks beneath are of another type.
void XmlSupport::release(ObjectRuntime& runtime) {
    auto* support = dynamic_cast<XmlSupport*>(runtime.hooks());
    if (!support)
        return;
    // The earlier hooks go back before the delete, so the runtime never holds a pointer to the
    // destroyed object.
    runtime.setHooks(support->m_previous);
    delete support;
}

Collector& XmlSupport::collector() const {
    return m_objects.collector();
}

// Never returns to its caller: if there is no sink, or the sink's raise comes back, the process
// aborts. Callers rely on this and use a pointer straight after the check that raises when it is
// null.
void XmlSupport::raise(ErrorClass errorClass, int code) const {
    if (ScriptErrorSink* sink = m_objects.errorSink())
        sink->raise(errorClass, code);
    std::abort();
}

// Null when the runtime's invoker is not an ExecutionEngine; the constructor then leaves the
// builtin namespace unannounced.
Operations* XmlSupport::operations() const {
    auto* engine = dynamic_cast<ExecutionEngine*>(m_objects.invoker());
    return engine ? &engine->operations() : nullptr;
}

// Looked up afresh on each call, because the value belongs to the current exception state. Without
// a state, or when the state holds no namespace, the public namespace stands in, so callers can
// use the result's uri without a null check.
Namespace* XmlSupport::defaultNamespace() const {
    ExceptionState* state = ExceptionState::current();
    TaggedValue ns = state ? state->defaultXmlNamespace() : 0;
    if (isNamespace(ns))
        return pointerOf<Namespace>(ns);
    return m_objects.publicNs();
}

// ---- objects ------------------------------------------------------------------------------------------

XMLObject* XmlSupport::wrap(XmlNode* node) {
    ClassClosure* cls = m_roots.xmlClass;
    if (!cls)
        raise(ErrorClass::Error, 1000);
    XMLObject* object = XMLObject::create(cls->instanceTable(), cls->ensurePrototype(), node);
    if (!object)
        raise(ErrorClass::Error, 1000);
    return object;
}

TaggedValue XmlSupport::wrapValue(XmlNode* node) {
    return node ? wrap(node)->asValue() : nullObjectValue;
}

// A target records the object and property a list was read from. Passing 0 and null leaves the
// list without one, as for lists built from text or by concat.
XMLListObject* XmlSupport::newList(TaggedValue targetObject, const XmlPropertyName* targetProperty) {
    ClassClosure* cls = m_roots.xmlListClass;
    if (!cls)
        raise(ErrorClass::Error, 1000);
    XMLListObject* list = XMLListObject::create(cls->instanceTable(), cls->ensurePrototype());
    if (!list)
        raise(ErrorClass::Error, 1000);
    if (targetObject || targetProperty)
        list->setTarget(targetObject, targetProperty);
    return list;
}

QNameObject* XmlSupport::newQName(String* localName, Namespace* ns, bool attribute) {
    ClassClosure* cls = m_roots.qnameClass;
    if (!cls)
        raise(ErrorClass::Error, 1000);
    QNameObject* q = QNameObject::create(cls->instanceTable(), cls->ensurePrototype(), localName, ns, attribute);
    if (!q)
        raise(ErrorClass::Error, 1000);
    return q;
}

// Null for anything that is not an XML wrapper, including non-objects. The isObject test has to
// come first because pointerOf is only meaningful on an object value.
XMLObject* XmlSupport::asXml(TaggedValue value) {
    return isObject(value) ? dynamic_cast<XMLObject*>(pointerOf<ScriptInstance>(value)) : nullptr;
}

XMLListObject* XmlSupport::asXmlList(TaggedValue value) {
    return isObject(value) ? dynamic_cast<XMLListObject*>(pointerOf<ScriptInstance>(value)) : nullptr;
}

QNameObject* XmlSupport::asQName(TaggedValue value) {
    return isObject(value) ? dynamic_cast<QNameObject*>(pointerOf<ScriptInstance>(value)) : nullptr;
}

// ---- conversions ------------------------------------------------------------------------------------

XmlElement* XmlSupport::parse(String* text) {
    XmlParseResult result = XmlParser::parse(m_xml, text, defaultNamespace());
    if (!result.ok())
        raise(ErrorClass::TypeError, static_cast<int>(result.error));
    return result.root;
}

// Gives the one node a value stands for. XML values yield their own node, not a copy, and a list
// must hold exactly one item. Anything else is converted to text and parsed.
XmlNode* XmlSupport::toXml(TaggedValue value) {
    if (isNullOrUndefined(value))
        raise(ErrorClass::TypeError, isUndefined(value) ? 1010 : 1009);
    if (XMLObject* xml = asXml(value))
        return xml->node();
    if (XMLListObject* list = asXmlList(value)) {
        if (list->length() != 1)
            raise(ErrorClass::TypeError, 1088);
        return list->nodeAt(0);
    }
    String* text = toString(m_objects, value);
    XmlElement* root = parse(text);
    // Text with no nodes in it becomes an empty text node, so an empty string converts without an
    // error.
    uint32_t count = root->childCount();
    if (count == 0)
        return XmlNode::createLeaf(collector(), XmlNodeKind::Text, nullptr, nullptr, m_xml.emptyString());
    // A single child is accepted whatever its kind, so plain text such as "abc" gives a text node.
    if (count == 1)
        return root->removeChildAt(0);
    // Several nodes: the one element among whitespace-only texts.
    XmlNode* element = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        XmlNode* child = root->childAt(i);
        if (child->isElement()) {
            // A second element is an error, as is any other node that is not blank text. Children
            // text "\n", element a, text "\n" give a, while a followed by b raises 1088.
            if (element)
                raise(ErrorClass::TypeError, 1088);
            element = child;
        } else if (child->kind() != XmlNodeKind::Text || !child->value()->isWhitespaceOnly()) {
            raise(ErrorClass::TypeError, 1088);
        }
    }
    if (!element)
        raise(ErrorClass::TypeError, 1088);
    // Detached so that the result has no parent; otherwise the parse container would show up as
    // its parent.
    root->removeChildAt(static_cast<uint32_t>(root->indexOfChild(element)));
    return element;
}

// Lists come back unchanged, an XML value becomes a list of one, and other values are parsed as
// text, where any number of nodes is allowed, unlike in toXml.
XMLListObject* XmlSupport::toXmlList(TaggedValue value) {
    if (isNullOrUndefined(value))
        raise(ErrorClass::TypeError, isUndefined(value) ? 1010 : 1009);
    if (XMLListObject* list = asXmlList(value))
        return list;
    if (XMLObject* xml = asXml(value)) {
        XmlNode* node = xml->node();
        XMLListObject* list;
        // The new list's target is the node's parent together with the node's own name, as if the
        // list had been read from that parent. Nodes without a name keep only the parent, and
        // nodes without a parent have no target.
        if (node->parent() && node->hasName()) {
            XmlPropertyName name;
            name.test.localName = node->localName();
            // A null uri is how nameOf leaves a name open to any namespace, so a node in no
            // namespace gets the empty uri to keep the test exact.
            name.test.uri = node->nameUri() ? node->nameUri() : emptyUri();
            name.test.attribute = node->kind() == XmlNodeKind::Attribute;
            name.ns = node->nameNamespace();
            list = newList(wrapValue(node->parent()), &name);
        } else {
            list = newList(node->parent() ? wrapValue(node->parent()) : 0, nullptr);
        }
        list->append(value);
        return list;
    }
    String* text = toString(m_objects, value);
    // "<>...</>" is the list literal's markup around its items.
    uint32_t length = text->length();
    // The minimum of 5 is the length of "<></>" and keeps the opening and closing marks from
    // overlapping. For "<>ab</>" the length is 7, the closing mark starts at 4, and substring
    // takes 7 - 5 = 2 characters from position 2, which is "ab".
    if (length >= 5 && text->charAt(0) == u'<' && text->charAt(1) == u'>' && text->charAt(length - 3) == u'<' &&
        text->charAt(length - 2) == u'/' && text->charAt(length - 1) == u'>') {
        text = text->substring(collector(), 2, length - 5);
        if (!text)
            raise(ErrorClass::Error, 1000);
    }
    XmlElement* root = parse(text);
    XMLListObject* list = newList(0, nullptr);
    // Each detached element keeps the default namespace it was parsed
    // under as an in-scope declaration.
    Namespace* dxns = defaultNamespace();
    Namespace* declared = nullptr;
    // Taking child 0 each time keeps document order and leaves every node detached from the parse
    // container.
    while (root->childCount() > 0) {
        XmlNode* node = root->removeChildAt(0);
        // Skipped when the default namespace has an empty uri or when the element already declares
        // the empty prefix itself, since its own declaration must win. The Namespace object is
        // created at the first element that needs it and shared by the later ones.
        if (XmlElement* element = node->asElement();
            element && !dxns->uri()->isEmpty() && element->indexOfDeclaration(emptyUri()) < 0) {
            if (!declared)
                declared = Namespace::createWithPrefix(m_objects, m_objects.stringValue(emptyUri()), dxns->uri(),
                                                       NamespaceKind::Public);
            element->addDeclaration(collector(), declared);
        }
        list->appendNode(node);
    }
    return list;
}

// XML and lists pass through untouched. Other values are turned into text before toXml sees them,
// so a number 5 becomes a text node "5". Text holding several nodes is still subject to toXml's
// single node rule.
TaggedValue XmlSupport::toInsertable(TaggedValue value) {
    if (asXml(value) || asXmlList(value))
        return value;
    String* text = toString(m_objects, value);
    return wrapValue(toXml(m_objects.stringValue(text)));
}

XMLListObject* XmlSupport::concat(TaggedValue a, TaggedValue b) {
    XMLListObject* list = newList(0, nullptr);
    list->append(a);
    list->append(b);
    return list;
}

// In element content, XML values are written as markup; in an attribute they are converted to a
// string and escaped like other values.
String* XmlSupport::escapeForLiteral(TaggedValue value, bool attribute) {
    if (!attribute) {
        if (XMLObject* xml = asXml(value))
            return XmlSerializer::toXmlString(m_xml, xml->node());
        if (XMLListObject* list = asXmlList(value)) {
            std::vector<XmlNode*> nodes(list->length());
            for (uint32_t i = 0; i < list->length(); ++i)
                nodes[i] = list->nodeAt(i);
            return XmlSerializer::listToXmlString(m_xml, nodes.data(), nodes.size());
        }
    }
    String* text = toString(m_objects, value);
    uint32_t length = text->length();
    const char16_t* units = text->flatChars();
    std::u16string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        char16_t c = units[i];
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        // The two contexts differ: ">" is escaped only in content, while quotes, tabs and line
        // breaks are escaped only in attributes. An XML parser turns literal white space of that
        // kind in an attribute value into spaces, so it survives only as character references.
        case u'>':
            if (attribute)
                out += c;
            else
                out += u"&gt;";
            break;
        case u'"':
            if (attribute)
                out += u"&quot;";
            else
                out += c;
            break;
        case u'\t':
            if (attribute)
                out += u"&#x9;";
            else
                out += c;
            break;
        case u'\n':
            if (attribute)
                out += u"&#xA;";
            else
                out += c;
            break;
        case u'\r':
            if (attribute)
                out += u"&#xD;";
            else
                out += c;
            break;
        default: out += c;
        }
    }
    // Each replacement is longer than the one unit it stands for, so an equal size proves nothing
    // was replaced and the original string can be returned. "a<b" grows from 3 to 6 units as
    // "a&lt;b".
    if (out.size() == length)
        return text;
    String* escaped = String::fromUtf16(collector(), out.data(), out.size());
    if (!escaped)
        raise(ErrorClass::Error, 1000);
    return escaped;
}

// ---- names ----------------------------------------------------------------------------------------------

String* XmlSupport::intern(String* text) {
    String* interned = m_objects.strings().intern(text);
    if (!interned)
        raise(ErrorClass::Error, 1000);
    return interned;
}

// Builds the node test for a property access. A null localName matches any name and a null uri any
// namespace. The order of the checks matters: index first, then the textual "@" and "*" forms,
// then the namespace.
XmlPropertyName XmlSupport::nameOf(const NameQuery& query) {
    XmlPropertyName name;
    name.test.attribute = query.isAttribute();
    name.test.localName = query.name();
    // Attribute names skip this block, so an attribute called "0" is looked up by name and not
    // taken for position 0.
    if (String* local = query.name(); local && !name.test.attribute) {
        uint32_t index = 0;
        if (local->isArrayIndex(&index)) {
            name.isIndex = true;
            name.index = index;
            return name;
        }
        // A name given at run time as text: "@a" names attributes and "*"
        // any name (x["@a"], x["*"]).
        if (local->length() > 0 && local->charAt(0) == u'@')
            return nameOfValue(m_objects.stringValue(local), false);
        if (local->length() == 1 && local->charAt(0) == u'*')
            name.test.localName = nullptr;
    }
    // An explicit namespace decides the uri alone, and the default namespace is not consulted. If
    // that namespace is null, the uri stays null too.
    if (query.isQualified() || (!query.hasNamespaceSet() && query.singleNamespace())) {
        Namespace* ns = query.singleNamespace();
        name.ns = ns;
        name.test.uri = ns ? ns->uri() : nullptr;
        return name;
    }
    if (!query.hasNamespaceSet()) {
        // Any namespace.
        name.ns = name.test.attribute ? nullptr : defaultNamespace();
        return name;
    }
    // An unqualified name: elements in the default namespace, attributes in
    // none; the wildcard matches any namespace.
    if (!name.test.localName) {
        name.ns = name.test.attribute ? nullptr : defaultNamespace();
        return name;
    }
    // With a default namespace of uri "u", the name a looks for elements a in "u", while @a looks
    // for attributes a with the empty uri.
    if (name.test.attribute) {
        name.test.uri = emptyUri();
    } else {
        name.ns = defaultNamespace();
        name.test.uri = name.ns->uri();
    }
    return name;
}

// Same result as nameOf but from a run-time value. It never sets isIndex, so a caller that accepts
// positions must test for them itself.
XmlPropertyName XmlSupport::nameOfValue(TaggedValue value, bool attribute) {
    XmlPropertyName name;
    name.test.attribute = attribute;
    if (QNameObject* q = asQName(value)) {
        name.test.localName = q->localName();
        name.ns = q->nameNamespace();
        name.test.uri = q->uri();
        // Either source can make the name an attribute name; a QName that is not one does not
        // cancel the caller's request.
        name.test.attribute = attribute || q->isAttribute();
        return name;
    }
    // Undefined is read as the empty string and not as its usual text form.
    String* text = toString(m_objects, isUndefined(value) ? m_objects.stringValue(m_xml.emptyString()) : value);
    // The mark is stripped only when the caller has not already asked for an attribute. "@*" thus
    // becomes "*" with the attribute flag set, and the next test turns it into any attribute.
    if (!attribute && text->length() > 0 && text->charAt(0) == u'@') {
        name.test.attribute = true;
        text = text->substring(collector(), 1, text->length() - 1);
        if (!text)
            raise(ErrorClass::Error, 1000);
    }
    if (text->length() == 1 && text->charAt(0) == u'*') {
        name.ns = name.test.attribute ? nullptr : defaultNamespace();
        return name;
    }
    name.test.localName = intern(text);
    if (name.test.attribute) {
        name.test.uri = emptyUri();
    } else {
        name.ns = defaultNamespace();
        name.test.uri = name.ns->uri();
    }
    return name;
}

// ---- notifications --------------------------------------------------------------------------------

void XmlSupport::notify(XmlElement* changed, XmlNotification type, TaggedValue value, TaggedValue detail) {
    // Cheap way out that spares the walk up the ancestors on every change while notifications are
    // not in use.
    if (!m_notificationsUsed)
        return;
    bool any = false;
    for (XmlElement* e = changed; e && !any; e = e->parent())
        any = isObject(e->notification());
    if (!any)
        return;
    queue(changed, type, value, detail);
    if (m_changeDepth == 0)
        deliverPending();
}

void XmlSupport::queue(XmlElement* changed, XmlNotification type, TaggedValue value, TaggedValue detail) {
    m_pending.push_back(PendingNotification{changed, value, detail, type});
    coverPending();
}

// Must follow every change to m_pending's size: growth can move the vector's storage, and the
// collector would otherwise go on scanning the old address or records that are gone.
void XmlSupport::coverPending() {
    m_pendingRegion.reset(m_pending.data(), m_pending.size() * sizeof(PendingNotification));
}

// A caught record is rethrown by a jump out of the function holding it.
static_assert(std::is_trivially_destructible_v<ExceptionRecord>);

// Runs body as one change, holding its notifications back until it has completed, so script
// functions do not run halfway through it. If body raises, the records it queued are dropped and
// the exception goes on.
void XmlSupport::changingCall(void (*body)(void*), void* context) {
    ExceptionState* state = ExceptionState::current();
    if (m_changeDepth > 0 || !m_notificationsUsed || !state) {
        // Nested in a change (the outermost delivers, and starts over when
        // one raises), or no function to call back.
        body(context);
        return;
    }
    // Records already queued belong to a delivery in progress further out.
    size_t mark = m_pending.size();
    m_changeDepth = 1;
    ExceptionRecord caught;
    bool completed = state->callCatching(body, context, &caught);
    // Reset before the outcome is examined, so that the depth is right both when rethrowing and
    // when delivering. A depth left at 1 would make later notifications wait forever.
    m_changeDepth = 0;
    if (!completed) {
        m_pending.resize(mark);
        coverPending();
        state->rethrow(caught);
    }
    deliverPending();
}

// Drains the queue from m_delivered on. It can be entered again from a function it calls; the
// inner call then delivers what is left and empties the queue, and the outer loop ends because
// both the index and the size are 0.
void XmlSupport::deliverPending() {
    if (m_delivered >= m_pending.size())
        return;
    ExceptionState* state = ExceptionState::current();
    auto loop = [this] {
        // A function called back may start changes of its own; their records
        // go to the end of the queue and are delivered in turn.
        while (m_delivered < m_pending.size()) {
            // Copied and counted before the call, since the called function may grow or clear the
            // vector, and a reference into it would dangle. Advancing first also keeps a nested
            // delivery from repeating this record.
            PendingNotification pending = m_pending[m_delivered++];
            deliverOne(pending);
        }
    };
    // The exception is caught so that the queue can be emptied before it travels on; otherwise
    // stale records would be delivered after the next change.
    ExceptionRecord caught;
    bool completed = true;
    if (state)
        completed = state->catching(loop, &caught);
    else
        loop();
    // A function that raised drops the rest of the queue.
    m_pending.clear();
    m_delivered = 0;
    coverPending();
    if (!completed)
        state->rethrow(caught);
}

// Turns one record into script calls. XmlTree::notify supplies the holder and function for each
// call, and the lambda wraps the nodes and passes holder, type name, target, value and detail in
// that order.
void XmlSupport::deliverOne(const PendingNotification& pending) {
    XmlElement* changed = pending.changed;
    XmlNotification type = pending.type;
    TaggedValue value = pending.value;
    TaggedValue detail = pending.detail;
    // Functions are called with the toplevel object of the XML class as receiver, or undefined
    // while no such object is available.
    TaggedValue receiver = undefinedValue;
    if (m_roots.xmlClass && m_roots.xmlClass->table()->toplevel())
        receiver = m_roots.xmlClass->table()->toplevel()->asValue();
    XmlTree::notify(m_xml, changed, type, value, detail,
                    [&](XmlElement* holder, TaggedValue function, String* typeName, XmlElement* target,
                        TaggedValue v, TaggedValue d) {
                        TaggedValue args[5] = {wrapValue(holder), m_objects.stringValue(typeName),
                                               wrapValue(target), v, d};
                        pointerOf<ScriptInstance>(function)->callWithArguments(receiver, 5, args);
                    });
}

// ---- hooks ----------------------------------------------------------------------------------------

ObjectModelHooks::ObjectKind XmlSupport::kindOf(TaggedValue object) {
    ScriptInstance* instance = pointerOf<ScriptInstance>(object);
    if (dynamic_cast<XMLObject*>(instance))
        return ObjectKind::XML;
    if (dynamic_cast<XMLListObject*>(instance))
        return ObjectKind::XMLList;
    if (dynamic_cast<QNameObject*>(instance))
        return ObjectKind::QName;
    return ObjectHooks::kindOf(object);
}

bool XmlSupport::xmlSameNode(TaggedValue a, TaggedValue b) {
    XMLObject* x = asXml(a);
    XMLObject* y = asXml(b);
    return x && y && x->node() == y->node();
}

bool XmlSupport::xmlHasSimpleContent(TaggedValue xml) {
    XMLObject* x = asXml(xml);
    return x && XmlSerializer::hasSimpleContent(x->node());
}

// Compares by content when both sides are simple and at least one is not an element: a text node
// "5" equals an element a containing 5. Two elements go to the structural comparison instead, even
// if their text agrees.
bool XmlSupport::xmlLooseEquals(TaggedValue a, TaggedValue b) {
    XMLObject* x = asXml(a);
    XMLObject* y = asXml(b);
    if (!x || !y)
        return false;
    if (x->node() == y->node())
        return true;
    if (XmlSerializer::hasSimpleContent(x->node()) && XmlSerializer::hasSimpleContent(y->node()) &&
        (!x->node()->isElement() || !y->node()->isElement()))
        return String::equals(XmlSerializer::toString(m_xml, x->node()), XmlSerializer::toString(m_xml, y->node()));
    return XmlTree::equals(x->node(), y->node());
}

bool XmlSupport::xmlListLooseEquals(TaggedValue listValue, TaggedValue other) {
    XMLListObject* list = asXmlList(listValue);
    if (!list)
        return false;
    // An empty list equals undefined, and by the length check below it also equals another empty
    // list, but not null.
    if (isUndefined(other) && list->length() == 0)
        return true;
    if (XMLListObject* second = asXmlList(other)) {
        if (second->length() != list->length())
            return false;
        for (uint32_t i = 0; i < list->length(); ++i)
            if (!booleanOf(looseEquals(m_objects, list->item(i), second->item(i))))
                return false;
        return true;
    }
    // A list of one compares as its only item. The raw value 0 is replaced by the null object
    // value before the comparison.
    if (list->length() == 1)
        return booleanOf(looseEquals(m_objects, list->item(0), other == 0 ? nullObjectValue : other));
    return false;
}

bool XmlSupport::qnameEquals(TaggedValue a, TaggedValue b) {
    QNameObject* x = asQName(a);
    QNameObject* y = asQName(b);
    if (!x || !y)
        return false;
    // The pointer test comes first and also covers two null parts, which count as equal. A null
    // part never equals a string, so a QName with no uri differs from one with an empty uri.
    bool sameLocal = x->localName() == y->localName() ||
                     (x->localName() && y->localName() && String::equals(x->localName(), y->localName()));
    bool sameUri = x->uri() == y->uri() || (x->uri() && y->uri() && String::equals(x->uri(), y->uri()));
    return sameLocal && sameUri;
}

// Null can mean either that the value is not a QName or that the QName has no uri.
String* XmlSupport::qnameUri(TaggedValue qname) {
    QNameObject* q = asQName(qname);
    return q ? q->uri() : nullptr;
}

// Both outputs are written in every case, with null for a value that is not a QName, so callers
// need not initialise them.
void XmlSupport::qnameParts(TaggedValue qname, String** localName, Namespace** ns) {
    QNameObject* q = asQName(qname);
    *localName = q ? q->localName() : nullptr;
    *ns = q ? q->nameNamespace() : nullptr;
}

} // namespace korvex
