// props: property access and method calls. Objects of five constructors
// share methods through a two-level prototype chain; a loop calls them at
// call sites that see one, two or all five kinds, reads and writes their
// fields, adds and deletes dynamic properties, looks names up with `in`,
// walks for-in, calls closures and goes through call and apply. The
// checksum sums the integer results.
// @size full=1400 medium=47 quick=2
if (typeof print === "undefined") print = console.log;

function Shape(x, y) {
    this.x = x;
    this.y = y;
    this.hits = 0;
}
Shape.prototype.move = function (dx, dy) {
    this.x += dx;
    this.y += dy;
    return this;
};
Shape.prototype.touch = function () {
    this.hits++;
    return this.hits;
};
Shape.prototype.kind = "shape";

function Rect(x, y, w, h) {
    Shape.call(this, x, y);
    this.w = w;
    this.h = h;
}
Rect.prototype = new Shape(0, 0);
Rect.prototype.area = function () {
    return this.w * this.h;
};
Rect.prototype.perimeter = function () {
    return 2 * (this.w + this.h);
};
Rect.prototype.kind = "rect";

function Square(x, y, side) {
    Rect.call(this, x, y, side, side);
}
Square.prototype = new Rect(0, 0, 0, 0);
Square.prototype.kind = "square";

function Circle(x, y, r) {
    Shape.call(this, x, y);
    this.r = r;
}
Circle.prototype = new Shape(0, 0);
// Integer stand-ins for pi keep the sums exact.
Circle.prototype.area = function () {
    return 3 * this.r * this.r;
};
Circle.prototype.perimeter = function () {
    return 6 * this.r;
};
Circle.prototype.kind = "circle";

function Triangle(x, y, a, b, c) {
    Shape.call(this, x, y);
    this.a = a;
    this.b = b;
    this.c = c;
}
Triangle.prototype = new Shape(0, 0);
Triangle.prototype.area = function () {
    return (this.a * this.b) >> 1;
};
Triangle.prototype.perimeter = function () {
    return this.a + this.b + this.c;
};
Triangle.prototype.kind = "triangle";

function Segment(x, y, len) {
    this.x = x;
    this.y = y;
    this.len = len;
    this.hits = 0;
}
Segment.prototype.area = function () {
    return 0;
};
Segment.prototype.perimeter = function () {
    return this.len;
};
Segment.prototype.move = Shape.prototype.move;
Segment.prototype.touch = Shape.prototype.touch;
Segment.prototype.kind = "segment";

function makeShapes(n) {
    var shapes = [];
    for (var i = 0; i < n; i++) {
        var k = i % 5;
        if (k === 0) {
            shapes.push(new Rect(i, -i, 1 + i % 7, 2 + i % 5));
        } else if (k === 1) {
            shapes.push(new Square(-i, i, 1 + i % 9));
        } else if (k === 2) {
            shapes.push(new Circle(i, i, 1 + i % 4));
        } else if (k === 3) {
            shapes.push(new Triangle(0, i, 3 + i % 4, 4 + i % 3, 5));
        } else {
            shapes.push(new Segment(i, 0, 1 + i % 11));
        }
    }
    return shapes;
}

function counter() {
    var count = 0;
    return function (step) {
        count += step;
        return count;
    };
}

function Accumulator() {
    this.total = 0;
}
Accumulator.prototype.add = function (a, b) {
    this.total += a + b;
    return this.total;
};

function round(shapes, rects) {
    var sum = 0;
    var i;
    var s;
    // One kind at this call site.
    for (i = 0; i < rects.length; i++) {
        sum += rects[i].area() + rects[i].w;
    }
    // Five kinds: method calls through the prototype chain.
    for (i = 0; i < shapes.length; i++) {
        s = shapes[i];
        sum += s.area() + s.perimeter();
        s.move(1, -1).touch();
        sum += s.x - s.y;
    }
    // Two kinds that share inherited methods.
    for (i = 0; i < shapes.length; i += 5) {
        sum += shapes[i].perimeter() + shapes[i + 1].perimeter() + shapes[i + 1].hits;
    }
    // Dynamic properties: add, read through computed names, test, delete.
    var bag = {};
    for (i = 0; i < 200; i++) {
        bag["k" + i] = i;
    }
    for (i = 0; i < 200; i += 3) {
        delete bag["k" + i];
    }
    for (i = 0; i < 200; i++) {
        if (("k" + i) in bag) {
            sum += bag["k" + i];
        }
    }
    var names = 0;
    for (var name in bag) {
        names += name.length;
    }
    sum += names;
    // Kinds through the prototype, closures, call and apply.
    var tally = counter();
    var acc = new Accumulator();
    for (i = 0; i < shapes.length; i++) {
        s = shapes[i];
        tally(s.kind.length);
        acc.add.call(acc, s.hits, i & 7);
        if (s.hasOwnProperty("w")) {
            acc.add.apply(acc, [s.w, 1]);
        }
    }
    sum += tally(0) + acc.total % 100000;
    return sum;
}

function main(rounds) {
    var shapes = makeShapes(5000);
    var rects = [];
    for (var i = 0; i < 1000; i++) {
        rects.push(new Rect(i, i, i % 13, i % 17));
    }
    var checksum = 0;
    for (var r = 0; r < rounds; r++) {
        checksum = (checksum + round(shapes, rects)) % 1000000007;
    }
    print("props " + rounds + " checksum " + checksum);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 2);
