// Default sort of 100000 strings.
var log = typeof print == "function" ? print : console.log;
var N = 100000;
var seed = 7;
function next() { seed = (seed * 16807) % 2147483647; return seed; }
var a = [];
for (var i = 0; i < N; i++) a.push("k" + (next() % 1000000) + "x" + (i % 97));
a.sort();
log("sort_strings " + a[0] + " " + a[N >> 1] + " " + a[N - 1]);
