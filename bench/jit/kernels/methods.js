'use strict';
class Mixer {
  mix3(a, b, c) { return (Math.imul(a, 3) + (b ^ c)) | 0; }
  run(n) {
    let acc = 0;
    for (let i = 0; i < n; i++) acc = this.mix3(acc, i, i >> 2);
    return acc;
  }
  fib(n) { return n < 2 ? n : (this.fib(n - 1) + this.fib(n - 2)) | 0; }
}
const m = new Mixer();
console.log(m.run(50000000), m.fib(32));
