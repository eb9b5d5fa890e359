// Default (string order) and comparator sorts of 100000 numbers.
var log = typeof print == "function" ? print : console.log;
var N = 100000;
var seed = 42;
function next() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; }
var base = [];
for (var i = 0; i < N; i++) base.push(next() % 1000000);
var a = base.slice(0);
a.sort();
var b = base.slice(0);
b.sort(function(x, y) { return x - y; });
log("sort_numbers " + a[0] + " " + a[N - 1] + " " + b[0] + " " + b[N >> 1] + " " + b[N - 1]);
