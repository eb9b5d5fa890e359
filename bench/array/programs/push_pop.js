// push then pop every element, several rounds; prints a checksum.
var log = typeof print == "function" ? print : console.log;
var N = 1000000, ROUNDS = 4;
var sum = 0;
for (var r = 0; r < ROUNDS; r++) {
  var a = [];
  for (var i = 0; i < N; i++) a.push(i);
  while (a.length > 0) sum += a.pop();
}
log("push_pop " + sum);
