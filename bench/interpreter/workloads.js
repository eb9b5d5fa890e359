// The interpreter benchmark's workloads as plain JavaScript, for the peers
// and, compiled with kvc, for korvex itself (run-scripts.sh). Each prints
// "name milliseconds result"; the korvex program InterpreterBench.cpp runs
// the first five as bytecode methods built by hand.
var now = (typeof performance !== 'undefined') ? function () { return performance.now(); }
                                               : function () { return new Date().getTime(); };
var print_ = (typeof console !== 'undefined') ? function (s) { console.log(s); } : print;
var N = 3000000;

function intLoop(n) { var s = 0; for (var i = 0; i < n; i++) s = (s + i) | 0; return s; }
function numberLoop(n) { var x = 0.5; for (var i = 0; i < n; i++) x = x * 0.999999 + 0.5; return x; }
function add(a, b) { return (a + b) | 0; }
function calls(n) { var s = 0; for (var i = 0; i < n; i++) s = add(s, i); return s; }
var holder = { x: 3, y: 4 };
function propertyReads(n) { var s = 0; for (var i = 0; i < n; i++) s = (s + holder.x + holder.y) | 0; return s; }
function stringBuilding(n) { var s = ""; for (var i = 0; i < n; i++) s = s + "ab"; return s.length; }
// Many short strings, each built from pieces and measured.
function stringPieces(n) {
    var total = 0;
    for (var i = 0; i < n; i++) { var s = "k" + i + ":" + (i & 7); total = (total + s.length) | 0; }
    return total;
}

var work = [["intLoop", intLoop, N], ["numberLoop", numberLoop, N], ["calls", calls, N],
            ["propertyReads", propertyReads, N], ["stringBuilding", stringBuilding, N / 30],
            ["stringPieces", stringPieces, N / 3]];
for (var k = 0; k < work.length; k++) {
    var t0 = now();
    var r = work[k][1](work[k][2]);
    print_(work[k][0] + " " + Math.round(now() - t0) + " " + r);
}
