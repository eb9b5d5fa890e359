// Deliberately broken units, built with the writer's escape hatches, give
// the expected error code and a message naming the problem; arbitrary damage
// never crashes the decoder or the printer.
#include "format/UnitDecoder.h"
#include "format/UnitPrinter.h"
#include "format/UnitWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace korvex::kvb {
namespace {

// A small valid unit: one class, one script, bodies for its methods.
UnitWriter validUnit() {
    // The broken cases rely on the indexes made here: methods 0 (instance), 1 (class) and 2
    // (script), class 0, script 0, namespace 1 and name 1 for A. The next method added is 3, the
    // first index out of range as long as none is added. Change the order or number of these calls
    // and the cases' indexes and expected messages must change too.
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t init = w.method({});
    uint32_t cinit = w.method({});
    uint32_t sinit = w.method({});
    InstanceRecord in;
    in.name = w.qname(pub, "A");
    in.initializer = init;
    uint32_t cls = w.addClass(in, {cinit, {}});
    w.addScript({sinit, {Trait::classTrait(in.name, 1, cls)}});
    // The bodies are added in method order, so the script initializer's comes last in the unit.
    // The case that cuts off the final bytes depends on that.
    for (uint32_t m : {init, cinit, sinit}) {
        BodyBuilder& b = w.body(m);
        b.getLocal(0);
        b.op(Opcode::PUSH_SCOPE);
        b.op(Opcode::RETURN_VOID);
    }
    return w;
}

// One row of the table: how to make the bytes and what the decoder must say about them. The
// message is matched as a part of the full text, so a row may leave out wording it doesn't care
// about.
struct BrokenCase {
    const char* what;
    std::function<Bytes()> build;
    FormatErrorCode code;
    const char* message;
};

TEST(KvbBrokenUnits, GiveTheExpectedErrors) {
    using E = FormatErrorCode;
    // Turns a change to the valid unit into a build function. The change is captured by value
    // because the returned lambda outlives this call, and the unit is made when the lambda runs,
    // so no case sees another's damage.
    auto with = [](std::function<void(UnitWriter&)> change) {
        return [change] {
            UnitWriter w = validUnit();
            change(w);
            return w.finish();
        };
    };
    // Writes a name entry byte for byte, for shapes the typed calls can't express. Cases capture
    // it by reference, which works because the table is used up within this test.
    auto nameEntry = [](UnitWriter& w, Bytes raw) { return w.rawPoolEntry(Pool::Name, raw); };
    const BrokenCase cases[] = {
        {"fewer than 4 bytes",
         [] {
             return Bytes{16, 0, 46};
         },
         E::Malformed, "too short"},
        {"exactly the version",
         [] {
             // The version itself is accepted here, so the failure comes from the next read, the
             // first pool's count.
             return Bytes{16, 0, 46, 0};
         },
         E::Malformed, "integer count continues beyond the last byte"},
        {"version 46.15", with([](UnitWriter& w) { w.setVersion(15, 46); }), E::BadVersion,
         "unsupported version 46.15"},
        {"pool count larger than the bytes left",
         [] {
             // 1000 is far below the 2^30 limit, so it passes that check and has to be refused by
             // comparing it with the bytes that are left.
             UnitWriter w;
             w.overrideCount(Section::IntPool, 1000);
             return w.finish();
         },
         E::Malformed, "integer count 1000 is larger than"},
        {"count of 2^30", with([](UnitWriter& w) { w.overrideCount(Section::Methods, 1u << 30); }),
         E::Malformed, "method count 0x40000000 is 2^30 or more"},
        {"string ending at the last byte",
         [] {
             // After the version come three empty pools and a string count of 2, which stands for
             // one stored entry since index 0 is implied. The string is complete, but nothing
             // follows it, and a unit can't end there.
             Bytes b = {16, 0, 46, 0, 0, 0, 0, 2};
             writeString(b, "abc");
             return b;
         },
         E::Malformed, "ends at the last byte"},
        {"unknown namespace kind", with([](UnitWriter& w) {
             w.rawPoolEntry(Pool::Namespace, Bytes{0x42, 0});
         }),
         E::BadKind, "unknown namespace kind 0x42"},
        {"namespace name out of range", with([](UnitWriter& w) {
             w.namespaceEntry(NamespaceEntry{NamespaceKind::Package, 99});
         }),
         E::BadIndex, "namespace name 99 is out of range"},
        {"namespace set with namespace 0", with([](UnitWriter& w) { w.namespaceSet({0}); }),
         E::NamespaceSetZero, "contains namespace 0"},
        {"unknown name kind", with([&](UnitWriter& w) { nameEntry(w, {0x42}); }), E::BadKind,
         "unknown name kind 0x42"},
        {"qualified name with a namespace out of range", with([](UnitWriter& w) {
             w.name(NameEntry{NameKind::QName, 50, 1});
         }),
         E::BadIndex, "name namespace 50 is out of range"},
        {"multiname with namespace set 0", with([](UnitWriter& w) { w.multiname("x", 0); }), E::BadIndex,
         "name namespace set 0 must not be 0"},
        {"type name with two parameters", with([&](UnitWriter& w) {
             // After the kind byte come base 1, a parameter count of 2 and the parameters 1 and 1.
             // Both parameters are in range, so the count is the sole reason to refuse it.
             nameEntry(w, {0x1D, 1, 2, 1, 1});
         }),
         E::Malformed, "type name with 2 parameters"},
        {"type name with base 0", with([](UnitWriter& w) { w.typeName(0, {1}); }), E::BadIndex,
         "type name base 0 must not be 0"},
        {"type name parameter out of range", with([](UnitWriter& w) { w.typeName(1, {40}); }), E::BadIndex,
         "type parameter 40 is out of range"},
        {"type name whose base is a type name", with([](UnitWriter& w) {
             // inner is a correct type name by itself; the error comes from using it as the base
             // of a second one. Using a type name as a parameter is a different matter and is not
             // what fails here.
             uint32_t inner = w.typeName(1, {1});
             w.typeName(inner, {1});
         }),
         E::BadIndex, "has a type name as its base"},
        {"type names that are each other's parameter", with([&](UnitWriter& w) {
             // The valid unit has one name, so these become 2 and 3. Entry 2 refers forward to 3,
             // which is in range once the pool is complete, so the cycle 2, 3, 2 can be found only
             // by following parameters after the entries are read.
             nameEntry(w, {0x1D, 1, 1, 3}); // #2 = #1<#3>
             nameEntry(w, {0x1D, 1, 1, 2}); // #3 = #1<#2>
         }),
         E::BadIndex, "type name 2 reaches itself through its parameters"},
        {"optional count 0", with([](UnitWriter& w) {
             // The flag promises optional values but the list is empty, so a count of 0 is
             // written. A method without optionals must leave the flag out instead.
             MethodSignature m;
             m.paramTypes = {0};
             m.flags = method_flags::kHasOptional;
             w.method(m);
         }),
         E::Malformed, "optional count 0 for 1 parameters"},
        {"optional count above the parameter count", with([](UnitWriter& w) {
             // No flag is set here, yet the decoder sees the count, so a nonempty list is enough
             // for the writer to emit it.
             MethodSignature m;
             m.optionals = {{0, ValueKind::Undefined}};
             w.method(m);
         }),
         E::Malformed, "optional count 1 for 0 parameters"},
        {"metadata name 0", with([](UnitWriter& w) {
             w.metadata({0, {}});
         }),
         E::BadIndex, "metadata name 0 must not be 0"},
        {"class name that is not a qualified name",
         with([](UnitWriter& w) { w.instance(0).name = w.multiname("A", w.namespaceSet({1})); }), E::BadKind,
         "is not a qualified name"},
        {"instance initializer out of range", with([](UnitWriter& w) { w.instance(0).initializer = 9; }),
         E::BadMethodIndex, "instance initializer 9 is out of range"},
        {"class initializer out of range", with([](UnitWriter& w) { w.classRecord(0).initializer = 3; }),
         E::BadMethodIndex, "class initializer 3 is out of range"},
        {"trait kind 5", with([](UnitWriter& w) {
             // Starting from a proper slot trait keeps the name and the other fields in order, so
             // the kind is what fails. This case uses a script's trait list and the next one an
             // instance's.
             Trait t = Trait::slot(w.qname(1, "t"), 1);
             t.kind = static_cast<TraitKind>(5);
             w.script(0).traits.push_back(t);
         }),
         E::BadTraitKind, "unknown trait kind 5"},
        {"trait kind 7", with([](UnitWriter& w) {
             Trait t = Trait::slot(w.qname(1, "t"), 1);
             t.kind = static_cast<TraitKind>(7);
             w.instance(0).traits.push_back(t);
         }),
         E::BadTraitKind, "unknown trait kind 7"},
        {"trait name 0", with([](UnitWriter& w) { w.script(0).traits.push_back(Trait::slot(0, 1)); }),
         E::BadIndex, "trait name 0 must not be 0"},
        {"class trait with a class index out of range",
         with([](UnitWriter& w) { w.script(0).traits[0].index = 1; }), E::BadClassIndex,
         "trait class 1 is out of range (count 1)"},
        {"class trait before the class is defined", with([](UnitWriter& w) {
             // Class 0 is in range, unlike in the case above. Instances are read before the class
             // records, so at this point the class isn't defined yet and a range check alone would
             // let it through.
             w.instance(0).traits.push_back(Trait::classTrait(w.qname(1, "A"), 1, 0));
         }),
         E::ClassNotYetDefined, "before it is defined"},
        {"method trait out of range",
         with([](UnitWriter& w) { w.script(0).traits.push_back(Trait::method(w.qname(1, "f"), 1, 30)); }),
         E::BadMethodIndex, "trait method 30 is out of range"},
        {"trait metadata index out of range",
         with([](UnitWriter& w) { w.script(0).traits[0].withMetadata({4}); }), E::BadIndex,
         "trait metadata 4 is out of range (count 0)"},
        {"script initializer out of range", with([](UnitWriter& w) { w.script(0).initializer = 5; }),
         E::BadMethodIndex, "script initializer 5 is out of range"},
        {"body for a method out of range", with([](UnitWriter& w) {
             // addBody takes a finished body instead of a builder, so the method index can be set
             // freely. The local count and code are filled in so that the index is the first thing
             // to fail.
             MethodBody b;
             b.method = 3;
             b.localCount = 1;
             b.code = {0x47};
             w.addBody(b);
         }),
         E::BadMethodIndex, "body method 3 is out of range"},
        {"local count below parameters + 1", with([](UnitWriter& w) {
             // Three parameters and register 0 need 4 locals. The given 3 is kept by the writer
             // instead of being replaced by the computed limit, which is what lets the bad value
             // reach the decoder.
             MethodSignature sig;
             sig.paramTypes = {0, 0, 0};
             BodyBuilder& b = w.body(w.method(sig));
             b.localCount = 3;
             b.op(Opcode::RETURN_VOID);
         }),
         E::Malformed, "local count 3 is below 4"},
        {"max stack above 65535", with([](UnitWriter& w) {
             BodyBuilder& b = w.body(w.method({}));
             b.maxStack = 65536;
             b.op(Opcode::RETURN_VOID);
         }),
         E::Malformed, "max stack 65536 is above 65535"},
        {"max scope depth below the initial depth", with([](UnitWriter& w) {
             BodyBuilder& b = w.body(w.method({}));
             b.initScopeDepth = 3;
             b.maxScopeDepth = 2;
             b.op(Opcode::RETURN_VOID);
         }),
         E::Malformed, "max scope depth is below"},
        {"code length 0", with([](UnitWriter& w) {
             BodyBuilder& b = w.body(w.method({}));
             // Assigning an empty byte list is not the same as leaving it unset: the writer takes
             // it as the code and writes length 0.
             b.rawCode = Bytes{};
         }),
         E::EmptyCode, "code length 0"},
        {"code that ends at the last byte",
         [] {
             UnitWriter w = validUnit();
             Bytes b = w.finish();
             // Both counts are zero and take one byte each, so the cut leaves the code whole but
             // as the very end of the unit. The decoder must refuse code that merely touches the
             // end, not just code that passes it.
             b.resize(b.size() - 2); // drop the exception and trait counts of the last body
             return b;
         },
         E::Malformed, "runs to or past the end of the unit"},
        {"exception variable out of range", with([](UnitWriter& w) {
             BodyBuilder& b = w.body(w.method({}));
             b.op(Opcode::RETURN_VOID);
             // A raw handler, because its name index 77 is out of range. Type 0 in front of it is
             // accepted, so the error names the variable.
             b.addRawHandler({0, 1, 1, 0, 77});
         }),
         E::BadIndex, "exception variable name 77 is out of range"},
        {"second body for a method", with([](UnitWriter& w) { w.body(0).op(Opcode::RETURN_VOID); }),
         E::DuplicateBody, "second body for method 0"},
        {"body for a native method", with([](UnitWriter& w) {
             MethodSignature sig;
             sig.flags = method_flags::kNative;
             // The new method gets index 3, the number in the expected message. The writer doesn't
             // object to the body; the native flag is checked against it when decoding.
             w.body(w.method(sig)).op(Opcode::RETURN_VOID);
         }),
         E::BodyForNative, "body for native method 3"},
        {"raw bytes inside a section", with([](UnitWriter& w) {
             // The count has to grow with the inserted byte. Without that the decoder would stop
             // after the real names and take 0x42 for the start of the next section.
             w.overrideCount(Section::NamePool, w.poolCount(Pool::Name) + 1);
             w.insertRaw(Section::NamePool, Bytes{0x42});
         }),
         E::BadKind, "unknown name kind 0x42"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.build();
        DecodedUnit unit;
        FormatError error;
        // Fatal on purpose: if the unit decodes, error describes nothing and the checks below
        // would mislead. It also ends the test, so the rows after it don't run.
        ASSERT_FALSE(decodeUnit(bytes, unit, error));
        EXPECT_EQ(error.code, c.code) << error.describe();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.describe();
        // The offset may equal the size, since a read that finds no bytes left fails right at the
        // end.
        EXPECT_LE(error.offset, bytes.size());
    }
}

TEST(KvbBrokenUnits, ErrorOffsetPointsAtTheBadValue) {
    UnitWriter w;
    // Seven bits per byte, lowest first: four bytes of 0x80 add nothing and the 4 in the fifth is
    // shifted by 28, giving 0x40000000, exactly 2^30. The offset 7 is four version bytes plus
    // three one-byte counts, so it marks where the count starts, not where its five bytes end.
    w.overrideCountBytes(Section::StringPool, Bytes{0x80, 0x80, 0x80, 0x80, 0x04});
    Bytes bytes = w.finish();
    DecodedUnit unit;
    FormatError error;
    ASSERT_FALSE(decodeUnit(bytes, unit, error));
    EXPECT_EQ(error.describe(), "offset 7: string count 0x40000000 is 2^30 or more");
}

TEST(KvbBrokenUnits, TrailingBytesAreReportedNotFatal) {
    UnitWriter w = validUnit();
    // Bodies is the last section and its count isn't raised, so these three bytes belong to no
    // entry. Decoding succeeds and records how many were left over.
    w.insertRaw(Section::Bodies, Bytes{1, 2, 3});
    DecodedUnit unit;
    FormatError error;
    ASSERT_TRUE(decodeUnit(w.finish(), unit, error));
    EXPECT_EQ(unit.trailingBytes, 3u);
    EXPECT_NE(UnitPrinter(unit).print().find("trailing bytes 3\n"), std::string::npos);
}

// Every truncation and a bounded number of random corruptions of a rich unit
// decode or fail cleanly, and whatever decodes also prints.
TEST(KvbBrokenUnits, DamagedUnitsNeverCrash) {
    UnitWriter w = validUnit();
    uint32_t pub = w.publicNamespace();
    // Adds what the valid unit lacks: a parameter with a default value, a switch with its
    // variable-length table, a multiname with a namespace set, and an exception record. More kinds
    // of entry give the damage below more decoding paths to hit.
    BodyBuilder& b =
        w.body(w.method({{}, {w.qname(pub, "int")}, 0, 0, {{w.integer(3), ValueKind::Int}}, {}}));
    Label l = b.newLabel();
    b.op(Opcode::GET_LOCAL_1);
    b.lookupSwitch(l, {l, l});
    b.bind(l);
    b.op(Opcode::CALL_PROPERTY, w.multiname("f", w.namespaceSet({pub})), 0);
    b.op(Opcode::RETURN_VALUE);
    b.addHandler(l, l, l, w.qname(pub, "Error"), w.qname(pub, "e"));
    const Bytes good = w.finish();

    DecodedUnit unit;
    FormatError error;
    // The undamaged unit must decode first, or the failures below would prove nothing about the
    // damage.
    ASSERT_TRUE(decodeUnit(good, unit, error)) << error.describe();
    // Covers each proper prefix, from no bytes at all to one byte short. All must fail, because
    // the final byte is still part of the last body.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(decodeUnit(cut, unit, error)) << "truncated to " << n;
        EXPECT_LE(error.offset, n);
    }
    // A fixed seed repeats the same number sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes bad = good;
        // One to four bytes are overwritten. The first four are spared, since a damaged version
        // would mostly be refused at once and test nothing further in. A new byte may equal the
        // old one, so some rounds may leave the unit intact.
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i)
            bad[4 + random() % (bad.size() - 4)] = static_cast<uint8_t>(random());
        // Either result is accepted. What decodes must also print to something, as damage can pass
        // the decoder and still hand odd values to the printer; what fails must report an offset
        // inside the unit or at its end.
        if (decodeUnit(bad, unit, error))
            EXPECT_FALSE(UnitPrinter(unit).print().empty());
        else
            EXPECT_LE(error.offset, bad.size());
    }
}

} // namespace
} // namespace korvex::kvb
