// join of 1M elements (numbers and strings), a few times.
var log = typeof print == "function" ? print : console.log;
var N = 1000000;
var a = [];
for (var i = 0; i < N; i++) a.push(i % 3 == 0 ? "s" + (i % 100) : i % 1000);
var total = 0;
for (var r = 0; r < 5; r++) total += a.join(",").length;
log("join " + total);
