// The natives of XML: the settings, the methods of XML values and the shared
// method bodies of XmlMethods.h.
#include "images/bindings/xml/Natives.h"

#include "images/bindings/xml/QNameObject.h"
#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XMLObject.h"
#include "images/bindings/xml/XmlMethods.h"
#include "library/array/ArrayObject.h"
#include "library/text/XmlName.h"
#include "library/xml/XmlSerializer.h"
#include "objects/MethodContext.h"
#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"

#include <vector>

namespace korvex {

namespace {

// A receiver arrives as its reference without the tag (the native form of
// its declared type).
TaggedValue receiverValue(TaggedValue word) {
    // An untagged pointer has zero tag bits, so OR-ing in ObjectTag makes it a script value. A
    // word that already has a tag comes back unchanged, which is why self and insertChild may
    // apply this again to a receiver their caller has converted.
    return (word & kTagMask) != 0 ? word : word | ObjectTag;
}

// Precondition: the receiver is an XML value. The natives use the result directly, without a null
// test.
XMLObject* self(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return XmlSupport::asXml(receiver);
}

// Reaches the support through the runtime of the calling method. The static accessors need this
// way because they have no XML value to ask; most instance methods use x->support() instead.
XmlSupport& supportOf(MethodContext* context) {
    return XmlSupport::of(context->method()->unit()->runtime());
}

// This and the next three are keep functions for XMLObject::filterChildren, so they share its
// signature even where the support or the name test goes unused.
bool isComment(XmlSupport&, XmlNode* node, const XmlNameTest&) {
    return node->kind() == XmlNodeKind::Comment;
}

bool isText(XmlSupport&, XmlNode* node, const XmlNameTest&) {
    return node->isKindIn(kXmlTextKinds);
}

// A test with neither a local name nor a URI accepts every element without calling matches. Other
// node kinds fail whatever the name, and this is what sets elements() apart from child().
bool isElementNamed(XmlSupport& s, XmlNode* node, const XmlNameTest& test) {
    return node->isElement() && (!test.localName && !test.uri ? true : test.matches(node, s.emptyUri()));
}

bool isInstructionNamed(XmlSupport&, XmlNode* node, const XmlNameTest& test) {
    if (node->kind() != XmlNodeKind::ProcessingInstruction)
        return false;
    // Only the local name is compared, so a URI in the test has no effect. A test without a local
    // name accepts every instruction.
    return !test.localName || (node->localName() && String::equals(node->localName(), test.localName));
}

// A canonical index among the children (a non-negative integer, or a string
// that is an array index).
bool childIndexOf(TaggedValue value, uint32_t* index) {
    // A negative integer is not an index. It falls through the double and string tests below and
    // ends as false.
    if (isInteger(value) && integerOf(value) >= 0) {
        *index = static_cast<uint32_t>(integerOf(value));
        return true;
    }
    if (isDouble(value)) {
        double x = boxedDouble(value);
        // The range is tested before the cast because converting an out-of-range double to
        // uint32_t is undefined. NaN fails the first comparison. 2.0 gives 2, while 2.5 casts to 2
        // and no longer compares equal, so it is refused. The largest index accepted is
        // 4294967294.
        if (x >= 0 && x < 4294967295.0 && x == static_cast<double>(static_cast<uint32_t>(x))) {
            *index = static_cast<uint32_t>(x);
            return true;
        }
        return false;
    }
    return isString(value) && pointerOf<String>(value)->isArrayIndex(index);
}

// A Namespace value is returned as the same object, which matters to declareNamespace, where names
// are compared with it by identity. Anything else is converted to a public namespace. Callers use
// the result without a null test and so rely on raise not returning.
Namespace* namespaceOf(XmlSupport& s, TaggedValue value) {
    if (isNamespace(value))
        return pointerOf<Namespace>(value);
    Namespace* ns = Namespace::fromValue(s.objects(), value, NamespaceKind::Public);
    if (!ns)
        s.raise(ErrorClass::Error, 1000);
    return ns;
}

// The vector's size is passed when the array is created, and the items are then appended in vector
// order. An empty vector gives an empty array.
TaggedValue arrayOf(XmlSupport& s, const std::vector<Namespace*>& namespaces) {
    ArrayObject* array = ArrayObject::createDefault(s.objects(), static_cast<uint32_t>(namespaces.size()));
    for (Namespace* ns : namespaces) {
        TaggedValue value = ns->asValue();
        array->appendDense(&value, 1);
    }
    return array->asValue();
}

// The element whose declarations apply to a node: the node, or an
// attribute's (or leaf's) parent.
XmlElement* scopeElement(XmlNode* node) {
    // Null for an attribute or leaf that has no parent, so callers must test the result or, like
    // the loops below, stop at once.
    return node->isElement() ? node->asElement() : node->parent();
}

// The in-scope declaration with the prefix (null: none).
Namespace* inScopeWithPrefix(XmlNode* node, String* prefix) {
    // Walks from the inside out and stops at the first hit, so an inner declaration hides an outer
    // one with the same prefix.
    for (XmlElement* e = scopeElement(node); e; e = e->parent()) {
        int64_t i = e->indexOfDeclaration(prefix);
        if (i >= 0)
            return e->declarationAt(static_cast<uint32_t>(i));
    }
    return nullptr;
}

// The nearest in-scope declaration with the URI (null: none).
Namespace* inScopeWithUri(XmlNode* node, String* uri) {
    for (XmlElement* e = scopeElement(node); e; e = e->parent())
        for (uint32_t i = 0; i < e->declarationCount(); ++i) {
            Namespace* ns = e->declarationAt(i);
            // The pointer comparison is a shortcut for when both sides hold the same String
            // object; otherwise the characters decide.
            if (ns->uri() == uri || String::equals(ns->uri(), uri)) {
                // Only if no nearer declaration rebinds its prefix.
                String* prefix = xmlPrefixOf(ns);
                // Suppose an outer element binds p to "a" and an inner one binds p to "b".
                // Searching for "a" from the inner element reaches the outer declaration, but
                // looking up p from there gives the inner one, so the outer is passed over and the
                // search goes on. A declaration without a prefix is accepted without this check.
                if (!prefix || inScopeWithPrefix(node, prefix) == ns)
                    return ns;
            }
        }
    return nullptr;
}

} // namespace

namespace xml_methods {

// Declares ns on element (when it has a prefix) and keeps the element's and
// its attributes' names off a prefix the declaration takes over.
void declareNamespace(XmlSupport& s, XmlElement* element, Namespace* ns) {
    // Without a prefix there is nothing to bind and no name can conflict, so the element stays as
    // it is.
    if (isUndefined(ns->prefix()))
        return;
    String* prefix = xmlPrefixOf(ns);
    element->addDeclaration(s.collector(), ns);
    // Say the element is named p:item with p bound to "a", and the new declaration binds p to "b".
    // The name keeps its local part and the URI "a" but gets a namespace with an undefined prefix,
    // so it no longer claims p. A name with the same prefix and the same URI agrees with the
    // declaration and is left alone.
    auto unbind = [&](XmlNode* node) {
        Namespace* own = node->nameNamespace();
        // A name that already uses this very namespace needs no change. XML__setName and
        // XML__setNamespace rely on this: they set the new name first and declare its namespace
        // afterwards.
        if (!own || own == ns)
            return;
        String* ownPrefix = xmlPrefixOf(own);
        if (ownPrefix && prefix && String::equals(ownPrefix, prefix) && !String::equals(own->uri(), ns->uri()))
            node->setName(node->localName(), Namespace::createWithPrefix(s.objects(), undefinedValue, own->uri(),
                                                                         NamespaceKind::Public));
    };
    unbind(element);
    for (uint32_t i = 0; i < element->attributeCount(); ++i)
        unbind(element->attributeAt(i));
}

} // namespace xml_methods

namespace {

// The node of a child argument (an XML value or a one-item list), or null.
XmlNode* childNodeOf(TaggedValue value) {
    // The wrapper is taken off here, so any wrapper of a node will do as a reference. Lists of
    // zero or several items and values that are not XML give null, which insertChild treats as not
    // found.
    if (XMLObject* xml = XmlSupport::asXml(value))
        return xml->node();
    if (XMLListObject* list = XmlSupport::asXmlList(value); list && list->length() == 1)
        return list->nodeAt(0);
    return nullptr;
}

String* validatedLocalName(XmlSupport& s, TaggedValue name) {
    // The text stays null for null and undefined, and these then raise the same TypeError 1117 as
    // a malformed name. A QName supplies its local name directly, without being converted to a
    // string. The null test must come first in the condition below, since the name check reads the
    // characters.
    String* text = nullptr;
    if (QNameObject* q = XmlSupport::asQName(name))
        text = q->localName();
    else if (!isNullOrUndefined(name))
        text = toString(s.objects(), name);
    if (!text || !XmlName::isXMLName(std::u16string_view(text->flatChars(), text->length())))
        s.raise(ErrorClass::TypeError, 1117);
    return s.intern(text);
}

void notifyRename(XmlSupport& s, XmlNode* node, XmlNotification type, TaggedValue value, TaggedValue detail) {
    // A change to an attribute or leaf is reported at its parent element. A node outside any
    // element is renamed without a notification.
    if (XmlElement* element = scopeElement(node))
        s.notify(element, type, value, detail);
}

// Gives null, not an empty string, for a node without a name. The rename methods also use this for
// the old name they report.
TaggedValue nameValue(XmlSupport& s, XmlNode* node) {
    if (!node->hasName())
        return nullObjectValue;
    return s.objects().stringValue(node->localName());
}

} // namespace

// ---- shared method bodies -------------------------------------------------------------------------

namespace xml_methods {

XMLListObject* attribute(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name) {
    // Passing true has the value read as an attribute name, so a plain "id" looks for the
    // attribute id. The same name goes into the list as its target property.
    XmlPropertyName property = s.nameOfValue(name, true);
    XMLListObject* list = s.newList(owner, &property);
    // asElement is null for other node kinds, which have no attributes. The caller then gets an
    // empty list, not null and not an error.
    if (XmlElement* element = node->asElement())
        for (uint32_t i = 0; i < element->attributeCount(); ++i)
            if (property.test.matches(element->attributeAt(i), s.emptyUri()))
                list->appendNode(element->attributeAt(i));
    return list;
}

XMLListObject* attributes(XmlSupport& s, TaggedValue owner, XmlNode* node) {
    // The property only describes the list's target, namely attributes with no name given. The
    // loop below appends every attribute without testing it.
    XmlPropertyName property;
    property.test.attribute = true;
    XMLListObject* list = s.newList(owner, &property);
    if (XmlElement* element = node->asElement())
        for (uint32_t i = 0; i < element->attributeCount(); ++i)
            list->appendNode(element->attributeAt(i));
    return list;
}

XMLListObject* child(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name) {
    uint32_t index = 0;
    // Positions are tried before names. With three children, 2 gives the last one, while 3 gives
    // an empty list and no error. The list made for a position has no target property.
    if (childIndexOf(name, &index)) {
        XMLListObject* list = s.newList(owner, nullptr);
        XmlElement* element = node->asElement();
        if (element && index < element->childCount())
            list->appendNode(element->childAt(index));
        return list;
    }
    XmlPropertyName property = s.nameOfValue(name, false);
    XMLListObject* list = s.newList(owner, &property);
    if (XmlElement* element = node->asElement()) {
        String* empty = s.emptyUri();
        XmlElement* e = element;
        // The name may turn out to be an attribute name even though it was read with false. The
        // attributes are then searched instead of the children.
        if (property.test.attribute) {
            for (uint32_t i = 0; i < e->attributeCount(); ++i)
                if (property.test.matches(e->attributeAt(i), empty))
                    list->appendNode(e->attributeAt(i));
        } else {
            for (uint32_t i = 0; i < e->childCount(); ++i)
                if (property.test.matches(e->childAt(i), empty))
                    list->appendNode(e->childAt(i));
        }
    }
    return list;
}

XMLListObject* children(XmlSupport& s, TaggedValue owner, XmlNode* node) {
    // A default-built name carries no local name or URI and stands for all children as the list's
    // target. Text, comments and instructions are appended along with the elements.
    XmlPropertyName property;
    XMLListObject* list = s.newList(owner, &property);
    if (XmlElement* element = node->asElement())
        for (uint32_t i = 0; i < element->childCount(); ++i)
            list->appendNode(element->childAt(i));
    return list;
}

XMLListObject* comments(XmlSupport& s, TaggedValue owner, XmlNode* node) {
    return XMLObject::filterChildren(s, owner, node, isComment, XmlNameTest{});
}

XMLListObject* descendants(XmlSupport& s, XmlNode* node, TaggedValue name) {
    XmlPropertyName property = s.nameOfValue(name, false);
    // The list gets no owner and no property, because the matches may lie at different depths
    // under different parents and so share no single place they were read from.
    XMLListObject* list = s.newList(0, nullptr);
    XMLObject::descendantsInto(s, node, property.test, list);
    return list;
}

XMLListObject* elements(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name) {
    // Unlike in child, a number is not tried as a position here; it goes straight to name
    // conversion.
    XmlPropertyName property = s.nameOfValue(name, false);
    return XMLObject::filterChildren(s, owner, node, isElementNamed, property.test);
}

XMLListObject* processingInstructions(XmlSupport& s, TaggedValue owner, XmlNode* node, TaggedValue name) {
    XmlPropertyName property = s.nameOfValue(name, false);
    return XMLObject::filterChildren(s, owner, node, isInstructionNamed, property.test);
}

XMLListObject* text(XmlSupport& s, TaggedValue owner, XmlNode* node) {
    return XMLObject::filterChildren(s, owner, node, isText, XmlNameTest{});
}

// One element child is enough, and text, comments and instructions do not count.
// XML__hasSimpleContent asks the serializer and is not computed as the opposite of this.
bool hasComplexContent(XmlNode* node) {
    XmlElement* element = node->asElement();
    if (!element)
        return false;
    for (uint32_t i = 0; i < element->childCount(); ++i)
        if (element->childAt(i)->isElement())
            return true;
    return false;
}

bool hasOwnProperty(XmlSupport& s, XmlNode* node, TaggedValue name) {
    uint32_t index = 0;
    // A single XML value acts as a sequence of one item, itself. Index 0 therefore exists and
    // index 1 does not, however many children the element has.
    if (childIndexOf(name, &index))
        return index == 0;
    return XMLObject::has(s, node, s.nameOfValue(name, false));
}

void normalize(XmlSupport& s, XmlNode* node) {
    XmlElement* root = node->asElement();
    if (!root)
        return;
    ObjectRuntime& rt = s.objects();
    // The elements whose texts were merged, notified after the walk (the
    // walk's stack is native memory and must not live across script).
    XMLListObject* merged = s.newList(0, nullptr);
    {
        // An explicit stack replaces recursion, so a deep tree cannot exhaust the native call
        // stack. Each element's child list is finished before the elements found in it are taken
        // up.
        std::vector<XmlElement*> pending{root};
        while (!pending.empty()) {
            XmlElement* element = pending.back();
            pending.pop_back();
            bool mergedHere = false;
            uint32_t i = 0;
            // The count is read again on each pass because merging and dropping shorten the child
            // list.
            while (i < element->childCount()) {
                XmlNode* child = element->childAt(i);
                if (child->isElement()) {
                    pending.push_back(child->asElement());
                    ++i;
                    continue;
                }
                // Any other kind of node ends a run of text: "a", a comment and "b" stay three
                // children.
                if (child->kind() != XmlNodeKind::Text) {
                    ++i;
                    continue;
                }
                // The first text of a run absorbs those after it while i stays put. With "a", "b"
                // and "c", it becomes "ab" and then "abc", and the other two nodes are removed one
                // by one.
                while (i + 1 < element->childCount() && element->childAt(i + 1)->kind() == XmlNodeKind::Text) {
                    String* joined = rt.concat(child->value(), element->childAt(i + 1)->value());
                    // Raised before this pair is touched, so neither of the two texts is lost.
                    // Merges already made stay in place.
                    if (!joined)
                        s.raise(ErrorClass::Error, 1000);
                    child->setValue(joined);
                    element->removeChildAt(i + 1);
                    mergedHere = true;
                }
                // Tested after merging, so a run made up only of empty texts disappears as well.
                // The index is not advanced after the removal, because the next child has moved
                // into this position and would otherwise be skipped.
                if (child->value()->isEmpty()) {
                    element->removeChildAt(i);
                    continue;
                }
                ++i;
            }
            // An element is listed once however many runs were merged in it. Dropping a lone empty
            // text does not set the flag and so sends no notification.
            if (mergedHere)
                merged->appendNode(element);
        }
    }
    for (uint32_t i = 0; i < merged->length(); ++i)
        s.notify(merged->nodeAt(i)->asElement(), XmlNotification::TextSet, undefinedValue, undefinedValue);
}

} // namespace xml_methods

// ---- settings ---------------------------------------------------------------------------------------

bool XML_static_get_ignoreComments(MethodContext* context, TaggedValue) {
    // The settings belong to the runtime's XML state, not to a single value. What a setter below
    // stores is what later reads through the same runtime see.
    return supportOf(context).xml().settings().ignoreComments();
}
void XML_static_set_ignoreComments(MethodContext* context, TaggedValue, bool value) {
    supportOf(context).xml().settings().set(XmlSettings::kIgnoreComments, value);
}
bool XML_static_get_ignoreProcessingInstructions(MethodContext* context, TaggedValue) {
    return supportOf(context).xml().settings().ignoreProcessingInstructions();
}
void XML_static_set_ignoreProcessingInstructions(MethodContext* context, TaggedValue, bool value) {
    supportOf(context).xml().settings().set(XmlSettings::kIgnoreProcessingInstructions, value);
}
bool XML_static_get_ignoreWhitespace(MethodContext* context, TaggedValue) {
    return supportOf(context).xml().settings().ignoreWhitespace();
}
void XML_static_set_ignoreWhitespace(MethodContext* context, TaggedValue, bool value) {
    supportOf(context).xml().settings().set(XmlSettings::kIgnoreWhitespace, value);
}
bool XML_static_get_prettyPrinting(MethodContext* context, TaggedValue) {
    return supportOf(context).xml().settings().prettyPrinting();
}
void XML_static_set_prettyPrinting(MethodContext* context, TaggedValue, bool value) {
    supportOf(context).xml().settings().set(XmlSettings::kPrettyPrinting, value);
}
// The indent is a plain integer field that is read and assigned directly, while the other settings
// above are flags changed through set().
int32_t XML_static_get_prettyIndent(MethodContext* context, TaggedValue) {
    return supportOf(context).xml().settings().prettyIndent;
}
void XML_static_set_prettyIndent(MethodContext* context, TaggedValue, int32_t value) {
    supportOf(context).xml().settings().prettyIndent = value;
}

// ---- XML methods ------------------------------------------------------------------------------------

TaggedValue XML__addNamespace(TaggedValue receiverWord, TaggedValue ns) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    // Converted before the node kind is tested, so an argument that cannot become a namespace
    // raises even when the receiver is not an element.
    Namespace* n = namespaceOf(s, ns);
    if (XmlElement* element = x->node()->asElement()) {
        xml_methods::declareNamespace(s, element, n);
        s.notify(element, XmlNotification::NamespaceAdded, n->asValue(), undefinedValue);
    }
    return receiver;
}

TaggedValue XML__appendChild(TaggedValue receiverWord, TaggedValue child) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    // Inserting at childCount places the value after the last child. A receiver that is not an
    // element ignores the call but is still returned, so calls can be chained.
    if (XmlElement* element = x->node()->asElement())
        XMLObject::insertAt(s, element, element->childCount(), child);
    return receiver;
}

TaggedValue XML__attribute(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::attribute(x->support(), receiver, x->node(), name)->asValue();
}

TaggedValue XML__attributes(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::attributes(x->support(), receiver, x->node())->asValue();
}

TaggedValue XML__child(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::child(x->support(), receiver, x->node(), name)->asValue();
}

int32_t XML__childIndex(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return static_cast<int32_t>(self(receiver)->node()->childIndex());
}

TaggedValue XML__children(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::children(x->support(), receiver, x->node())->asValue();
}

TaggedValue XML__comments(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::comments(x->support(), receiver, x->node())->asValue();
}

bool XML__contains(TaggedValue receiverWord, TaggedValue value) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    // This is loose equality between the receiver and the value. The receiver's subtree is not
    // searched for the value.
    return booleanOf(looseEquals(x->support().objects(), receiver, value));
}

TaggedValue XML__copy(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    return s.wrapValue(XmlTree::deepCopy(s.xml(), x->node()));
}

TaggedValue XML__descendants(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::descendants(x->support(), x->node(), name)->asValue();
}

TaggedValue XML__elements(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::elements(x->support(), receiver, x->node(), name)->asValue();
}

bool XML__hasComplexContent(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return xml_methods::hasComplexContent(self(receiver)->node());
}

bool XML__hasSimpleContent(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return XmlSerializer::hasSimpleContent(self(receiver)->node());
}

bool XML__hasOwnProperty(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::hasOwnProperty(x->support(), x->node(), name);
}

bool XML__propertyIsEnumerable(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    String* text = toString(x->support().objects(), name);
    // Enumeration yields one item, the object itself, at index 0. The number 0 and the string "0"
    // both pass, while "00" and "1" do not.
    return text->length() == 1 && text->charAt(0) == u'0';
}

TaggedValue XML__inScopeNamespaces(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    std::vector<Namespace*> namespaces;
    XmlTree::forEachInScopeNamespace(x->node(), [&](Namespace* ns) { namespaces.push_back(ns); });
    // The result is never an empty array: when nothing is in scope it holds one namespace with an
    // empty prefix and an empty URI.
    if (namespaces.empty())
        namespaces.push_back(Namespace::createWithPrefix(s.objects(), s.objects().stringValue(s.emptyUri()),
                                                         s.emptyUri(), NamespaceKind::Public));
    return arrayOf(s, namespaces);
}

namespace {

// Shared body of insertChildAfter and insertChildBefore. Returning undefined instead of the
// receiver tells the script that nothing was inserted, either because the receiver is not an
// element or because child1 is not among its children.
TaggedValue insertChild(TaggedValue receiverWord, TaggedValue child1, TaggedValue child2, bool after) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlElement* element = x->node()->asElement();
    if (!element)
        return undefinedValue;
    uint32_t index;
    // A null reference selects the far end: "after null" inserts at 0, in front of all children,
    // and "before null" inserts behind the last one.
    if (isNull(child1)) {
        index = after ? 0 : element->childCount();
    } else {
        XmlNode* reference = childNodeOf(child1);
        // For a reference found at position 2, "after" gives index 3 and "before" gives index 2,
        // which moves the reference up by one. The signed 64-bit type leaves room for -1 as not
        // found.
        int64_t at = reference ? element->indexOfChild(reference) : -1;
        if (at < 0)
            return undefinedValue;
        index = static_cast<uint32_t>(at) + (after ? 1 : 0);
    }
    XMLObject::insertAt(s, element, index, child2);
    return receiver;
}

} // namespace

TaggedValue XML__insertChildAfter(TaggedValue receiverWord, TaggedValue child1, TaggedValue child2) {
    TaggedValue receiver = receiverValue(receiverWord);
    return insertChild(receiver, child1, child2, true);
}

TaggedValue XML__insertChildBefore(TaggedValue receiverWord, TaggedValue child1, TaggedValue child2) {
    TaggedValue receiver = receiverValue(receiverWord);
    return insertChild(receiver, child1, child2, false);
}

TaggedValue XML__localName(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return nameValue(x->support(), x->node());
}

TaggedValue XML__name(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlNode* node = x->node();
    if (!node->hasName())
        return nullObjectValue;
    // A QName needs a namespace, so a name without one gets the public namespace. Processing
    // instructions get it in every case, whatever their name carries.
    Namespace* ns = node->nameNamespace() ? node->nameNamespace() : s.objects().publicNs();
    if (node->kind() == XmlNodeKind::ProcessingInstruction)
        ns = s.objects().publicNs();
    return s.newQName(node->localName(), ns, node->kind() == XmlNodeKind::Attribute)->asValue();
}

TaggedValue XML__namespace(TaggedValue receiverWord, TaggedValue prefix, bool hasPrefix) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlNode* node = x->node();
    // Handled before the node kind is looked at, so a text node or comment can still look up a
    // prefix through its parent. An unknown prefix gives undefined, whereas null below means that
    // the node kind has no namespace.
    if (hasPrefix) {
        Namespace* ns = inScopeWithPrefix(node, s.intern(toString(s.objects(), prefix)));
        return ns ? ns->asValue() : undefinedValue;
    }
    if (node->isKindIn(kXmlNamelessKinds | static_cast<uint32_t>(XmlNodeKind::ProcessingInstruction)))
        return nullObjectValue;
    String* uri = node->nameUri() ? node->nameUri() : s.emptyUri();
    // A declaration in scope is preferred to the namespace held by the name, since it is the one
    // that carries the prefix in use here. The name's own namespace comes next, and a new empty
    // one is the last resort.
    if (Namespace* ns = inScopeWithUri(node, uri))
        return ns->asValue();
    if (node->nameNamespace())
        return node->nameNamespace()->asValue();
    return Namespace::createWithPrefix(s.objects(), s.objects().stringValue(s.emptyUri()), s.emptyUri(),
                                       NamespaceKind::Public)
        ->asValue();
}

TaggedValue XML__namespaceDeclarations(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    std::vector<Namespace*> declared;
    if (XmlElement* element = x->node()->asElement()) {
        for (uint32_t i = 0; i < element->declarationCount(); ++i) {
            Namespace* ns = element->declarationAt(i);
            // A declaration that repeats what the parent already has in scope is left out. If the
            // parent has p bound to "a", a child's p for "a" is skipped, but p for "b" is listed
            // because it changes the binding. An element without a parent lists all its
            // declarations.
            Namespace* above = element->parent() ? inScopeWithPrefix(element->parent(), xmlPrefixOf(ns)) : nullptr;
            if (above && String::equals(above->uri(), ns->uri()))
                continue;
            declared.push_back(ns);
        }
    }
    return arrayOf(s, declared);
}

String* XML__nodeKind(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return x->support().xml().kindName(x->node()->kind());
}

TaggedValue XML__normalize(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    xml_methods::normalize(x->support(), x->node());
    return receiver;
}

TaggedValue XML__notification(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XmlElement* element = self(receiver)->node()->asElement();
    // 0 marks the absence of a handler, as stored by XML__setNotification. The object test turns
    // it into null, so the raw word does not reach the script.
    TaggedValue function = element ? element->notification() : 0;
    return isObject(function) ? function : nullObjectValue;
}

TaggedValue XML__parent(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlElement* parent = x->node()->parent();
    return parent ? x->support().wrapValue(parent) : undefinedValue;
}

TaggedValue XML__prependChild(TaggedValue receiverWord, TaggedValue value) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    if (XmlElement* element = x->node()->asElement())
        XMLObject::insertAt(x->support(), element, 0, value);
    return receiver;
}

TaggedValue XML__processingInstructions(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::processingInstructions(x->support(), receiver, x->node(), name)->asValue();
}

TaggedValue XML__removeNamespace(TaggedValue receiverWord, TaggedValue ns) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlElement* element = x->node()->asElement();
    if (!element)
        return receiver;
    Namespace* n = namespaceOf(s, ns);
    // A name uses the namespace when the URIs are equal and, if n has a prefix, the prefixes are
    // equal too. When the prefix of n is undefined, the URI alone decides.
    auto uses = [&](XmlNode* node) {
        Namespace* own = node->nameNamespace();
        return own && String::equals(own->uri(), n->uri()) &&
               (isUndefined(n->prefix()) || (xmlPrefixOf(own) && String::equals(xmlPrefixOf(own), xmlPrefixOf(n))));
    };
    // A namespace that the element's name or an attribute's name still uses is kept, and the
    // receiver is returned unchanged. Both checks come before the first removal, so the
    // declarations are never left half removed.
    if (uses(element))
        return receiver;
    for (uint32_t i = 0; i < element->attributeCount(); ++i)
        if (uses(element->attributeAt(i)))
            return receiver;
    bool removed = false;
    // Goes from last to first so that a removal does not shift the declarations still to be
    // visited. The index is signed because with no declarations it starts at -1 and the loop must
    // end at once.
    for (int64_t i = static_cast<int64_t>(element->declarationCount()) - 1; i >= 0; --i) {
        Namespace* d = element->declarationAt(static_cast<uint32_t>(i));
        if (!String::equals(d->uri(), n->uri()))
            continue;
        if (!isUndefined(n->prefix()) && !(xmlPrefixOf(d) && String::equals(xmlPrefixOf(d), xmlPrefixOf(n))))
            continue;
        element->removeDeclarationAt(static_cast<uint32_t>(i));
        removed = true;
    }
    // One notification is sent after the loop, however many declarations were removed, and none
    // when nothing matched.
    if (removed)
        s.notify(element, XmlNotification::NamespaceRemoved, n->asValue(), undefinedValue);
    return receiver;
}

TaggedValue XML__replace(TaggedValue receiverWord, TaggedValue propertyName, TaggedValue value) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlElement* element = x->node()->asElement();
    if (!element)
        return receiver;
    // The content is prepared before the element is changed. The value may be part of this very
    // tree, and a copy is unaffected by the removals below. Converting other values to a string
    // can run script, so that too must happen before any child position is worked out.
    TaggedValue content;
    if (XMLObject* xml = XmlSupport::asXml(value)) {
        content = s.wrapValue(XmlTree::deepCopy(s.xml(), xml->node()));
    } else if (XMLListObject* list = XmlSupport::asXmlList(value)) {
        XMLListObject* copy = s.newList(0, nullptr);
        for (uint32_t i = 0; i < list->length(); ++i)
            copy->appendNode(XmlTree::deepCopy(s.xml(), list->nodeAt(i)));
        content = copy->asValue();
    } else {
        content = s.objects().stringValue(toString(s.objects(), value));
    }
    uint32_t index = 0;
    if (childIndexOf(propertyName, &index)) {
        XMLObject::replaceAt(s, element, index, content);
        return receiver;
    }
    XmlPropertyName name = s.nameOfValue(propertyName, false);
    s.changing([&] {
        int64_t first = -1;
        // Runs backwards and removes the previously found match whenever an earlier one turns up.
        // With matches at 1, 3 and 4, it finds 4, removes 4 on finding 3, and removes 3 on finding
        // 1. Position 1 is left to take the content. Each removal is above k, so the positions
        // still to be visited stay valid.
        for (int64_t k = static_cast<int64_t>(element->childCount()) - 1; k >= 0; --k) {
            if (!name.test.matches(element->childAt(static_cast<uint32_t>(k)), s.emptyUri()))
                continue;
            if (first >= 0) {
                XmlNode* removed = element->removeChildAt(static_cast<uint32_t>(first));
                // Sent from inside changing, so it is held back and no handler runs while the loop
                // still depends on its positions.
                s.notify(element, XmlNotification::NodeRemoved, s.wrapValue(removed), undefinedValue);
            }
            first = k;
        }
        // When no child matched, first is still -1 and the element stays as it was; the content is
        // not appended.
        if (first >= 0)
            XMLObject::replaceAt(s, element, static_cast<uint32_t>(first), content);
    });
    return receiver;
}

TaggedValue XML__setChildren(TaggedValue receiverWord, TaggedValue value) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    // A default-built name, as in children() above, addresses all children, so put replaces the
    // whole content.
    XmlPropertyName all;
    XMLObject::put(x->support(), x->node(), all, value);
    return receiver;
}

void XML__setLocalName(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlNode* node = x->node();
    // Kinds without a name return before the argument is checked, so even an invalid name raises
    // nothing for them.
    if (node->isKindIn(kXmlNamelessKinds))
        return;
    String* local = validatedLocalName(s, name);
    // Must be read before setName overwrites it, since the notification reports the old name next
    // to the new one.
    TaggedValue old = nameValue(s, node);
    node->setName(local, node->nameNamespace());
    notifyRename(s, node, XmlNotification::NameSet, s.objects().stringValue(local), old);
}

void XML__setName(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlNode* node = x->node();
    if (node->isKindIn(kXmlNamelessKinds))
        return;
    QNameObject* q = XmlSupport::asQName(name);
    String* local = validatedLocalName(s, name);
    Namespace* ns = nullptr;
    // A QName brings its own namespace. With a plain name, an element takes the default namespace
    // and an attribute takes none. A processing instruction has no namespace even when a QName is
    // given.
    if (node->kind() != XmlNodeKind::ProcessingInstruction) {
        if (q)
            ns = q->nameNamespace();
        else
            ns = node->kind() == XmlNodeKind::Attribute ? nullptr : s.defaultNamespace();
    }
    TaggedValue old = nameValue(s, node);
    node->setName(local, ns);
    // Only a namespace with a URI and a prefix needs declaring, and for an attribute this is done
    // on its parent. The new name is already set, so declareNamespace finds this namespace in it
    // and leaves it alone.
    if (ns && !ns->uri()->isEmpty() && !isUndefined(ns->prefix()))
        if (XmlElement* scope = scopeElement(node))
            xml_methods::declareNamespace(s, scope, ns);
    notifyRename(s, node, XmlNotification::NameSet, s.objects().stringValue(local), old);
}

void XML__setNamespace(TaggedValue receiverWord, TaggedValue ns) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = x->support();
    XmlNode* node = x->node();
    if (!node->isElement() && node->kind() != XmlNodeKind::Attribute)
        return;
    Namespace* n = namespaceOf(s, ns);
    node->setName(node->localName(), n);
    // An attribute without a parent still gets its new namespace, but there is no element to
    // declare it on or to notify.
    if (XmlElement* scope = scopeElement(node)) {
        if (!n->uri()->isEmpty())
            xml_methods::declareNamespace(s, scope, n);
        s.notify(scope, XmlNotification::NamespaceSet, n->asValue(), undefinedValue);
    }
}

TaggedValue XML__setNotification(MethodContext* context, TaggedValue receiverWord, TaggedValue f) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    XmlSupport& s = supportOf(context);
    bool function = isObject(f) && s.kindOf(f) == ObjectModelHooks::ObjectKind::Function;
    // Null and undefined are accepted and clear the handler; any other value that is not a
    // function raises. The check comes before the element test, so a bad argument raises for every
    // node kind.
    if (!isNullOrUndefined(f) && !function)
        s.raise(ErrorClass::ArgumentError, 1508);
    if (XmlElement* element = x->node()->asElement()) {
        // The support is told only when a handler is set, not when one is cleared, and this
        // happens before the handler is stored.
        if (function)
            s.noteNotificationSet();
        element->setNotification(function ? f : 0);
    }
    return undefinedValue;
}

TaggedValue XML__text(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return xml_methods::text(x->support(), receiver, x->node())->asValue();
}

String* XML__toString(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    // For simple content this gives the bare text, so an element holding "hi" gives "hi".
    // XML__toXMLString below writes out the element's tags as well.
    return XmlSerializer::toString(x->support().xml(), x->node());
}

String* XML__toXMLString(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLObject* x = self(receiver);
    return XmlSerializer::toXmlString(x->support().xml(), x->node());
}

} // namespace korvex
