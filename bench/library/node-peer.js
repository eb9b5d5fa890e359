// The workloads of korvex_library_bench in JavaScript, for node as the peer.
// Prints one JSON object: benchmark name -> nanoseconds per iteration.
'use strict';

function random(seed) {
    // xorshift32: a fixed sequence so every run measures the same data.
    let x = seed >>> 0 || 1;
    return () => {
        x ^= x << 13; x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5; x >>>= 0;
        return x;
    };
}

function time(fn, minMs) {
    // Repeat until minMs have passed; report the mean of the timed runs.
    fn();
    let runs = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    while (elapsed < BigInt(minMs) * 1000000n) {
        fn();
        runs++;
        elapsed = process.hrtime.bigint() - start;
    }
    return Number(elapsed) / runs;
}

const results = {};
const next = random(2026);
const numbers = new Array(1000000);
for (let k = 0; k < numbers.length; k++) numbers[k] = (next() * 65536 + (next() & 0xffff)) % 100000000;

results.SortNumeric = time(() => Float64Array.from(numbers).sort(), 1500);
results.SortComparator = time(() => numbers.slice().sort((a, b) => a - b), 1500);
results.SortText = time(() => numbers.slice().sort(), 3000);

const instants = [];
for (let k = 0; k < 4096; k++) instants.push(((next() * 4096) + (next() & 4095)) % 4000000000000);
let sink = 0;
results.DateToString = time(() => {
    for (let k = 0; k < 4096; k++) sink += new Date(instants[k]).toString().length;
}, 1000) / 4096;
const texts = instants.map((t) => {
    const s = new Date(t).toUTCString(); // "Mon, 21 Dec 2026 02:15:28 GMT"
    return s.replace(' GMT', '');
});
results.DateParse = time(() => {
    for (let k = 0; k < 4096; k++) sink += Date.parse(texts[k]);
}, 1000) / 4096;
results.DateFromLocalFields = time(() => {
    for (let k = 0; k < 4096; k++) sink += new Date(2026, k % 12, k % 28 + 1, k % 24, 30, 15).getTime();
}, 1000) / 4096;
results.DateGetHours = time(() => {
    for (let k = 0; k < 4096; k++) sink += new Date(instants[k]).getHours();
}, 1000) / 4096;

const words = ['path', '/', ' ', 'caf\u00e9', '?q=1&r=2', '\u263a', 'x-y_z.~'];
let text = '';
const parts = [];
let length = 0;
while (length < 512 * 1024) {
    const w = words[next() % 7];
    parts.push(w);
    length += w.length;
}
text = parts.join('');
results.Escape = time(() => { sink += escape(text).length; }, 1000);
results.EncodeURIComponent = time(() => { sink += encodeURIComponent(text).length; }, 1000);
const encoded = encodeURIComponent(text);
results.DecodeURIComponent = time(() => { sink += decodeURIComponent(encoded).length; }, 1000);

if (sink === 42) console.error('');
console.log(JSON.stringify(results));
