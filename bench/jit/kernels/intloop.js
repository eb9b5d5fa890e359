'use strict';
function intKernel(n) {
  let acc = 0;
  for (let i = 0; i < n; i++) acc = (Math.imul(acc, 31) + (i ^ (i >> 3))) | 0;
  return acc;
}
let r = 0;
for (let k = 0; k < 20; k++) r = r ^ intKernel(10000000);
console.log(r);
