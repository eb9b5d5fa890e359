// The workloads of text.ks for node (same generator, same check values).
var rounds = 3;
function now() { return Date.now(); }
var seed = 42;
function next(bound) {
  seed = (seed * 16807) % 2147483647;
  return seed % bound;
}
function splitWork() {
  var text = "";
  for (var i = 0; i < 100000; i++) text += "key" + i + "=" + (i * 7 % 1000) + ";";
  var records = text.split(";");
  var total = 0;
  for (var r = 0; r < records.length; r++) {
    var record = records[r];
    var eq = record.indexOf("=");
    if (eq < 0) continue;
    total += record.substring(0, eq).length + record.substring(eq + 1).length;
    total += record.charCodeAt(eq + 1) & 3;
  }
  return total + records.length;
}
function makeDna() {
  var letters = "acgtACGT";
  var block = "";
  for (var i = 0; i < 65536; i++) block += letters.charAt(next(4) + (next(16) == 0 ? 4 : 0));
  var text = "";
  var target = 5 * 1024 * 1024;
  while (text.length < target) {
    var at = next(60000);
    text += block.substring(at, at + 60) + "\n";
  }
  return text;
}
var dna = makeDna();
function regexWork() {
  var patterns = [/agggtaaa|tttaccct/ig, /[cgt]gggtaaa|tttaccc[acg]/ig, /a[act]ggtaaa|tttacc[agt]t/ig,
                  /ag[act]gtaaa|tttac[agt]ct/ig, /agg[act]taaa|ttta[agt]cct/ig];
  var count = 0;
  for (var p = 0; p < patterns.length; p++) {
    var found = dna.match(patterns[p]);
    count += found ? found.length : 0;
  }
  var replaced = dna.replace(/tHa[Nt]/g, "<4>").replace(/aND|caN|Ha[DS]|WaS/g, "<3>")
                    .replace(/a[NSt]|BY/g, "<2>").replace(/\n/g, "");
  return count * 1000 + replaced.length % 1000 + dna.search(/GGGG/);
}
function utcString(d) {
  // toUTCString in korvex's format: "Thu Jan 1 00:00:00 1970 UTC".
  var days = "SunMonTueWedThuFriSat", months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  function two(n) { return n < 10 ? "0" + n : "" + n; }
  return days.substr(d.getUTCDay() * 3, 3) + " " + months.substr(d.getUTCMonth() * 3, 3) + " " + d.getUTCDate() + " " +
         two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + ":" + two(d.getUTCSeconds()) + " " + d.getUTCFullYear() + " UTC";
}
function dateWork() {
  var total = 0;
  var base = Date.UTC(2026, 0, 1);
  for (var i = 0; i < 20000; i++) {
    var d = new Date(base + i * 3601000);
    total += d.getUTCHours() + d.getUTCDate() + utcString(d).length;
    var e = new Date(Date.UTC(2000 + i % 50, i % 12, 1 + i % 28, i % 24));
    total += e.getUTCDay() + e.getUTCMonth();
  }
  return total;
}
function best(name, f) {
  var bestMs = -1, check = 0;
  for (var r = 0; r < rounds; r++) {
    var start = now();
    check = f();
    var ms = now() - start;
    if (bestMs < 0 || ms < bestMs) bestMs = ms;
  }
  console.log(name, bestMs, check);
}
best("split", splitWork);
best("regex", regexWork);
best("date", dateWork);
