// Typed arrays in place of typed vectors: a sieve and a dot product.
function sieve(n) {
    var flags = new Int32Array(n);
    var count = 0;
    for (var i = 2; i < n; i++) {
        if (flags[i] == 0) {
            count++;
            for (var j = i + i; j < n; j += i) flags[j] = 1;
        }
    }
    return count;
}
function dot(n, rounds) {
    var a = new Float64Array(n), b = new Float64Array(n);
    for (var i = 0; i < n; i++) { a[i] = i * 0.5; b[i] = 1.0 / (i + 1); }
    var s = 0;
    for (var r = 0; r < rounds; r++)
        for (var k = 0; k < n; k++) s += a[k] * b[k];
    return s;
}
console.log(sieve(10000000), dot(1000, 20000));
