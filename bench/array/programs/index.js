// Indexed writes and reads over a dense array; prints a checksum.
var log = typeof print == "function" ? print : console.log;
var N = 1000000, ROUNDS = 5;
var a = new Array(N);
for (var i = 0; i < N; i++) a[i] = i & 1023;
var sum = 0;
for (var r = 0; r < ROUNDS; r++) {
  for (var j = 0; j < N; j++) {
    sum += a[j];
    a[j] = (a[j] + r) & 1023;
  }
}
log("index " + sum);
