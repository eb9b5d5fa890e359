// The peer of stringbuilder.ks in node: the same text built by string
// concatenation (node has no mutable string builder; concatenation is what
// scripts there write), and by an array of pieces joined at the end.
const pieces = 1000000;
const rounds = 5;

function concatLoop() {
  let s = "";
  for (let i = 0; i < pieces; i++) {
    s += "ab";
    s += (i & 7);
  }
  return s.length;
}

function joinLoop() {
  const parts = [];
  for (let i = 0; i < pieces; i++) {
    parts.push("ab");
    parts.push(i & 7);
  }
  return parts.join("").length;
}

function best(name, f) {
  let fastest = Infinity;
  let check = 0;
  for (let r = 0; r < rounds; r++) {
    const t0 = process.hrtime.bigint();
    check = f();
    const t = Number(process.hrtime.bigint() - t0) / 1e6;
    if (t < fastest) fastest = t;
  }
  console.log(name, Math.round(fastest), check);
}

best("concat", concatLoop);
best("join", joinLoop);
