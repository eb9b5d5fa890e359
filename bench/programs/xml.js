// xml: write a catalogue as XML text, parse it into a tree of element
// objects with a small recursive-descent parser (elements, attributes,
// character data and the five predefined entities), query the tree, write
// it out again and check that the text survives a second parse unchanged.
// Character scanning, substring, many small objects. The checksum sums what
// the queries found and hashes the written text.
// @size full=50 medium=2 quick=1
if (typeof print === "undefined") print = console.log;

function Random(seed) {
    this.seed = seed;
}

Random.prototype.next = function (bound) {
    this.seed = (this.seed * 16807) % 2147483647;
    return this.seed % bound;
};

var WORDS = ["river", "stone", "light", "night", "garden", "winter", "silver", "paper",
    "harbour", "orchard", "signal", "ember", "lantern", "meadow", "copper", "thistle"];
var TAGS = ["novel", "poetry", "history", "travel", "science", "children", "drama"];

function escapeText(s) {
    return s.split("&").join("&amp;").split("<").join("&lt;").split(">").join("&gt;");
}

function escapeAttr(s) {
    return escapeText(s).split("\"").join("&quot;");
}

function makeCatalogue(rnd, books) {
    var out = ["<?xml version=\"1.0\"?>\n<catalog name=\"shelf &amp; co\">\n"];
    for (var i = 0; i < books; i++) {
        var title = WORDS[rnd.next(16)] + " " + WORDS[rnd.next(16)];
        if (rnd.next(5) === 0) {
            title += " & " + WORDS[rnd.next(16)];
        }
        out.push("  <book id=\"bk" + i + "\" year=\"" + (1900 + rnd.next(125)) + "\">\n");
        out.push("    <title>" + escapeText(title) + "</title>\n");
        out.push("    <author first=\"" + WORDS[rnd.next(16)] + "\">" + WORDS[rnd.next(16)] +
            "</author>\n");
        out.push("    <price currency=\"" + (rnd.next(2) === 0 ? "EUR" : "GBP") + "\">" +
            rnd.next(100) + "." + (10 + rnd.next(90)) + "</price>\n");
        out.push("    <tags>");
        var n = 1 + rnd.next(3);
        for (var t = 0; t < n; t++) {
            out.push("<tag>" + TAGS[rnd.next(7)] + "</tag>");
        }
        out.push("</tags>\n");
        if (rnd.next(4) === 0) {
            out.push("    <note>&lt;draft&gt; \"quote\" &apos;" + WORDS[rnd.next(16)] +
                "&apos;</note>\n");
        }
        out.push("  </book>\n");
    }
    out.push("</catalog>\n");
    return out.join("");
}

function Element(name) {
    this.name = name;
    this.attrNames = [];
    this.attrValues = [];
    this.children = [];
}

Element.prototype.attr = function (name) {
    for (var i = 0; i < this.attrNames.length; i++) {
        if (this.attrNames[i] === name) {
            return this.attrValues[i];
        }
    }
    return null;
};

Element.prototype.child = function (name) {
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        if (typeof c !== "string" && c.name === name) {
            return c;
        }
    }
    return null;
};

Element.prototype.text = function () {
    var s = "";
    for (var i = 0; i < this.children.length; i++) {
        var c = this.children[i];
        s += typeof c === "string" ? c : c.text();
    }
    return s;
};

function Parser(text) {
    this.text = text;
    this.pos = 0;
}

Parser.prototype.fail = function (what) {
    throw new Error("xml: " + what + " at " + this.pos);
};

Parser.prototype.isNameChar = function (c) {
    return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) ||
        c === 95 || c === 45 || c === 46 || c === 58;
};

Parser.prototype.skipSpace = function () {
    var t = this.text;
    while (this.pos < t.length) {
        var c = t.charCodeAt(this.pos);
        if (c !== 32 && c !== 10 && c !== 9 && c !== 13) {
            break;
        }
        this.pos++;
    }
};

Parser.prototype.name = function () {
    var start = this.pos;
    while (this.pos < this.text.length && this.isNameChar(this.text.charCodeAt(this.pos))) {
        this.pos++;
    }
    if (this.pos === start) {
        this.fail("name expected");
    }
    return this.text.substring(start, this.pos);
};

// Decodes character data between pos and the next stop character.
Parser.prototype.chars = function (stop) {
    var t = this.text;
    var out = "";
    var start = this.pos;
    while (this.pos < t.length) {
        var c = t.charCodeAt(this.pos);
        if (c === stop) {
            break;
        }
        if (c === 38) {
            out += t.substring(start, this.pos);
            var end = t.indexOf(";", this.pos);
            if (end < 0) {
                this.fail("unterminated entity");
            }
            var entity = t.substring(this.pos + 1, end);
            if (entity === "amp") {
                out += "&";
            } else if (entity === "lt") {
                out += "<";
            } else if (entity === "gt") {
                out += ">";
            } else if (entity === "quot") {
                out += "\"";
            } else if (entity === "apos") {
                out += "'";
            } else {
                this.fail("unknown entity " + entity);
            }
            this.pos = end + 1;
            start = this.pos;
        } else {
            this.pos++;
        }
    }
    return out + t.substring(start, this.pos);
};

Parser.prototype.expect = function (s) {
    if (this.text.substring(this.pos, this.pos + s.length) !== s) {
        this.fail("expected " + s);
    }
    this.pos += s.length;
};

Parser.prototype.element = function () {
    this.expect("<");
    var e = new Element(this.name());
    while (true) {
        this.skipSpace();
        var c = this.text.charCodeAt(this.pos);
        if (c === 47) {
            this.expect("/>");
            return e;
        }
        if (c === 62) {
            this.pos++;
            break;
        }
        e.attrNames.push(this.name());
        this.skipSpace();
        this.expect("=");
        this.skipSpace();
        this.expect("\"");
        e.attrValues.push(this.chars(34));
        this.expect("\"");
    }
    while (true) {
        if (this.pos >= this.text.length) {
            this.fail("unclosed element " + e.name);
        }
        if (this.text.charCodeAt(this.pos) === 60) {
            if (this.text.charCodeAt(this.pos + 1) === 47) {
                this.pos += 2;
                if (this.name() !== e.name) {
                    this.fail("mismatched end tag of " + e.name);
                }
                this.skipSpace();
                this.expect(">");
                return e;
            }
            e.children.push(this.element());
        } else {
            var s = this.chars(60);
            // Whitespace between elements is not kept.
            if (!/^\s*$/.test(s)) {
                e.children.push(s);
            }
        }
    }
};

Parser.prototype.document = function () {
    this.skipSpace();
    if (this.text.substring(this.pos, this.pos + 5) === "<?xml") {
        this.pos = this.text.indexOf("?>", this.pos) + 2;
        this.skipSpace();
    }
    var root = this.element();
    this.skipSpace();
    if (this.pos !== this.text.length) {
        this.fail("text after the root element");
    }
    return root;
};

function serialize(e, out) {
    out.push("<" + e.name);
    for (var i = 0; i < e.attrNames.length; i++) {
        out.push(" " + e.attrNames[i] + "=\"" + escapeAttr(e.attrValues[i]) + "\"");
    }
    if (e.children.length === 0) {
        out.push("/>");
        return;
    }
    out.push(">");
    for (var j = 0; j < e.children.length; j++) {
        var c = e.children[j];
        if (typeof c === "string") {
            out.push(escapeText(c));
        } else {
            serialize(c, out);
        }
    }
    out.push("</" + e.name + ">");
}

function hash(h, s) {
    for (var i = 0; i < s.length; i++) {
        h = (h * 31 + s.charCodeAt(i)) | 0;
    }
    return h;
}

function round(rnd) {
    var root = new Parser(makeCatalogue(rnd, 600)).document();
    var books = root.children;
    var recent = 0;
    var cents = 0;
    var ampersands = 0;
    var tagCounts = {};
    var notes = 0;
    for (var i = 0; i < books.length; i++) {
        var b = books[i];
        if (parseInt(b.attr("year"), 10) >= 2000) {
            recent++;
        }
        var price = b.child("price").text().split(".");
        var value = parseInt(price[0], 10) * 100 + parseInt(price[1], 10);
        cents += b.child("price").attr("currency") === "EUR" ? value : -value;
        if (b.child("title").text().indexOf("&") >= 0) {
            ampersands++;
        }
        var tags = b.child("tags").children;
        for (var t = 0; t < tags.length; t++) {
            var name = tags[t].text();
            tagCounts[name] = (tagCounts[name] || 0) + 1;
        }
        var note = b.child("note");
        if (note !== null) {
            notes += note.text().length;
        }
    }
    var out = [];
    serialize(root, out);
    var written = out.join("");
    var again = [];
    serialize(new Parser(written).document(), again);
    if (again.join("") !== written) {
        throw new Error("xml: written text changed when parsed again");
    }
    var tagSum = 0;
    for (var k = 0; k < TAGS.length; k++) {
        tagSum = tagSum * 3 + (tagCounts[TAGS[k]] || 0);
    }
    return {
        hash: hash(0, written), recent: recent, cents: cents, amps: ampersands,
        tags: tagSum, notes: notes, length: written.length
    };
}

function main(rounds) {
    var rnd = new Random(99);
    var h = 0;
    var sum = 0;
    var length = 0;
    for (var i = 0; i < rounds; i++) {
        var r = round(rnd);
        h = (h * 7 + r.hash) | 0;
        sum += r.recent + r.cents + r.amps * 11 + r.tags + r.notes;
        length += r.length;
    }
    print("xml " + rounds + " hash " + h + " sum " + sum + " chars " + length);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 1);
