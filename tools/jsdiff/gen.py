#!/usr/bin/env python3
"""Random but deterministic ES3 programs that print what they compute.

A program is a prelude of helper functions followed by blocks. Each block is
a list of statements, every statement a complete piece of source text on its
own (possibly several lines), so the minimiser can drop statements one at a
time and still hand a syntactically valid program to both engines.

The programs keep to the part of ECMAScript edition 3 on which korvex and a
JavaScript engine are defined to agree:

- every call passes exactly the declared parameters (korvex checks counts;
  functions that take a varying count read `arguments`);
- for-in keys are sorted before they are printed (the enumeration order of
  dynamic properties is hash order in korvex);
- `arguments` is read, never written (it is a plain Array in korvex);
- holes and undefined elements print alike (the array methods that build a
  new array, and reverse, fill holes with undefined in korvex);
- `in` and `instanceof` are applied to objects only (korvex answers them for
  primitives through their class's prototype, and instanceof throws for
  undefined); `new Number(1)` and the like are not used (korvex has no
  wrapper objects);
- string replacements with `$` are applied with RegExp patterns only (a
  string pattern inserts the replacement literally), and explicit undefined
  arguments to the string methods are not passed (their Number parameters
  read it as NaN, that is 0);
- sorts either compare numbers or use distinct keys, and comparators print
  nothing (the comparator call order is the engine's own);
- number formatting avoids the forms where korvex's printer is defined
  differently: fractional values in radix other than 10, `toExponential`
  past the shortest digits, `toPrecision` of very small values, `toFixed`
  of values from 1e21 up, ToNumber of "1e" and of "Infinity" with a suffix;
- messages of runtime errors are not printed (only their class);
- RegExps that match the empty string are used only with replace (split
  and a global match end at the first empty match in korvex); the empty
  string is not split by the empty string; a global match that finds
  nothing prints alike whether it gives null or an empty array;
- lastIndexOf is not given negative positions (korvex answers -1);
- constructors do not return null (new yields null in korvex);
- numbers are printed in radix 2..36 only up to 2^53 (korvex prints the
  exact digits, node the shortest ones);
- `Math.round` and `Math.min`/`Math.max` of zeros are not used;
- objects with a valueOf also have a toString that gives the same text
  (korvex converts an object added to a string with toString, not with
  valueOf).

One difference is left in on purpose because it is hard to step around in
random expressions: a string such as "Infinity4" (an infinite number joined
to text) converts to Infinity in korvex and to NaN in JavaScript. About one
program in a hundred shows it; the suite's seeds do not. Rarer still, a
double whose shortest digits end in an exact tie (2^-25) prints its last
digit rounded up in korvex and to even in node; ECMAScript leaves that digit
open.

The faults already recorded in tests/conformance-findings.md are stepped
around by text replacements at render time (KNOWN_FINDINGS below).

Usage: gen.py [--all] SEED  (writes the program to standard output; --all
keeps the constructs of the known findings)
"""

import random
import sys

RESERVED = {
    "as", "break", "case", "catch", "class", "const", "continue", "default", "delete", "do",
    "else", "extends", "false", "finally", "for", "function", "if", "implements", "import",
    "in", "instanceof", "interface", "internal", "is", "new", "null", "package", "private",
    "protected", "public", "return", "super", "switch", "this", "throw", "true", "try",
    "typeof", "use", "var", "void", "while", "with", "each", "get", "set", "namespace",
    "include", "xml", "dynamic", "final", "native", "override", "static",
}

# Helpers shared by every program. show() prints a value so that -0, strings
# and arrays are told apart; dump() prints an object's enumerable properties
# in sorted order.
PRELUDE = r'''function show(v) {
  if (v === undefined || v === null) return String(v);
  if (typeof v == "string") return '"' + v + '"';
  if (v === 0 && 1 / v < 0) return "-0";
  if (v instanceof Array) {
    var parts = [];
    for (var i = 0; i < v.length; i++) parts.push(show(v[i]));
    return "[" + parts.join(",") + "]";
  }
  if (typeof v == "function") return "function";
  return String(v);
}
@KEYSOF@function dump(o) {
  var ks = keysOf(o);
  var parts = [];
  for (var i = 0; i < ks.length; i++) parts.push(ks[i] + ":" + show(o[ks[i]]));
  return "{" + parts.join(",") + "}";
}
function matched(m) {
  return m == null || m.length == 0 ? "no match" : show(m);
}
function errName(e) {
  if (typeof e != "object" || e === null) return "thrown " + show(e);
  if (e instanceof TypeError) return "TypeError";
  if (e instanceof RangeError) return "RangeError";
  if (e instanceof ReferenceError) return "ReferenceError";
  if (e instanceof SyntaxError) return "SyntaxError";
  if (e instanceof Error) return "Error(" + e.message + ")";
  return "thrown " + show(e);
}
'''

INT_EDGES = [0, 1, 2, 3, 7, 10, 31, 32, 100, 255, 256, 65535, 65536, 268435455, 268435456,
             268435457, 1073741823, 1073741824, 2147483647, 2147483648, 4294967295, 4294967296,
             9007199254740991, 9007199254740992]
DOUBLES = ["0.5", "1.5", "2.5", "0.1", "0.2", "0.3", "1e21", "1e-7", "123.456", "3.14159",
           "1e300", "5e-324", "1.7976931348623157e308", "0.000001", "99.99", "1e15", "4.35",
           "2.675", "1.005", "123456789.125", "0.1e-3", "7e22", "1.25", "0.75"]
# "Infinity" is left out: ToNumber of "Infinity" followed by more text (as
# after a concatenation) is Infinity in korvex; NUMBER_TEXTS has it alone.
STRINGS = ['""', '"0"', '"1"', '"12"', '" 12 "', '"-5"', '"3.5"', '"abc"', '"0x1f"', '"1e3"',
           '"NaN"', '"true"', '"a,b"', '"10"', '"9"', '"  "',
           '"\\t7\\n"', '".5"', '"5."', '"+3"', '"0.0"', '"-0"', '"x1"', '"1x"', '"00012"',
           '"\\u00e9t\\u00e9"', '"A"', '"a"', '"Z"', '"z"', '"hello world"', '"null"']
NUMBER_TEXTS = STRINGS + ['"Infinity"', '"-Infinity"', '"+Infinity"']
WORDS = ["alpha", "beta", "gamma", "delta", "Echo", "fox", "golf", "hotel", "India", "juliet",
         "kilo", "lima", "Mike", "nov", "oscar", "papa", "", "a b", "x-y", "10", "9", "100"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.seed = seed
        self.counter = 0

    # --- small helpers ---------------------------------------------------
    def name(self, base="v"):
        self.counter += 1
        n = "%s%d" % (base, self.counter)
        assert n not in RESERVED
        return n

    def pick(self, seq):
        return self.r.choice(seq)

    def chance(self, p):
        return self.r.random() < p

    def int_lit(self):
        v = self.pick(INT_EDGES) if self.chance(0.5) else self.r.randint(0, 40)
        if self.chance(0.25):
            v = v + self.pick([-1, 1])
        if self.chance(0.3):
            v = -v
        return str(v) if v >= 0 else "(%d)" % v

    def num_lit(self):
        c = self.r.random()
        if c < 0.45:
            return self.int_lit()
        if c < 0.8:
            d = self.pick(DOUBLES)
            return ("-" + d) if self.chance(0.3) else d
        return self.pick(["NaN", "Infinity", "-Infinity", "-0", "0", "(0/0)", "(1/0)"])

    def str_lit(self):
        return self.pick(STRINGS)

    def atom(self, env):
        c = self.r.random()
        if env and c < 0.35:
            return self.pick(env)
        c = self.r.random()
        if c < 0.45:
            return self.num_lit()
        if c < 0.75:
            return self.str_lit()
        return self.pick(["true", "false", "null", "undefined", "[]", "[5]", "[1,2]", "{}",
                          "[null]", "[[3]]",
                          "({valueOf: function () { return 7; }, toString: function () { return \"7\"; }})",
                          "({toString: function () { return \"4\"; }})",
                          "({valueOf: function () { return \"8\"; }, toString: function () { return \"8\"; }})"])

    # --- expressions -----------------------------------------------------
    BINARY = ["+", "-", "*", "/", "%", "==", "!=", "===", "!==", "<", ">", "<=", ">=", "&", "|",
              "^", "<<", ">>", ">>>", "&&", "||", "+", "+", "-", "*"]
    UNARY = ["-", "+", "!", "~", "typeof ", "void "]

    def expr(self, env, depth):
        if depth <= 0 or self.chance(0.25):
            return self.atom(env)
        c = self.r.random()
        if c < 0.6:
            op = self.pick(self.BINARY)
            return "(%s %s %s)" % (self.expr(env, depth - 1), op, self.expr(env, depth - 1))
        if c < 0.75:
            op = self.pick(self.UNARY)
            return "(%s %s)" % (op.strip(), self.expr(env, depth - 1))
        if c < 0.83:
            return "(%s ? %s : %s)" % (self.expr(env, depth - 1), self.expr(env, depth - 1),
                                       self.expr(env, depth - 1))
        if c < 0.9:
            f = self.pick(["Math.floor", "Math.ceil", "Math.abs", "Math.sqrt", "Number", "String",
                           "Boolean", "isNaN", "isFinite", "parseInt", "parseFloat"])
            return "%s(%s)" % (f, self.expr(env, depth - 1))
        if c < 0.95:
            return "(%s).length" % self.pick(STRINGS + ['"abcdef"', "[1,2,3]"])
        return "(%s, %s)" % (self.expr(env, depth - 1), self.expr(env, depth - 1))

    # --- blocks ------------------------------------------------------------
    def block_expressions(self, tag):
        """Random expressions printed from literals (which kvc may fold) and
        again through variables (computed when the program runs)."""
        out = []
        env = []
        for _ in range(self.r.randint(2, 4)):
            v = self.name("x")
            out.append("var %s = %s;" % (v, self.expr([], 1)))
            env.append(v)
        for i in range(self.r.randint(3, 7)):
            e = self.expr(env if self.chance(0.7) else [], self.r.randint(1, 3))
            out.append('print("%s.%d", show(%s));' % (tag, i, e))
        # The same operator on the same operands: literal form and variable form.
        for i in range(self.r.randint(1, 3)):
            a, b = self.atom([]), self.atom([])
            op = self.pick(self.BINARY)
            va, vb = self.name("p"), self.name("q")
            out.append("var %s = %s, %s = %s;" % (va, a, vb, b))
            out.append('print("%s.f%d", show(%s %s %s), show(%s %s %s));' %
                       (tag, i, a, op, b, va, op, vb))
        return out

    def block_compound(self, tag):
        """Compound assignments, increments and conversions on variables,
        properties and elements."""
        out = []
        v, o, a = self.name("c"), self.name("o"), self.name("a")
        out.append("var %s = %s;" % (v, self.atom([])))
        out.append("var %s = {p: %s};" % (o, self.atom([])))
        out.append("var %s = [%s, %s];" % (a, self.atom([]), self.atom([])))
        targets = [v, o + ".p", a + "[0]", a + "[1]", o + '["p"]']
        for i in range(self.r.randint(4, 8)):
            t = self.pick(targets)
            c = self.r.random()
            if c < 0.5:
                op = self.pick(["+=", "-=", "*=", "/=", "%=", "<<=", ">>=", ">>>=", "&=", "|=", "^="])
                out.append('print("%s.%d", show(%s %s %s), show(%s));' % (tag, i, t, op, self.atom([]), t))
            elif c < 0.8:
                op = self.pick(["++", "--"])
                if self.chance(0.5):
                    out.append('print("%s.%d", show(%s%s), show(%s));' % (tag, i, t, op, t))
                else:
                    out.append('print("%s.%d", show(%s%s), show(%s));' % (tag, i, op, t, t))
            else:
                out.append('print("%s.%d", show(%s = %s), show(%s));' % (tag, i, t, self.expr([v], 2), t))
        return out

    def block_strings(self, tag):
        out = []
        s = self.name("s")
        text = self.pick(['"Hello, World"', '"abcabcabc"', '"a,b,,c"', '""', '"  padded  "',
                          '"MiXeD cAsE 123"', '"one two three"', '"x"', '"\\u00e9clair"',
                          '"a-b-c-d-e"', '"aaa"'])
        out.append("var %s = %s;" % (s, text))
        idx = lambda: self.pick(["0", "1", "2", "3", "-1", "-3", "5", "100", "NaN",
                                 "1.7", "-0", "Infinity", "-Infinity", '"2"', "null", "true"])
        # substr's length: negative lengths count from the end of the string in korvex.
        cnt = lambda: self.pick(["0", "1", "2", "3", "5", "100", "NaN", "1.7", "Infinity", '"2"', "null", "true"])
        sub = lambda: self.pick(['"a"', '"b"', '"abc"', '""', '","', '" "', '"l"', '"o"', '"-"',
                                 '"x"', '"World"', '"aa"'])
        for i in range(self.r.randint(5, 10)):
            c = self.r.randint(0, 14)
            if c == 0:
                call = "%s.charAt(%s)" % (s, idx())
            elif c == 1:
                call = "%s.charCodeAt(%s)" % (s, idx())
            elif c == 2:
                call = "%s.indexOf(%s%s)" % (s, sub(), (", " + idx()) if self.chance(0.5) else "")
            elif c == 3:
                what = sub()
                pos = idx()
                if pos.startswith("-"):
                    pos = self.pick(["0", "2", "100", "NaN"])
                call = "%s.lastIndexOf(%s%s)" % (s, what, (", " + pos) if self.chance(0.5) else "")
            elif c == 4:
                call = "%s.slice(%s%s)" % (s, idx(), (", " + idx()) if self.chance(0.6) else "")
            elif c == 5:
                call = "%s.substring(%s%s)" % (s, idx(), (", " + idx()) if self.chance(0.6) else "")
            elif c == 6:
                call = "%s.substr(%s%s)" % (s, idx(), (", " + cnt()) if self.chance(0.6) else "")
            elif c == 7:
                sep = sub()
                if text == '""' and sep == '""':
                    sep = '","'
                call = "%s.split(%s%s)" % (s, sep, (", " + self.pick(["0", "1", "2", "5"])) if self.chance(0.3) else "")
            elif c == 8:
                call = "%s.toUpperCase()" % s
            elif c == 9:
                call = "%s.toLowerCase()" % s
            elif c == 10:
                call = "%s.concat(%s, %s)" % (s, self.atom([]), self.atom([]))
            elif c == 11:
                pat = self.pick(["/a/", "/b/g", "/(l+)(o)?/", "/[aeiou]/g", "/x*/g", "/^/", "/ /g", "/(a)|(b)/g"])
                rep = self.pick(['"X"', '""', '"[$&]"', '"$$"', '"<$`|$\'>"', '"$1-$2"', '"$3$0"'])
                if self.chance(0.5):
                    pat, rep = sub(), self.pick(['"X"', '""', '"ab"'])
                call = "%s.replace(%s, %s)" % (s, pat, rep)
            elif c == 12:
                call = "String.fromCharCode(%s, %s)" % (self.pick(["65", "97", "233", "65601", "48"]),
                                                       self.pick(["66", "0x263A", "32", "-1"]))
            elif c == 13:
                call = "(%s + %s).length" % (s, self.str_lit())
            else:
                a, b = self.str_lit(), self.str_lit()
                call = "[%s < %s, %s > %s, %s == %s]" % (a, b, a, b, a, b)
            out.append('print("%s.%d", show(%s));' % (tag, i, call))
        return out

    def block_numbers(self, tag):
        out = []
        safe_vals = ["0", "1", "7", "-7", "10", "255", "-255", "4096", "65535", "2147483647",
                     "-2147483648", "4294967295", "1234567", "9007199254740992",
                     "123456789012", "-1"]
        for i in range(self.r.randint(5, 10)):
            c = self.r.randint(0, 8)
            if c == 0:
                v = self.pick(safe_vals)
                call = "(%s).toString(%s)" % (v, self.pick(["2", "8", "16", "36", "10", "3", "7"]))
            elif c == 1:
                v = self.pick(["0", "1", "1.5", "2.5", "-1.5", "123.456", "0.5", "1e20", "99.995",
                               "-0.0001", "3", "1234.5678", "0.05", "10.25", "7.125", "-2.375"])
                call = "(%s).toFixed(%s)" % (v, self.pick(["0", "1", "2", "3", "4", "6", "10"]))
            elif c == 2:
                v = self.pick(["1", "123.456", "1.5", "0.5", "1234.5", "100", "99", "7.125",
                               "-42.5", "0.001234", "123456", "1e10"])
                call = "(%s).toPrecision(%s)" % (v, self.pick(["1", "2", "3", "4", "6", "10"]))
            elif c == 3:
                v, p = self.pick([("1", "0"), ("1", "3"), ("12", "1"), ("12345", "4"), ("0.5", "2"),
                                  ("-250", "2"), ("1.5", "1"), ("100", "0"), ("7", "5")])
                call = "(%s).toExponential(%s)" % (v, p)
            elif c == 4:
                v = self.pick(DOUBLES + ["-0", "1/3", "2/3", "0.1+0.2", "1e21-1", "100/3",
                                         "Math.sqrt(2)", "Math.PI", "1e-6", "1.5e-7", "123e-20",
                                         "2147483647+1", "-2147483648-1", "0x7fffffff*2",
                                         "268435455+1", "-268435456-1", "4.35*100", "1.1*1.1"])
                call = "String(%s)" % v
            elif c == 5:
                call = "Number(%s)" % self.pick(NUMBER_TEXTS)
            elif c == 6:
                call = "parseInt(%s%s)" % (self.pick(STRINGS + ['"0x1F"', '"z"', '"ff"', '"12abc"',
                                                                 '"  -42"', '"1010"', '"777"']),
                                           (", " + self.pick(["2", "8", "10", "16", "36", "0", "1"])) if self.chance(0.5) else "")
            elif c == 7:
                call = "parseFloat(%s)" % self.pick(NUMBER_TEXTS + ['"3.5abc"', '"-.5e2x"', '"1e400"',
                                                               '"  2.5  "', '"1.e1"'])
            else:
                a = self.num_lit()
                call = "[%s | 0, %s >>> 0, %s >> 1, ~%s]" % (a, a, a, a)
            out.append('print("%s.%d", show(%s));' % (tag, i, call))
        return out

    def block_arrays(self, tag):
        out = []
        a = self.name("arr")
        n = self.r.randint(0, 6)
        elems = [self.pick(["1", "2", "3", "10", "9", "-1", '"b"', '"a"', "null", "undefined",
                            "0.5", '"10"', "true", "[1,2]"]) for _ in range(n)]
        out.append("var %s = [%s];" % (a, ", ".join(elems)))
        out.append('print("%s.init", show(%s), %s.length);' % (tag, a, a))
        for i in range(self.r.randint(4, 9)):
            c = self.r.randint(0, 12)
            v = self.pick(["4", "5", '"z"', "null", "0", "-3", "[7]", "2.5"])
            if c == 0:
                call = "%s.push(%s%s)" % (a, v, (", " + self.pick(["6", '"y"'])) if self.chance(0.4) else "")
            elif c == 1:
                call = "%s.pop()" % a
            elif c == 2:
                call = "%s.shift()" % a
            elif c == 3:
                call = "%s.unshift(%s)" % (a, v)
            elif c == 4:
                st = self.pick(["0", "1", "2", "-1", "-2", "10", "-10"])
                dc = self.pick(["0", "1", "2", "5"])
                extra = ", ".join(self.pick(["8", '"q"', "null"]) for _ in range(self.r.randint(0, 2)))
                call = "%s.splice(%s, %s%s)" % (a, st, dc, (", " + extra) if extra else "")
            elif c == 5:
                call = "%s.slice(%s%s)" % (a, self.pick(["0", "1", "-1", "-2", "3"]),
                                           (", " + self.pick(["1", "2", "-1", "10"])) if self.chance(0.6) else "")
            elif c == 6:
                call = "%s.concat(%s, %s)" % (a, self.pick(["[9, 8]", "4", "[]", "[[1]]", '"s"']), v)
            elif c == 7:
                call = "%s.reverse()" % a
            elif c == 8:
                call = "%s.join(%s)" % (a, self.pick(['"-"', '""', '", "', "undefined"]) if self.chance(0.7) else "")
            elif c == 9:
                # Keep the array's values comparable as numbers for the comparator.
                num = self.name("nums")
                vals = [self.pick(["3", "1", "10", "-2", "2", "33", "0.5", "7", "100", "-40", "1"])
                        for _ in range(self.r.randint(0, 9))]
                out.append("var %s = [%s];" % (num, ", ".join(vals)))
                cmp = self.pick(["function (x, y) { return x - y; }",
                                 "function (x, y) { return y - x; }",
                                 "function (x, y) { return x < y ? -1 : x > y ? 1 : 0; }",
                                 None])
                call = "%s.sort(%s)" % (num, cmp or "")
                out.append('print("%s.%d", show(%s), show(%s));' % (tag, i, call, num))
                continue
            elif c == 10:
                call = "(%s.length = %s)" % (a, self.pick(["0", "1", "3", "5"]))
            elif c == 11:
                idx = self.pick(["0", "2", "7", '"1"', "-1", '"x"'])
                call = "(%s[%s] = %s)" % (a, idx, v)
            else:
                call = "%s.toString()" % a
            out.append('print("%s.%d", show(%s), show(%s), %s.length);' % (tag, i, call, a, a))
        return out

    def block_sort_objects(self, tag):
        out = []
        a = self.name("recs")
        n = self.r.randint(2, 8)
        keys = self.r.sample(range(100), n)
        recs = ['{k: %d, n: "%s"}' % (k, self.pick(WORDS)) for k in keys]
        out.append("var %s = [%s];" % (a, ", ".join(recs)))
        field = self.pick(["k", "k", "n"])
        if field == "k":
            cmp = "function (x, y) { return %s; }" % self.pick(["x.k - y.k", "y.k - x.k"])
        else:
            cmp = "function (x, y) { return x.n < y.n ? -1 : x.n > y.n ? 1 : x.k - y.k; }"
        out.append("%s.sort(%s);" % (a, cmp))
        out.append("var %s = [];" % (a + "o"))
        out.append("for (var %si = 0; %si < %s.length; %si++) %so.push(%s[%si].k + \"=\" + %s[%si].n);"
                   % (a, a, a, a, a, a, a, a, a))
        out.append('print("%s.sorted", %so.join(" "));' % (tag, a))
        # Default sort: string order.
        w = self.name("words")
        ws = ['"%s"' % self.pick(WORDS) for _ in range(self.r.randint(0, 7))]
        out.append("var %s = [%s];" % (w, ", ".join(ws)))
        out.append('print("%s.words", %s.sort().join("|"));' % (tag, w))
        return out

    def block_objects(self, tag):
        out = []
        base, derived = self.name("Base"), self.name("Derived")
        pb = self.pick(["1", '"b"', "[1]", "null"])
        out.append("function %s(x) { this.x = x; this.tag = \"base\"; }" % base)
        out.append("%s.prototype.shared = %s;" % (base, pb))
        out.append("%s.prototype.describe = function () { return this.tag + \":\" + this.x; };" % base)
        out.append("function %s(x, y) { this.y = y; this.x = x * 2; }" % derived)
        out.append("%s.prototype = new %s(0);" % (derived, base))
        out.append("%s.prototype.tag = \"derived\";" % derived)
        ob, od = self.name("ob"), self.name("od")
        out.append("var %s = new %s(%s);" % (ob, base, self.atom([])))
        out.append("var %s = new %s(%s, %s);" % (od, derived, self.pick(["3", "1.5", '"4"', "-1"]), self.atom([])))
        checks = [
            "%s.describe()" % ob, "%s.describe()" % od,
            "%s instanceof %s" % (od, base), "%s instanceof %s" % (ob, derived),
            "%s instanceof Object" % od,
            "%s.hasOwnProperty(\"tag\")" % od, "%s.hasOwnProperty(\"x\")" % od,
            "\"shared\" in %s" % od, "%s.shared" % od,
            "dump(%s)" % od, "dump(%s)" % ob,
            "%s.prototype.isPrototypeOf(%s)" % (base, od),
            "%s.constructor === %s" % (od, base),
            "%s.propertyIsEnumerable(\"x\")" % od,
            "typeof %s" % od, "typeof %s" % base,
        ]
        for i in range(self.r.randint(4, 9)):
            c = self.r.random()
            if c < 0.6:
                out.append('print("%s.%d", show(%s));' % (tag, i, self.pick(checks)))
            elif c < 0.75:
                p = self.pick(["x", "y", "tag", "shared", "nothing"])
                out.append('print("%s.%d", show(delete %s.%s), dump(%s), show(%s.%s));' % (tag, i, od, p, od, od, p))
            elif c < 0.9:
                p = self.pick(["z", "x", "tag", "q1"])
                out.append('%s.%s = %s; print("%s.%d", dump(%s), dump(%s));' % (self.pick([od, ob]), p, self.atom([]), tag, i, od, ob))
            else:
                out.append('%s.prototype.shared = %s; print("%s.%d", show(%s.shared), show(%s.shared));' % (base, self.atom([]), tag, i, od, ob))
        # Literal objects with numeric and string keys, and the in operator on arrays.
        lit = self.name("lit")
        out.append('var %s = {a: 1, "b c": 2, 3: "three", 0.5: "half"};' % lit)
        out.append('print("%s.lit", dump(%s), show(%s[3]), show(%s["3"]), show(%s[0.5]), show("b c" in %s), show(1 in [5, 6]), show(2 in [5, 6]));'
                   % (tag, lit, lit, lit, lit, lit))
        return out

    def block_closures(self, tag):
        out = []
        mk = self.name("make")
        out.append("function %s(start, step) {\n  var n = start;\n  return function () { n = n + step; return n; };\n}" % mk)
        c1, c2 = self.name("cnt"), self.name("cnt")
        out.append("var %s = %s(%s, %s), %s = %s(%s, %s);" % (c1, mk, self.pick(["0", "10", '"s"', "1.5"]),
                                                           self.pick(["1", "2", "-1", "0.25"]), c2, mk,
                                                           self.pick(["100", "0"]), self.pick(["3", '"x"'])))
        out.append('print("%s.c", show(%s()), show(%s()), show(%s()), show(%s()));' % (tag, c1, c1, c2, c1))
        fs = self.name("fs")
        n = self.r.randint(2, 5)
        out.append("var %s = [];\nfor (var %si = 0; %si < %d; %si++) %s.push(function () { return %si; });"
                   % (fs, fs, fs, n, fs, fs, fs))
        out.append('print("%s.loop", show(%s[0]()), show(%s[%d]()));' % (tag, fs, fs, n - 1))
        gs = self.name("gs")
        out.append("var %s = [];\nfor (var %sj = 0; %sj < %d; %sj++) %s.push((function (k) { return function () { return k * k; }; })(%sj));"
                   % (gs, gs, gs, n, gs, gs, gs))
        out.append('print("%s.iife", show(%s[0]()), show(%s[%d]()));' % (tag, gs, gs, n - 1))
        fib = self.name("fib")
        out.append("function %s(n) { return n < 2 ? n : %s(n - 1) + %s(n - 2); }" % (fib, fib, fib))
        out.append('print("%s.fib", %s(%d));' % (tag, fib, self.r.randint(5, 20)))
        acc = self.name("acc")
        out.append("function %s() {\n  var total = 0;\n  function add(v) { total += v; return inner; }\n  function inner() { return total; }\n  add(%s); add(%s);\n  return inner;\n}"
                   % (acc, self.atom([]), self.atom([])))
        out.append('print("%s.nested", show(%s()()));' % (tag, acc))
        va = self.name("va")
        out.append("function %s() {\n  var s = arguments.length + \":\";\n  for (var i = 0; i < arguments.length; i++) s += show(arguments[i]) + \";\";\n  return s;\n}" % va)
        args = ", ".join(self.atom([]) for _ in range(self.r.randint(0, 4)))
        out.append('print("%s.args", %s(%s), %s.length);' % (tag, va, args, va))
        sh = self.name("shadow")
        out.append("var %s = \"outer\";\nfunction %sf() { var r = %s; var %s = \"inner\"; return r + \"/\" + %s; }" % (sh, sh, sh, sh, sh))
        out.append('print("%s.hoist", %sf(), %s);' % (tag, sh, sh))
        return out

    def block_exceptions(self, tag):
        out = []
        f = self.name("tryf")
        thrown = self.pick(['new Error("boom")', '"str"', "42", "null", 'new TypeError("t")',
                            "{code: 7}", "undefined"])
        body_kind = self.r.randint(0, 3)
        if body_kind == 0:
            out.append("function %s(k) {\n  var log = [];\n  try {\n    log.push(\"t\");\n    if (k > 0) throw %s;\n    log.push(\"after\");\n  } catch (e) {\n    log.push(\"c:\" + errName(e));\n  } finally {\n    log.push(\"f\");\n  }\n  return log.join(\",\");\n}"
                       % (f, thrown))
        elif body_kind == 1:
            out.append("function %s(k) {\n  try {\n    if (k > 0) return \"try\";\n    throw %s;\n  } catch (e) {\n    return \"catch\";\n  } finally {\n    if (k > 1) return \"finally\";\n  }\n}"
                       % (f, thrown))
        elif body_kind == 2:
            out.append("function %s(k) {\n  var log = \"\";\n  for (var i = 0; i < 4; i++) {\n    try {\n      if (i == k) continue;\n      if (i == 3) break;\n      log += i;\n    } finally {\n      log += \"f\";\n    }\n  }\n  return log;\n}" % f)
        else:
            out.append("function %s(k) {\n  try {\n    try {\n      throw k;\n    } finally {\n      k = k + 1;\n    }\n  } catch (e) {\n    return show(e) + \"/\" + show(k);\n  }\n}" % f)
        for k in sorted(self.r.sample(range(-1, 4), 3)):
            out.append('print("%s.k%d", %s(%d));' % (tag, k + 1, f, k))
        # Errors from operations: only their class is printed.
        ops = ["null.x", "undefined.y", "(void 0)()", "notDefinedAnywhere123",
               "({}).f()", "(1)()", "\"a\" in null", "({}) instanceof 5", 'new Error("e")', "(5).toFixed(101)",
               "(5).toString(1)", "new Array(-1)", 'throw "raw"']
        for i in range(self.r.randint(2, 4)):
            op = self.pick(ops)
            stmt = op if op.startswith("throw") else "var r = %s; print(\"%s.op%d\", \"no error\", show(r));" % (op, tag, i)
            out.append('try { %s } catch (e) { print("%s.op%d", errName(e)); }' % (stmt, tag, i))
        # catch variable shadows an outer variable only inside the clause.
        e = self.name("e")
        out.append('var %s = "outer";\ntry { throw "inner"; } catch (%s) { print("%s.shadow", %s); }\nprint("%s.after", %s);' % (e, e, tag, e, tag, e))
        return out

    def block_control(self, tag):
        out = []
        lab = self.name("L")
        n, m = self.r.randint(2, 5), self.r.randint(2, 5)
        bi, bj = self.r.randint(0, n), self.r.randint(0, m)
        kind = self.pick(["break", "continue"])
        target = self.pick([lab, ""])
        out.append("var %ss = \"\";\n%s: for (var %si = 0; %si < %d; %si++) {\n  for (var %sj = 0; %sj < %d; %sj++) {\n    if (%sj == %d) %s %s;\n    if (%si == %d && %sj > 0) break %s;\n    %ss += %si + \"\" + %sj + \" \";\n  }\n  %ss += \"| \";\n}"
                   % (lab, lab, lab, lab, n, lab, lab, lab, m, lab, lab, bj, kind, target, lab, bi, lab, lab, lab, lab, lab, lab))
        out.append('print("%s.loops", %ss);' % (tag, lab))
        sw = self.name("sw")
        cases = self.r.sample([0, 1, 2, 3, '"1"', '"a"', "null", "true", "2.5"], 4)
        has_default = self.chance(0.7)
        lines = ["function %s(v) {" % sw, "  var r = \"\";", "  switch (v) {"]
        pos_default = self.r.randint(0, len(cases))
        for ci, cv in enumerate(cases):
            if has_default and ci == pos_default:
                lines.append("    default: r += \"d\";")
            lines.append("    case %s: r += \"%d\";%s" % (cv, ci, " break;" if self.chance(0.5) else ""))
        if has_default and pos_default == len(cases):
            lines.append("    default: r += \"d\";")
        lines += ["  }", "  return r;", "}"]
        out.append("\n".join(lines))
        probes = [0, 1, 2, 3, '"1"', '"a"', "null", "true", "2.5", "undefined", '"2"', "1.0"]
        out.append('print("%s.switch", %s);' % (tag, ", ".join("%s(%s)" % (sw, p) for p in self.r.sample(probes, 6))))
        dw = self.name("dw")
        out.append("var %s = %d, %sn = 0;\ndo { %s -= %d; %sn++; } while (%s > 0);\nprint(\"%s.do\", %s, %sn);"
                   % (dw, self.r.randint(-3, 30), dw, dw, self.r.randint(1, 7), dw, dw, tag, dw, dw))
        cm = self.name("cm")
        out.append("for (var %s = 0, %sb = 10; %s < %sb; %s += 3, %sb--) ;\nprint(\"%s.comma\", %s, %sb);"
                   % (cm, cm, cm, cm, cm, cm, tag, cm, cm))
        wl = self.name("wl")
        out.append("var %s = 0, %ss = 0;\nwhile (true) { %s++; if (%s %% 3 == 0) continue; %ss += %s; if (%s > %d) break; }\nprint(\"%s.while\", %s, %ss);"
                   % (wl, wl, wl, wl, wl, wl, wl, self.r.randint(3, 20), tag, wl, wl))
        return out

    def block_with(self, tag):
        out = []
        o, v = self.name("wo"), self.name("wv")
        out.append("var %s = {a: 1, b: \"two\"};\nvar %s = \"outer\";" % (o, v))
        out.append("with (%s) {\n  a = a + 10;\n  %s = b + \"!\";\n  var %sx = a * 2;\n}" % (o, v, v))
        out.append('print("%s.with", dump(%s), %s, %sx);' % (tag, o, v, v))
        f = self.name("wf")
        g = self.name("wg")
        out.append("var %s = \"global\";" % g)
        out.append("function %s(obj) {\n  with (obj) {\n    return function () { return typeof %s + \":\" + %s; };\n  }\n}" % (f, g, g))
        out.append('print("%s.cl", %s({%s: %s})(), %s({})());' % (tag, f, g, self.atom([]), f))
        return out

    def block_types(self, tag):
        out = []
        vals = self.r.sample(["1", '"s"', "true", "null", "undefined", "{}", "[]", "function () {}",
                              "NaN", "new Object()", "Math", "new Array(3)", '"1" * 1', "/a/",
                              'new Error("x")', "[].length", "0", '""'], 6)
        for i, v in enumerate(vals):
            # instanceof only on objects: korvex answers it for primitives
            # through their class's prototype, and throws for undefined.
            out.append('var %s = %s;\nprint("%s.%d", typeof %s, show(typeof %s == "object" && %s !== null ? %s instanceof Object : "prim"), show(!!%s), show(%s == null), show(%s === undefined));'
                       % ("t" + tag + str(i), v, tag, i, *(["t" + tag + str(i)] * 7)))
        o = self.name("dd")
        out.append("var %s = {p: 1, q: 2};\nvar %sa = [1, 2, 3];" % (o, o))
        out.append('print("%s.del", show(delete %s.p), show("p" in %s), show(delete %s.zz), show(delete %sa[1]), show(%sa), %sa.length, show(1 in %sa));'
                   % (tag, o, o, o, o, o, o, o))
        return out

    def block_int_loop(self, tag):
        """Loops over values that cross the int boundaries, so that the
        integer fast paths of the interpreter and the JIT must overflow into
        doubles exactly where a double computation does."""
        out = []
        v = self.name("il")
        start = self.pick(["268435400", "-268435400", "2147483600", "-2147483600", "0", "1", "4294967200"])
        step = self.pick(["7", "-7", "13", "1", "100003", "0.5"])
        op = self.pick(["+", "-", "*", "^", "|", "&", "<<", ">>", ">>>", "%"])
        k = self.pick(["3", "-1", "5", "2", "31", "1.5"])
        out.append("var %s = %s, %sh = 0;\nfor (var %si = 0; %si < %d; %si++) {\n  %s = %s + %s;\n  %sh = (%sh * 31 + (%s %s %s)) %% 1000003;\n}\nprint(\"%s.loop\", show(%s), show(%sh));"
                   % (v, start, v, v, v, self.r.randint(5, 60), v, v, v, step, v, v, v, op, k, tag, v, v))
        m = self.name("mul")
        out.append("var %s = 1;\nfor (var %si = 0; %si < %d; %si++) %s = %s * %s;\nprint(\"%s.mul\", show(%s), show(%s | 0), show(%s %% 1000));"
                   % (m, m, m, self.r.randint(5, 40), m, m, m, self.pick(["3", "-3", "2", "7", "-2"]), tag, m, m, m))
        return out

    def block_hot_function(self, tag):
        """One function called many times with values of changing types, so
        that the run modes that compile hot code meet it compiled."""
        out = []
        f = self.name("hot")
        body = self.expr(["a", "b"], self.r.randint(2, 3))
        out.append("function %s(a, b) { return %s; }" % (f, body))
        vals = [self.atom([]) for _ in range(self.r.randint(3, 6))]
        vs = self.name("vals")
        out.append("var %s = [%s];" % (vs, ", ".join(vals)))
        out.append("var %sr = [];\nfor (var %si = 0; %si < %s.length; %si++)\n  for (var %sj = 0; %sj < %s.length; %sj++) %sr.push(show(%s(%s[%si], %s[%sj])));\nprint(\"%s.table\", %sr.join(\" \"));"
                   % (vs, vs, vs, vs, vs, vs, vs, vs, vs, vs, f, vs, vs, vs, vs, tag, vs))
        # A numeric loop through the same function.
        acc = self.name("acc")
        out.append("var %s = %s;\nfor (var %si = 0; %si < %d; %si++) %s = %s(%s, %si %s %s);\nprint(\"%s.acc\", show(%s));"
                   % (acc, self.num_lit(), acc, acc, self.r.randint(20, 120), acc, acc, f, acc, acc,
                      self.pick(["+", "-", "*", "%", "&", "^"]), self.num_lit(), tag, acc))
        return out

    def block_functions(self, tag):
        out = []
        f = self.name("fn")
        out.append("function %s(a, b, c) { return [typeof a, typeof b, typeof c, arguments.length].join(\",\"); }" % f)
        out.append('print("%s.len", %s.length, %s(1, "x", null), %s.call(null, 1, 2, 3), %s.apply(null, [true, [], {}]), %s.apply(null, []));'
                   % (tag, f, f, f, f, f))
        ne = self.name("nfe")
        n = self.r.randint(1, 12)
        out.append("var %s = function fact(n) { return n < 2 ? 1 : n * fact(n - 1); };\nprint(\"%s.nfe\", %s(%d), typeof fact);" % (ne, tag, ne, n))
        obj = self.name("meth")
        out.append("var %s = {v: %s, get: function () { return this.v; }, add: function (d) { this.v = this.v + d; return this; }};" % (obj, self.atom([])))
        out.append('print("%s.this", show(%s.add(%s).add(%s).get()), show(%s.get.call({v: %s})), show(%s.get.apply(%s)));'
                   % (tag, obj, self.atom([]), self.atom([]), obj, self.atom([]), obj, obj))
        ctor = self.name("Ctor")
        ret = self.pick(["{z: 1}", "5", '"s"', "[1, 2]", "this", "undefined"])
        out.append("function %s() { this.z = 0; return %s; }\nvar %so = new %s();\nprint(\"%s.ctor\", show(%so.z), show(%so instanceof %s));"
                   % (ctor, ret, ctor, ctor, tag, ctor, ctor, ctor))
        h = self.name("hoist")
        out.append("function %s() {\n  var r = inner(%s);\n  function inner(x) { return typeof x + \":\" + typeof later; }\n  var later = 1;\n  return r + \"/\" + typeof later;\n}\nprint(\"%s.hoist\", %s());"
                   % (h, self.atom([]), tag, h))
        rec = self.name("rec")
        d = self.r.randint(1, 40)
        out.append("function %s(n, acc) { if (n == 0) return acc; return %s(n - 1, acc + \",\" + n %% 7); }\nprint(\"%s.rec\", %s(%d, \"\"));" % (rec, rec, tag, rec, d))
        return out

    def block_regexp(self, tag):
        out = []
        subj = self.pick(['"a1b22c333d"', '"The quick brown fox"', '"x=1, y=22; z=333"', '""',
                          '"aaa"', '"2026-12-22T08:03:39"', '"one  two   three"'])
        pats = ["/\\d+/", "/\\d+/g", "/(\\w)(\\d)?/g", "/[a-z]+/gi", "/^\\w+/", "/(\\d+)-(\\d+)-(\\d+)/",
                "/\\s+/", "/\\s+/g", "/o/g", "/(x|y|z)=(\\d+)/g", "/q/"]
        s = self.name("subj")
        out.append("var %s = %s;" % (s, subj))
        for i in range(self.r.randint(3, 7)):
            pat = self.pick(pats)
            c = self.r.randint(0, 5)
            if c == 0:
                call = "matched(%s.match(%s))" % (s, pat)
            elif c == 1:
                call = "%s.search(%s)" % (s, pat)
            elif c == 2:
                call = "%s.split(%s)" % (s, pat)
            elif c == 3:
                call = "%s.replace(%s, %s)" % (s, pat, self.pick(['"<$&>"', '"[$1]"', '"$2$1"', '""', '"$$"',
                                                                 'function (m) { return m.length; }']))
            elif c == 4:
                call = "%s.test(%s)" % (pat, s)
            else:
                r = self.name("re")
                out.append("var %s = %s;\nvar %sl = [];\nfor (var %sm = %s.exec(%s), %sk = 0; %sm && %sk < 6; %sm = %s.global ? %s.exec(%s) : null, %sk++) %sl.push(%sm.index + \":\" + %sm.join(\"|\") + \"@\" + %s.lastIndex);"
                           % (r, pat, r, r, r, s, r, r, r, r, r, r, s, r, r, r, r, r))
                out.append('print("%s.%d", %sl.join(" "));' % (tag, i, r))
                continue
            out.append('print("%s.%d", show(%s));' % (tag, i, call))
        return out

    def block_shapes(self, tag):
        """One reader over objects of several shapes, so that lookup caches
        see different layouts at the same site."""
        out = []
        objs = []
        for _ in range(self.r.randint(3, 6)):
            fields = self.r.sample(["a", "b", "c", "d", "e"], self.r.randint(0, 4))
            objs.append("{%s}" % ", ".join("%s: %s" % (fl, self.atom([])) for fl in fields))
        rd = self.name("reader")
        fld = self.pick(["a", "b", "c"])
        out.append("function %s(o) { return o.%s; }" % (rd, fld))
        os_ = self.name("objs")
        out.append("var %s = [%s];" % (os_, ", ".join(objs)))
        out.append("var %sr = [];\nfor (var %sk = 0; %sk < 3; %sk++) for (var %si = 0; %si < %s.length; %si++) %sr.push(show(%s(%s[%si])));\nprint(\"%s.read\", %sr.join(\" \"));"
                   % (os_, os_, os_, os_, os_, os_, os_, os_, os_, rd, os_, os_, tag, os_))
        wr = self.name("writer")
        out.append("function %s(o, v) { o.%s = v; return o; }" % (wr, fld))
        out.append("for (var %sw = 0; %sw < %s.length; %sw++) %s(%s[%sw], %sw * 2);\nprint(\"%s.write\", %s.length, dump(%s[0]), dump(%s[%s.length - 1]));"
                   % (os_, os_, os_, os_, wr, os_, os_, os_, tag, os_, os_, os_, os_))
        return out

    def block_array_loop(self, tag):
        out = []
        a = self.name("al")
        n = self.r.randint(3, 20)
        out.append("var %s = [];\nfor (var %si = 0; %si < %d; %si++) %s[%si %s] = %si %s;"
                   % (a, a, a, n, a, a, a, self.pick(["", "* 2", "+ 1"]), a, self.pick(["* 3", "+ \"\"", "/ 2", "- 5"])))
        out.append('print("%s.built", %s.length, show(%s));' % (tag, a, a))
        out.append("var %ss = 0, %sc = \"\";\nfor (var %sj = -1; %sj <= %s.length; %sj++) { %ss = %ss + (%s[%sj] === undefined ? 0 : 1); %sc += typeof %s[%sj] == \"number\" ? %s[%sj] %% 10 : \"-\"; }\nprint(\"%s.scan\", %ss, %sc);"
                   % (a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, tag, a, a))
        out.append('%s["1"] = "str1"; %s[-1] = "neg"; %s["01"] = "lead";\nprint("%s.keys", %s[1], %s["-1"], %s[1.0], %s.length, keysOf(%s).length);'
                   % (a, a, a, tag, a, a, a, a, a))
        return out

    def block_try_loop(self, tag):
        out = []
        f = self.name("tl")
        k = self.r.randint(2, 5)
        out.append("function %s(n) {\n  var log = \"\";\n  for (var i = 0; i < n; i++) {\n    try {\n      if (i %% %d == 1) throw i;\n      if (i %% %d == 2) continue;\n      log += \"t\" + i;\n    } catch (e) {\n      log += \"c\" + e;\n      if (e > %d) break;\n    } finally {\n      log += \"f\";\n    }\n  }\n  return log;\n}"
                   % (f, k, k + 1, self.r.randint(3, 12)))
        out.append('print("%s.log", %s(%d), %s(0));' % (tag, f, self.r.randint(3, 15), f))
        g = self.name("deep")
        out.append("function %s(n) { if (n <= 0) throw new RangeError(\"bottom\"); return %s(n - 1) + 1; }" % (g, g))
        out.append('var %sr = [];\nfor (var %si = 0; %si < %d; %si++) { try { %sr.push(%s(%si)); } catch (e) { %sr.push(errName(e) + %si); } }\nprint("%s.deep", %sr.join(","));'
                   % (g, g, g, self.r.randint(2, 6), g, g, g, g, g, g, tag, g))
        return out

    def block_branches(self, tag):
        """Comparisons used as branch conditions (where compilers fuse the
        compare with the jump and NaN must take the false side), negated
        and in loops, over values of every kind."""
        out = []
        f = self.name("br")
        ops = ["<", ">", "<=", ">=", "==", "!=", "===", "!=="]
        conds = []
        for _ in range(self.r.randint(2, 4)):
            op = self.pick(ops)
            cond = "a %s b" % op
            if self.chance(0.4):
                cond = "!(%s)" % cond
            if self.chance(0.3):
                cond = "(%s) %s (b %s %s)" % (cond, self.pick(["&&", "||"]), self.pick(ops), self.atom([]))
            conds.append(cond)
        lines = ["function %s(a, b) {" % f, "  var r = \"\";"]
        for ci, cond in enumerate(conds):
            lines.append("  if (%s) r += \"T\"; else r += \"F\";" % cond)
        lines.append("  var n = 0;")
        lines.append("  while (n < 3 && (%s)) n++;" % self.pick(conds))
        lines.append("  return r + n + (%s ? \"y\" : \"n\");" % self.pick(conds))
        lines.append("}")
        out.append("\n".join(lines))
        vals = ["NaN", "0", "-0", "1", "-1", "0.5", "Infinity", '"1"', '"a"', '""', "null", "undefined",
                "true", "false", "[2]", "2147483647", "2147483648", "-2147483649", '"NaN"']
        vs = self.name("bv")
        out.append("var %s = [%s];" % (vs, ", ".join(self.r.sample(vals, self.r.randint(4, 8)))))
        out.append("var %sr = [];\nfor (var %si = 0; %si < %s.length; %si++)\n  for (var %sj = 0; %sj < %s.length; %sj++) %sr.push(%s(%s[%si], %s[%sj]));\nprint(\"%s.br\", %sr.join(\" \"));"
                   % (vs, vs, vs, vs, vs, vs, vs, vs, vs, vs, f, vs, vs, vs, vs, tag, vs))
        # Numeric loops whose bounds are doubles, negative zero or NaN.
        lp = self.name("lp")
        lo, hi = self.pick(["0", "-0", "0.5", "-1.5", "NaN", "2147483646"]), self.pick(["3", "2.5", "NaN", "-0", "2147483649", "Infinity"])
        out.append("var %sc = 0;\nfor (var %s = %s; %s < %s && %sc < 10; %s += 1) %sc++;\nprint(\"%s.loop\", %sc, show(%s));"
                   % (lp, lp, lo, lp, hi, lp, lp, lp, tag, lp, lp))
        return out

    def block_scopes(self, tag):
        """Functions, with statements, catch clauses and named function
        expressions nested in each other over a few shared names, with
        declarations and assignments at every level and reads through
        closures made at the innermost one."""
        out = []
        base = self.name("sc")
        pool = [base + s for s in ("p", "q", "r")]
        out.append("var %s = \"global p\", %s = \"global q\";" % (pool[0], pool[1]))
        out.append("function %srd(f) { try { return show(f()); } catch (e) { return errName(e); } }" % base)
        probes = []

        def value():
            return self.pick(['"s%d"' % self.r.randint(0, 99), str(self.r.randint(0, 99)), "null", "[1]"])

        # nfes: the names of the named function expressions around, each with
        # whether a with statement lies between it and the current point. An
        # assignment to such a name through a with is not made (kvc makes the
        # name read-only only where no with statement lies in between).
        def body(depth, nfes):
            lines = []
            if self.chance(0.6):
                n = self.pick(pool)
                if not any(name == n and with_after for name, with_after in nfes):
                    if self.chance(0.4):
                        lines.append("var %s = %s;" % (n, value()))
                    else:
                        lines.append("%s = %s;" % (n, value()))
            if depth > 0:
                lines.append(nest(depth - 1, nfes))
            reads = ", ".join("%srd(function () { return %s; })" % (base, n) for n in pool)
            probe = "%s.%d" % (tag, len(probes))
            probes.append(probe)
            lines.append('print("%s", %s);' % (probe, reads))
            return "\n".join(lines)

        def nest(depth, nfes):
            kind = self.pick(["function", "with", "catch", "nfe", "closure"])
            n = self.pick(pool)
            if kind == "function":
                return "(function (%s) {\n%s\n})(%s);" % (n, body(depth, nfes), value())
            if kind == "with":
                props = self.r.sample(pool, self.r.randint(0, 2))
                obj = "{%s}" % ", ".join("%s: %s" % (pr, value()) for pr in props)
                return "with (%s) {\n%s\n}" % (obj, body(depth, [(name, True) for name, _ in nfes]))
            if kind == "catch":
                return "try { throw %s; } catch (%s) {\n%s\n}" % (value(), n, body(depth, nfes))
            if kind == "nfe":
                return "(function %s() {\n%s\n})();" % (n, body(depth, nfes + [(n, False)]))
            # A closure made here and called after the scope it was made in has ended.
            f = self.name("later")
            return "var %s = function () {\n%s\n};\n%s();" % (f, body(depth, nfes), f)

        out.append(nest(self.r.randint(1, 3), []))
        out.append('print("%s.after", %s);' % (tag, ", ".join("%srd(function () { return %s; })" % (base, n) for n in pool)))
        return out

    BLOCKS = ["expressions", "expressions", "compound", "strings", "numbers", "arrays",
              "sort_objects", "objects", "closures", "exceptions", "control", "with", "types",
              "int_loop", "hot_function", "hot_function", "functions", "regexp", "shapes",
              "array_loop", "try_loop", "branches", "branches", "scopes", "scopes", "scopes"]

    def program(self, nblocks=None):
        if nblocks is None:
            nblocks = self.r.randint(4, 8)
        blocks = []
        for b in range(nblocks):
            kind = self.pick(self.BLOCKS)
            tag = "b%d%s" % (b, kind[:3])
            blocks.append(getattr(self, "block_" + kind)(tag))
        return blocks


PLAIN_KEYSOF = """function keysOf(o) {
  var ks = [];
  for (var k in o) ks.push(String(k));
  ks.sort();
  return ks;
}
"""

# Faults already recorded in tests/conformance-findings.md that the programs
# step around by default, so that new faults stand out; gen.py --all and
# jsdiff.py --all bring them back. Each entry replaces pieces of program
# text when the program is rendered. Remove an entry once its fault is mended.
KNOWN_FINDINGS = {
}


def render(blocks, avoid_known=True):
    text = PRELUDE.replace("@KEYSOF@", PLAIN_KEYSOF)
    for stmts in blocks:
        text += "\n" + "\n".join(stmts) + "\n"
    if avoid_known:
        for pairs in KNOWN_FINDINGS.values():
            for old, new in pairs:
                text = text.replace(old, new)
    return text


def generate(seed):
    return Gen(seed).program()


if __name__ == "__main__":
    argv = sys.argv[1:]
    avoid = "--all" not in argv
    argv = [a for a in argv if a != "--all"]
    if len(argv) != 1:
        sys.stderr.write("usage: gen.py [--all] SEED\n")
        sys.exit(2)
    sys.stdout.write(render(generate(int(argv[0])), avoid))
