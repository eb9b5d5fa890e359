// The regular-expression task beside node, in one run: counting nine
// alternation patterns over generated DNA-like text with global match, a
// caseless count, and five global replaces applied in turn. The same
// workload runs in node (regexp-peer.js), the checksums must agree, and the
// ratios korvex / node are printed (below 1: the korvex core is faster).
//
//   build/bench/regexp/korvex_regexp_task_bench [size [repetitions]]
#include "library/regexp/RegExp.h"
#include "library/regexp/RegExpStringOps.h"
#include "library/regexp/RegExpSubject.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvex::RegExp;
using korvex::RegExpStringOps;
using korvex::RegExpSubject;

// Builds one pseudo-random text, then times three jobs on it and compares them with node. generate
// makes the text, main runs each job through bestNs and keeps its checksum (match counts, the
// length after the replaces, a caseless count), and jsonNumber reads node's figures from the
// output of a child process. The patterns are plain char tables which widen turns into UTF-16
// inside the timed code. The checksums outlive the timing lambdas by reference capture, so they
// hold what the last repetition produced.
std::u16string generate(size_t size) {
    const char16_t* letters = u"acgtBDHKMNRSVWY";
    const double weights[] = {0.27, 0.12, 0.12, 0.27, 0.02, 0.02, 0.02, 0.02,
                              0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02};
    std::array<double, 15> cumulative{};
    double sum = 0;
    for (size_t i = 0; i < cumulative.size(); ++i) {
        // Running sums turn the weights into upper bounds: 0.27 for a, 0.39 for c, 0.51 for g and
        // so on up to about 1.
        sum += weights[i];
        cumulative[i] = sum;
    }
    double seed = 42;
    std::u16string out(size, u'a');
    for (size_t i = 0; i < size; ++i) {
        // The products stay far below 2^53, so the double arithmetic is exact and the same size
        // gives the same text in each run. From 42 the first step gives 192407 mod 139968 = 52439,
        // so r is about 0.375, which lies between 0.27 and 0.39 and picks c.
        seed = std::fmod(seed * 3877 + 29573, 139968);
        const double r = seed / 139968;
        size_t k = 0;
        // Stopping at the last index keeps k in range even if rounding leaves the final sum
        // slightly below r.
        while (k < cumulative.size() - 1 && r >= cumulative[k])
            ++k;
        out[i] = letters[k];
    }
    return out;
}

// Copies each char to one UTF-16 unit without decoding, so it suits ASCII text only, which the
// tables below are.
std::u16string widen(const char* text) {
    std::u16string out;
    while (*text)
        out += static_cast<char16_t>(*text++);
    return out;
}

// Each pattern joins an eight-letter sequence and its reverse complement, as agggtaaa and
// tttaccct. The counts are compared with node's as an ordered list, so the order here is part of
// the checksum.
const char* const kVariants[] = {
    "agggtaaa|tttaccct",         "[cgt]gggtaaa|tttaccc[acg]", "a[act]ggtaaa|tttacc[agt]t",
    "ag[act]gtaaa|tttac[agt]ct", "agg[act]taaa|ttta[agt]cct", "aggg[acg]aaa|ttt[cgt]ccct",
    "agggt[cgt]aa|tt[acg]accct", "agggta[cgt]a|t[acg]taccct", "agggtaa[cgt]|[acg]ttaccct",
};
// Order matters, since each replace works on the output of the one before. The generated text has
// no < or |, so the last two patterns match only what earlier steps put in: tHatggtHaN becomes
// <4>gg<4>, then |gg|, then a single dash.
const char* const kReplacements[][2] = {
    {"tHa[Nt]", "<4>"}, {"aND|caN|Ha[DS]|WaS", "<3>"}, {"a[NSt]|BY", "<2>"},
    {"<[^>]*>", "|"},   {"\\|[^|][^|]*\\|", "-"},
};

// Returns the fastest of reps runs, which is the one least disturbed by other load. With reps of
// zero or less fn never runs and the result is infinity.
template <typename Fn>
double bestNs(int reps, Fn fn) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ns);
    }
    return best;
}

// The number after "key": in node's one-line JSON output.
std::optional<double> jsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return std::nullopt;
    // The 3 skips the two quotes and the colon around the key. The quotes in the search also keep
    // a key from matching inside a longer one.
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// Writes compact JSON, so {3, 5} gives [3,5]. main looks for this exact text in node's output, so
// an added space would make equal counts look different.
std::string jsonCounts(const std::vector<size_t>& counts) {
    std::string text = "[";
    for (size_t i = 0; i < counts.size(); ++i)
        text += (i ? "," : "") + std::to_string(counts[i]);
    return text + "]";
}

} // namespace

int main(int argc, char** argv) {
    const size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5'000'000;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::u16string text = generate(size);

    std::vector<size_t> counts;
    const double countNs = bestNs(reps, [&] {
        // Clearing per repetition leaves nine counts at the end, however many repetitions ran.
        counts.clear();
        for (const char* variant : kVariants) {
            // Construction of the expression and the subject is inside the timed part, so their
            // cost belongs to the figure.
            RegExp re(widen(variant), u"g");
            RegExpSubject subject(text);
            counts.push_back(RegExpStringOps::matchGlobal(re, subject).size());
        }
    });
    size_t replacedLength = 0;
    const double replaceNs = bestNs(reps, [&] {
        // Each repetition starts from a fresh copy of the text, because the replaces overwrite s.
        // The copy is timed too.
        std::u16string s = text;
        for (const auto& pair : kReplacements) {
            RegExp re(widen(pair[0]), u"g");
            // s changes with each pair, so the subject is built anew for each one.
            RegExpSubject subject(s);
            s = RegExpStringOps::replace(re, subject, widen(pair[1]));
        }
        replacedLength = s.size();
    });
    size_t caselessCount = 0;
    const double caselessNs = bestNs(reps, [&] {
        // Ignoring case lets the class match the capital B of the generated text as well, so ggBt
        // counts just as ggat does.
        RegExp re(u"gg[a-c]T", u"gi");
        RegExpSubject subject(text);
        caselessCount = RegExpStringOps::matchGlobal(re, subject).size();
    });

    const bool jit = RegExp(u"a", std::nullopt).pattern().usesJit();
    std::printf("text %zu units, best of %d, JIT %s; counts %s, replaced length %zu, caseless %zu\n", size, reps,
                jit ? "on" : "off", jsonCounts(counts).c_str(), replacedLength, caselessCount);

    // The peer path is a string literal supplied as a macro and joined to its neighbours at
    // compile time. Node gets the same size and repetitions, without which the checksums could not
    // agree.
    const std::string command = "node '" KORVEX_REGEXP_PEER "' " + std::to_string(size) + " " +
                                std::to_string(reps) + " 2>/dev/null";
    std::string json;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            json += buffer;
        pclose(pipe);
    }
    const auto nodeCount = jsonNumber(json, "countNs");
    const auto nodeReplace = jsonNumber(json, "replaceNs");
    const auto nodeCaseless = jsonNumber(json, "caselessNs");
    // An absent node leaves json empty and all three lookups without a value. The program then
    // prints its own times and still exits with 0.
    if (!nodeCount || !nodeReplace || !nodeCaseless) {
        std::printf("%-10s %12.2f ms\n%-10s %12.2f ms\n%-10s %12.2f ms\n(node not available: no ratios)\n", "count",
                    countNs / 1e6, "replace", replaceNs / 1e6, "caseless", caselessNs / 1e6);
        return 0;
    }
    // A key missing from the output compares unequal to a number, so it counts as disagreement.
    // Exact comparison of doubles works here because both sides are whole numbers.
    const bool agree = json.find("\"counts\":" + jsonCounts(counts)) != std::string::npos &&
                       jsonNumber(json, "replacedLength") == double(replacedLength) &&
                       jsonNumber(json, "caselessCount") == double(caselessCount);
    std::printf("%-10s %12s %12s %8s\n", "part", "korvex ms", "node ms", "ratio");
    const struct {
        const char* name;
        double korvex;
        double node;
    } rows[] = {{"count", countNs, *nodeCount}, {"replace", replaceNs, *nodeReplace},
                {"caseless", caselessNs, *nodeCaseless}};
    for (const auto& row : rows)
        std::printf("%-10s %12.2f %12.2f %8.2f\n", row.name, row.korvex / 1e6, row.node / 1e6, row.korvex / row.node);
    // The ratios are already printed at this point; a mismatch adds the raw output of node and
    // sets exit status 1.
    if (!agree) {
        std::printf("checksums differ from node: %s\n", json.c_str());
        return 1;
    }
    std::printf("checksums agree with node\n");
    return 0;
}
