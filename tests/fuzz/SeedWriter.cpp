// fuzz_seeds: writes the generated part of the seed corpora into
// <corpus>/<target>/ (scripts/fuzz seed). Units come from kvc (the golden
// sources and the scripts below) and from the UnitWriter; XM modules from
// the xmgen writer; texts from the tables below. Each file is named by a
// hash of its bytes, as libFuzzer names its own, so writing twice adds
// nothing.
#include "compiler/Compiler.h"
#include "format/UnitWriter.h"
#include "library/bytes/ByteStream.h"
#include "tools/xmgen/XmWriter.h"

#include <bit>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace korvex;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Set once in main before the first seed is written; writeSeed joins every target name to it.
fs::path corpusRoot;

// The file name comes from a 64-bit xor-then-multiply hash of the bytes, where unsigned overflow
// simply wraps. Equal bytes for one target therefore land on the same path and rewrite the same
// file.
void writeSeed(const std::string& target, const Bytes& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    char name[32];
    // The padding to 16 hex digits keeps all names the same length: 5 characters of "seed-", 16
    // digits and the terminator take 22 of the 32 bytes.
    std::snprintf(name, sizeof name, "seed-%016llx", static_cast<unsigned long long>(hash));
    // An ofstream does not create directories, so the target's directory has to exist before the
    // open. The call does nothing when it is already there.
    fs::create_directories(corpusRoot / target);
    std::ofstream out(corpusRoot / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Nothing separates the head bytes from the text and no length is added: {2, 16} with "zz" gives
// 02 10 7A 7A.
Bytes prefixed(std::initializer_list<uint8_t> head, std::string_view text) {
    Bytes out(head);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Neighbouring string literals join into one entry, so a missing comma would silently merge two
// scripts into one seed. An entry need not compile to be useful, because its text is written as a
// seed either way.
const char* const kScripts[] = {
    "var x = 1; x += 2; trace(x);",
    "function f(a, b) { return a + b * 2; } f(1, 2.5);",
    "var s:String = 'a' + \"b\\n\\u0041\"; var n:Number = s.length;",
    "var i:int = 0; for (var k:int = 0; k < 10; k++) { i += k; if (i > 20) break; else continue; }",
    "var o = {a: 1, b: [1, 2, 3]}; for (var p in o) trace(p); for each (var v in o.b) trace(v);",
    "switch (x) { case 1: y = 2; break; case 2: case 3: y = 3; break; default: y = 0; }",
    "try { throw new Error('e'); } catch (e:Error) { trace(e); } finally { trace('done'); }",
    "var f = function(n) { return n <= 1 ? 1 : n * arguments.callee(n - 1); }; f(5);",
    "package p { public class A { public var x:int = 1; public function A() {} public function get y():int "
    "{ return x; } public function set y(v:int):void { x = v; } } }",
    "package { public interface I { function m():void; } public class B implements I { public function m():void "
    "{} } }",
    "package { public class C { public static const K:String = 'k'; private var v:Number; protected function "
    "g():void {} } }",
    "namespace ns = 'urn:x'; use namespace ns; ns var q = 1; trace(ns::q);",
    "var v:Vector.<int> = new Vector.<int>(); v.push(1); var w:Vector.<Vector.<String>> = null;",
    "var x:XML = <a b='1'><c>{1 + 2}</c></a>; trace(x.c, x.@b, x..c);",
    "var r = /a+b?/g; var t = typeof r; var d = delete o.a; var u = void 0;",
    "do { i--; } while (i > 0); while (true) { if (i++ > 3) break; }",
    "label: for (;;) { for (;;) { break label; } }",
    "with (o) { a = 2; } var b = o instanceof Object; var c = 'a' in o; var e = o is Object; var g = o as Object;",
    "var a = 1 << 3 >> 1 >>> 2 & 7 | 8 ^ 3; var b = ~a; var c = !a && a || -a; a %= 3; a <<= 1;",
    "function r(...rest) { return rest.length; } function d(a = 1, b:String = 'x') { return a; }",
    "const K = 0x1F + 1e3 + .5 + 07; var big = 4294967296; var neg = -2147483648;",
    "class Base { function Base() { super(); } } class Derived extends Base { override public function "
    "toString():String { return 'd'; } }",
    "var x = new Object(); x.y = new Array(3); x.z = x.y[1]; x['w'] = x.y.length;",
};

// Every source gives a text seed, and those that compile also give a unit that seeds both unit
// targets.
void kvcSeeds(const fs::path& goldenDir) {
    std::vector<std::string> sources(std::begin(kScripts), std::end(kScripts));
    // directory_iterator throws on a missing directory, so this test lets the run go on with the
    // built-in scripts alone.
    if (fs::is_directory(goldenDir)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(goldenDir)) {
            // The scan does not descend into subdirectories; a source counts only if it lies
            // directly in goldenDir.
            if (entry.path().extension() != ".ks")
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            sources.push_back(text.str());
        }
    }
    for (const std::string& source : sources) {
        // Written before compiling, so a source that the compiler rejects still reaches the kvc
        // corpus.
        writeSeed("kvc", bytesOf(source));
        // A new compiler for each source keeps the sources apart, so one script's declarations or
        // errors cannot affect the next.
        kvc::Compiler compiler;
        compiler.addSource("seed.ks", source);
        Bytes unit;
        if (compiler.compile(unit)) {
            writeSeed("unit_decoder", unit);
            writeSeed("unit_parser", unit);
        }
    }
}

// A unit with an entry in every pool and every kind of trait.
void writerSeeds() {
    // The calls run from the bottom up: names and constants first, then methods, then the class,
    // then the script, because each record refers to earlier items by the index the writer
    // returned.
    kvb::UnitWriter w;
    uint32_t pub = w.publicNamespace();
    uint32_t object = w.qname(pub, "Object");
    uint32_t intType = w.qname(pub, "int");
    uint32_t set = w.namespaceSet({pub, w.packageNamespace("p"), w.privateNamespace("q")});
    // The results of this call and the next few are dropped; they are made for the entries they
    // add to the unit.
    w.multiname("m", set);
    w.multinameLate(set);
    w.rtqnameLateAttribute();
    w.typeName(w.qname(pub, "Vector"), {intType});
    w.number(0.5);
    w.integer(-3);
    kvb::MethodSignature sig;
    sig.paramTypes = {intType};
    // The single int parameter gets a default of 7, so the one method covers both parameter types
    // and optional values.
    sig.optionals = {{w.integer(7), kvb::ValueKind::Int}};
    uint32_t method = w.method(sig);
    kvb::BodyBuilder& body = w.body(method);
    // The labels from and to enclose the PUSH_NULL and POP pair. The label target lies behind the
    // first RETURN_VOID, so normal flow does not fall into it and the handler added below is what
    // leads there.
    kvb::Label from = body.here();
    body.op(kvb::Opcode::PUSH_NULL);
    body.op(kvb::Opcode::POP);
    kvb::Label to = body.here();
    body.op(kvb::Opcode::RETURN_VOID);
    kvb::Label target = body.here();
    body.op(kvb::Opcode::RETURN_VOID);
    body.addHandler(from, to, target, 0, w.qname(pub, "e"));
    // Each call adds a separate method whose body is a lone RETURN_VOID. The instance, the class
    // and the script each take one as initializer.
    auto trivial = [&w] {
        uint32_t m = w.method({});
        w.body(m).op(kvb::Opcode::RETURN_VOID);
        return m;
    };
    kvb::InstanceRecord inst;
    inst.name = w.qname(pub, "A");
    inst.baseName = object;
    inst.initializer = trivial();
    // The slot's default is the pooled integer 3, and the method trait reuses the method with the
    // handler built above.
    inst.traits = {kvb::Trait::slot(w.qname(pub, "x"), 1, intType, w.integer(3), kvb::ValueKind::Int),
                   kvb::Trait::method(w.qname(pub, "f"), 0, method)};
    kvb::ClassRecord cls;
    cls.initializer = trivial();
    cls.traits = {kvb::Trait::constant(w.qname(pub, "K"), 1, 0, w.string("k"), kvb::ValueKind::Utf8)};
    // The script's class trait needs this index, so the class has to be added before the script
    // record is filled in.
    uint32_t index = w.addClass(inst, cls);
    kvb::ScriptRecord script;
    script.initializer = trivial();
    script.traits = {kvb::Trait::classTrait(inst.name, 1, index)};
    w.addScript(script);
    Bytes unit = w.finish();
    writeSeed("unit_decoder", unit);
    writeSeed("unit_parser", unit);
    // The first half of the same unit gives the decoder an input that breaks off in the middle.
    writeSeed("unit_decoder", Bytes(unit.begin(), unit.begin() + static_cast<long>(unit.size() / 2)));
}

void numberSeeds() {
    // Several entries sit on the edges of double: 2e-324 rounds to 0, 4.9e-324 to the smallest
    // positive value, and 9007199254740993 is 2^53 + 1, halfway between two doubles. Others stop
    // early or carry stray characters, such as "1e", "  0x" and "123abc".
    const char* const texts[] = {"0",      "-0",      "1.5",        "  12  ",      "0x1F",         "-0x10",
                                 "1e308",  "2e-324",  "4.9e-324",   "1.7976931348623157e308",  "Infinity",
                                 "-Infinity", ".5",   "5.",         "1e",          "0.1e-5",       "123abc",
                                 "\t\n 42", "9007199254740993",     "2.2250738585072011e-308",  "0.000001",
                                 "1e21",   "zz",      "  0x",       "+.e1",        "12345678901234567890"};
    for (const char* text : texts) {
        for (uint8_t radix : {0, 10, 16, 36, 2}) {
            writeSeed("number_text", prefixed({2, radix}, text));
        }
    }
    for (double x : {0.1, 1.0 / 3, 1e21, 123456789.0, 5e-324, 1.7976931348623157e308, -2.5, 1e-7, 4294967296.5,
                     0.3}) {
        // These seeds start with 0 where the text seeds above start with 2, and carry a raw double
        // in place of a radix and text.
        Bytes seed{0};
        // Taking the bits directly keeps the value exact. The loop below writes them low byte
        // first whatever the host order: -2.5 is C004000000000000 in hex, so its bytes are six
        // zeros, 04, C0.
        uint64_t bits = std::bit_cast<uint64_t>(x);
        for (int i = 0; i < 8; ++i)
            seed.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        writeSeed("number_text", seed);
    }
}

void textSeeds() {
    // Next to valid escapes there are a trailing bare percent sign, a surrogate encoded as UTF-8
    // (%ED%A0%80) and an overlong slash (%c0%af).
    const char* const texts[] = {"abc",          "a b&c=d#e",           "%41%42",       "%E2%82%AC",
                                 "%C3%A9%",      "%u20AC%U20AC%uD83D",  "%F0%9F%98%80", "%ED%A0%80",
                                 "%2F%3B%3f%23", "100%",                "%c0%af",       "http://x.y/p?q=1#f"};
    for (const char* text : texts)
        writeSeed("text_coding", prefixed({0}, text));
    // UTF-16: a pair, a lone high and a lone low surrogate, a BMP unit.
    writeSeed("text_coding", Bytes{1, 0x3D, 0xD8, 0x00, 0xDE, 'a', 0, 0x3D, 0xD8, 0x00, 0xDC, 0xAC, 0x20});
}

void dateSeeds() {
    // The valid layouts are mixed with impossible or doubled fields, such as February 30 at 25:61
    // and a repeated month name. Each text is written once per mode byte, with the same fixed
    // bytes after the mode.
    const char* const texts[] = {"Mon Dec 21 03:15:28 GMT+0100 2026", "Dec 21 2026",
                                 "12/21/2026 3:15:28 PM",             "Mon Dec 21 02:15:28 2026 UTC",
                                 "2026/12/21 10:00",                  "Jan 1 70 UTC-0530",
                                 "Tue, 1 Jan 1980 12:00:00 AM",       "Feb 30 2000 25:61",
                                 "1/2/3",                             "Dec Dec 21 2026"};
    for (const char* text : texts)
        for (uint8_t mode : {0, 1})
            writeSeed("date_parser", prefixed({mode, 0x3C, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, text));
}

void byteSeeds() {
    ByteStream s;
    // The opening phrase comes back at the end, which gives the compressor a repeat to work with.
    const char text[] = "the quick brown fox jumps over the lazy dog, the quick brown fox";
    (void)s.writeRaw(text, sizeof text - 1);
    (void)s.compress();
    Bytes compressed(s.data(), s.data() + s.length());
    // The length after the leading 0 takes two bytes, low byte first, with the high byte fixed at
    // 0. This holds because the compressed form of 64 characters stays well below 256 bytes; a
    // longer text would need a real high byte.
    Bytes seed{0, static_cast<uint8_t>(compressed.size()), 0};
    seed.insert(seed.end(), compressed.begin(), compressed.end());
    writeSeed("byte_stream", seed);
    // Extends the seed already written, so the corpus gets the same data once alone and once with
    // more bytes behind it.
    seed.insert(seed.end(), {12, 14, 7, 13, 8, 4, 0});
    writeSeed("byte_stream", seed);
    // UTF text with a byte-order mark, typed reads in both orders, round trips.
    writeSeed("byte_stream", Bytes{1, 9, 0, 0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 8, 9, 0, 10, 0, 0,
                                   4, 19, 4, 5, 6, 20, 4, 'a', 0, 0x3D, 0xD8, 21, 1, 2, 3, 4, 5, 6, 7, 8, 11, 3, 0,
                                   16, 0, 0, 2, 17, 9, 0, 7, 15, 4, 0});
    // In the layout used above, 4, 0 is the length, and the data is the four bytes 0, 2, 'h', 'i'.
    writeSeed("byte_stream", Bytes{0, 4, 0, 0, 2, 'h', 'i', 7, 3, 2, 1, 0, 9, 2, 0, 14});
}

void xmSeeds() {
    using namespace xmgen;
    ModuleDef basic;
    basic.channels = 2;
    basic.orders = {0, 1, 0};
    basic.pattern(0).rows = 8;
    basic.pattern(1).rows = 4;
    basic.instruments.push_back(simpleInstrument(synthesize(Wave::Square, 32, 1, 16000)));
    basic.instruments.push_back(simpleInstrument(synthesize(Wave::Sine, 16, 2, 8000), 2, false));
    // The cell arguments are pattern, row and channel, and must stay inside the sizes set above: 8
    // rows in pattern 0, 4 in pattern 1, and 2 channels.
    basic.cell(0, 0, 0) = CellDef{49, 1, 0x40, 0, 0};
    basic.cell(0, 1, 1) = CellDef{61, 2, 0, 0x04, 0x44};   // vibrato
    basic.cell(0, 2, 0) = CellDef{0, 0, 0, 0x0A, 0x0F};    // volume slide
    basic.cell(0, 3, 1) = CellDef{97, 0, 0, 0, 0};         // key off
    basic.cell(0, 4, 0) = CellDef{37, 1, 0, 0x03, 0x20};   // tone portamento
    basic.cell(0, 5, 1) = CellDef{50, 2, 0, 0x0E, 0x91};   // retrigger
    basic.cell(0, 6, 0) = CellDef{0, 0, 0, 0x0F, 0x03};    // speed
    // Row 3 is the last row of pattern 1, and parameter 0 sends playback back to the first order.
    basic.cell(1, 3, 0) = CellDef{0, 0, 0, 0x0B, 0x00};    // position jump
    writeSeed("xm_loader", writeXm(basic));

    // Copied once the cells are filled in, so both modules hold the same music and differ in the
    // settings changed below.
    ModuleDef enveloped = basic;
    enveloped.linear = false;
    enveloped.packCells = false;
    // A reference into the copy; basic keeps its plain instrument.
    InstrumentDef& instrument = enveloped.instruments[0];
    // Positions rise (0, 10, 20, 40) and values stay within 0 to 64, as checkEnvelope in
    // FuzzXmLoader.cpp demands of a loaded envelope that is on.
    instrument.volumeEnvelope = {{{0, 64}, {10, 32}, {20, 48}, {40, 0}}, 1, 1, 2, 7};
    instrument.panningEnvelope = {{{0, 0}, {8, 64}}, 0, 0, 1, 5};
    instrument.vibratoType = 1;
    instrument.vibratoSweep = 4;
    instrument.vibratoDepth = 8;
    instrument.vibratoRate = 3;
    instrument.fadeout = 512;
    writeSeed("xm_loader", writeXm(enveloped));
}

void xmlSeeds() {
    // Some entries break XML rules on purpose: a repeated attribute, an end tag that does not
    // match, and a prefix that is never declared.
    const char* const texts[] = {
        "<a b='1' c=\"2\"><c>text</c><d/></a>",
        "<?xml version='1.0'?><!DOCTYPE r><r><!-- c --><?pi x?><![CDATA[<x>]]></r>",
        "<p:a xmlns:p='urn:p' xmlns='urn:d'><p:b p:x='1'/><c xmlns=''/></p:a>",
        "<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&unknown;</a>",
        "  text <b> x </b> tail ",
        "<a><b><c><d><e/></d></c></b></a>",
        "<a x='1' x='2'/>",
        "<a><b></a>",
        "<q:a/>",
        "<a xml:lang='en'>\n  <b/>\n</a>",
    };
    // FuzzXmlParser.cpp takes bit 0 of the mode as the UTF-16 switch and the next four bits as
    // flags. All three modes are even, so the text is read as UTF-8, with flags 0, 15 (30 >> 1)
    // and 7 (14 >> 1).
    for (const char* text : texts)
        for (uint8_t mode : {0, 30, 14})
            writeSeed("xml_parser", prefixed({mode}, text));
}

void regexpSeeds() {
    struct Case {
        uint8_t mode;
        const char* pattern;
        const char* subject;
    };
    // Includes the edge cases of an empty pattern, an unclosed group and a two-digit
    // back-reference.
    const Case cases[] = {
        {2, "a+", "baaab aa"},
        {0, "(a)(b)?(c)", "xac abc"},
        {6, "^x.$", "X1\nx2"},
        {2, "(?P<n>\\d+)-(\\w*)", "12-ab 3- 45-x"},
        {2, "", "abc"},
        {0, "[a-z]{2,3}?|\\bq", "Hello quick"},
        {34, "a # comment\n b", "ab"},
        {0, "(a|ab)(c|bcd)(d*)", "abcd"},
        {0, "\\u0041\\x{42}\\j", "ABj"},
        {2, "(?=a)|b", "aab"},
        {0, "((((((((((a))))))))))\\10", "aa"},
        {0, "(", "("},
    };
    for (const Case& c : cases) {
        // Pattern and subject follow with no separator, so the length byte alone tells where the
        // pattern ends. The first case becomes 2, 2, 255, then "a+baaab aa". A pattern must stay
        // below 256 bytes to fit.
        Bytes seed{c.mode, static_cast<uint8_t>(std::strlen(c.pattern)), 255};
        seed.insert(seed.end(), c.pattern, c.pattern + std::strlen(c.pattern));
        seed.insert(seed.end(), c.subject, c.subject + std::strlen(c.subject));
        writeSeed("regexp", seed);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
        return 2;
    }
    corpusRoot = argv[1];
    // The golden sources are found relative to the corpus: tests/fuzz/corpus leads to
    // tests/compiler/golden. The path runs through the corpus directory itself, so on POSIX that
    // directory must already exist for the sources to be found.
    kvcSeeds(corpusRoot / ".." / ".." / "compiler" / "golden");
    writerSeeds();
    numberSeeds();
    textSeeds();
    dateSeeds();
    byteSeeds();
    xmSeeds();
    xmlSeeds();
    regexpSeeds();
    return 0;
}
