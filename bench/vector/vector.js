// The workloads of vector.ks for node, with Int32Array and Float64Array for
// the vectors and a DataView over a growing ArrayBuffer for the ByteArray
// (big-endian ints, as ByteArray's default order). Same output format.
const rounds = 3;
const n = 10000000;

function intLoops() {
  const a = new Int32Array(n);
  const b = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    a[i] = i & 1023;
    b[i] = (i >> 3) & 255;
  }
  let sum = 0;
  for (let j = 0; j < n; j++) sum = (sum + a[j]) | 0;
  let dot = 0;
  for (let k = 0; k < n; k++) dot += a[k] * b[k];
  return sum + dot;
}

function numberLoops() {
  const a = new Float64Array(n);
  const b = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    a[i] = i * 0.5;
    b[i] = 1.0 / (1 + (i & 15));
  }
  let sum = 0;
  for (let j = 0; j < n; j++) sum += a[j];
  let dot = 0;
  for (let k = 0; k < n; k++) dot += a[k] * b[k];
  return Math.floor(sum + dot);
}

function bytesLoops() {
  // A growable buffer with a write position, doubling like ByteArray's.
  let buffer = new ArrayBuffer(4096);
  let view = new DataView(buffer);
  let length = 0;
  for (let i = 0; i < n; i++) {
    if (length + 4 > buffer.byteLength) {
      const grown = new ArrayBuffer(Math.max(buffer.byteLength * 2, length + 4));
      new Uint8Array(grown).set(new Uint8Array(buffer, 0, length));
      buffer = grown;
      view = new DataView(buffer);
    }
    view.setInt32(length, i ^ 0x5A5A);
    length += 4;
  }
  let sum = 0;
  for (let position = 0; position + 4 <= length; position += 4) sum += view.getInt32(position);
  return sum;
}

function measure(name, work) {
  let best = -1;
  let check = 0;
  for (let r = 0; r < rounds; r++) {
    const start = Date.now();
    check = work();
    const ms = Date.now() - start;
    if (best < 0 || ms < best) best = ms;
  }
  console.log(name, best, check);
}

measure("int", intLoops);
measure("number", numberLoops);
measure("bytes", bytesLoops);
