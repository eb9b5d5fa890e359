// NameQuery: matching against qualified names, lookup in binding tables,
// run-time parts, dynamic-property keys and the printable forms.
#include "NamesTestSupport.h"

#include "objects/NameQuery.h"
#include "values/BindingTable.h"
#include "values/TextOutput.h"

namespace korvex::test {
namespace {

// Supplies two names and two namespaces that share the URI "u" but differ in kind, so a test can
// tell matching by URI alone from matching by URI and kind.
class NameQueryTest : public NamesTest {
protected:
    NameQueryTest() {
        x = interned("x");
        y = interned("y");
        u = ns("u");
        internal = ns("u", NamespaceKind::PackageInternal);
    }
    // This pointer and the next three must stay adjacent and in front of the root region, which
    // starts at x and spans exactly four pointers. A fifth one would need a larger span.
    String* x;
    String* y;
    Namespace* u;
    Namespace* internal;
    // The fixture is native memory: its names are roots.
    RootRegion namesRoot{gc, &x, 4 * sizeof(void*)};
};

TEST_F(NameQueryTest, Matching) {
    // A null namespace stands for any namespace, and a null name, as in anyNameInU, for any name.
    NameQuery anyNamespace = NameQuery::qualified(x, nullptr);
    NameQuery inU = NameQuery::qualified(x, u);
    NameQuery wildcard = NameQuery::withFlags(0, nullptr, nullptr, nullptr);
    NameQuery anyNameInU = NameQuery::qualified(nullptr, u);
    NameQuery attribute = NameQuery::qualified(x, nullptr, true);
    NameQuery inSet = NameQuery::multiname(x, set({publicNs, internal}));
    // Created outside the intern table, so its pointer differs from u. The inU query must still
    // match it, which shows that matching does not rest on pointer identity.
    Namespace* unequalCopy = Namespace::create(runtime, str("u"), NamespaceKind::Public); // same URI and kind
    struct Case {
        const NameQuery* query;
        String* name;
        Namespace* ns;
        // The attribute flag has to agree in both directions: a plain query rejects an attribute,
        // and an attribute query rejects a plain name even when name and namespace fit.
        bool attribute;
        bool match;
    } cases[] = {
        {&anyNamespace, x, u, false, true},      {&anyNamespace, x, internal, false, true},
        {&anyNamespace, y, u, false, false},     {&anyNamespace, x, u, true, false},
        {&inU, x, u, false, true},               {&inU, x, unequalCopy, false, true},
        {&inU, x, internal, false, false},       {&inU, x, publicNs, false, false},
        {&wildcard, y, internal, false, true},   {&anyNameInU, y, u, false, true},
        {&anyNameInU, y, internal, false, false}, {&attribute, x, u, true, true},
        {&attribute, x, u, false, false},        {&inSet, x, internal, false, true},
        {&inSet, x, publicNs, false, true},      {&inSet, x, u, false, false},
    };
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(c.query->matches(c.name, c.ns, c.attribute), c.match) << "row " << row++;
}

TEST_F(NameQueryTest, LookupInABindingTable) {
    BindingTable table;
    // The table is a local variable, so its memory is registered as a root for as long as the test
    // uses it.
    RootRegion tableRoot(gc, &table, sizeof table);
    table.initialize(gc, 2);
    // The name x is bound twice, as 10 and 20, under namespaces with the same URI and different
    // kinds. The lookups below depend on keeping these apart.
    table.add(gc, x, u, 10);
    table.add(gc, x, internal, 20);
    table.add(gc, y, publicNs, 30);
    EXPECT_EQ(NameQuery::qualified(x, u).lookup(table), 10u);
    // x exists in the table, but not under the public namespace, and that counts as not found.
    EXPECT_EQ(NameQuery::qualified(x, publicNs).lookup(table), BindingTable::kNotFound);
    // Of the two namespaces in the set only internal has an x, so the result is 20. With u and
    // internal together, both 10 and 20 fit and the lookup reports ambiguity instead of choosing.
    EXPECT_EQ(NameQuery::multiname(x, set({publicNs, internal})).lookup(table), 20u);
    EXPECT_EQ(NameQuery::multiname(x, set({u, internal})).lookup(table), BindingTable::kAmbiguous);
    EXPECT_EQ(NameQuery::multiname(y, set({u, publicNs})).lookup(table), 30u);
    // A query for any namespace does not report ambiguity. It returns one of the two bindings, and
    // which one is left open.
    uintptr_t any = NameQuery::qualified(x, nullptr).lookup(table);
    EXPECT_TRUE(any == 10u || any == 20u);
    table.release(gc);
}

TEST_F(NameQueryTest, RuntimePartsAndDynamicKeys) {
    NameQuery late = NameQuery::withFlags(NameQuery::kRuntimeName | NameQuery::kNamespaceSet, nullptr, nullptr,
                                          set({publicNs}));
    EXPECT_TRUE(late.isRuntimeName());
    // The name is null here too, but the run-time flag means "not known yet" and must not be
    // mistaken for the any-name wildcard.
    EXPECT_FALSE(late.isAnyName());
    EXPECT_TRUE(late.addressesDynamicProperty(publicNs));
    // Filling in the integer 7 gives the name "7" and clears the run-time flag, while the dynamic
    // key stays the integer 7 and not the string.
    late.fillRuntimeName(runtime, immediateInteger(7));
    EXPECT_FALSE(late.isRuntimeName());
    EXPECT_EQ(late.name(), interned("7"));
    EXPECT_EQ(late.dynamicKey(), immediateInteger(7)); // a cached array index is an integer key
    // The same query can be filled again, and the new name replaces the old one. "key" is no array
    // index, so the dynamic key is the tagged interned string.
    late.fillRuntimeName(runtime, strValue("key"));
    EXPECT_EQ(late.dynamicKey(), withTag(interned("key"), StringTag));

    NameQuery runtimeNs = NameQuery::withFlags(NameQuery::kQualified | NameQuery::kRuntimeNamespace, x, nullptr,
                                               nullptr);
    EXPECT_TRUE(runtimeNs.isRuntimeNamespace());
    // As with names, a namespace still to be supplied at run time is not the any-namespace
    // wildcard.
    EXPECT_FALSE(runtimeNs.isAnyNamespace());
    runtimeNs.fillRuntimeNamespace(u->asValue());
    EXPECT_FALSE(runtimeNs.isRuntimeNamespace());
    EXPECT_EQ(runtimeNs.namespaceCount(), 1u);
    EXPECT_TRUE(runtimeNs.containsNamespace(u));
    // A dynamic property is addressed only through the public namespace, and u is not public. The
    // next lines rule out attributes and the any-name query, leaving the plain public name as the
    // case that works.
    EXPECT_FALSE(runtimeNs.addressesDynamicProperty(publicNs));
    EXPECT_FALSE(NameQuery::qualified(x, publicNs, true).addressesDynamicProperty(publicNs));
    EXPECT_FALSE(NameQuery::qualified(nullptr, publicNs).addressesDynamicProperty(publicNs));
    EXPECT_TRUE(NameQuery::qualified(x, publicNs).addressesDynamicProperty(publicNs));
}

// "*" prints a wildcard and "[]" a part still due at run time. The "@" comes first before a set, a
// wildcard or a run-time namespace, but directly before the name after a single known namespace,
// as in "u::@x". A single public namespace is not printed at all.
TEST_F(NameQueryTest, PrintableForms) {
    struct Case {
        NameQuery query;
        const char* text;
    } cases[] = {
        {NameQuery::multiname(x, set({publicNs, u})), "{public,u}::x"},
        {NameQuery::multiname(x, set({u}), true), "@{u}::x"},
        {NameQuery::qualified(x, nullptr), "*::x"},
        {NameQuery::qualified(nullptr, nullptr, true), "@*::*"},
        {NameQuery::qualified(x, publicNs), "x"},
        {NameQuery::qualified(x, u), "u::x"},
        {NameQuery::qualified(x, u, true), "u::@x"},
        {NameQuery::qualified(x, publicNs, true), "@x"},
        {NameQuery::withFlags(NameQuery::kQualified | NameQuery::kRuntimeNamespace, x, nullptr, nullptr), "[]::x"},
        {NameQuery::withFlags(NameQuery::kQualified | NameQuery::kRuntimeNamespace | NameQuery::kRuntimeName |
                                  NameQuery::kAttribute,
                              nullptr, nullptr, nullptr),
         "@[]::[]"},
        {NameQuery::withFlags(NameQuery::kRuntimeName | NameQuery::kNamespaceSet, nullptr, nullptr, set({u})),
         "{u}::[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.query.toString(), c.text);

    StringTextOutput out;
    // The last argument leaves out the namespace: internal has the URI "u", yet the output is just
    // "x". The second call omits that argument and prints "u::@x".
    NameQuery::printQualified(out, internal, x, false, true);
    out.write(" ");
    NameQuery::printQualified(out, internal, x, true);
    out.write(" ");
    NameQuery::printQualified(out, publicNs, x, true);
    EXPECT_EQ(out.text(), "x u::@x @x");
}

} // namespace
} // namespace korvex::test
