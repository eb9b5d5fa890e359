// The regular-expression task of RegExpTaskBench.cpp, in node: the same
// generated text, the same patterns, the same repetitions. Prints one JSON
// object: the checksums and the best time of each part in nanoseconds.
"use strict";

const SIZE = Number(process.argv[2] || 5000000);
const REPS = Number(process.argv[3] || 5);

// Park-Miller-style linear congruential text generator (exact in doubles).
function generate(size) {
    const letters = "acgtBDHKMNRSVWY";
    const weights = [0.27, 0.12, 0.12, 0.27, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02];
    const cumulative = [];
    let sum = 0;
    for (const w of weights) { sum += w; cumulative.push(sum); }
    let seed = 42;
    const out = new Array(size);
    for (let i = 0; i < size; i++) {
        seed = (seed * 3877 + 29573) % 139968;
        const r = seed / 139968;
        let k = 0;
        while (k < cumulative.length - 1 && r >= cumulative[k]) k++;
        out[i] = letters[k];
    }
    return out.join("");
}

const variants = [
    "agggtaaa|tttaccct", "[cgt]gggtaaa|tttaccc[acg]", "a[act]ggtaaa|tttacc[agt]t",
    "ag[act]gtaaa|tttac[agt]ct", "agg[act]taaa|ttta[agt]cct", "aggg[acg]aaa|ttt[cgt]ccct",
    "agggt[cgt]aa|tt[acg]accct", "agggta[cgt]a|t[acg]taccct", "agggtaa[cgt]|[acg]ttaccct",
];
const replacements = [
    ["tHa[Nt]", "<4>"], ["aND|caN|Ha[DS]|WaS", "<3>"], ["a[NSt]|BY", "<2>"],
    ["<[^>]*>", "|"], ["\\|[^|][^|]*\\|", "-"],
];

function best(fn) {
    let min = Infinity, result;
    for (let r = 0; r < REPS; r++) {
        const t0 = process.hrtime.bigint();
        result = fn();
        const ns = Number(process.hrtime.bigint() - t0);
        if (ns < min) min = ns;
    }
    return [min, result];
}

const text = generate(SIZE);
const [countNs, counts] = best(() => variants.map(v => (text.match(new RegExp(v, "g")) || []).length));
const [replaceNs, replacedLength] = best(() => {
    let s = text;
    for (const [p, r] of replacements) s = s.replace(new RegExp(p, "g"), r);
    return s.length;
});
const [caselessNs, caselessCount] = best(() => (text.match(/gg[a-c]T/gi) || []).length);
console.log(JSON.stringify({ counts, replacedLength, caselessCount, countNs, replaceNs, caselessNs }));
