// Sort of 1M numbers with NUMERIC (where the engine has no such option, with the equivalent comparator).
var log = typeof print == "function" ? print : console.log;
var N = 1000000;
var seed = 42;
function next() { seed = (seed * 16807) % 2147483647; return seed; }
var a = [];
for (var i = 0; i < N; i++) a.push(i % 4 == 0 ? (next() % 2000000) / 8 : next() % 1000000);
if (typeof Array.NUMERIC == "number") a.sort(Array.NUMERIC); else a.sort(function(x, y) { return x - y; });
log("sort_numeric " + a[0] + " " + a[N >> 2] + " " + a[N >> 1] + " " + a[N - 1]);
