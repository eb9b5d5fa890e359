// sort: the builtin Array sort with a numeric comparator, with the default
// (string) order and with a two-key comparator on records, next to a merge
// sort and an in-place quicksort written in script. Every comparator gives a
// total order, so the results do not depend on whether a sort is stable.
// The checksum weighs every sorted element by its position.
// @size full=45 medium=2 quick=1
if (typeof print === "undefined") print = console.log;

function Random(seed) {
    this.seed = seed;
}

Random.prototype.next = function (bound) {
    this.seed = (this.seed * 16807) % 2147483647;
    return this.seed % bound;
};

function weigh(h, a, key) {
    for (var i = 0; i < a.length; i++) {
        h = (h * 31 + (key === null ? a[i] : a[i][key]) + i) % 1000000007;
    }
    return h;
}

function checkSorted(a, less, what) {
    for (var i = 1; i < a.length; i++) {
        if (less(a[i], a[i - 1])) {
            throw new Error("sort: " + what + " out of order at " + i);
        }
    }
}

function numeric(a, b) {
    return a - b;
}

function byGroupThenId(a, b) {
    if (a.group !== b.group) {
        return a.group < b.group ? -1 : 1;
    }
    return a.id - b.id;
}

function mergeSort(a, tmp, lo, hi) {
    if (hi - lo < 2) {
        return;
    }
    var mid = (lo + hi) >> 1;
    mergeSort(a, tmp, lo, mid);
    mergeSort(a, tmp, mid, hi);
    var i = lo;
    var j = mid;
    var k = lo;
    while (i < mid && j < hi) {
        tmp[k++] = a[j] < a[i] ? a[j++] : a[i++];
    }
    while (i < mid) {
        tmp[k++] = a[i++];
    }
    while (j < hi) {
        tmp[k++] = a[j++];
    }
    for (k = lo; k < hi; k++) {
        a[k] = tmp[k];
    }
}

function quickSort(a, lo, hi) {
    while (hi - lo > 16) {
        var p = a[(lo + hi) >> 1];
        var i = lo;
        var j = hi - 1;
        while (i <= j) {
            while (a[i] < p) {
                i++;
            }
            while (a[j] > p) {
                j--;
            }
            if (i <= j) {
                var t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        }
        // Recurse into the smaller part, loop on the larger.
        if (j - lo < hi - i) {
            quickSort(a, lo, j + 1);
            lo = i;
        } else {
            quickSort(a, i, hi);
            hi = j + 1;
        }
    }
    for (var m = lo + 1; m < hi; m++) {
        var v = a[m];
        var n = m - 1;
        while (n >= lo && a[n] > v) {
            a[n + 1] = a[n];
            n--;
        }
        a[n + 1] = v;
    }
}

var GROUPS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"];

function round(rnd, n) {
    var nums = [];
    var records = [];
    var i;
    for (i = 0; i < n; i++) {
        nums.push(rnd.next(1000000));
        records.push({ group: GROUPS[rnd.next(8)], id: i, weight: rnd.next(1000) });
    }
    var h = 0;

    var a = nums.slice(0);
    a.sort(numeric);
    checkSorted(a, function (x, y) { return x < y; }, "numeric");
    h = weigh(h, a, null);

    var s = nums.slice(0, n >> 2);
    s.sort();
    checkSorted(s, function (x, y) { return String(x) < String(y); }, "default");
    h = weigh(h, s, null);

    var r = records.slice(0);
    r.sort(byGroupThenId);
    checkSorted(r, function (x, y) { return byGroupThenId(x, y) < 0; }, "records");
    h = weigh(h, r, "weight");

    var m = nums.slice(0);
    mergeSort(m, new Array(n), 0, n);
    var q = nums.slice(0);
    quickSort(q, 0, n);
    for (i = 0; i < n; i++) {
        if (m[i] !== a[i] || q[i] !== a[i]) {
            throw new Error("sort: script sorts disagree at " + i);
        }
    }
    a.reverse();
    h = weigh(h, a, null);
    return h;
}

function main(rounds) {
    var rnd = new Random(2026);
    var h = 0;
    for (var i = 0; i < rounds; i++) {
        h = (h * 17 + round(rnd, 20000)) % 1000000007;
    }
    print("sort " + rounds + " checksum " + h);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 1);
