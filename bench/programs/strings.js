// strings: build text by concatenation and by joining arrays, split it
// again, and take it apart with indexOf, substring, charCodeAt and case
// conversion. Each round writes a table of records as comma-separated lines,
// re-reads it and checks every field. The checksum hashes what was read.
// @size full=600 medium=20 quick=5
if (typeof print === "undefined") print = console.log;

function Random(seed) {
    this.seed = seed;
}

// Park-Miller minimal standard generator; exact in double arithmetic.
Random.prototype.next = function (bound) {
    this.seed = (this.seed * 16807) % 2147483647;
    return this.seed % bound;
};

function makeWord(rnd) {
    var n = 3 + rnd.next(8);
    var s = "";
    for (var i = 0; i < n; i++) {
        s += String.fromCharCode(97 + rnd.next(26));
    }
    return s;
}

function hash(h, s) {
    for (var i = 0; i < s.length; i++) {
        h = (h * 31 + s.charCodeAt(i)) | 0;
    }
    return h;
}

function round(rnd, records) {
    var words = [];
    var i;
    for (i = 0; i < 64; i++) {
        words.push(makeWord(rnd));
    }
    // Builder: one line per record, appended piece by piece.
    var text = "";
    var expectedTotal = 0;
    for (i = 0; i < records; i++) {
        var amount = rnd.next(100000);
        expectedTotal += amount;
        text += "r" + i + "," + words[rnd.next(64)] + "," + amount + "," +
            words[rnd.next(64)].toUpperCase() + "\n";
    }
    // Splitter: lines, then fields.
    var lines = text.split("\n");
    if (lines.length !== records + 1 || lines[records] !== "") {
        throw new Error("strings: line count");
    }
    var h = 0;
    var total = 0;
    var longest = "";
    for (i = 0; i < records; i++) {
        var fields = lines[i].split(",");
        if (fields.length !== 4 || fields[0].substring(1) !== String(i)) {
            throw new Error("strings: fields of line " + i);
        }
        total += parseInt(fields[2], 10);
        var lower = fields[3].toLowerCase();
        if (lower.length > longest.length) {
            longest = lower;
        }
        h = hash(h, fields[1]);
        h = hash(h, lower);
    }
    if (total !== expectedTotal) {
        throw new Error("strings: total");
    }
    // Joined text: find every occurrence of the longest word and cut the
    // text around it.
    var joined = lines.join("|");
    var found = 0;
    var at = joined.indexOf(longest);
    while (at >= 0) {
        found++;
        h = hash(h, joined.substring(at > 5 ? at - 5 : 0, at));
        at = joined.indexOf(longest, at + 1);
    }
    var reversed = [];
    for (i = 0; i < words.length; i++) {
        reversed.push(words[i].split("").reverse().join(""));
    }
    h = hash(h, reversed.join(" "));
    h = hash(h, String(joined.lastIndexOf(words[0])));
    return { hash: h, found: found, length: text.length };
}

function main(rounds) {
    var rnd = new Random(42);
    var h = 0;
    var found = 0;
    var length = 0;
    for (var i = 0; i < rounds; i++) {
        var r = round(rnd, 2000);
        h = (h * 7 + r.hash) | 0;
        found += r.found;
        length += r.length;
    }
    print("strings " + rounds + " hash " + h + " found " + found + " chars " + length);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 5);
