// push 10M elements, then pop them all; prints a checksum. The loops live in
// a function so that they measure the array operations rather than global
// variable access.
var log = typeof print == "function" ? print : console.log;
function run(n) {
  var a = [];
  for (var i = 0; i < n; i++) a.push(i & 65535);
  var sum = 0;
  while (a.length > 0) sum += a.pop();
  return sum;
}
log("push_pop " + run(10000000));
