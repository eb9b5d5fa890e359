// join of 1000000 elements, a few times.
var log = typeof print == "function" ? print : console.log;
var N = 1000000;
var a = [];
for (var i = 0; i < N; i++) a.push(i % 100);
var total = 0;
for (var r = 0; r < 3; r++) total += a.join(",").length;
log("join " + total);
