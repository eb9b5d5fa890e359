// Indexed writes, then read-modify-write rounds, over a dense array of 10M
// elements; prints a checksum. The loops live in a function so that they
// measure the element accesses rather than global variable access.
var log = typeof print == "function" ? print : console.log;
function run(n, rounds) {
  var a = [];
  for (var i = 0; i < n; i++) a[i] = i & 1023;
  var sum = 0;
  for (var r = 0; r < rounds; r++) {
    for (var j = 0; j < n; j++) {
      sum += a[j];
      a[j] = (a[j] + r) & 1023;
    }
  }
  return sum;
}
log("index " + run(10000000, 2));
