'use strict';
function mix3(a, b, c) { return (Math.imul(a, 3) + (b ^ c)) | 0; }
function callKernel(n) {
  let acc = 0;
  for (let i = 0; i < n; i++) acc = mix3(acc, i, i >> 2);
  return acc;
}
function fib(n) { return n < 2 ? n : (fib(n - 1) + fib(n - 2)) | 0; }
console.log(callKernel(50000000), fib(32));
