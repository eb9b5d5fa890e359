// Parses and serialises a generated document of about 10 MB (a catalogue of
// records with attributes, namespaces, entities, CDATA and nested elements)
// and reports MB/s; runs `xmllint --noout` on the same file in the same run
// and reports the ratio of the two parse times. Each figure is the best of
// nine runs, with the median beside it (the machine may be shared).
//   korvex_xml_bench [megabytes]          the in-process figures
//   korvex_xml_bench --write FILE [MB]    writes the generated document
//   korvex_xml_bench --once FILE          parses and prints FILE once, for
//                                         timing as a whole process beside
//                                         xmllint --noout FILE
#include "library/xml/XmlElement.h"
#include "library/xml/XmlParser.h"
#include "library/xml/XmlRuntime.h"
#include "library/xml/XmlSerializer.h"
#include "memory/Collector.h"
#include "memory/ExplicitAllocator.h"
#include "memory/PageHeap.h"
#include "objects/NamespaceInternTable.h"
#include "values/String.h"
#include "values/ValueRuntime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace korvex;

namespace {

// Generates a catalogue document, then measures how fast it is decoded, parsed and printed, with
// xmllint parsing the same bytes from a temporary file. In main one collector and one set of
// runtime objects serve all the rounds, so each round allocates on a heap that earlier rounds have
// used. The runtime objects are built in a fixed order, each from the ones before it, both in main
// and in parseFileOnce. The text depends on the requested size alone, so equal sizes give equal
// documents.
std::string generate(size_t bytes) {
    std::string out = "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:bench:catalog\" xmlns:m=\"urn:bench:meta\">\n";
    // The size is checked before each record, so the last one is completed and the result ends
    // slightly above the requested size. A size smaller than the header gives a catalogue without
    // records.
    for (size_t i = 0; out.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        // The remainders vary the content in fixed cycles. Record 7 gets id r7, revision 0, status
        // active, tag beta-7 and price 7.99, while each third record, starting with 0, is retired.
        out += "  <record id=\"r" + n + "\" m:rev=\"" + std::to_string(i % 7) + "\" status=\"" +
               (i % 3 ? "active" : "retired") + "\">\n";
        out += "    <title>Item number " + n + " &amp; friends</title>\n";
        out += "    <m:tags><m:tag>alpha</m:tag><m:tag>beta-" + std::to_string(i % 13) + "</m:tag></m:tags>\n";
        out += "    <price currency=\"EUR\">" + std::to_string(i % 1000) + ".99</price>\n";
        out += "    <note><![CDATA[free text with <markup> that stays as is]]></note>\n";
        out += "    <description>A longer description of record " + n +
               " so that text nodes above the interning limit appear as well.</description>\n";
        out += "  </record>\n";
    }
    out += "</catalog>\n";
    return out;
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// One parse and one serialisation of a file, as a whole process (start-up,
// the file read and the UTF-8 decoding included), for timing beside
// `xmllint --noout FILE` from outside.
int parseFileOnce(const char* path) {
    std::string document;
    if (FILE* in = std::fopen(path, "rb")) {
        char buffer[1 << 16];
        size_t n;
        // fread returns a short count at the end of the file, so only n bytes of the buffer are
        // appended.
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            document.append(buffer, n);
        std::fclose(in);
    } else {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    // Each object takes a reference to earlier ones, so the declaration order is required.
    // Destruction runs in reverse, which keeps the heap alive until its users are gone.
    PageHeap heap;
    ExplicitAllocator allocator{heap};
    Collector gc{heap, allocator};
    ValueRuntime runtime{gc};
    NamespaceInternTable namespaces{gc};
    namespaces.installPublicNamespace(runtime);
    XmlRuntime xml{runtime};
    String* text = String::fromUtf8(gc, document.data(), document.size());
    XmlParseResult result = XmlParser::parse(xml, text, nullptr);
    if (!result.ok()) {
        std::fprintf(stderr, "parse failed: %d\n", static_cast<int>(result.error));
        return 1;
    }
    // Gathers all children of the result's root, so that everything at top level is printed. The
    // timed rounds in main print only the first child.
    std::vector<XmlNode*> top;
    for (uint32_t i = 0; i < result.root->childCount(); ++i)
        top.push_back(result.root->childAt(i));
    String* printed = XmlSerializer::listToXmlString(xml, top.data(), top.size());
    // The two numbers have different units: bytes of UTF-8 read and string units printed.
    std::printf("%zu bytes parsed, %u units printed\n", document.size(), printed->length());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--once")
        return parseFileOnce(argv[2]);
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--write") {
        size_t megabytes = argc == 4 ? static_cast<size_t>(std::atoi(argv[3])) : 10;
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file. Megabytes are decimal here, so the default 10 means 10,000,000 bytes.
        std::ofstream(argv[2], std::ios::binary) << generate(megabytes * 1000 * 1000);
        return 0;
    }
    size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 10;
    std::string document = generate(megabytes * 1000 * 1000);
    // Uses the real document size, which is a little over the requested one, so the rates refer to
    // the bytes processed.
    double mb = static_cast<double>(document.size()) / 1e6;
    // The process id keeps runs that overlap in time from writing to the same file.
    std::string path = "/tmp/korvex_xml_bench_" + std::to_string(::getpid()) + ".xml";
    // The temporary stream closes here, so the file is complete before xmllint first opens it.
    std::ofstream(path, std::ios::binary) << document;

    PageHeap heap;
    ExplicitAllocator allocator{heap};
    Collector gc{heap, allocator};
    ValueRuntime runtime{gc};
    NamespaceInternTable namespaces{gc};
    namespaces.installPublicNamespace(runtime);
    XmlRuntime xml{runtime};

    const int kRuns = 9;
    // The large start values lose to any real measurement. bestLint keeps its value if no xmllint
    // run succeeds, and the report tests for that.
    double bestConvert = 1e9, bestParse = 1e9, bestSerialise = 1e9, bestLint = 1e9;
    std::vector<double> parses, lints;
    size_t printedLength = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Neighbouring phases share a time stamp: t0 to t1 is decoding, t1 to t2 parsing and t2 to
        // t3 printing, with the cheap result check falling into the last.
        double t0 = seconds();
        String* text = String::fromUtf8(gc, document.data(), document.size());
        double t1 = seconds();
        XmlParseResult result = XmlParser::parse(xml, text, nullptr);
        double t2 = seconds();
        if (!result.ok()) {
            std::fprintf(stderr, "parse failed: %d\n", static_cast<int>(result.error));
            return 1;
        }
        String* printed = XmlSerializer::toXmlString(xml, result.root->childAt(0));
        double t3 = seconds();
        printedLength = printed->length();
        bestConvert = std::min(bestConvert, t1 - t0);
        bestParse = std::min(bestParse, t2 - t1);
        parses.push_back(t2 - t1);
        bestSerialise = std::min(bestSerialise, t3 - t2);

        std::string command = "xmllint --noout " + path + " 2>/dev/null";
        double l0 = seconds();
        // The command runs through a shell, so this time covers starting the processes and reading
        // the file as well as parsing.
        int status = std::system(command.c_str());
        double l1 = seconds();
        // A missing program or a failed parse gives a non-zero status, and such a run is left out
        // of both the best time and the median.
        if (status == 0) {
            bestLint = std::min(bestLint, l1 - l0);
            lints.push_back(l1 - l0);
        }
    }
    std::remove(path.c_str());

    std::printf("document: %.1f MB, printed %.1f M units\n", mb, static_cast<double>(printedLength) / 1e6);
    std::printf("UTF-8 to UTF-16:  %8.1f MB/s\n", mb / bestConvert);
    // Takes the vector by value, so sorting leaves the caller's order alone. Nine values give
    // index 4, the fifth smallest; an even count gives the upper of the two middle ones, and an
    // empty list gives 0.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("korvex parse:     %8.1f MB/s (%.3f s; median %.3f s)\n", mb / bestParse, bestParse, median(parses));
    // The rate divides the input size, not the printed size, by the time, which makes it
    // comparable with the parse rate.
    std::printf("korvex serialise: %8.1f MB/s of input (%.3f s)\n", mb / bestSerialise, bestSerialise);
    if (bestLint < 1e9) {
        std::printf("xmllint --noout:  %8.1f MB/s (%.3f s; median %.3f s; process start included)\n", mb / bestLint,
                    bestLint, median(lints));
        // Below 1 means korvex took less time. Its side excludes the UTF-8 decoding, which is
        // reported separately. At least one xmllint run succeeded on this path, so its median
        // comes from real measurements.
        std::printf("parse time ratio korvex / xmllint: %.2f (medians %.2f)\n", bestParse / bestLint,
                    median(parses) / median(lints));
        std::printf("parse+serialise ratio korvex / xmllint: %.2f\n", (bestParse + bestSerialise) / bestLint);
    } else {
        std::printf("xmllint not found: apt-get install libxml2-utils for the comparison\n");
    }
    return 0;
}
