/*
 * Checks which object a name search along a scope chain returns, when a cached global lookup may
 * be reused, how bounds-checked reads and writes on a raw byte block behave, and which errors the
 * XML and type-application operations raise. The fixture makes two plain objects. The tests put
 * one in the scope chain, while the other can be reached only through the definition resolver, so
 * the object returned tells which step of the search answered. The resolver counts its calls, and
 * the cache test compares that count before and after a lookup to tell a cached answer from a new
 * search.
 */
#include "engine/operations/DefinitionResolver.h"
#include "engine/operations/DomainMemory.h"
#include "engine/verifier/ScopeDescription.h"
#include "tests/engine-operations/OperationsTestSupport.h"

#include <cstring>

namespace korvex::test {
namespace {

// Defines one global name, "Defined", in a script whose global is `global`.
class OneDefinition final : public DefinitionResolver {
public:
    TaggedValue findDefinition(const NameQuery& name) override {
        // Counts misses as well as hits, because a lookup that finds nothing is still a search the
        // cache did not save.
        ++lookups;
        // The name pointer is tested before it is used, so a query with no name counts as not
        // found. A result of 0 means no definition, and the search then goes on to the global
        // object.
        return name.name() && name.name()->equalsLatin1("Defined") ? global : 0;
    }
    TaggedValue global = 0;
    int lookups = 0;
};

class ScopeSearchTest : public OperationsTest {
protected:
    ScopeSearchTest() {
        global = newPlain();
        script = newPlain();
        // Any test that gets this object back knows that the resolver answered, since no test
        // places it in a scope chain.
        definitions.global = script->asValue();
        ops.setDefinitionResolver(&definitions);
    }
    ScriptInstance* global = nullptr;
    ScriptInstance* script = nullptr;
    OneDefinition definitions;
};

TEST_F(ScopeSearchTest, OwnScopesByTypeThenDefinitionsThenTheGlobalObject) {
    TaggedValue point = newOf(pointType)->asValue();
    // Neither the type of point nor the resolver knows this name, so only the last step, the
    // dynamic properties of the global object, can find it.
    global->setByKey(nameKey("dyn"), trueValue);
    TaggedValue own[] = {global->asValue(), point};
    Operations::ScopeChainView chain{.own = own, .ownDepth = 2};
    EXPECT_EQ(ops.findProperty(chain, name("x"), true), point);
    EXPECT_EQ(ops.findProperty(chain, name("dyn"), true), global->asValue());
    EXPECT_EQ(ops.findProperty(chain, name("Defined"), true), script->asValue());
    // The last argument decides what a failed search does: false gives back the global object,
    // true raises ReferenceError 1065 as on the next line.
    EXPECT_EQ(ops.findProperty(chain, name("absent"), false), global->asValue());
    expectError([&] { ops.findProperty(chain, name("absent"), true); }, ErrorType::ReferenceError, 1065);
    // An attribute name that is not found gives undefined, even though the same plain name gave
    // the global object just above.
    NameQuery attribute = NameQuery::qualified(interned("absent"), publicNs(), true);
    EXPECT_EQ(ops.findProperty(chain, attribute, false), undefinedValue);
    // Dynamic properties of ordinary scope entries are not consulted.
    ScriptInstance* plainScope = newPlain();
    plainScope->setByKey(nameKey("onlyDynamic"), trueValue);
    TaggedValue own2[] = {global->asValue(), plainScope->asValue()};
    Operations::ScopeChainView plain{.own = own2, .ownDepth = 2};
    // The search is not strict, so the global object here is the fallback for a name that was not
    // found. Had the entry's dynamic property counted, plainScope would come back.
    EXPECT_EQ(ops.findProperty(plain, name("onlyDynamic"), false), global->asValue());
    // ... but those of a with-scope are.
    Operations::ScopeChainView with{.own = own2, .ownDepth = 2, .withBase = 1};
    // The same two entries as before, but withBase = 1 makes entry 1 a with-scope. The search is
    // strict, so a miss would raise an error and could not pass for a result.
    EXPECT_EQ(ops.findProperty(with, name("onlyDynamic"), true), plainScope->asValue());
}

TEST_F(ScopeSearchTest, OuterScopesByTheirPrescribedTypes) {
    TaggedValue point = newOf(pointType)->asValue();
    ScriptInstance* withObject = newPlain();
    withObject->setByKey(nameKey("w"), trueValue);
    TaggedValue outer[] = {global->asValue(), point, withObject->asValue()};
    // Runs parallel to the outer array: entry 0 has no prescribed type, entry 1 is searched by
    // pointType, and entry 2 is marked as a with-scope, so its dynamic property w counts.
    ScopeEntry entries[] = {{nullptr, false}, {pointType, false}, {nullptr, true}};
    TaggedValue own[] = {newPlain()->asValue()};
    Operations::ScopeChainView chain{.outer = outer, .outerEntries = entries, .outerCount = 3, .own = own,
                                     .ownDepth = 1};
    EXPECT_EQ(ops.findProperty(chain, name("x"), true), point);
    EXPECT_EQ(ops.findProperty(chain, name("w"), true), withObject->asValue());
    EXPECT_EQ(ops.findProperty(chain, name("Defined"), true), script->asValue());
    // Own entry 0 is looked up in the type prescribed for it.
    Operations::ScopeChainView prescribed = chain;
    prescribed.ownBaseType = pointType;
    // own[0] is a plain object, so finding s in it shows that the search went by the prescribed
    // pointType and not by the object's own type.
    EXPECT_EQ(ops.findProperty(prescribed, name("s"), true), own[0]);
}

TEST_F(ScopeSearchTest, CachedGlobalLookupsFollowTheStampAndTheGeneration) {
    global->setByKey(nameKey("dyn"), trueValue);
    TaggedValue own[] = {global->asValue()};
    Operations::ScopeChainView chain{.own = own, .ownDepth = 1};
    Operations::GlobalLookupCacheEntry entry; // zeroed: never valid
    EXPECT_EQ(ops.findPropertyCached(entry, chain, name("Defined"), true), script->asValue());
    // Taken after the first search has filled the entry, so that only later searches show up in
    // the comparisons below.
    int lookups = definitions.lookups;
    EXPECT_EQ(ops.findPropertyCached(entry, chain, name("Defined"), true), script->asValue());
    EXPECT_EQ(definitions.lookups, lookups); // from the cache
    // A dynamic delete anywhere invalidates every cached lookup.
    ScriptInstance* other = newPlain();
    // This object is in no scope chain used here. Deleting from it must still make the cached
    // entry stale, because the stamp is shared and not kept per object.
    other->setByKey(nameKey("gone"), trueValue);
    EXPECT_EQ(ops.deleteProperty(other->asValue(), name("gone")), trueValue);
    ops.findPropertyCached(entry, chain, name("Defined"), true);
    EXPECT_EQ(definitions.lookups, lookups + 1);
    // So does a new definition generation (a unit load).
    runtime.advanceDefinitionGeneration();
    ops.findPropertyCached(entry, chain, name("Defined"), true);
    EXPECT_EQ(definitions.lookups, lookups + 2);
    // The search just before has filled the entry again under the new generation, so this call
    // must not reach the resolver.
    ops.findPropertyCached(entry, chain, name("Defined"), true);
    EXPECT_EQ(definitions.lookups, lookups + 2);
    // Through a with-scope nothing is cached.
    Operations::ScopeChainView with{.own = own, .ownDepth = 1, .withBase = 0};
    Operations::GlobalLookupCacheEntry withEntry;
    ops.findPropertyCached(withEntry, with, name("dyn"), true);
    // A holder of 0 is the entry's empty state. The lookup itself succeeds, so the entry stays
    // empty because of the with-scope and not because of a miss.
    EXPECT_EQ(withEntry.holder, 0u);
}

TEST_F(ScopeSearchTest, DomainMemoryChecksBoundsIn64BitsAndIsLittleEndian) {
    uint8_t bytes[16] = {};
    DomainMemoryView memory{bytes, sizeof bytes};
    // The bytes become 44 33 22 11, so the 16-bit load at address 1 below joins 33 (low) and 22
    // (high) into 0x2233. That address is odd, so loads need no alignment.
    DomainMemory::storeI32(runtime, memory, 0, 0x11223344);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(DomainMemory::loadI16(runtime, memory, 1), 0x2233u);
    EXPECT_EQ(DomainMemory::loadI8(runtime, memory, 3), 0x11u);
    DomainMemory::storeF64(runtime, memory, 8, -2.5);
    EXPECT_EQ(DomainMemory::loadF64(runtime, memory, 8), -2.5);
    DomainMemory::storeF32(runtime, memory, 4, 0.1);
    // The value was narrowed to float when stored and widened when loaded, so it equals 0.1f and
    // not the double 0.1.
    EXPECT_EQ(DomainMemory::loadF32(runtime, memory, 4), static_cast<double>(0.1f));
    DomainMemory::storeI16(runtime, memory, 14, -1);
    // Narrow loads extend with zeros. Getting -1 back takes the separate signExtend16 step.
    EXPECT_EQ(DomainMemory::loadI16(runtime, memory, 14), 0xFFFFu);
    EXPECT_EQ(DomainMemory::signExtend16(0xFFFF), -1);
    EXPECT_EQ(DomainMemory::signExtend8(0x80), -128);
    // Only bit 0 counts: 3 is binary 11, its lowest bit is set, and the result is -1.
    EXPECT_EQ(DomainMemory::signExtend1(3), -1);
    // The block has 16 bytes, so an access fits when the address is not negative and address +
    // size is at most 16: 12 + 4 fits, 13 + 4 does not. In 32 bits 0xFFFFFFFC + 8 would wrap to 4
    // and seem to fit, and INT64_MAX + 1 would overflow even 64 bits.
    struct Case {
        int64_t address;
        uint32_t size;
        bool ok;
    } cases[] = {{12, 4, true},  {13, 4, false}, {15, 1, true},        {16, 1, false}, {-1, 1, false},
                 {8, 8, true},   {9, 8, false},  {0xFFFFFFFF, 4, false}, {0xFFFFFFFC, 8, false},
                 {INT64_MAX, 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(DomainMemory::inBounds(c.address, c.size, memory.length), c.ok) << c.address;
        // Chooses the operation by size, so that the same bound is tried through a store and
        // through integer and floating-point loads.
        auto access = [&] {
            if (c.size == 1)
                DomainMemory::storeI8(runtime, memory, c.address, 7);
            else if (c.size == 4)
                DomainMemory::loadI32(runtime, memory, c.address);
            else
                DomainMemory::loadF64(runtime, memory, c.address);
        };
        if (c.ok)
            expectNoError(access);
        else
            expectError(access, ErrorType::RangeError, 1506);
    }
    DomainMemoryView none{nullptr, 0};
    // With length 0 even address 0 is out of range, and the error must come before the null
    // pointer is read.
    expectError([&] { DomainMemory::loadI8(runtime, none, 0); }, ErrorType::RangeError, 1506);
}

TEST_F(ScopeSearchTest, XmlSeamsAndTypeApplicationRejectOtherValues) {
    expectError([&] { ops.descendants(str("x"), name("a")); }, ErrorType::TypeError, 1016);
    expectError([&] { ops.descendants(newPlain()->asValue(), name("a")); }, ErrorType::TypeError, 1016);
    expectError([&] { ops.checkFilter(newPlain()->asValue()); }, ErrorType::TypeError, 1123);
    expectError([&] { ops.checkFilter(undefinedValue); }, ErrorType::TypeError, 1123);
    expectError([&] { ops.defaultXmlNamespace(nullNamespaceValue); }, ErrorType::TypeError, 1082);
    // A real namespace comes back unchanged, while the null namespace on the line before is
    // refused.
    EXPECT_EQ(ops.defaultXmlNamespace(runtime.publicNamespace()), runtime.publicNamespace());
    TaggedValue args[1] = {undefinedValue};
    // The count is 0, so the array only supplies a valid pointer. The value being applied is what
    // causes the error.
    expectError([&] { ops.applyType(immediateInteger(1), 0, args); }, ErrorType::TypeError, 1127);
    expectError([&] { ops.applyType(newPlain()->asValue(), 0, args); }, ErrorType::TypeError, 1127);
}

} // namespace
} // namespace korvex::test
