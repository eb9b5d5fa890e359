// Randomly mutated valid units: every outcome is success or a VerifyError
// (never a crash, a hang or a read outside the buffer). The loop is bounded
// by an iteration count and a time budget.
#include "tests/loader/LoaderTestSupport.h"

#include <chrono>
#include <random>
#include <set>

namespace korvex::test {
namespace {

// A unit that exercises every section: pools of every kind, a class
// hierarchy with an interface, slots with defaults, accessors, metadata,
// optional parameters, handlers and an activation.
kvb::Bytes richUnit() {
    UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t object = w.qname(pub, "Object");
    uint32_t intType = w.qname(pub, "int");
    uint32_t numberType = w.qname(pub, "Number");
    // The set mixes a public, a package and a private namespace, and the multinames below share
    // it.
    uint32_t set = w.namespaceSet({pub, w.packageNamespace("p"), w.privateNamespace("q")});
    w.multiname("m", set);
    w.multinameLate(set);
    w.rtqnameLateAttribute();
    w.typeName(w.qname(pub, "Vector"), {intType});
    uint32_t meta = w.metadata({w.string("NeedsDxns"), {{w.string("k"), w.string("v")}}});
    kvb::MethodSignature opt;
    opt.paramTypes = {intType, numberType};
    opt.optionals = {{w.integer(-3), kvb::ValueKind::Int}, {w.number(0.5), kvb::ValueKind::Double}};
    opt.paramNames = {w.string("a"), w.string("b")};
    uint32_t withOptionals = w.method(opt);
    kvb::BodyBuilder& body = w.body(withOptionals);
    // The handler covers the push and the pop. Its target lies behind the first return, so only
    // the handler leads there.
    kvb::Label from = body.here();
    body.op(Opcode::PUSH_NULL);
    body.op(Opcode::POP);
    kvb::Label to = body.here();
    body.op(Opcode::RETURN_VOID);
    kvb::Label target = body.here();
    body.op(Opcode::RETURN_VOID);
    body.addHandler(from, to, target, 0, w.qname(pub, "e"));
    // A trait on the body is enough to give the method an activation type, without the flag for it
    // in the signature.
    body.traits = {Trait::slot(w.qname(pub, "local"), 1, intType)};
    uint32_t getter = trivialMethod(w);
    uint32_t setter = trivialMethod(w, {intType});
    // The interface's method has no body, since a body for an interface method is an error. Base
    // supplies the implementation under the same name.
    uint32_t ifaceMethod = w.method({});
    uint32_t iface = addClass(
        w, {.name = "I", .flags = 0x04, .traits = {Trait::method(w.qname(pub, "im"), 0, ifaceMethod)}});
    uint32_t impl = trivialMethod(w);
    uint32_t base = addClass(
        w,
        {.name = "Base",
         .baseName = object,
         .traits = {Trait::slot(w.qname(pub, "x"), 1, intType, w.integer(3), kvb::ValueKind::Int),
                    Trait::slot(w.qname(pub, "y"), 2, numberType),
                    Trait::getter(w.qname(pub, "g"), 0, getter).withMetadata({meta}),
                    Trait::setter(w.qname(pub, "g"), 0, setter), Trait::method(w.qname(pub, "im"), 0, impl)},
         .staticTraits = {Trait::constant(w.qname(pub, "K"), 1, 0, w.string("k"), kvb::ValueKind::Utf8)},
         .interfaces = {w.instance(iface).name},
         .protectedNs = w.namespaceEntry(kvb::NamespaceKind::Protected, "Base")});
    uint32_t derived = addClass(w, {.name = "Derived", .baseName = w.instance(base).name, .flags = 0x02});
    // Binding the method as a script trait puts its defaults, handler and activation on a method
    // that belongs to a type.
    addScriptForClasses(w, {iface, base, derived}, {Trait::method(w.qname(pub, "f"), 0, withOptionals)});
    return w.finish();
}

class UnitFuzzTest : public LoaderTest {};

TEST_F(UnitFuzzTest, MutatedUnitsParseOrFailWithAVerifyError) {
    // The codes with which parsing may reject a unit. Resolving a type or a signature later may
    // add a few more, which are listed at those checks.
    const std::set<int> kCodes = {1107, 1042, 1032, 1033, 1080, 1079, 1027, 1043, 1045, 1059, 1060,
                                  1071, 1103, 1110, 1111, 1067, 1121, 1122, 1014, 1008, 1022};
    kvb::Bytes original = richUnit();
    // Without this check a broken starting unit would make nearly every mutation a rejection, and
    // the loop would prove little.
    ASSERT_TRUE(parse(original).ok()) << parse(original).status.describe();

    // The fixed seed gives the same sequence of mutations in each run, so a reported iteration can
    // be repeated; the deadline only decides how far the sequence goes.
    std::mt19937 random(12345);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int parsed = 0, rejected = 0;
    for (int iteration = 0; iteration < 20000 && std::chrono::steady_clock::now() < deadline; ++iteration) {
        kvb::Bytes bytes = original;
        // One to four edits, applied one after another to the same copy.
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The buffer is not empty here: each round starts from the full unit, and the edit
            // loop stops as soon as a truncation leaves nothing. Otherwise this would divide by
            // zero.
            size_t at = random() % bytes.size();
            switch (random() % 5) {
            case 0: // flip one bit
                bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1: // a random byte
                bytes[at] = static_cast<uint8_t>(random());
                break;
            case 2: // a large varint byte
                // The set high bit makes a varint run on into the next byte. For example, 0x05
                // turned into 0x85 and followed by 0x03 reads as 5 + 3 * 128 = 389, which makes
                // counts and indices jump.
                bytes[at] = static_cast<uint8_t>(0x80 | random());
                break;
            case 3: // truncate
                bytes.resize(at);
                break;
            default: // insert a byte
                bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(random()));
                break;
            }
            if (bytes.empty()) break;
        }
        ParseResult result = parse(bytes);
        if (result.ok()) {
            ++parsed;
            // Lazy decoding of the accepted bytes: resolving every type and
            // signature also ends in success or a VerifyError.
            BytecodeUnit* unit = result.unit;
            // Both sides of a class are resolved, the instance type and the class type, because
            // each has its own traits.
            for (uint32_t c = 0; c < unit->classCount(); ++c) {
                for (TypeDescriptor* t : {unit->instanceType(c), unit->classType(c)}) {
                    LoadStatus status = t->resolve();
                    ASSERT_TRUE(status.ok() || kCodes.count(status.code()) || status.code() == 1053 ||
                                status.code() == 1057 || status.code() == 1102)
                        << "iteration " << iteration << ": " << status.describe();
                }
            }
            for (uint32_t m = 0; m < unit->methodCount(); ++m) {
                LoadStatus status = unit->method(m)->resolveSignature();
                ASSERT_TRUE(status.ok() || kCodes.count(status.code()) || status.code() == 1102)
                    << "iteration " << iteration << ": " << status.describe();
            }
            continue;
        }
        ++rejected;
        ASSERT_TRUE(kCodes.count(result.status.code()))
            << "iteration " << iteration << ": " << result.status.describe();
        // Code 1008 is the one exception to the VerifyError rule and may also come as a TypeError.
        ASSERT_TRUE(result.status.errorClass() == ErrorClass::VerifyError ||
                    (result.status.code() == 1008 && result.status.errorClass() == ErrorClass::TypeError));
    }
    EXPECT_GT(rejected, 0);
    // More than 100 units have to be finished within the time budget, so a parser that becomes
    // very slow fails here even if its results are right.
    EXPECT_GT(parsed + rejected, 100);
}

} // namespace
} // namespace korvex::test
