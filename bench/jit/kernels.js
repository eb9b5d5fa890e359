// The kernels of JitKernelsBench.cpp in JavaScript, for node as the peer.
// Prints "<kernel> <nanoseconds per call>" for calls of 100000 iterations.
'use strict';

const N = 100000;

function intKernel(n) {
  let acc = 0;
  for (let i = 0; i < n; i++) acc = (Math.imul(acc, 31) + (i ^ (i >> 3))) | 0;
  return acc;
}

function doubleKernel(n) {
  let x = 1.0;
  for (let i = 0; i < n; i++) x = x * 0.999 + i * 0.001;
  return x;
}

function mix3(a, b, c) {
  return (Math.imul(a, 3) + (b ^ c)) | 0;
}

function callKernel(n) {
  let acc = 1;
  for (let i = 0; i < n; i++) acc = mix3(acc, i, 7);
  return acc;
}

function time(name, fn) {
  let sink = 0;
  for (let k = 0; k < 200; k++) sink ^= fn(N);  // warm-up: let the JIT settle
  let calls = 0;
  const start = process.hrtime.bigint();
  let now = start;
  while (now - start < 500000000n) {
    for (let k = 0; k < 20; k++) sink ^= fn(N);
    calls += 20;
    now = process.hrtime.bigint();
  }
  console.log(`${name} ${Number(now - start) / calls} ${sink & 1}`);
}

time('IntKernel', intKernel);
time('DoubleKernel', doubleKernel);
time('CallKernel', callKernel);
