// regex: generate a server log and take it apart with regular expressions:
// exec with capture groups, global match, replace with a function, split on
// a pattern, test with alternation and case-insensitive global scans driven
// by lastIndex. The checksum sums and hashes what the patterns found.
// @size full=100 medium=3 quick=2
if (typeof print === "undefined") print = console.log;

function Random(seed) {
    this.seed = seed;
}

Random.prototype.next = function (bound) {
    this.seed = (this.seed * 16807) % 2147483647;
    return this.seed % bound;
};

function pad2(n) {
    return n < 10 ? "0" + n : String(n);
}

var METHODS = ["GET", "POST", "PUT", "DELETE"];
var PATHS = ["index", "api", "users", "static", "img", "search", "cart", "admin"];
var AGENTS = ["Mozilla/5.0 (X11; Linux)", "curl/8.1", "Bot-Crawler/2.1", "Mobile Safari"];

function makeLog(rnd, lines) {
    var out = [];
    for (var i = 0; i < lines; i++) {
        var path = "/" + PATHS[rnd.next(8)];
        var depth = rnd.next(3);
        for (var d = 0; d < depth; d++) {
            path += "/" + PATHS[rnd.next(8)] + rnd.next(100);
        }
        if (rnd.next(3) === 0) {
            path += "?id=" + rnd.next(10000) + "&q=" + PATHS[rnd.next(8)];
        }
        out.push("2026-" + pad2(1 + rnd.next(12)) + "-" + pad2(1 + rnd.next(28)) + " " +
            pad2(rnd.next(24)) + ":" + pad2(rnd.next(60)) + ":" + pad2(rnd.next(60)) +
            " user" + rnd.next(500) + " " + METHODS[rnd.next(4)] + " " + path + " " +
            (rnd.next(10) === 0 ? 404 : 200) + " " + rnd.next(50000) + "b " +
            rnd.next(900) + "ms \"" + AGENTS[rnd.next(4)] + "\"");
    }
    return out.join("\n");
}

function hash(h, s) {
    for (var i = 0; i < s.length; i++) {
        h = (h * 31 + s.charCodeAt(i)) | 0;
    }
    return h;
}

var LINE = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (user\d+) ([A-Z]+) (\S+) (\d{3}) (\d+)b (\d+)ms "([^"]*)"$/;
var QUERY = /[?&]([a-z]+)=([^&\s]+)/g;
var USER = /\buser(\d+)\b/g;
var DURATION = /(\d+)ms/g;
var VOWELS = /[aeiou]{2,}/gi;
var WRITES = /^(POST|PUT|DELETE)$/;
var SPACES = /\s+/;

function round(rnd) {
    var text = makeLog(rnd, 1500);
    var lines = text.split("\n");
    var sum = 0;
    var h = 0;
    var writes = 0;
    var errors = 0;
    var i;
    var m;
    for (i = 0; i < lines.length; i++) {
        m = LINE.exec(lines[i]);
        if (m === null) {
            throw new Error("regex: line " + i + " did not match");
        }
        sum += parseInt(m[2], 10) * 31 + parseInt(m[3], 10) + parseInt(m[4], 10) * 60 +
            parseInt(m[5], 10) + parseInt(m[11], 10) % 1000 + parseInt(m[12], 10);
        if (WRITES.test(m[8])) {
            writes++;
        }
        if (m[10] === "404") {
            errors++;
        }
        h = hash(h, m[13]);
        QUERY.lastIndex = 0;
        while ((m = QUERY.exec(lines[i])) !== null) {
            h = hash(h, m[1] + "=" + m[2]);
        }
    }
    var users = text.match(USER);
    var slow = 0;
    var rewritten = text.replace(DURATION, function (all, ms) {
        var n = parseInt(ms, 10);
        if (n >= 500) {
            slow++;
        }
        return (n / 1000) + "s";
    });
    var words = rewritten.split(SPACES);
    var vowelRuns = 0;
    VOWELS.lastIndex = 0;
    while ((m = VOWELS.exec(text)) !== null) {
        vowelRuns += m[0].length;
    }
    var stripped = text.replace(/\d+/g, "#").replace(/#(\/#)+/g, "#");
    h = hash(h, stripped.substring(0, 2000));
    return {
        sum: sum, hash: h, writes: writes, errors: errors, users: users.length,
        slow: slow, words: words.length, vowels: vowelRuns, length: rewritten.length
    };
}

function main(rounds) {
    var rnd = new Random(7);
    var sum = 0;
    var h = 0;
    var counts = 0;
    var length = 0;
    for (var i = 0; i < rounds; i++) {
        var r = round(rnd);
        sum += r.sum;
        h = (h * 7 + r.hash) | 0;
        counts += r.writes * 3 + r.errors * 5 + r.users + r.slow * 7 + r.words + r.vowels;
        length += r.length;
    }
    print("regex " + rounds + " sum " + sum + " hash " + h + " counts " + counts + " chars " + length);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 2);
