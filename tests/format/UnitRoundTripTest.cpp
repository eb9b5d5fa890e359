// Units written with the UnitWriter read back identically through the
// decoder, and the printer shows every part of them.
#include "format/InstructionDecoder.h"
#include "format/UnitDecoder.h"
#include "format/UnitPrinter.h"
#include "format/UnitWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::kvb {
namespace {

// Builds units with UnitWriter, decodes the finished bytes with decodeUnit and compares the
// records, then checks the text that UnitPrinter makes from the decoded unit. FullUnit supplies
// one large unit for the record and printer tests, and another test emits every valid instruction
// into a single body. Many expected indices, such as method #6 or string #3, follow from the order
// in which entries are added to the writer, so moving a call can change them. The last tests cover
// printer notes, text quoting, and indices or code that do not make sense.
DecodedUnit decode(const Bytes& bytes) {
    DecodedUnit unit;
    FormatError error;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed decode is
    // reported and the caller still goes on with whatever unit holds.
    EXPECT_TRUE(decodeUnit(bytes, unit, error)) << error.describe();
    return unit;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(KvbWriterPools, DeduplicateExceptPrivateNamespaces) {
    UnitWriter w;
    EXPECT_EQ(w.string("a"), w.string("a"));
    EXPECT_NE(w.string("a"), w.string("b"));
    EXPECT_EQ(w.integer(-3), w.integer(-3));
    EXPECT_EQ(w.unsignedInteger(7), w.unsignedInteger(7));
    EXPECT_EQ(w.number(1.5), w.number(1.5));
    // The two zeros compare equal, so a pool keyed by value would merge them and lose the sign.
    // The same keying lets the NaN below be found again although NaN is unequal to itself.
    EXPECT_NE(w.number(0.0), w.number(-0.0)) << "doubles are keyed by bit pattern";
    EXPECT_EQ(w.number(std::nan("")), w.number(std::nan("")));
    EXPECT_EQ(w.packageNamespace("p"), w.packageNamespace("p"));
    EXPECT_NE(w.packageNamespace("p"), w.namespaceEntry(NamespaceKind::PackageInternal, "p"));
    // Two private namespaces of the same name are still different namespaces, so each call has to
    // make a new entry.
    EXPECT_NE(w.privateNamespace("p"), w.privateNamespace("p"));
    uint32_t ns = w.publicNamespace();
    EXPECT_EQ(w.namespaceSet({ns}), w.namespaceSet({ns}));
    EXPECT_EQ(w.qname(ns, "x"), w.qname(ns, "x"));
    EXPECT_NE(w.qname(ns, "x"), w.qnameAttribute(ns, "x"));
    // The six are entry 0, the package p, the internal p, the two private ones and the public
    // namespace added just above. The repeated requests added nothing.
    EXPECT_EQ(w.poolCount(Pool::Namespace), 6u) << "4 entries: p, internal p, two private; plus entry 0";
}

TEST(KvbWriterRecords, ParameterNamesMustMatchTheParameters) {
    UnitWriter w;
    MethodSignature m;
    m.paramTypes = {0, 0};
    m.paramNames = {w.string("a")};
    // The mismatch of two parameters and one name is accepted here and reported by finish(), so a
    // signature is not checked at the moment it is added.
    w.method(m);
    EXPECT_THROW(w.finish(), UnitWriterError);
}

TEST(KvbWriterPools, EmptyPoolsAreWrittenAsZeroCounts) {
    UnitWriter w;
    Bytes bytes = w.finish();
    // Two little-endian u16 values give the version, 16 before 46. The twelve zeros are the counts
    // of the seven pools and of the five record sections after them.
    EXPECT_EQ(bytes, (Bytes{16, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    DecodedUnit unit = decode(bytes);
    // Entry 0 is not written but exists after decoding, so an empty pool has size 1.
    EXPECT_EQ(unit.strings.size(), 1u);
    EXPECT_TRUE(unit.bodies.empty());
}

// A unit with every pool kind, name kind, trait kind, record kind and flag.
struct FullUnit {
    UnitWriter w;
    // Indices into the pools of w, kept so that the tests can look up the same entries in the
    // decoded unit.
    uint32_t pub, priv, pkg, internal, prot, expl, sprot, nsKind, set;
    std::vector<uint32_t> names;
    uint32_t vectorOfInt;

    // Entries are added before the records that refer to them, since a record stores indices. The
    // order is part of what the tests expect: methods are numbered 0 to 9 as they are added, the
    // interface is class 0 and Shape is class 1.
    FullUnit() {
        // This has to stay the first namespace added, because the printer test expects it as #1.
        pub = w.publicNamespace();
        priv = w.privateNamespace("Secret");
        pkg = w.packageNamespace("korvex.demo");
        internal = w.namespaceEntry(NamespaceKind::PackageInternal, "korvex.demo");
        prot = w.namespaceEntry(NamespaceKind::Protected, "korvex.demo:Shape");
        expl = w.namespaceEntry(NamespaceKind::Explicit, "x");
        sprot = w.namespaceEntry(NamespaceKind::StaticProtected, "korvex.demo:Shape");
        nsKind = w.namespaceEntry(NamespaceKind::Namespace, "http://example.org/ns");
        set = w.namespaceSet({pub, pkg, internal});
        uint32_t shape = w.qname(pkg, "Shape");
        names = {
            shape,
            w.qnameAttribute(nsKind, "id"),
            w.rtqname("late"),
            w.rtqnameAttribute("lateAttr"),
            w.rtqnameLate(),
            w.rtqnameLateAttribute(),
            w.multiname("area", set),
            w.multinameAttribute("attr", set),
            w.multinameLate(set),
            w.multinameLateAttribute(set),
        };
        uint32_t vector = w.qname(w.packageNamespace("__KVQ__.vec"), "Vector");
        uint32_t intName = w.qname(pub, "int");
        vectorOfInt = w.typeName(vector, {intName});
        // Wraps the type once more, as a vector of vectors, so that the printer has to expand a
        // type name inside a type name. The index is not needed later.
        w.typeName(vector, {vectorOfInt});
        uint32_t object = w.qname(pub, "Object");
        uint32_t numberName = w.qname(pub, "Number");
        uint32_t stringName = w.qname(pub, "String");

        uint32_t md = w.metadata({w.string("NeedsDxns"), {}});
        // The second item has index 0 where the first has a key string, which gives the unit an
        // item that has only a value.
        uint32_t md2 =
            w.metadata({w.string("Event"), {{w.string("name"), w.string("change")}, {0, w.string("bare")}}});

        MethodSignature area;
        area.returnType = numberName;
        area.paramTypes = {numberName, stringName, intName};
        area.name = w.string("area");
        // Defaults belong to the last parameters. With three parameters and two defaults, scale
        // has none, unit gets "cm" and digits gets -2.
        area.optionals = {{w.string("cm"), ValueKind::Utf8}, {w.integer(-2), ValueKind::Int}};
        area.paramNames = {w.string("scale"), w.string("unit"), w.string("digits")};
        uint32_t areaMethod = w.method(area);
        MethodSignature rest;
        rest.flags = method_flags::kNeedRest | method_flags::kNeedActivation | method_flags::kSetsDxns;
        uint32_t restMethod = w.method(rest);
        // This method is native and gets no body below, which is why ten methods come with nine
        // bodies.
        MethodSignature native;
        native.flags = method_flags::kNative | method_flags::kIgnoreRest | method_flags::kNeedArguments;
        uint32_t nativeMethod = w.method(native);
        uint32_t iinit = w.method({});
        uint32_t cinit = w.method({});
        uint32_t sinit = w.method({});
        uint32_t getter = w.method({});
        uint32_t setter = w.method({});
        uint32_t ifaceInit = w.method({});
        uint32_t ifaceCinit = w.method({});

        InstanceRecord iface;
        iface.name = w.qname(pkg, "IShape");
        iface.flags = instance_flags::kInterface;
        iface.initializer = ifaceInit;
        uint32_t ifaceClass = w.addClass(iface, {ifaceCinit, {}});

        InstanceRecord in;
        in.name = shape;
        in.baseName = object;
        in.flags = instance_flags::kSealed | instance_flags::kFinal;
        in.protectedNs = prot;
        in.interfaces = {iface.name};
        in.initializer = iinit;
        // Between them these cover the value kinds and attributes. For True and Null the kind
        // alone gives the value, and the index 1 is not shown. A type of 0 prints as *, and
        // 4000000000 lies above the int32 range, so it would come out negative if printed as
        // signed.
        in.traits = {
            Trait::slot(w.qname(pub, "width"), 1, numberName, w.number(2.5), ValueKind::Double),
            Trait::slot(w.qname(priv, "count"), 2, w.qname(pub, "uint"), w.unsignedInteger(4000000000u),
                        ValueKind::Uint),
            Trait::slot(w.qname(pub, "flag"), 3, 0, 1, ValueKind::True),
            Trait::slot(w.qname(pub, "nothing"), 4, object, 1, ValueKind::Null),
            Trait::slot(w.qname(pub, "plain"), 5),
            Trait::constant(w.qname(pub, "NS"), 6, 0, nsKind, ValueKind::Namespace),
            Trait::method(w.qname(pub, "area"), 1, areaMethod).final().withMetadata({md}),
            Trait::getter(w.qname(pub, "size"), 2, getter).override(),
            Trait::setter(w.qname(pub, "size"), 3, setter),
        };
        ClassRecord cls;
        cls.initializer = cinit;
        // These are the static members. They live in the class record, while the traits above
        // belong to instances.
        cls.traits = {Trait::method(w.qname(sprot, "make"), 1, nativeMethod),
                      Trait::classTrait(w.qname(pub, "Nested"), 1, ifaceClass)};
        uint32_t shapeClass = w.addClass(in, cls);

        ScriptRecord script;
        script.initializer = sinit;
        script.traits = {
            Trait::classTrait(shape, 1, shapeClass).withMetadata({md2}),
            Trait::constant(w.qname(pkg, "LIMIT"), 2, intName, w.integer(1000), ValueKind::Int),
            Trait::slot(w.qname(internal, "hidden"), 3, stringName, w.string("h"), ValueKind::Utf8),
            Trait::slot(w.qname(expl, "x"), 4, 0, 0), Trait::slot(w.qname(pub, "v"), 5, vectorOfInt)};
        w.addScript(script);

        // This body is added first and so becomes bodies[0], although it belongs to method #1.
        // NEW_ACTIVATION pushes the one value that RETURN_VALUE takes, giving max stack 1.
        BodyBuilder& b = w.body(restMethod);
        b.traits = {Trait::slot(w.qname(pub, "captured"), 1)};
        b.op(Opcode::NEW_ACTIVATION);
        b.op(Opcode::RETURN_VALUE);
        for (uint32_t m : {areaMethod, iinit, cinit, sinit, getter, setter, ifaceInit, ifaceCinit}) {
            BodyBuilder& body = w.body(m);
            body.op(Opcode::RETURN_VOID);
        }
    }
};

TEST(KvbRoundTrip, EveryRecordReadsBackAsWritten) {
    FullUnit f;
    Bytes bytes = f.w.finish();
    DecodedUnit unit = decode(bytes);
    EXPECT_EQ(unit.trailingBytes, 0u);
    ASSERT_EQ(unit.methods.size(), 10u);
    for (uint32_t i = 0; i < unit.methods.size(); ++i) {
        // The writer's copy lacks the flags that follow from the contents. finish() puts them into
        // the bytes only, so they are added to the expected record before comparing.
        MethodSignature expected = f.w.methodSignature(i);
        if (!expected.optionals.empty()) expected.flags |= method_flags::kHasOptional;
        if (!expected.paramNames.empty()) expected.flags |= method_flags::kHasParamNames;
        EXPECT_EQ(unit.methods[i], expected) << "method " << i;
    }
    ASSERT_EQ(unit.instances.size(), 2u);
    InstanceRecord shape = f.w.instance(1);
    // The flag follows from protectedNs being set. In the same way, the metadata attribute below
    // follows from a trait having a metadata list.
    shape.flags |= instance_flags::kProtectedNamespace;
    for (Trait& t : shape.traits)
        if (!t.metadata.empty()) t.attributes |= trait_attributes::kMetadata;
    EXPECT_EQ(unit.instances[1], shape);
    // No adjustment is needed here, because neither static trait of Shape has metadata.
    EXPECT_EQ(unit.classes[1], f.w.classRecord(1));
    ASSERT_EQ(unit.scripts.size(), 1u);
    EXPECT_EQ(unit.scripts[0].traits.size(), 5u);
    EXPECT_EQ(unit.scripts[0].traits[0].metadata, std::vector<uint32_t>{1});
    ASSERT_EQ(unit.metadata.size(), 2u);
    EXPECT_EQ(unit.metadata[1].items.size(), 2u);
    ASSERT_EQ(unit.bodies.size(), 9u);
    EXPECT_EQ(unit.bodies[0].traits.size(), 1u);
    EXPECT_EQ(unit.bodies[0].localCount, 2u) << "the receiver and the rest array";

    const NameEntry& typeName = unit.names[f.vectorOfInt];
    EXPECT_EQ(typeName.kind, NameKind::TypeName);
    ASSERT_EQ(typeName.params.size(), 1u);
    for (uint32_t n : f.names)
        EXPECT_LT(n, unit.names.size());
    EXPECT_EQ(unit.namespaces[f.priv].kind, NamespaceKind::Private);
    EXPECT_EQ(unit.namespaceSets[f.set].size(), 3u);
    // Writing must not change the writer: a derived flag or count stored back into its records
    // could make the second result differ.
    EXPECT_EQ(f.w.finish(), bytes) << "finish() can be called again with the same result";
}

TEST(KvbRoundTrip, PrinterShowsEveryKind) {
    FullUnit f;
    // The decoded unit is a temporary that lives until the end of this statement, which covers
    // both the making of the printer and the call to print().
    std::string text = UnitPrinter(decode(f.w.finish())).print();
    // Some pieces stop right after a # so that they do not depend on pool positions. Those with
    // full method, class or metadata numbers rely on the order of calls in FullUnit.
    const char* expected[] = {
        "version 46.16",
        "  #1 package \"\"",
        "private \"Secret\"",
        "internal \"korvex.demo\"",
        "protected \"korvex.demo:Shape\"",
        "explicit \"x\"",
        "static-protected \"korvex.demo:Shape\"",
        "namespace \"http://example.org/ns\"",
        "QName(package \"korvex.demo\", \"Shape\")",
        "QNameA(namespace \"http://example.org/ns\", \"id\")",
        "RTQName(\"late\")",
        "RTQNameA(\"lateAttr\")",
        "RTQNameL()",
        "RTQNameLA()",
        "Multiname(\"area\", {package \"\", package \"korvex.demo\", internal \"korvex.demo\"})",
        "MultinameA(\"attr\", {",
        "MultinameL({",
        "MultinameLA({",
        "TypeName(QName(package \"__KVQ__.vec\", \"Vector\")<QName(package \"\", \"int\")>)",
        "TypeName(QName(package \"__KVQ__.vec\", \"Vector\")<TypeName(QName(package \"__KVQ__.vec\", "
        "\"Vector\")<QName(package \"\", \"int\")>)>)",
        "method #0 (scale: QName(package \"\", \"Number\"), unit: QName(package \"\", \"String\") = string #",
        "digits: QName(package \"\", \"int\") = int -2) : QName(package \"\", \"Number\") has-optional "
        "has-param-names name #",
        "method #1 (...rest) : * need-activation need-rest sets-dxns",
        "method #2 () : * need-arguments ignore-rest native",
        "#1 #",
        "\"Event\" (#",
        " = #",
        "class #0 QName(package \"korvex.demo\", \"IShape\")\n    flags interface",
        "class #1 QName(package \"korvex.demo\", \"Shape\") extends QName(package \"\", \"Object\")",
        "flags sealed final protected-namespace protected \"korvex.demo:Shape\"",
        "implements QName(package \"korvex.demo\", \"IShape\")",
        "slot QName(package \"\", \"width\") slot 1 type QName(package \"\", \"Number\") = double 2.5",
        "slot QName(private \"Secret\", \"count\") slot 2 type QName(package \"\", \"uint\") = uint "
        "4000000000",
        "slot 3 type * = true",
        "= null",
        "slot QName(package \"\", \"plain\") slot 5 type *\n",
        "const QName(package \"\", \"NS\") slot 6 type * = namespace namespace \"http://example.org/ns\"",
        "method QName(package \"\", \"area\") disp 1 method #0 final [#0 NeedsDxns]",
        "getter QName(package \"\", \"size\") disp 2 method #6 override",
        "setter QName(package \"\", \"size\") disp 3 method #7",
        "class initializer method #4",
        "class QName(package \"\", \"Nested\") slot 1 class #0",
        "script #0 initializer method #5",
        "class QName(package \"korvex.demo\", \"Shape\") slot 1 class #1 [#1 Event]",
        "= int 1000",
        "= string #",
        "body of method #1: max stack 1, locals 2, scope depth 0..0, code 2 bytes at offset ",
        "      0000  NEW_ACTIVATION\n      0001  RETURN_VALUE\n    exceptions 0\n    traits 1\n"
        "      slot QName(package \"\", \"captured\") slot 1 type *\n",
    };
    for (const char* part : expected)
        EXPECT_TRUE(contains(text, part)) << "missing: " << part << "\n" << text;
}

// Sample operand for a kind, valid against the writer's pools.
int64_t sampleOperand(UnitWriter& w, OperandKind kind) {
    // The pool kinds add an entry and return its index. Equal entries are shared, so every
    // instruction with a string operand gets the same index.
    switch (kind) {
    case OperandKind::Multiname:
        return w.qname(w.publicNamespace(), "p");
    case OperandKind::String:
        return w.string("s");
    case OperandKind::Int:
        return w.integer(-123456);
    case OperandKind::Uint:
        return w.unsignedInteger(0xFFFFFFFFu);
    case OperandKind::Double:
        return w.number(0.1);
    case OperandKind::Namespace:
        return w.packageNamespace("n");
    case OperandKind::Byte:
        // Negative on purpose: the byte is stored as 0xF9 and must be shown as -7 again.
        return -7;
    case OperandKind::ScopeByte:
        // Above 127, so treating it as signed would show -56.
        return 200;
    case OperandKind::DebugKind:
        return 1;
    case OperandKind::DebugRegister:
        return 255;
    case OperandKind::Short:
        // Negative and too wide for a byte, so it checks that the value is narrowed to 16 bits and
        // sign-extended when shown.
        return -30000;
    case OperandKind::AbsAddress:
        // Far above the u30 limit; it can be read back because this operand is a plain vu32.
        return 0xFFFFFFF0u;
    default:
        // 300 is written as 0xAC 0x02. Used as an index it points past the end of this small unit,
        // which decoding accepts, since operands are not checked against the tables.
        return 300; // a u30 that takes two bytes
    }
}

// Emits each valid opcode once in byte order and keeps a list of what was emitted. The code is
// then decoded in step with that list. The sequence would make no sense if run; only encoding,
// decoding and printing matter here.
TEST(KvbRoundTrip, BodyWithEveryInstructionDecodesAndPrints) {
    UnitWriter w;
    uint32_t m = w.method({});
    BodyBuilder& b = w.body(m);
    struct Expected {
        Opcode op;
        std::vector<int64_t> operands;
    };
    std::vector<Expected> expected;
    // One label serves every branch and switch. It is bound after the loop, so all of them jump
    // forward to the final RETURN_VOID.
    Label end = b.newLabel();
    for (int byte = 0; byte < 256; ++byte) {
        const InstructionInfo& info = instructionInfo(static_cast<uint8_t>(byte));
        if (!info.valid()) continue;
        auto op = static_cast<Opcode>(byte);
        if (info.shape == OperandShape::Branch) {
            b.branch(op, end);
            // No operands are recorded, since the offset is known only once the label is bound.
            // The check below computes the target from the code size instead.
            expected.push_back({op, {}});
        } else if (info.shape == OperandShape::Switch) {
            b.lookupSwitch(end, {end, end});
            expected.push_back({op, {}});
        } else {
            OperandLayout layout = info.operands();
            std::vector<int64_t> operands;
            for (int i = 0; i < layout.count; ++i)
                operands.push_back(sampleOperand(w, layout.kinds[static_cast<size_t>(i)]));
            // A braced list has its length fixed at compile time, so each operand count needs its
            // own call. A new instruction with another count ends in the FAIL branch and needs a
            // case here.
            switch (operands.size()) {
            case 0:
                b.emit(op);
                break;
            case 1:
                b.emit(op, {operands[0]});
                break;
            case 2:
                b.emit(op, {operands[0], operands[1]});
                break;
            case 4:
                b.emit(op, {operands[0], operands[1], operands[2], operands[3]});
                break;
            default:
                FAIL() << "unexpected operand count";
            }
            expected.push_back({op, operands});
        }
    }
    b.bind(end);
    b.op(Opcode::RETURN_VOID);
    // The figures are set by hand, as the stack effects of this sequence mean nothing. 400 locals
    // leave room for the sample register 300.
    b.maxStack = 1;
    b.localCount = 400;
    b.maxScopeDepth = 1;
    DecodedUnit unit = decode(w.finish());
    ASSERT_EQ(unit.bodies.size(), 1u);
    const Bytes& code = unit.bodies[0].code;
    ByteReader r(code);
    for (const Expected& e : expected) {
        DecodedInstruction insn;
        // This and the opcode check stop the test at once, because after one wrong length every
        // later instruction would be read from the wrong place.
        ASSERT_TRUE(decodeInstruction(r, insn)) << r.error().describe();
        SCOPED_TRACE(insn.info->mnemonic);
        ASSERT_EQ(insn.opcode, e.op);
        const InstructionInfo& info = *insn.info;
        if (info.shape == OperandShape::Branch) {
            // The last instruction is a RETURN_VOID of one byte, so the label lies at the code
            // size minus one.
            EXPECT_EQ(insn.branchTarget(), static_cast<int64_t>(code.size() - 1));
        } else if (info.shape == OperandShape::Switch) {
            // The bound includes caseTargets() itself. The default and both cases were given the
            // same label, so the expected offset does not depend on the index.
            for (uint64_t i = 0; i <= insn.caseTargets(); ++i)
                EXPECT_EQ(switchTarget(code, insn, i), static_cast<int64_t>(code.size() - 1));
        } else {
            OperandLayout layout = info.operands();
            for (int i = 0; i < layout.count; ++i) {
                auto idx = static_cast<size_t>(i);
                OperandKind kind = layout.kinds[idx];
                int64_t got = insn.operands[idx];
                // Decoding leaves the operand unsigned: -7 comes back as 249, and the cast to
                // int8_t turns that into -7 for the comparison.
                if (kind == OperandKind::Byte) got = static_cast<int8_t>(got);
                if (kind == OperandKind::Short) got = static_cast<int16_t>(got);
                EXPECT_EQ(got, e.operands[idx]) << "operand " << i;
            }
        }
    }
    // The RETURN_VOID after the label was not put in the expected list, so it is read separately
    // before checking that nothing is left.
    DecodedInstruction last;
    ASSERT_TRUE(decodeInstruction(r, last));
    EXPECT_EQ(last.opcode, Opcode::RETURN_VOID);
    EXPECT_TRUE(r.atEnd());

    std::string text = UnitPrinter(unit).print();
    // The two leading spaces and the line break tie each piece to the end of the offset column and
    // of the line, so extra text after the operands would fail. The switch line is left open
    // because its targets follow.
    const char* lines[] = {
        "  GET_PROPERTY  #1 QName(package \"\", \"p\")\n",
        "  CALL_PROPERTY  #1 QName(package \"\", \"p\"), 300\n",
        "  PUSH_BYTE  -7\n",
        "  PUSH_SHORT  -30000\n",
        "  PUSH_INT  #1 -123456\n",
        "  PUSH_UINT  #1 4294967295\n",
        "  PUSH_DOUBLE  #1 0.1\n",
        "  PUSH_STRING  #3 \"s\"\n",
        "  PUSH_NAMESPACE  #2 package \"n\"\n",
        "  GET_SCOPE_OBJECT  200\n",
        "  HAS_NEXT_2  r300, r300\n",
        "  NEW_FUNCTION  method #300\n",
        "  NEW_CLASS  class #300\n",
        "  NEW_CATCH  handler #300\n",
        "  CALL_METHOD  300, 300\n",
        "  DEBUG  1, #3 \"s\", 255, 300\n",
        "  ABS_JUMP  0xFFFFFFF0, 300\n",
        "  LOOKUP_SWITCH  default -> ",
    };
    for (const char* line : lines)
        EXPECT_TRUE(contains(text, line)) << "missing: " << line;
    std::string target = std::to_string(code.size() - 1);
    // Offsets are padded to four digits. The single 0 in front works while the target has three
    // digits, so a much longer body would need other padding here.
    EXPECT_TRUE(contains(text, "  JUMP  -> 0" + target + "\n")) << text;
    EXPECT_TRUE(contains(text, "    > 0" + target + "  RETURN_VOID\n"));
}

// Traces to a stack of 2 after PUSH_NULL on top of the local, a scope depth of 1 after PUSH_SCOPE,
// and 6 locals because index 5 is used.
TEST(KvbPrinter, NotesHeadersTooSmallForTheirCode) {
    UnitWriter w;
    uint32_t m = w.method({});
    BodyBuilder& b = w.body(m);
    b.getLocal(0);
    b.op(Opcode::PUSH_SCOPE);
    b.op(Opcode::GET_LOCAL, 5);
    b.op(Opcode::PUSH_NULL);
    b.op(Opcode::POP);
    b.op(Opcode::RETURN_VALUE);
    // Left alone, the builder supplies these figures itself, as it does for the bodies in
    // FullUnit. They are set after the last instruction to replace its results with values that
    // are each too small.
    b.maxStack = 1;
    b.maxScopeDepth = 0;
    b.localCount = 1;
    BodyBuilder& good = w.body(w.method({}));
    good.op(Opcode::RETURN_VOID);
    std::string text = UnitPrinter(decode(w.finish())).print();
    EXPECT_TRUE(contains(text, "RETURN_VALUE\n"
                               "    note: the code needs max stack 2\n"
                               "    note: the code needs max scope depth 1\n"
                               "    note: the code uses 6 locals\n"
                               "    exceptions 0\n"))
        << text;
    // The inner search finds the last of the three notes, and adding 1 starts the outer search
    // just past its beginning, so only a further note can match.
    EXPECT_EQ(text.find("note:", text.find("note: the code uses") + 1), std::string::npos)
        << "the good body has no notes";
}

TEST(KvbPrinter, QuotesAndNumbersAreUnambiguous) {
    EXPECT_EQ(quoteText("a\"b\\c\n\t\x01\x7F"), "\"a\\\"b\\\\c\\n\\t\\x01\\x7F\"");
    EXPECT_EQ(quoteText("\xC3\xA9"), "\"\xC3\xA9\"") << "valid UTF-8 is kept";
    // 0xC3 announces a two-byte character, but the parenthesis cannot continue one. Only the bad
    // byte is escaped and the parenthesis is kept; 0xFF does not occur in UTF-8 at all.
    EXPECT_EQ(quoteText("\xC3(\xFF"), "\"\\xC3(\\xFF\"") << "invalid UTF-8 bytes are escaped";
    EXPECT_EQ(doubleText(0.1), "0.1");
    // The sign has to be shown, since the number pool treats the two zeros as different entries.
    EXPECT_EQ(doubleText(-0.0), "-0");
    EXPECT_EQ(doubleText(1e300), "1e+300");
    EXPECT_EQ(doubleText(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(doubleText(std::nan("")), "NaN");
}

// decode() must still succeed here: indices out of range and broken code pass through decoding,
// and it is the printer that has to mark them.
TEST(KvbPrinter, BadIndicesAndBadCodeArePrintedNotTrusted) {
    UnitWriter w;
    uint32_t m = w.method({{}, {77}, 0, 0, {}, {}}); // parameter type out of range
    BodyBuilder& b = w.body(m);
    Label out = b.newLabel();
    b.op(Opcode::PUSH_STRING, 55);
    b.op(Opcode::GET_PROPERTY, 66);
    b.branch(Opcode::JUMP, out);
    // The opcode is at offset 8, after instructions of 2, 2 and 4 bytes. Its first operand starts
    // at 9 and needs 3 bytes, but the code ends after 2.
    b.raw({0x1B, 0x00, 0x00}); // truncated LOOKUP_SWITCH
    // The label is bound at 11, one past the last byte, so the jump is well formed but leads
    // outside the code.
    b.bind(out);
    b.maxStack = 1;
    b.localCount = 2;
    b.maxScopeDepth = 0;
    Bytes bytes = w.finish();
    DecodedUnit unit = decode(bytes);
    std::string text = UnitPrinter(unit).print();
    EXPECT_TRUE(contains(text, "method #0 (#77 <out of range>) : *")) << text;
    EXPECT_TRUE(contains(text, "PUSH_STRING  #55 <out of range>"));
    EXPECT_TRUE(contains(text, "GET_PROPERTY  #66 <out of range>"));
    EXPECT_TRUE(contains(text, "JUMP  -> 0011 <outside the code>"));
    // The column shows the offset within the body, while the message adds the start of the code to
    // give the place in the file.
    EXPECT_TRUE(contains(text, "      0009  <error at file offset " +
                                   std::to_string(unit.bodyCodeOffsets[0] + 9) +
                                   ": read past the end: LOOKUP_SWITCH operand 1 needs 3 bytes, 2 left>"))
        << text;
}

} // namespace
} // namespace korvex::kvb
