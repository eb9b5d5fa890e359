// fannkuch-redux: for every permutation of 1..n (in the order of the counting
// method), count the prefix reversals until 1 comes first. Small integer
// arrays, tight loops. The checksum is the alternating sum of the flip counts
// and the largest count. The size is n and the number of repetitions.
// @size full=10,4 medium=9,1 quick=7,1
if (typeof print === "undefined") print = console.log;

function fannkuch(n) {
    var perm = new Array(n);
    var perm1 = new Array(n);
    var count = new Array(n);
    var i;
    for (i = 0; i < n; i++) {
        perm1[i] = i;
        perm[i] = 0;
        count[i] = 0;
    }
    var maxFlips = 0;
    var checksum = 0;
    var permIndex = 0;
    var r = n;
    while (true) {
        while (r !== 1) {
            count[r - 1] = r;
            r--;
        }
        for (i = 0; i < n; i++) {
            perm[i] = perm1[i];
        }
        // Flip the prefix of length perm[0] + 1 until 0 comes first.
        var flips = 0;
        var k = perm[0];
        while (k !== 0) {
            var lo = 0;
            var hi = k;
            while (lo < hi) {
                var t = perm[lo];
                perm[lo] = perm[hi];
                perm[hi] = t;
                lo++;
                hi--;
            }
            flips++;
            k = perm[0];
        }
        if (flips > maxFlips) {
            maxFlips = flips;
        }
        checksum += (permIndex % 2 === 0) ? flips : -flips;
        // Next permutation: rotate the first r + 1 elements left by one,
        // carrying into the next position when a counter runs out.
        while (true) {
            if (r === n) {
                return [checksum, maxFlips];
            }
            var first = perm1[0];
            for (i = 0; i < r; i++) {
                perm1[i] = perm1[i + 1];
            }
            perm1[r] = first;
            count[r]--;
            if (count[r] > 0) {
                break;
            }
            r++;
        }
        permIndex++;
    }
}

function main(n, repeats) {
    for (var i = 0; i < repeats; i++) {
        var res = fannkuch(n);
        print("fannkuch " + n + " checksum " + res[0] + " maxflips " + res[1]);
    }
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE[0] : 7,
     typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE[1] : 1);
