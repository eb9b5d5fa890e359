// spectral-norm: the largest singular value of the infinite matrix
// A(i,j) = 1 / ((i+j)(i+j+1)/2 + i + 1), by ten rounds of the power method on
// A'A. Dense floating-point loops over arrays. The checksum is the norm to 9
// places.
// @size full=4000 medium=730 quick=100
if (typeof print === "undefined") print = console.log;

function entry(i, j) {
    var s = i + j;
    return 1 / ((s * (s + 1)) / 2 + i + 1);
}

// out = A * v
function multiplyA(v, out, n) {
    for (var i = 0; i < n; i++) {
        var sum = 0;
        for (var j = 0; j < n; j++) {
            sum += entry(i, j) * v[j];
        }
        out[i] = sum;
    }
}

// out = transpose(A) * v
function multiplyAt(v, out, n) {
    for (var i = 0; i < n; i++) {
        var sum = 0;
        for (var j = 0; j < n; j++) {
            sum += entry(j, i) * v[j];
        }
        out[i] = sum;
    }
}

function multiplyAtA(v, out, tmp, n) {
    multiplyA(v, tmp, n);
    multiplyAt(tmp, out, n);
}

function filled(n, value) {
    var a = new Array(n);
    for (var i = 0; i < n; i++) {
        a[i] = value;
    }
    return a;
}

function main(n) {
    var u = filled(n, 1);
    var v = filled(n, 0);
    var tmp = filled(n, 0);
    for (var round = 0; round < 10; round++) {
        multiplyAtA(u, v, tmp, n);
        multiplyAtA(v, u, tmp, n);
    }
    var vBv = 0;
    var vv = 0;
    for (var i = 0; i < n; i++) {
        vBv += u[i] * v[i];
        vv += v[i] * v[i];
    }
    print("spectralnorm " + n + " norm " + Math.sqrt(vBv / vv).toFixed(9));
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 100);
