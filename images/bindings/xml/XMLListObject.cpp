/*
 * Keeps an ordered list of XML values and carries out script reads, writes, deletes, calls, string
 * conversion and enumeration on it. A read by name gathers matches from the items into a new list
 * that remembers this list and the name, and a later write through an empty list follows those
 * targets upwards to find or create the node to change. Writes and deletes run inside
 * XmlSupport::changing. They must change both the XML tree and m_items, so the code edits the
 * parent node first and then updates the list to match. Edits by name on a single node are passed
 * to the static functions of XMLObject.
 */
#include "images/bindings/xml/XMLListObject.h"

#include "images/bindings/xml/XMLObject.h"
#include "library/array/ArrayObject.h"
#include "library/xml/XmlSerializer.h"
#include "objects/NameQuery.h"
#include "values/Conversions.h"

#include <vector>

namespace korvex {

XMLListObject* XMLListObject::create(DispatchTable* table, ScriptInstance* prototype) {
    return allocate<XMLListObject>(table, prototype, 0);
}

ScriptInstance* XMLListObject::createInstanceObject(DispatchTable* table, ScriptInstance* prototype) {
    return create(table, prototype);
}

XMLListObject::~XMLListObject() {
    m_items.release();
}

void XMLListObject::finalize() {
    m_items.release();
    ScriptInstance::finalize();
}

XmlSupport& XMLListObject::support() const {
    return XmlSupport::of(runtime());
}

// The result of asXml is used without a null test, so index must be below length() and the item
// must be an XML value. Callers check the length before they come here.
XmlNode* XMLListObject::nodeAt(uint32_t index) const {
    return XmlSupport::asXml(m_items.get(index))->node();
}

void XMLListObject::append(TaggedValue value) {
    Collector& gc = runtime().collector();
    bool ok = true;
    // A list is spread into its items, so it never becomes an item itself. An empty list counts as
    // success without calling addAll.
    if (XMLListObject* list = XmlSupport::asXmlList(value))
        ok = list->length() == 0 || m_items.addAll(gc, this, list->m_items.data(), list->length());
    else
        ok = m_items.add(gc, this, value);
    if (!ok)
        raise(ErrorClass::Error, 1000);
}

void XMLListObject::appendNode(XmlNode* node) {
    // Items are script values rather than bare nodes, so the node is wrapped before it is stored.
    TaggedValue value = support().wrapValue(node);
    if (!m_items.add(runtime().collector(), this, value))
        raise(ErrorClass::Error, 1000);
}

void XMLListObject::insertItems(uint32_t index, const TaggedValue* values, uint32_t count) {
    // A count of zero does nothing, which lets putIndexNow replace an item with an empty list
    // without a special case.
    if (count > 0 && !m_items.insert(runtime().collector(), this, index, values, count))
        raise(ErrorClass::Error, 1000);
}

XmlPropertyName XMLListObject::targetProperty() const {
    // Rebuilds the name from the fields that setTarget stored. It describes a target only while
    // hasTargetProperty() is true, because those fields are not cleared when the property is null.
    XmlPropertyName name;
    name.test.localName = m_targetLocal.get();
    name.test.uri = m_targetUri.get();
    name.test.attribute = m_targetAttribute;
    name.ns = m_targetNamespace.get();
    return name;
}

void XMLListObject::setTarget(TaggedValue object, const XmlPropertyName* property) {
    m_targetObject = object;
    // The flag alone says whether a property is present. With a null property the function returns
    // early and leaves the earlier name fields as they were.
    m_hasTargetProperty = property != nullptr;
    if (!property)
        return;
    m_targetLocal = property->test.localName;
    m_targetUri = property->test.uri;
    m_targetAttribute = property->test.attribute;
    m_targetNamespace = property->ns;
}

// ---- E4X internal operations ------------------------------------------------------------------------

XMLListObject* XMLListObject::get(const XmlPropertyName& name) {
    XmlSupport& s = support();
    // This list and the name are handed over as the target of the result. If nothing matches, the
    // empty result can still lead resolveValue back here to create the property.
    XMLListObject* result = s.newList(asValue(), &name);
    String* empty = s.emptyUri();
    for (uint32_t i = 0; i < length(); ++i) {
        XmlElement* element = nodeAt(i)->asElement();
        // Text, comments and other nodes that are not elements have no attributes or children to
        // match, so they add nothing.
        if (!element)
            continue;
        if (name.test.attribute) {
            for (uint32_t k = 0; k < element->attributeCount(); ++k)
                if (name.test.matches(element->attributeAt(k), empty))
                    result->appendNode(element->attributeAt(k));
        } else {
            for (uint32_t k = 0; k < element->childCount(); ++k)
                if (name.test.matches(element->childAt(k), empty))
                    result->appendNode(element->childAt(k));
        }
    }
    return result;
}

// Climbs from an empty list to the first target that stands for one node, then applies the
// remembered names on the way down. For x.a.b where x has no a, the chain holds the list for b and
// then the list for a, and base is the node of x. Taking entries from the end handles a first and
// b second, each created if it is missing. A list of one item returns its node and changes
// nothing.
XmlNode* XMLListObject::resolveValue() {
    XmlSupport& s = support();
    if (length() == 1)
        return nodeAt(0);
    if (length() > 1)
        s.raise(ErrorClass::TypeError, 1089);
    // The empty lists from here up to the first target that is an XML value
    // (or a list of one), kept in a collected array (a chain of targets may
    // be as long as a script makes it, so no native recursion).
    ArrayObject* chain = ArrayObject::createDefault(s.objects());
    XMLListObject* list = this;
    XmlNode* base = nullptr;
    for (;;) {
        // A wildcard has no local name, so there is nothing it could create. The climb ends here
        // with null before the tree has been touched.
        if (!list->targetObject() || !list->hasTargetProperty() || !list->m_targetLocal.get())
            return nullptr;
        TaggedValue value = list->asValue();
        chain->appendDense(&value, 1);
        TaggedValue target = list->targetObject();
        if (XMLObject* xml = XmlSupport::asXml(target)) {
            base = xml->node();
            break;
        }
        XMLListObject* next = XmlSupport::asXmlList(target);
        if (!next)
            return nullptr;
        if (next->length() == 1) {
            base = next->nodeAt(0);
            break;
        }
        // Several items give no single node to continue from, so this is the same TypeError as for
        // a list of several at the start.
        if (next->length() > 1)
            s.raise(ErrorClass::TypeError, 1089);
        list = next;
    }
    // Down again: each list's property is found, or made, on the node the
    // list above resolved to.
    while (chain->length() > 0) {
        XMLListObject* step = XmlSupport::asXmlList(chain->removeLastDense());
        // Only an element can hold the next property, so an attribute or text node ends the walk
        // with null.
        if (!base->isElement())
            return nullptr;
        XmlPropertyName name = step->targetProperty();
        XMLListObject* found = s.wrap(base)->get(name);
        if (found->length() == 0) {
            XMLObject::put(s, base, name, s.objects().stringValue(s.emptyUri()));
            // put returns nothing, so the name is looked up a second time to get hold of the node
            // it made.
            found = s.wrap(base)->get(name);
            if (found->length() == 0)
                return nullptr;
        }
        base = found->nodeAt(0);
    }
    return base;
}

void XMLListObject::putIndex(uint32_t index, TaggedValue value) {
    support().changing([&] { putIndexNow(index, value); });
}

// Works in two stages. An index at or past the end first gets a new item, and most of those cases
// finish there. A newly created element instead goes on to the second stage, which replaces the
// item at index in the tree and in the list, as for an index that existed from the start.
void XMLListObject::putIndexNow(uint32_t index, TaggedValue value) {
    XmlSupport& s = support();
    ObjectRuntime& rt = s.objects();
    Collector& gc = s.collector();
    if (index >= length()) {
        // Any index past the end means the next free place, so the list never has gaps: writing
        // index 7 of a two-item list writes item 2.
        index = length();
        XmlNode* parent = nullptr;
        if (TaggedValue target = targetObject()) {
            if (XMLObject* xml = XmlSupport::asXml(target))
                parent = xml->node();
            else if (XMLListObject* list = XmlSupport::asXmlList(target))
                parent = list->resolveValue();
        }
        XmlElement* parentElement = parent ? parent->asElement() : nullptr;
        // A node can be created in the tree only with an element to hold it and a local name to
        // give it. Otherwise the value joins just the list, in the else branch.
        if (parentElement && hasTargetProperty() && m_targetLocal.get()) {
            XmlPropertyName name = targetProperty();
            if (name.test.attribute) {
                // put already stores the value as the attribute's text, so this case returns
                // without the second stage and only has to fetch the attribute as the new item.
                XMLObject::put(s, parentElement, name, value);
                XMLListObject* attributes = s.wrap(parentElement)->get(name);
                if (attributes->length() > 0)
                    append(attributes->item(0));
                return;
            }
            // A new element named by the target property, after the
            // list's last item when it has one in that parent.
            Namespace* ns = name.ns ? name.ns : s.defaultNamespace();
            XmlElement* created = XmlElement::create(gc, name.test.localName, ns);
            uint32_t at = parentElement->childCount();
            // Keeps items of one name together. With children a, b, a, c and a list of both a
            // elements, the last item is child 2, so the new element goes in at 3, before c.
            // Without such an item it goes after all children.
            if (length() > 0 && nodeAt(length() - 1)->parent() == parentElement)
                at = static_cast<uint32_t>(parentElement->indexOfChild(nodeAt(length() - 1))) + 1;
            parentElement->insertChild(gc, at, created);
            s.notify(parentElement, XmlNotification::NodeAdded, s.wrapValue(created), undefinedValue);
            // From here index is a valid item. Control leaves the block and the second stage gives
            // the still empty element its value.
            append(s.wrapValue(created));
        } else {
            if (XmlSupport::asXml(value) || XmlSupport::asXmlList(value)) {
                append(value);
                return;
            }
            // With no parent to write to, a plain value becomes a text node that lives only in
            // this list.
            append(s.wrapValue(XmlNode::createLeaf(gc, XmlNodeKind::Text, nullptr, nullptr, toString(rt, value))));
            return;
        }
    }

    XMLObject* xml = XmlSupport::asXml(value);
    XMLListObject* list = XmlSupport::asXmlList(value);
    XmlNode* current = nodeAt(index);
    XmlElement* parent = current->parent();
    // Plain values and text or attribute nodes are assigned as text. What happens then depends on
    // the kind of the item being overwritten, not on the kind of the value.
    if ((!xml && !list) || (xml && (xml->node()->kind() == XmlNodeKind::Text ||
                                    xml->node()->kind() == XmlNodeKind::Attribute))) {
        String* text = toString(rt, value);
        if (current->kind() == XmlNodeKind::Attribute) {
            current->setValue(text);
            if (parent)
                s.notify(parent, XmlNotification::AttributeChanged, rt.stringValue(current->localName()),
                         rt.stringValue(text));
            return;
        }
        // The element stays in the tree and in the list, and only its children change: assigning
        // "hi" to an item <a><b/></a> leaves the same node as <a>hi</a>.
        if (XmlElement* element = current->asElement()) {
            XMLObject::setTextContent(s, element, text);
            s.notify(element, XmlNotification::TextSet, rt.stringValue(text), undefinedValue);
            return;
        }
        // Other kinds of node are exchanged for a new text node. An item without a parent changes
        // only in the list.
        XmlNode* node = XmlNode::createLeaf(gc, XmlNodeKind::Text, nullptr, nullptr, text);
        if (parent)
            XMLObject::replaceAt(s, parent, static_cast<uint32_t>(parent->indexOfChild(current)), s.wrapValue(node));
        setItem(index, s.wrapValue(node));
        return;
    }
    if (list) {
        if (parent)
            XMLObject::replaceAt(s, parent, static_cast<uint32_t>(parent->indexOfChild(current)), value);
        // The list's items take the place of the item (read before the
        // removal, in case value is this list).
        uint32_t count = list->length();
        // Held in a collected list while the items move (the stack copy of
        // a large list would not fit).
        XMLListObject* moved = s.newList(0, nullptr);
        // Copying comes before removeItem, which would shorten the source if value is this list.
        moved->append(value);
        removeItem(index);
        // Inserting at the index just vacated keeps the order: putting x, y at 1 in a, b, c gives
        // a, x, y, c. An empty list simply drops the item.
        insertItems(index, moved->m_items.data(), count);
        return;
    }
    // The node itself, not a copy, goes into the tree and into the list, unlike an assignment by
    // name through XMLObject::put.
    if (parent)
        XMLObject::replaceAt(s, parent, static_cast<uint32_t>(parent->indexOfChild(current)), value);
    setItem(index, value);
}

// ---- ScriptInstance ---------------------------------------------------------------------------------

TaggedValue XMLListObject::descendants(const NameQuery& query) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    // A name such as "0" is first read as an index, which has no meaning for descendants, so the
    // name is built again from its text.
    if (name.isIndex)
        name = s.nameOfValue(s.objects().stringValue(query.name()), query.isAttribute());
    // The result has no target, so resolveValue returns null for it when it is empty and a write
    // through it creates nothing.
    XMLListObject* result = s.newList(0, nullptr);
    for (uint32_t i = 0; i < length(); ++i)
        XMLObject::descendantsInto(s, nodeAt(i), name.test, result);
    return result->asValue();
}

TaggedValue XMLListObject::callProperty(const NameQuery& name, uint32_t argc, TaggedValue* args) {
    XmlSupport& s = support();
    TaggedValue result = undefinedValue;
    // Methods of the list itself come first, so a call such as length() is answered by the list
    // even when it holds one item.
    if (findXmlMethod(s, this, name, argc, args, &result))
        return result;
    // A list of one item answers what its item answers.
    if (length() == 1)
        return pointerOf<ScriptInstance>(item(0))->callProperty(name, argc, args);
    s.raise(ErrorClass::TypeError, 1006);
}

TaggedValue XMLListObject::getByName(const NameQuery& query) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    if (name.isIndex)
        return getByIndex(name.index);
    // A name without matches gives an empty list rather than undefined. That list carries the
    // target that lets x.a.b = v create a missing a.
    return get(name)->asValue();
}

void XMLListObject::setByName(const NameQuery& query, TaggedValue value) {
    support().changing([&] { setByNameNow(query, value); });
}

void XMLListObject::setByNameNow(const NameQuery& query, TaggedValue value) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    if (name.isIndex) {
        // putIndex enters changing again from inside the call made by setByName, so changing has
        // to allow nesting.
        putIndex(name.index, value);
        return;
    }
    if (length() > 1)
        s.raise(ErrorClass::TypeError, 1089);
    if (length() == 1) {
        XMLObject::put(s, nodeAt(0), name, value);
        return;
    }
    // The list is empty here. For x.a.b = v with no a in x, this is the list for a: resolveValue
    // creates a in x, a becomes the list's item, and b is then put on it.
    XmlNode* resolved = resolveValue();
    // Without a node to write to, the assignment is dropped without an error.
    if (!resolved)
        return;
    append(s.wrapValue(resolved));
    XMLObject::put(s, resolved, name, value);
}

bool XMLListObject::deleteByName(const NameQuery& query) {
    bool result = true;
    // The outcome leaves the lambda through the captured local.
    support().changing([&] { result = deleteByNameNow(query); });
    return result;
}

bool XMLListObject::deleteByNameNow(const NameQuery& query) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    if (name.isIndex)
        return deleteByIndex(name.index);
    // Deleting by name takes attributes or children out of the items, not the items out of the
    // list, so length() stays the same during the loop.
    for (uint32_t i = 0; i < length(); ++i)
        XMLObject::remove(s, nodeAt(i), name);
    return true;
}

bool XMLListObject::hasByName(const NameQuery& query) {
    XmlSupport& s = support();
    XmlPropertyName name = s.nameOf(query);
    if (name.isIndex)
        return name.index < length();
    for (uint32_t i = 0; i < length(); ++i)
        if (XMLObject::has(s, nodeAt(i), name))
            return true;
    return false;
}

TaggedValue XMLListObject::getByIndex(uint32_t index) {
    return index < length() ? item(index) : undefinedValue;
}

void XMLListObject::setByIndex(uint32_t index, TaggedValue value) {
    putIndex(index, value);
}

bool XMLListObject::deleteByIndex(uint32_t index) {
    bool result = true;
    support().changing([&] { result = deleteByIndexNow(index); });
    return result;
}

bool XMLListObject::deleteByIndexNow(uint32_t index) {
    // An index past the end has nothing to delete and still counts as success.
    if (index >= length())
        return true;
    XmlSupport& s = support();
    XmlNode* node = nodeAt(index);
    if (XmlElement* parent = node->parent()) {
        if (node->kind() == XmlNodeKind::Attribute) {
            // The attribute is found by identity, since a removal needs its position in the
            // parent.
            for (uint32_t i = 0; i < parent->attributeCount(); ++i)
                if (parent->attributeAt(i) == node) {
                    parent->removeAttributeAt(i);
                    s.notify(parent, XmlNotification::AttributeRemoved, s.objects().stringValue(node->localName()),
                             s.objects().stringValue(node->value()));
                    break;
                }
        } else {
            parent->removeChildAt(static_cast<uint32_t>(parent->indexOfChild(node)));
            s.notify(parent, XmlNotification::NodeRemoved, s.wrapValue(node), undefinedValue);
        }
    }
    // The list lets go of the item last. Until then the item holds the node, whose name and value
    // are read for the notification after it has left its parent.
    removeItem(index);
    return true;
}

bool XMLListObject::hasByIndex(uint32_t index) {
    return index < length();
}

bool XMLListObject::hasOwnKey(TaggedValue key) {
    // The sign is tested before the cast, because -1 would turn into 4294967295.
    if (isInteger(key))
        return integerOf(key) >= 0 && static_cast<uint32_t>(integerOf(key)) < length();
    XmlSupport& s = support();
    uint32_t index = 0;
    // A string that spells an index, such as "3", is checked against the length and is never tried
    // as an element name.
    if (isString(key) && pointerOf<String>(key)->isArrayIndex(&index))
        return index < length();
    XmlPropertyName name = s.nameOfValue(key, false);
    for (uint32_t i = 0; i < length(); ++i)
        if (XMLObject::has(s, nodeAt(i), name))
            return true;
    return false;
}

bool XMLListObject::propertyIsEnumerable(TaggedValue key) {
    double n = toNumber(runtime(), key);
    // A key that is not numeric becomes NaN, which fails both comparisons, so names are not
    // enumerable.
    return n >= 0 && n < length();
}

TaggedValue XMLListObject::defaultValueNumber() {
    // The number hint also yields the string form, and turning it into a number is left to the
    // caller.
    return runtime().stringValue(defaultValueString());
}

// Gives joined text when the content is simple and markup otherwise. Text items "a" and "b" give
// "ab", while a text item next to an element makes the whole list markup. An empty list counts as
// simple and returns the starting text unchanged.
String* XMLListObject::defaultValueString() {
    XmlSupport& s = support();
    bool simple = true;
    // With several items, one element is enough to rule out simple content. A single item is
    // judged by the serializer below instead.
    for (uint32_t i = 0; i < length() && simple; ++i)
        simple = !nodeAt(i)->isElement() || length() == 1;
    if (length() == 1)
        simple = XmlSerializer::hasSimpleContent(nodeAt(0));
    if (!simple) {
        // The nodes stay reachable through the items; only an allocation
        // failure can leave this vector's memory behind.
        std::vector<XmlNode*> nodes(length());
        for (uint32_t i = 0; i < length(); ++i)
            nodes[i] = nodeAt(i);
        return XmlSerializer::listToXmlString(s.xml(), nodes.data(), nodes.size());
    }
    ObjectRuntime& rt = runtime();
    String* text = s.emptyUri();
    for (uint32_t i = 0; i < length(); ++i) {
        XmlNode* node = nodeAt(i);
        // Node kinds are bit flags, so one mask tests for both kinds that add nothing to the text.
        if (node->isKindIn(static_cast<uint32_t>(XmlNodeKind::Comment) |
                           static_cast<uint32_t>(XmlNodeKind::ProcessingInstruction)))
            continue;
        text = rt.concat(text, XmlSerializer::toString(s.xml(), node));
        if (!text)
            s.raise(ErrorClass::Error, 1000);
    }
    return text;
}

// Enumeration positions count from one because zero marks the start and the end, so position 1
// stands for item 0.
TaggedValue XMLListObject::nextNameAt(uint32_t index) {
    return index >= 1 && index <= length() ? runtime().uintToValue(index - 1) : undefinedValue;
}

TaggedValue XMLListObject::nextValueAt(uint32_t index) {
    return index >= 1 && index <= length() ? item(index - 1) : undefinedValue;
}

// For two items the calls give 1 for 0, 2 for 1 and 0 for 2, which ends the loop.
uint32_t XMLListObject::nextIndex(uint32_t index) {
    return index < length() ? index + 1 : 0;
}

} // namespace korvex
