// The natives of XMLList: the methods that apply an XML method to every item
// and concatenate the results, and the list's own answers.
#include "images/bindings/xml/Natives.h"

#include "images/bindings/xml/XMLListObject.h"
#include "images/bindings/xml/XMLObject.h"
#include "images/bindings/xml/XmlMethods.h"
#include "library/xml/XmlSerializer.h"
#include "values/Conversions.h"

#include <vector>

namespace korvex {

namespace {

// A receiver arrives as its reference without the tag (the native form of
// its declared type).
TaggedValue receiverValue(TaggedValue word) {
    // A word with any tag bit set is returned unchanged, so tagging twice does no more than once.
    // The natives rely on this: they tag the receiver and then pass it to helpers that do so
    // again.
    return (word & kTagMask) != 0 ? word : word | ObjectTag;
}

// The callers use the result without a null test, so the receiver must be an XMLList.
XMLListObject* self(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return XmlSupport::asXmlList(receiver);
}

// Every item's answer to one of the list-making XML methods, in order.
template <class Method>
TaggedValue concatenated(TaggedValue receiverWord, Method method) {
    // The callback gets the support object, the item's value and its node, and must return a
    // non-null list, because asValue is called on its answer at once. The result has the receiver
    // as its target object and no target property.
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    XmlSupport& s = list->support();
    XMLListObject* result = s.newList(receiver, nullptr);
    // If three items answer with 2, 0 and 3 nodes, the result holds 5, in item order.
    for (uint32_t i = 0; i < list->length(); ++i)
        result->append(method(s, list->item(i), list->nodeAt(i))->asValue());
    return result->asValue();
}

bool simpleContent(XMLListObject* list) {
    // A single item is judged by its own content, so a lone element can still be simple. In a
    // longer list one element is enough for false, and an empty list falls through to true.
    if (list->length() == 1)
        return XmlSerializer::hasSimpleContent(list->nodeAt(0));
    for (uint32_t i = 0; i < list->length(); ++i)
        if (list->nodeAt(i)->isElement())
            return false;
    return true;
}

} // namespace

TaggedValue XMLList__single(TaggedValue receiverWord, String*) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    if (list->length() != 1)
        list->support().raise(ErrorClass::TypeError, 1086);
    return list->item(0);
}

TaggedValue XMLList__attribute(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    // The lambda fits the XML method to the shape that concatenated calls, and captures name by
    // value so each item is asked for the same one.
    return concatenated(receiver, [name](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::attribute(s, item, node, name);
    });
}

TaggedValue XMLList__attributes(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::attributes(s, item, node);
    });
}

TaggedValue XMLList__child(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [name](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::child(s, item, node, name);
    });
}

TaggedValue XMLList__children(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::children(s, item, node);
    });
}

TaggedValue XMLList__comments(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::comments(s, item, node);
    });
}

TaggedValue XMLList__descendants(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    // The item's value goes unused, because this XML method takes only the node.
    return concatenated(receiver, [name](XmlSupport& s, TaggedValue, XmlNode* node) {
        return xml_methods::descendants(s, node, name);
    });
}

TaggedValue XMLList__elements(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [name](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::elements(s, item, node, name);
    });
}

TaggedValue XMLList__processingInstructions(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [name](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::processingInstructions(s, item, node, name);
    });
}

TaggedValue XMLList__text(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return concatenated(receiver, [](XmlSupport& s, TaggedValue item, XmlNode* node) {
        return xml_methods::text(s, item, node);
    });
}

bool XMLList__contains(TaggedValue receiverWord, TaggedValue value) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    ObjectRuntime& rt = list->support().objects();
    for (uint32_t i = 0; i < list->length(); ++i)
        if (booleanOf(looseEquals(rt, list->item(i), value)))
            return true;
    return false;
}

TaggedValue XMLList__copy(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    XmlSupport& s = list->support();
    // Like the other per-item methods, the result targets the list.
    XMLListObject* copy = s.newList(receiver, nullptr);
    // The copies are bare nodes, so they are added with appendNode and not with the append that
    // takes values.
    for (uint32_t i = 0; i < list->length(); ++i)
        copy->appendNode(XmlTree::deepCopy(s.xml(), list->nodeAt(i)));
    return copy->asValue();
}

bool XMLList__hasComplexContent(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    if (list->length() == 1)
        return xml_methods::hasComplexContent(list->nodeAt(0));
    for (uint32_t i = 0; i < list->length(); ++i)
        if (list->nodeAt(i)->isElement())
            return true;
    return false;
}

bool XMLList__hasSimpleContent(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return simpleContent(self(receiver));
}

bool XMLList__hasOwnProperty(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    XmlSupport& s = list->support();
    // With 3 items, 2 gives true and 3 gives false. A negative integer goes on to the name lookup,
    // so the cast never turns -1 into a huge index.
    if (isInteger(name) && integerOf(name) >= 0)
        return static_cast<uint32_t>(integerOf(name)) < list->length();
    uint32_t index = 0;
    // The string "2" is treated like the number 2, and an index past the end answers false without
    // asking the items.
    if (isString(name) && pointerOf<String>(name)->isArrayIndex(&index))
        return index < list->length();
    // One item that has the property is enough, so an empty list gives false.
    for (uint32_t i = 0; i < list->length(); ++i)
        if (xml_methods::hasOwnProperty(s, list->nodeAt(i), name))
            return true;
    return false;
}

int32_t XMLList__length(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    // The native form of the result is signed; counts up to 2147483647 keep their value.
    return static_cast<int32_t>(self(receiver)->length());
}

TaggedValue XMLList__normalize(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    XmlSupport& s = list->support();
    ObjectRuntime& rt = s.objects();
    s.changing([&] {
        // The items "a", "", "b", an element and "" end up as "ab" and the element: the first
        // three merge into one node, the element is normalized by itself, and the last text is
        // empty and is dropped.
        uint32_t i = 0;
        while (i < list->length()) {
            XmlNode* node = list->nodeAt(i);
            if (node->isElement()) {
                xml_methods::normalize(s, node);
                ++i;
                continue;
            }
            // Other kinds of node stay in place and also end a run of text, so the texts on either
            // side of a comment are not joined.
            if (node->kind() != XmlNodeKind::Text) {
                ++i;
                continue;
            }
            // The index i stays on the first text of the run. Each deletion moves the next
            // candidate to i + 1, and the length is read again on every round.
            while (i + 1 < list->length() && list->nodeAt(i + 1)->kind() == XmlNodeKind::Text) {
                XmlNode* next = list->nodeAt(i + 1);
                String* joined = rt.concat(node->value(), next->value());
                // A failed join is raised before this pair of items is changed.
                if (!joined)
                    s.raise(ErrorClass::Error, 1000);
                // The joined text is stored before the second item is deleted, so the next round
                // adds to the longer text.
                node->setValue(joined);
                list->deleteByIndex(i + 1);
            }
            // Tested only after the merge, so an empty text followed by "b" becomes "b" and is
            // kept.
            if (node->value()->isEmpty()) {
                // The index does not advance, because the following item now has this position.
                list->deleteByIndex(i);
                continue;
            }
            ++i;
        }
    });
    return receiver;
}

TaggedValue XMLList__parent(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    if (list->length() == 0)
        return undefinedValue;
    // The first item's parent is the one to match. Null counts as a match too, so items that all
    // lack a parent pass the loop and are answered with undefined at the end.
    XmlElement* parent = list->nodeAt(0)->parent();
    for (uint32_t i = 1; i < list->length(); ++i)
        if (list->nodeAt(i)->parent() != parent)
            return undefinedValue;
    return parent ? list->support().wrapValue(parent) : undefinedValue;
}

bool XMLList__propertyIsEnumerable(TaggedValue receiverWord, TaggedValue name) {
    TaggedValue receiver = receiverValue(receiverWord);
    return self(receiver)->propertyIsEnumerable(name);
}

String* XMLList__toString(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    return self(receiver)->defaultValueString();
}

String* XMLList__toXMLString(TaggedValue receiverWord) {
    TaggedValue receiver = receiverValue(receiverWord);
    XMLListObject* list = self(receiver);
    // The serializer takes an array of node pointers and a count, so the nodes are gathered in
    // list order first. For an empty list the count is 0 and data() may be null.
    std::vector<XmlNode*> nodes(list->length());
    for (uint32_t i = 0; i < list->length(); ++i)
        nodes[i] = list->nodeAt(i);
    return XmlSerializer::listToXmlString(list->support().xml(), nodes.data(), nodes.size());
}

} // namespace korvex
