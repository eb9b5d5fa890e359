// Namespaces: creation rules, interning by URI and kind, equality, and the
// intern table's growth and cleanup at collection.
#include "NamesTestSupport.h"

#include "values/Conversions.h"
#include "values/ObjectModelHooks.h"

#include <string>

namespace korvex::test {
namespace {

using NamespaceTest = NamesTest;

// The intern table must return one object for each pair of URI and kind, while equals() compares
// by value and so also accepts objects that were made outside the table.
TEST_F(NamespaceTest, InterningIsByUriAndKind) {
    Namespace* a = ns("flash.display");
    EXPECT_EQ(ns("flash.display"), a);
    EXPECT_EQ(a->uri(), interned("flash.display"));
    Namespace* internal = ns("flash.display", NamespaceKind::PackageInternal);
    // Same URI, different kind: a separate object, and not equal either.
    EXPECT_NE(internal, a);
    EXPECT_FALSE(Namespace::equals(internal, a));
    // The prefix is not part of identity: the first one interned stays.
    Namespace* prefixed =
        Namespace::createWithPrefix(runtime, strValue("fd"), str("flash.display"), NamespaceKind::Public);
    // The existing entry a wins, so the prefix "fd" of the argument is lost and a still has no
    // prefix.
    EXPECT_EQ(namespaces.intern(prefixed), a);
    EXPECT_EQ(a->prefix(), undefinedValue);
    // An equal but separately created namespace is equal by URI and kind.
    Namespace* loose = Namespace::create(runtime, str("flash.display"), NamespaceKind::Public);
    EXPECT_TRUE(Namespace::equals(loose, a));
    EXPECT_FALSE(Namespace::equals(loose, internal));
}

// Private namespaces are equal only to themselves. Asking the table for one by URI creates a new
// object, and the shared text "same" does not join p1 and p2.
TEST_F(NamespaceTest, PrivateNamespacesAreTheirOwnIdentity) {
    Namespace* p1 = Namespace::createPrivate(runtime, str("same"));
    Namespace* p2 = namespaces.intern(runtime, str("same"), NamespaceKind::Private);
    EXPECT_NE(p1, p2);
    EXPECT_TRUE(p1->isPrivate());
    EXPECT_EQ(p1->prefix(), nullStringValue);
    EXPECT_EQ(p1->kind(), NamespaceKind::Private);
    EXPECT_FALSE(Namespace::equals(p1, p2));
    EXPECT_TRUE(Namespace::equals(p1, p1));
    // Interning an existing private namespace hands back that object, unlike the public case,
    // where an equal entry may take its place.
    EXPECT_EQ(namespaces.intern(p1), p1);
    // A search by URI cannot say which private namespace is meant, so it finds none although two
    // with this URI exist.
    EXPECT_EQ(namespaces.find(interned("same"), NamespaceKind::Private), nullptr);
}

TEST_F(NamespaceTest, PublicNamespaceAndPrefixes) {
    EXPECT_EQ(runtime.publicNamespace(), publicNs->asValue());
    EXPECT_TRUE(publicNs->isPublicNamespace());
    EXPECT_EQ(publicNs->prefix(), runtime.stringValue(runtime.constants().empty));
    // The fixture's constructor installed the public namespace, so interning the empty URI as
    // Public must find that object and not make a second one.
    EXPECT_EQ(ns(""), publicNs);
    EXPECT_FALSE(ns("u")->isPublicNamespace());
    // An empty URI is not enough: the kind must be Public as well.
    EXPECT_FALSE(ns("", NamespaceKind::PackageInternal)->isPublicNamespace());

    // The rows cover three outcomes. A non-empty prefix with an empty URI creates nothing. A
    // prefix that is not a valid name, such as "1bad" or "a:b", still gives a namespace but is
    // stored as undefined. Valid prefixes, including non-ASCII ones, are kept.
    struct Case {
        TaggedValue prefix;
        const char* uri;
        bool created;
        const char* storedPrefix; // nullptr: undefinedValue
    } cases[] = {
        {undefinedValue, "", true, ""},
        {strValue(""), "", true, ""},
        {strValue("p"), "", false, nullptr},
        {strValue("p"), "http://x", true, "p"},
        {strValue(""), "http://x", true, ""},
        {strValue("1bad"), "http://x", true, nullptr},
        {strValue("has space"), "http://x", true, nullptr},
        {strValue("a:b"), "http://x", true, nullptr},
        {strValue("_ok-1.\xC3\xA9"), "http://x", true, "_ok-1.\xC3\xA9"},
        {undefinedValue, "http://x", true, nullptr},
    };
    for (const Case& c : cases) {
        Namespace* made = Namespace::fromPrefixAndUri(runtime, c.prefix, strValue(c.uri));
        // This must come before the null check: a row that unexpectedly yields null fails here
        // instead of being skipped.
        ASSERT_EQ(made != nullptr, c.created) << c.uri;
        if (!made)
            continue;
        EXPECT_EQ(made->uri(), interned(c.uri));
        if (c.storedPrefix) {
            ASSERT_TRUE(isString(made->prefix()));
            // Comparing pointers is enough to compare the text, because the stored prefix is
            // expected to be the interned string.
            EXPECT_EQ(pointerOf<String>(made->prefix()), interned(c.storedPrefix));
        } else {
            EXPECT_EQ(made->prefix(), undefinedValue);
        }
    }
    // Namespace(x) of another namespace keeps prefix and URI, takes the kind.
    Namespace* source = Namespace::fromPrefixAndUri(runtime, strValue("p"), strValue("http://y"));
    // The requested kind is Explicit, so the copy cannot simply be the source object handed back.
    Namespace* copy = Namespace::fromValue(runtime, source->asValue(), NamespaceKind::Explicit);
    EXPECT_EQ(copy->uri(), source->uri());
    EXPECT_EQ(copy->prefix(), source->prefix());
    EXPECT_EQ(copy->kind(), NamespaceKind::Explicit);
    // Of any other value: its string, Public.
    Namespace* fromNumber = Namespace::fromValue(runtime, immediateInteger(42), NamespaceKind::Public);
    EXPECT_EQ(fromNumber->uri(), interned("42"));
    EXPECT_EQ(fromNumber->prefix(), undefinedValue);
}

// Kept out of line so that the pointers made in the loop live in a stack frame that has ended by
// the time the caller collects. Inlined, they could linger in the caller's frame and keep garbage
// alive.
__attribute__((noinline)) void internGarbageNamespaces(NamespaceInternTable& table, ValueRuntime& runtime,
                                                      Collector& gc) {
    for (int i = 0; i < 500; ++i) {
        std::string uri = "urn:garbage:" + std::to_string(i);
        table.intern(runtime, String::fromUtf8(gc, uri.data(), uri.size()), NamespaceKind::Public);
    }
}

TEST_F(NamespaceTest, TableGrowsAndDropsUnmarkedEntries) {
    // A separate table with a small start size, so that growth is certain and the fixture's own
    // entries do not disturb the counts.
    NamespaceInternTable small(gc, 16);
    std::vector<Namespace*> kept(200, nullptr);
    // The vector's elements lie in native memory, so they are registered as roots. The vector is
    // sized beforehand and must not be resized afterwards, or the region would point at freed
    // storage.
    RootRegion root(gc, kept.data(), kept.size() * sizeof(Namespace*));
    for (size_t i = 0; i < kept.size(); ++i) {
        std::string uri = "urn:kept:" + std::to_string(i);
        kept[i] = small.intern(runtime, str(uri), NamespaceKind::Protected);
    }
    EXPECT_EQ(small.liveCount(), 200u);
    // From 16 the capacity doubles to 32, 64, 128 and 256. At 128 the limit of 80 % is about 102
    // entries, too few for 200; at 256 it is about 204, so growth stops there.
    EXPECT_EQ(small.capacity(), 256u); // doubled whenever 80 % were in use
    internGarbageNamespaces(small, runtime, gc);
    collect();
    // Up to ten of the 500 garbage entries may survive, as a stale pointer can still keep one
    // alive. The lower bound is strict: none of the 200 rooted entries may go. Both counts are
    // taken before the loop below, which would add any lost entry again.
    EXPECT_LE(small.liveCount(), 210u);
    EXPECT_GE(small.liveCount(), 200u);
    for (size_t i = 0; i < kept.size(); ++i) {
        std::string uri = "urn:kept:" + std::to_string(i);
        // An entry that had been dropped by mistake would be created anew here and differ from
        // kept[i]. This also shows that lookups still work after the cleanup has removed their
        // neighbours.
        ASSERT_EQ(small.intern(runtime, str(uri), NamespaceKind::Protected), kept[i]);
    }
    EXPECT_EQ(ns(""), publicNs); // the runtime keeps the public namespace alive
}

TEST_F(NamespaceTest, NamespaceValuesConvertThroughTheirUri) {
    // The object layer answers the namespace hook with the URI.
    struct UriHooks final : ObjectModelHooks {
        // The stubs around namespaceUri() only complete the interface; their fixed answers carry
        // no meaning for this test.
        ObjectKind kindOf(TaggedValue) override { return ObjectKind::Plain; }
        TaggedValue defaultValueNumber(TaggedValue) override { return undefinedValue; }
        String* defaultValueString(TaggedValue) override { return nullptr; }
        // The one hook with a real answer: the value is taken to be a namespace, and its URI is
        // what the conversions below work on.
        String* namespaceUri(TaggedValue v) override { return pointerOf<Namespace>(v)->uri(); }
        bool xmlSameNode(TaggedValue, TaggedValue) override { return false; }
        bool xmlLooseEquals(TaggedValue, TaggedValue) override { return false; }
        bool xmlHasSimpleContent(TaggedValue) override { return false; }
        bool xmlListLooseEquals(TaggedValue, TaggedValue) override { return false; }
        bool qnameEquals(TaggedValue, TaggedValue) override { return false; }
        String* qnameUri(TaggedValue) override { return nullptr; }
        void qnameParts(TaggedValue, String**, Namespace**) override {}
        BuiltinType builtinTypeOf(const TypeDescriptor*) override { return BuiltinType::NoBuiltin; }
        bool objectIsOfType(TaggedValue, const TypeDescriptor*) override { return false; }
        bool builtinIsOfType(BuiltinType, const TypeDescriptor*) override { return false; }
    } hooks;
    runtime.setHooks(&hooks);
    Namespace* numeric = ns("12");
    EXPECT_EQ(toString(runtime, numeric->asValue()), interned("12"));
    // The number comes from the URI text: "12" becomes 12.
    EXPECT_EQ(toNumber(runtime, numeric->asValue()), 12);
    EXPECT_TRUE(toBoolean(numeric->asValue()));
    // Public and Protected namespaces with the same URI are loosely equal, since only the URI
    // counts. Strict equality on the next line also looks at the kind and says false.
    EXPECT_EQ(looseEquals(runtime, numeric->asValue(), ns("12", NamespaceKind::Protected)->asValue()), trueValue);
    EXPECT_EQ(strictEquals(runtime, numeric->asValue(), ns("12", NamespaceKind::Protected)->asValue()), falseValue);
    EXPECT_EQ(text(typeOf(runtime, numeric->asValue())), "object");
    // hooks is a local object, so the runtime must let go of it before the function ends. The
    // checks above are EXPECTs, which do not return early, so a failed one still reaches this
    // line.
    runtime.setHooks(nullptr);
}

} // namespace
} // namespace korvex::test
