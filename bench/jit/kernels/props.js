'use strict';
class Particle { constructor(x, v) { this.x = x; this.v = v; this.hits = 0; } }
function step(p, n) {
  for (let i = 0; i < n; i++) {
    p.x = p.x + p.v;
    if (p.x > 100) { p.x = p.x - 100; p.hits = (p.hits + 1) | 0; }
  }
  return p.x + p.hits;
}
console.log(step(new Particle(0, 0.7), 100000000));
