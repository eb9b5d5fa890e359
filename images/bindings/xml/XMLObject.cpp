/*
 * Carries out property access, edits, method calls and conversion for a single XML node. The core
 * operations are static and take a bare node, so XMLListObject can apply them to its items without
 * going through the script methods. The editing functions put, remove, replaceAt and insertAt
 * enter XmlSupport::changing and leave the work to a partner whose name ends in Now, which edits
 * the tree and reports the changes with notify. Assignment by name prepares its value first,
 * reduces the matches to one and then writes text or goes on to replaceAt, which passes lists to
 * insertAt. Before an element is placed, these paths make sure it does not contain its new parent.
 */
#include "images/bindings/xml/XMLObject.h"

#include "engine/operations/Operations.h"
#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XmlMethods.h"
#include "library/xml/XmlSerializer.h"
#include "objects/Binding.h"
#include "objects/DispatchTable.h"
#include "objects/NameQuery.h"
#include "objects/TypeDescriptor.h"
#include "values/Conversions.h"
#include "values/PropertyHashtable.h"

namespace korvex {

namespace {

// The name's text for notifications: its local name (or "*").
TaggedValue nameText(XmlSupport& support, const XmlPropertyName& name) {
    ObjectRuntime& rt = support.objects();
    if (!name.test.localName)
        return rt.stringValue(rt.strings().internLatin1("*", 1));
    return rt.stringValue(name.test.localName);
}

// These are the nodes that putNow assigns by their text instead of copying them into the tree.
bool isTextual(const XmlNode* node) {
    return node->kind() == XmlNodeKind::Text || node->kind() == XmlNodeKind::Attribute;
}

// The string an attribute takes from a value: a list's items joined with
// single spaces, otherwise String(value).
String* attributeText(XmlSupport& support, TaggedValue value) {
    ObjectRuntime& rt = support.objects();
    XMLListObject* list = XmlSupport::asXmlList(value);
    if (!list)
        return toString(rt, value);
    // Items <a>1</a> and <a>2</a> give "1 2". The space goes before each item but the first, so
    // there is none at the end, and an empty list adds nothing to the starting text.
    String* text = support.emptyUri();
    for (uint32_t i = 0; i < list->length(); ++i) {
        if (i > 0)
            text = rt.concat(text, rt.strings().internLatin1(" ", 1));
        text = rt.concat(text, XmlSerializer::toString(support.xml(), list->nodeAt(i)));
        if (!text)
            support.raise(ErrorClass::Error, 1000);
    }
    return text;
}

} // namespace

XMLObject* XMLObject::create(DispatchTable* table, ScriptInstance* prototype, XmlNode* node) {
    return allocate<XMLObject>(table, prototype, 0, node);
}

ScriptInstance* XMLObject::createInstanceObject(DispatchTable* table, ScriptInstance* prototype) {
    // No object exists yet, so the runtime is reached through the dispatch table's type.
    XmlSupport& support = XmlSupport::of(table->type()->runtime());
    // The other methods use node() without a null test, so an instance made without a node gets a
    // text node of its own.
    XmlNode* text =
        XmlNode::createLeaf(support.collector(), XmlNodeKind::Text, nullptr, nullptr, support.emptyUri());
    return create(table, prototype, text);
}

XmlSupport& XMLObject::support() const {
    return XmlSupport::of(runtime());
}

// ---- E4X internal operations ------------------------------------------------------------------------

XMLListObject* XMLObject::get(const XmlPropertyName& name) {
    XmlSupport& s = support();
    // The list is made before the kind of node is checked. A node that is not an element therefore
    // gives an empty list that still knows this object and the name.
    XMLListObject* list = s.newList(asValue(), &name);
    XmlElement* element = node()->asElement();
    if (!element)
        return list;
    String* empty = s.emptyUri();
    if (name.test.attribute) {
        for (uint32_t i = 0; i < element->attributeCount(); ++i)
            if (name.test.matches(element->attributeAt(i), empty))
                list->appendNode(element->attributeAt(i));
    } else {
        for (uint32_t i = 0; i < element->childCount(); ++i)
            if (name.test.matches(element->childAt(i), empty))
                list->appendNode(element->childAt(i));
    }
    return list;
}

void XMLObject::put(XmlSupport& s, XmlNode* node, const XmlPropertyName& name, TaggedValue value) {
    s.changing([&] { putNow(s, node, name, value); });
}

// Works in a fixed order: refuse index names, turn the value into text or a copy, delete all
// matches but the first, then fill, replace or create the one that is left. Since the value is
// prepared before the edits, assigning a node's own attributes or children back to it reads them
// while they still exist.
void XMLObject::putNow(XmlSupport& s, XmlNode* node, const XmlPropertyName& name, TaggedValue value) {
    // A single node has no items to assign, so an index name is a TypeError, as in setByIndex.
    if (name.isIndex)
        s.raise(ErrorClass::TypeError, 1087);
    XmlElement* element = node->asElement();
    // Other kinds of node have neither attributes nor children, so the assignment is ignored.
    if (!element)
        return;
    Collector& gc = s.collector();
    ObjectRuntime& rt = s.objects();
    String* empty = s.emptyUri();

    if (name.test.attribute) {
        // The text is taken before the attributes change, because the value may be a list of these
        // same attributes.
        String* text = attributeText(s, value);
        // The first match takes the value and later ones are deleted, for
        // the wildcard too (which creates nothing when there is none).
        int64_t first = -1;
        // Runs backwards, so a removal never moves an attribute that is still to be visited. With
        // matches at 1 and 3, first becomes 3, then reaching 1 deletes the attribute at 3 and
        // first becomes 1.
        for (int64_t i = static_cast<int64_t>(element->attributeCount()) - 1; i >= 0; --i) {
            if (!name.test.matches(element->attributeAt(static_cast<uint32_t>(i)), empty))
                continue;
            if (first >= 0) {
                XmlNode* removed = element->attributeAt(static_cast<uint32_t>(first));
                element->removeAttributeAt(static_cast<uint32_t>(first));
                s.notify(element, XmlNotification::AttributeRemoved, rt.stringValue(removed->localName()),
                         rt.stringValue(removed->value()));
            }
            first = i;
        }
        if (first >= 0) {
            XmlNode* attribute = element->attributeAt(static_cast<uint32_t>(first));
            // The old text is kept for the notification, since setValue replaces it.
            String* old = attribute->value();
            attribute->setValue(text);
            s.notify(element, XmlNotification::AttributeChanged, rt.stringValue(attribute->localName()),
                     rt.stringValue(old));
        } else if (name.test.localName) {
            // The default namespace is not used here, unlike for new child elements: an attribute
            // whose name has no namespace is created without one.
            Namespace* ns = name.ns;
            XmlNode* attribute = XmlNode::createLeaf(gc, XmlNodeKind::Attribute, name.test.localName, ns, text);
            element->addAttribute(gc, attribute);
            // A prefixed namespace of the name is declared on the element.
            if (ns && !ns->uri()->isEmpty())
                xml_methods::declareNamespace(s, element, ns);
            s.notify(element, XmlNotification::AttributeAdded, nameText(s, name), rt.stringValue(text));
        }
        return;
    }

    // Children by name. XML values are copied in; anything else (and text
    // or attribute nodes) is assigned as text.
    XMLObject* xml = XmlSupport::asXml(value);
    XMLListObject* list = XmlSupport::asXmlList(value);
    // The branches below set either text or content. Zero in content means the value is assigned
    // as text, which the last statement of this function relies on.
    TaggedValue content = 0;
    String* text = nullptr;
    if ((!xml && !list) || (xml && isTextual(xml->node()))) {
        text = toString(rt, value);
    } else if (xml) {
        // An element placed inside itself or its own descendants would be a cycle, so this is
        // refused. The test runs before the children are edited, so the error leaves them as they
        // were.
        if (xml->node()->isElement() && xml->node()->asElement()->isSelfOrAncestorOf(element))
            s.raise(ErrorClass::TypeError, 1118);
        // The source stays in its own tree, and later changes to it do not show up here.
        content = s.wrapValue(XmlTree::deepCopy(s.xml(), xml->node()));
    } else {
        // All items are copied before any child is removed, so a list of this element's own
        // children survives the deletions below.
        XMLListObject* copy = s.newList(0, nullptr);
        for (uint32_t i = 0; i < list->length(); ++i) {
            XmlNode* item = list->nodeAt(i);
            if (item->isElement() && item->asElement()->isSelfOrAncestorOf(element))
                s.raise(ErrorClass::TypeError, 1118);
            copy->appendNode(XmlTree::deepCopy(s.xml(), item));
        }
        content = copy->asValue();
    }
    // Text for a named property goes inside an element of that name, while text for the wildcard
    // takes the place of the children themselves. x.a = "t" gives <a>t</a> within x, but x.* = "t"
    // leaves x with one text child.
    bool primitiveAssign = text && name.test.localName;

    int64_t index = -1;
    // Keeps the first match, going backwards as for attributes. With matches at 0, 2 and 3, the
    // child at 3 goes first, then the one at 2, and index ends at 0.
    for (int64_t k = static_cast<int64_t>(element->childCount()) - 1; k >= 0; --k) {
        if (!name.test.matches(element->childAt(static_cast<uint32_t>(k)), empty))
            continue;
        if (index >= 0) {
            XmlNode* removed = element->removeChildAt(static_cast<uint32_t>(index));
            s.notify(element, XmlNotification::NodeRemoved, s.wrapValue(removed), undefinedValue);
        }
        index = k;
    }
    if (index < 0) {
        // With no match the index lies just past the last child, which replaceAt treats as a
        // request to append.
        index = element->childCount();
        if (primitiveAssign) {
            // A child name without a namespace takes the default one, so ns is not tested for null
            // before its URI is read.
            Namespace* ns = name.ns ? name.ns : s.defaultNamespace();
            XmlElement* created = XmlElement::create(gc, name.test.localName, ns);
            element->appendChild(gc, created);
            // A prefixed namespace of the name is declared on the new element.
            if (!ns->uri()->isEmpty())
                xml_methods::declareNamespace(s, created, ns);
            // The text is set without a TextSet notification, because the NodeAdded that follows
            // covers the new element with its content.
            setTextContent(s, created, text);
            s.notify(element, XmlNotification::NodeAdded, s.wrapValue(created), undefinedValue);
            return;
        }
    }
    if (primitiveAssign) {
        XmlNode* target = element->childAt(static_cast<uint32_t>(index));
        // The matched element stays in place and keeps its attributes. Only its children give way
        // to the text.
        if (XmlElement* targetElement = target->asElement()) {
            setTextContent(s, targetElement, text);
            s.notify(targetElement, XmlNotification::TextSet, rt.stringValue(text), undefinedValue);
        }
        return;
    }
    // The new node keeps its own name: x.a = <b/> puts a copy of b where a was. Wildcard text
    // arrives here too and becomes a text node in replaceAt.
    replaceAt(s, element, static_cast<uint32_t>(index), content ? content : rt.stringValue(text));
}

bool XMLObject::remove(XmlSupport& s, XmlNode* node, const XmlPropertyName& name) {
    bool result = true;
    s.changing([&] { result = removeNow(s, node, name); });
    return result;
}

bool XMLObject::removeNow(XmlSupport& s, XmlNode* node, const XmlPropertyName& name) {
    // An index name cannot be deleted from a single node and gives false, while a name on a node
    // that is not an element gives true because there is nothing to delete.
    if (name.isIndex)
        return false;
    XmlElement* element = node->asElement();
    if (!element)
        return true;
    String* empty = s.emptyUri();
    ObjectRuntime& rt = s.objects();
    if (name.test.attribute) {
        // Going backwards keeps the positions still to be visited unchanged after a removal.
        for (int64_t i = static_cast<int64_t>(element->attributeCount()) - 1; i >= 0; --i) {
            // The attribute is held in a local because its name and value are read after it has
            // left the element.
            XmlNode* attribute = element->attributeAt(static_cast<uint32_t>(i));
            if (!name.test.matches(attribute, empty))
                continue;
            element->removeAttributeAt(static_cast<uint32_t>(i));
            s.notify(element, XmlNotification::AttributeRemoved, rt.stringValue(attribute->localName()),
                     rt.stringValue(attribute->value()));
        }
        return true;
    }
    for (int64_t i = static_cast<int64_t>(element->childCount()) - 1; i >= 0; --i) {
        if (!name.test.matches(element->childAt(static_cast<uint32_t>(i)), empty))
            continue;
        XmlNode* removed = element->removeChildAt(static_cast<uint32_t>(i));
        s.notify(element, XmlNotification::NodeRemoved, s.wrapValue(removed), undefinedValue);
    }
    return true;
}

bool XMLObject::has(XmlSupport& s, XmlNode* node, const XmlPropertyName& name) {
    // A single node acts as a list of one, so index 0 is the node itself and no other index
    // exists.
    if (name.isIndex)
        return name.index == 0;
    XmlElement* element = node->asElement();
    if (!element)
        return false;
    String* empty = s.emptyUri();
    if (name.test.attribute) {
        for (uint32_t i = 0; i < element->attributeCount(); ++i)
            if (name.test.matches(element->attributeAt(i), empty))
                return true;
        return false;
    }
    for (uint32_t i = 0; i < element->childCount(); ++i)
        if (name.test.matches(element->childAt(i), empty))
            return true;
    return false;
}

void XMLObject::descendantsInto(XmlSupport& s, XmlNode* node, const XmlNameTest& test, XMLListObject* out) {
    // Matches are added to what out already holds, so an XMLList can collect the descendants of
    // all its items in one result.
    XmlTree::forEachDescendant(s.xml(), node, test, [out](XmlNode* found) {
        out->appendNode(found);
        return true;
    });
}

void XMLObject::replaceAt(XmlSupport& s, XmlElement* element, uint32_t index, TaggedValue value) {
    s.changing([&] { replaceAtNow(s, element, index, value); });
}

// Puts the value itself into the tree, without copying, so a caller that needs a copy makes it
// first, as putNow does. An index at or past the end appends.
void XMLObject::replaceAtNow(XmlSupport& s, XmlElement* element, uint32_t index, TaggedValue value) {
    if (index > element->childCount())
        index = element->childCount();
    if (XMLListObject* list = XmlSupport::asXmlList(value)) {
        // All items are checked before the old child is removed, so a refused list leaves the
        // children unchanged.
        for (uint32_t i = 0; i < list->length(); ++i) {
            XmlNode* item = list->nodeAt(i);
            if (item->isElement() && item->asElement()->isSelfOrAncestorOf(element))
                s.raise(ErrorClass::TypeError, 1118);
        }
        if (index < element->childCount()) {
            XmlNode* removed = element->removeChildAt(index);
            s.notify(element, XmlNotification::NodeRemoved, s.wrapValue(removed), undefinedValue);
        }
        // The removal has freed the position, so putting x, y at 1 in a, b, c gives a, x, y, c. An
        // empty list only removes b.
        insertAt(s, element, index, value);
        return;
    }
    XmlNode* node;
    if (XMLObject* xml = XmlSupport::asXml(value)) {
        node = xml->node();
        // An attribute cannot be a child, so its value goes in as a new text node and the
        // attribute stays where it is.
        if (node->kind() == XmlNodeKind::Attribute)
            node = XmlNode::createLeaf(s.collector(), XmlNodeKind::Text, nullptr, nullptr, node->value());
        else if (node->isElement() && node->asElement()->isSelfOrAncestorOf(element))
            s.raise(ErrorClass::TypeError, 1118);
    } else {
        node = XmlNode::createLeaf(s.collector(), XmlNodeKind::Text, nullptr, nullptr, toString(s.objects(), value));
    }
    if (index < element->childCount()) {
        // Putting a child back where it already is changes nothing and sends no notification.
        if (element->childAt(index) == node)
            return;
        // The old child is fetched before the replacement because the notification reports both
        // nodes.
        XmlNode* old = element->childAt(index);
        element->replaceChildAt(index, node);
        s.notify(element, XmlNotification::NodeChanged, s.wrapValue(node), s.wrapValue(old));
    } else {
        element->appendChild(s.collector(), node);
        s.notify(element, XmlNotification::NodeAdded, s.wrapValue(node), undefinedValue);
    }
}

void XMLObject::insertAt(XmlSupport& s, XmlElement* element, uint32_t index, TaggedValue value) {
    s.changing([&] { insertAtNow(s, element, index, value); });
}

void XMLObject::insertAtNow(XmlSupport& s, XmlElement* element, uint32_t index, TaggedValue value) {
    // From here the value must be an XMLList or an XML value, since the single-node path below
    // uses the result of asXml without a null test.
    value = s.toInsertable(value);
    if (XMLListObject* list = XmlSupport::asXmlList(value)) {
        // A separate pass checks the whole list first, so an error cannot leave only some of the
        // items inserted.
        for (uint32_t i = 0; i < list->length(); ++i) {
            XmlNode* item = list->nodeAt(i);
            if (item->isElement() && item->asElement()->isSelfOrAncestorOf(element))
                s.raise(ErrorClass::TypeError, 1118);
        }
        // The list may hold nodes of this element; insert in order after
        // the previous one wherever it ended up.
        uint32_t count = list->length();
        for (uint32_t i = 0; i < count; ++i) {
            XmlNode* item = list->nodeAt(i);
            if (item->kind() == XmlNodeKind::Attribute)
                item = XmlNode::createLeaf(s.collector(), XmlNodeKind::Text, nullptr, nullptr, item->value());
            // A node already among the children moves, and the place after
            // it is found again; any other lands at index.
            bool moving = item->parent() == element;
            element->insertChild(s.collector(), index, item);
            // Moving a child from an earlier place shifts the others down. If a moves to the end
            // of a, b, c and lands at 2, the next place is 3, while index + 1 would give 4.
            index = moving ? static_cast<uint32_t>(element->indexOfChild(item)) + 1 : index + 1;
            s.notify(element, XmlNotification::NodeAdded, s.wrapValue(item), undefinedValue);
        }
        return;
    }
    XmlNode* node = XmlSupport::asXml(value)->node();
    if (node->kind() == XmlNodeKind::Attribute)
        node = XmlNode::createLeaf(s.collector(), XmlNodeKind::Text, nullptr, nullptr, node->value());
    // The ancestor test comes before the insertion, so a refused element leaves the children as
    // they were.
    if (node->isElement() && node->asElement()->isSelfOrAncestorOf(element))
        s.raise(ErrorClass::TypeError, 1118);
    element->insertChild(s.collector(), index, node);
    s.notify(element, XmlNotification::NodeAdded, s.wrapValue(node), undefinedValue);
}

// Replaces the children and leaves the attributes alone. It sends no notification itself, so the
// callers report the change in the form that suits them.
void XMLObject::setTextContent(XmlSupport& s, XmlElement* element, String* text) {
    element->removeAllChildren();
    // Empty text leaves the element without children instead of giving it an empty text node.
    if (!text->isEmpty())
        element->appendChild(s.collector(), XmlNode::createLeaf(s.collector(), XmlNodeKind::Text, nullptr, nullptr, text));
}

XMLListObject* XMLObject::filterChildren(XmlSupport& s, TaggedValue owner, XmlNode* node,
                                         bool (*keep)(XmlSupport&, XmlNode*, const XmlNameTest&),
                                         const XmlNameTest& test) {
    // The list gets owner as its target but no property name, so a write past its end has no name
    // from which to create an element.
    XMLListObject* list = s.newList(owner, nullptr);
    if (XmlElement* element = node->asElement())
        for (uint32_t i = 0; i < element->childCount(); ++i)
            if (keep(s, element->childAt(i), test))
                list->appendNode(element->childAt(i));
    return list;
}

// ---- calls by name ----------------------------------------------------------------------------------

namespace {

Operations& operationsOf(XmlSupport& s) {
    // The operations may be absent, so calls go through this function and raise an error instead
    // of using a null pointer.
    Operations* ops = s.operations();
    if (!ops)
        s.raise(ErrorClass::Error, 1000);
    return *ops;
}

} // namespace

// Looks for a method among the bindings of the receiver's type and then among the dynamic
// properties of its prototype chain. It exists apart from normal property lookup because names on
// XML values select children, so a child element called name must not hide the method name(). When
// nothing is found it returns false and leaves args and result untouched, so the caller can try
// something else.
bool findXmlMethod(XmlSupport& s, ScriptInstance* receiver, const NameQuery& name, uint32_t argc, TaggedValue* args,
                   TaggedValue* result) {
    String* local = name.name();
    // An attribute name or a name without text cannot stand for a method.
    if (!local || name.isAttribute())
        return false;
    BindingValue binding = receiver->type()->findBinding(local, s.builtinNamespace());
    if (bindingKind(binding) == BindingKind::Method) {
        MethodContext* context = receiver->table()->methodContext(bindingId(binding));
        if (!context)
            s.raise(ErrorClass::Error, 1000);
        // Slot 0 of args holds the receiver, so it is overwritten with this object before the
        // call.
        args[0] = receiver->asValue();
        *result = operationsOf(s).callMethod(context, argc, args);
        return true;
    }
    TaggedValue key = ScriptInstance::keyForName(local);
    // The search starts at the prototype, not at the receiver, and the nearest object that has the
    // key wins.
    for (ScriptInstance* d = receiver->delegate(); d; d = d->delegate()) {
        PropertyHashtable* table = d->dynamicTable();
        if (table && table->contains(key)) {
            args[0] = receiver->asValue();
            *result = operationsOf(s).callValue(table->get(key), argc, args);
            return true;
        }
    }
    return false;
}

TaggedValue callXmlMethod(XmlSupport& s, ScriptInstance* receiver, const NameQuery& name, uint32_t argc,
                          TaggedValue* args, String* simpleText) {
    TaggedValue result = undefinedValue;
    if (findXmlMethod(s, receiver, name, argc, args, &result))
        return result;
    // <a>abc</a>.charAt(0) gets here because XML has no such method. The call is made on the
    // string "abc" and gives "a". With null simpleText the call ends in the TypeError below.
    if (simpleText && name.name() && !name.isAttribute()) {
        // Simple content answers the String methods with its text.
        args[0] = s.objects().stringValue(simpleText);
        return operationsOf(s).callProperty(args[0], name, argc, args);
    }
    s.raise(ErrorClass::TypeError, 1006);
}

// ---- ScriptInstance ---------------------------------------------------------------------------------

TaggedValue XMLObject::descendants(const NameQuery& query) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    // Descendants are not chosen by position, so a name read as an index is turned back into a
    // plain property name.
    if (name.isIndex)
        name = s.nameOfValue(s.objects().stringValue(query.name()), query.isAttribute());
    XMLListObject* list = s.newList(0, nullptr);
    descendantsInto(s, node(), name.test, list);
    return list->asValue();
}

TaggedValue XMLObject::callProperty(const NameQuery& name, uint32_t argc, TaggedValue* args) {
    XmlSupport& s = support();
    TaggedValue result = undefinedValue;
    if (findXmlMethod(s, this, name, argc, args, &result))
        return result;
    // Only now is the text of simple content needed.
    XmlNode* n = node();
    // Content that is not simple passes null, which rules out the String methods and makes an
    // unknown name a TypeError.
    String* simple = XmlSerializer::hasSimpleContent(n) ? XmlSerializer::toString(s.xml(), n) : nullptr;
    return callXmlMethod(s, this, name, argc, args, simple);
}

TaggedValue XMLObject::getByName(const NameQuery& query) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    // An index is answered with this object or undefined, while a real name always gives a list,
    // even if it is empty.
    if (name.isIndex)
        return getByIndex(name.index);
    return get(name)->asValue();
}

void XMLObject::setByName(const NameQuery& query, TaggedValue value) {
    XmlSupport& s = support();
    // An index name is not sorted out here: put raises the TypeError for it.
    put(s, node(), s.nameOf(query), value);
}

bool XMLObject::deleteByName(const NameQuery& query) {
    XmlSupport& s = support();
    return remove(s, node(), s.nameOf(query));
}

bool XMLObject::hasByName(const NameQuery& query) {
    XmlSupport& s = support();
    return has(s, node(), s.nameOf(query));
}

TaggedValue XMLObject::getByIndex(uint32_t index) {
    // Lets x[0] work on a single value as it does on a list of one.
    return index == 0 ? asValue() : undefinedValue;
}

void XMLObject::setByIndex(uint32_t, TaggedValue) {
    support().raise(ErrorClass::TypeError, 1087);
}

bool XMLObject::deleteByIndex(uint32_t) {
    return false;
}

bool XMLObject::hasByIndex(uint32_t index) {
    return index == 0;
}

bool XMLObject::hasOwnKey(TaggedValue key) {
    if (isInteger(key))
        return integerOf(key) == 0;
    XmlSupport& s = support();
    uint32_t index = 0;
    // A string that spells an index is compared with 0 and is never looked up as a child name.
    if (isString(key) && pointerOf<String>(key)->isArrayIndex(&index))
        return index == 0;
    return has(s, node(), s.nameOfValue(key, false));
}

bool XMLObject::propertyIsEnumerable(TaggedValue key) {
    if (isInteger(key))
        return integerOf(key) == 0;
    // Only the exact string "0" counts, so "00" is refused even though it has the same numeric
    // value.
    return isString(key) && pointerOf<String>(key)->length() == 1 && pointerOf<String>(key)->charAt(0) == u'0';
}

TaggedValue XMLObject::defaultValueNumber() {
    // Returns the text form for the number hint as well, and the caller makes the number from it.
    return runtime().stringValue(defaultValueString());
}

String* XMLObject::defaultValueString() {
    return XmlSerializer::toString(support().xml(), node());
}

TaggedValue XMLObject::nextNameAt(uint32_t index) {
    // Position 1 is the one step of the enumeration and has the name 0, matching getByIndex.
    return index == 1 ? immediateInteger(0) : undefinedValue;
}

TaggedValue XMLObject::nextValueAt(uint32_t index) {
    return index == 1 ? asValue() : undefinedValue;
}

uint32_t XMLObject::nextIndex(uint32_t index) {
    // Starting from 0 gives 1, and 1 gives 0, so a loop over a single value runs once.
    return index == 0 ? 1 : 0;
}

} // namespace korvex
