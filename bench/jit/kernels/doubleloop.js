'use strict';
function doubleKernel(n) {
  let x = 1.0;
  for (let i = 0; i < n; i++) x = x * 0.999 + i * 0.001;
  return x;
}
let s = 0;
for (let k = 0; k < 20; k++) s += doubleKernel(10000000);
console.log(s);
