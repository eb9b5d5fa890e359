// deltablue: an incremental dataflow constraint solver. Constraints between
// variables carry strengths; adding or removing one re-plans locally so that
// the strongest constraints hold and every variable has at most one
// determining constraint. A chain of equalities and a field of scale
// constraints are edited repeatedly. Polymorphic method calls over small
// objects and short arrays. The checksum sums the values the plans produce.
// @size full=6500 medium=220 quick=4
if (typeof print === "undefined") print = console.log;

// Strengths: smaller is stronger. REQUIRED constraints must hold.
var REQUIRED = 0;
var STRONG_PREFERRED = 1;
var PREFERRED = 2;
var STRONG_DEFAULT = 3;
var NORMAL = 4;
var WEAK_DEFAULT = 5;
var WEAKEST = 6;

function stronger(a, b) {
    return a < b;
}

function weakest(a, b) {
    return a > b ? a : b;
}

// A binary constraint computes one of its variables from the other.
var NONE = 0;
var FORWARD = 1;
var BACKWARD = 2;

function removeItem(list, item) {
    var j = 0;
    for (var i = 0; i < list.length; i++) {
        if (list[i] !== item) {
            list[j++] = list[i];
        }
    }
    list.length = j;
}

function Variable(name, value) {
    this.name = name;
    this.value = value;
    this.constraints = [];
    this.determinedBy = null;
    this.mark = 0;
    this.walkStrength = WEAKEST;
    this.stay = true;
}

Variable.prototype.removeConstraint = function (c) {
    removeItem(this.constraints, c);
    if (this.determinedBy === c) {
        this.determinedBy = null;
    }
};

function Planner() {
    this.currentMark = 0;
}

Planner.prototype.newMark = function () {
    return ++this.currentMark;
};

// Satisfies c if it is strong enough, then whatever it overrode, in turn.
Planner.prototype.incrementalAdd = function (c) {
    var mark = this.newMark();
    var overridden = c.satisfy(mark, this);
    while (overridden !== null) {
        overridden = overridden.satisfy(mark, this);
    }
};

// Removes c and lets the weaker constraints it blocked take over, the
// strongest first.
Planner.prototype.incrementalRemove = function (c) {
    var out = c.output();
    c.markUnsatisfied();
    c.removeFromGraph();
    var unsatisfied = this.removePropagateFrom(out);
    for (var strength = REQUIRED; strength < WEAKEST; strength++) {
        for (var i = 0; i < unsatisfied.length; i++) {
            var u = unsatisfied[i];
            if (u.strength === strength) {
                this.incrementalAdd(u);
            }
        }
    }
};

Planner.prototype.addConstraint = function (c) {
    c.addToGraph();
    this.incrementalAdd(c);
};

Planner.prototype.removeConstraint = function (c) {
    if (c.isSatisfied()) {
        this.incrementalRemove(c);
    }
    c.removeFromGraph();
};

Planner.prototype.consumersOf = function (v, todo) {
    var determining = v.determinedBy;
    var cs = v.constraints;
    for (var i = 0; i < cs.length; i++) {
        var c = cs[i];
        if (c !== determining && c.isSatisfied()) {
            todo.push(c);
        }
    }
};

// Recomputes everything downstream of c; answers false (and takes c back
// out) when the walk comes back to a variable marked in this pass.
Planner.prototype.addPropagate = function (c, mark) {
    var todo = [c];
    while (todo.length > 0) {
        var d = todo.shift();
        if (d.output().mark === mark) {
            this.incrementalRemove(c);
            return false;
        }
        d.recalculate();
        this.consumersOf(d.output(), todo);
    }
    return true;
};

Planner.prototype.removePropagateFrom = function (out) {
    out.determinedBy = null;
    out.walkStrength = WEAKEST;
    out.stay = true;
    var unsatisfied = [];
    var todo = [out];
    while (todo.length > 0) {
        var v = todo.shift();
        var cs = v.constraints;
        var i;
        for (i = 0; i < cs.length; i++) {
            if (!cs[i].isSatisfied()) {
                unsatisfied.push(cs[i]);
            }
        }
        var determining = v.determinedBy;
        for (i = 0; i < cs.length; i++) {
            var next = cs[i];
            if (next !== determining && next.isSatisfied()) {
                next.recalculate();
                todo.push(next.output());
            }
        }
    }
    return unsatisfied;
};

// The constraints to run, in order, to propagate the values of the given
// input constraints.
Planner.prototype.makePlan = function (sources) {
    var mark = this.newMark();
    var plan = [];
    var todo = sources.slice(0);
    while (todo.length > 0) {
        var c = todo.shift();
        var out = c.output();
        if (out.mark !== mark && c.inputsKnown(mark)) {
            plan.push(c);
            out.mark = mark;
            this.consumersOf(out, todo);
        }
    }
    return plan;
};

Planner.prototype.planFor = function (constraints) {
    var sources = [];
    for (var i = 0; i < constraints.length; i++) {
        var c = constraints[i];
        if (c.isInput() && c.isSatisfied()) {
            sources.push(c);
        }
    }
    return this.makePlan(sources);
};

function runPlan(plan) {
    for (var i = 0; i < plan.length; i++) {
        plan[i].execute();
    }
}

// Shared by every constraint: pick a direction, and if one was found, take
// over the output variable and push the change downstream. Answers the
// constraint that used to determine the output, if any.
function satisfy(mark, planner) {
    this.chooseMethod(mark);
    if (!this.isSatisfied()) {
        if (this.strength === REQUIRED) {
            throw new Error("could not satisfy a required constraint");
        }
        return null;
    }
    this.markInputs(mark);
    var out = this.output();
    var overridden = out.determinedBy;
    if (overridden !== null) {
        overridden.markUnsatisfied();
    }
    out.determinedBy = this;
    if (!planner.addPropagate(this, mark)) {
        throw new Error("cycle encountered");
    }
    out.mark = mark;
    return overridden;
}

// Unary constraints: stay (keep the value) and edit (an input from outside).
function UnaryConstraint(v, strength) {
    this.out = v;
    this.strength = strength;
    this.satisfied = false;
}

UnaryConstraint.prototype.satisfy = satisfy;
UnaryConstraint.prototype.addToGraph = function () {
    this.out.constraints.push(this);
    this.satisfied = false;
};
UnaryConstraint.prototype.removeFromGraph = function () {
    this.out.removeConstraint(this);
    this.satisfied = false;
};
UnaryConstraint.prototype.chooseMethod = function (mark) {
    this.satisfied = this.out.mark !== mark && stronger(this.strength, this.out.walkStrength);
};
UnaryConstraint.prototype.isSatisfied = function () {
    return this.satisfied;
};
UnaryConstraint.prototype.markInputs = function (mark) {
};
UnaryConstraint.prototype.output = function () {
    return this.out;
};
UnaryConstraint.prototype.recalculate = function () {
    this.out.walkStrength = this.strength;
    this.out.stay = !this.isInput();
    if (this.out.stay) {
        this.execute();
    }
};
UnaryConstraint.prototype.markUnsatisfied = function () {
    this.satisfied = false;
};
UnaryConstraint.prototype.inputsKnown = function (mark) {
    return true;
};
UnaryConstraint.prototype.execute = function () {
};

function StayConstraint(v, strength, planner) {
    UnaryConstraint.call(this, v, strength);
    planner.addConstraint(this);
}
StayConstraint.prototype = new UnaryConstraint(null, WEAKEST);
StayConstraint.prototype.isInput = function () {
    return false;
};

function EditConstraint(v, strength, planner) {
    UnaryConstraint.call(this, v, strength);
    planner.addConstraint(this);
}
EditConstraint.prototype = new UnaryConstraint(null, WEAKEST);
EditConstraint.prototype.isInput = function () {
    return true;
};

// Binary constraints: equality and scale (v2 = v1 * scale + offset).
function BinaryConstraint(v1, v2, strength) {
    this.v1 = v1;
    this.v2 = v2;
    this.strength = strength;
    this.direction = NONE;
}

BinaryConstraint.prototype.satisfy = satisfy;
BinaryConstraint.prototype.isInput = function () {
    return false;
};
BinaryConstraint.prototype.addToGraph = function () {
    this.v1.constraints.push(this);
    this.v2.constraints.push(this);
    this.direction = NONE;
};
BinaryConstraint.prototype.removeFromGraph = function () {
    this.v1.removeConstraint(this);
    this.v2.removeConstraint(this);
    this.direction = NONE;
};
// Writes the weaker side, and never a variable already marked in this pass.
BinaryConstraint.prototype.chooseMethod = function (mark) {
    var v1 = this.v1;
    var v2 = this.v2;
    if (v1.mark === mark) {
        this.direction = v2.mark !== mark && stronger(this.strength, v2.walkStrength) ? FORWARD : NONE;
        return;
    }
    if (v2.mark === mark) {
        this.direction = stronger(this.strength, v1.walkStrength) ? BACKWARD : NONE;
        return;
    }
    if (stronger(v2.walkStrength, v1.walkStrength)) {
        this.direction = stronger(this.strength, v1.walkStrength) ? BACKWARD : NONE;
    } else {
        this.direction = stronger(this.strength, v2.walkStrength) ? FORWARD : NONE;
    }
};
BinaryConstraint.prototype.isSatisfied = function () {
    return this.direction !== NONE;
};
BinaryConstraint.prototype.input = function () {
    return this.direction === FORWARD ? this.v1 : this.v2;
};
BinaryConstraint.prototype.output = function () {
    return this.direction === FORWARD ? this.v2 : this.v1;
};
BinaryConstraint.prototype.markInputs = function (mark) {
    this.input().mark = mark;
};
BinaryConstraint.prototype.recalculate = function () {
    var input = this.input();
    var out = this.output();
    out.walkStrength = weakest(this.strength, input.walkStrength);
    out.stay = input.stay;
    if (out.stay) {
        this.execute();
    }
};
BinaryConstraint.prototype.markUnsatisfied = function () {
    this.direction = NONE;
};
BinaryConstraint.prototype.inputsKnown = function (mark) {
    var input = this.input();
    return input.mark === mark || input.stay || input.determinedBy === null;
};

function EqualityConstraint(v1, v2, strength, planner) {
    BinaryConstraint.call(this, v1, v2, strength);
    planner.addConstraint(this);
}
EqualityConstraint.prototype = new BinaryConstraint(null, null, WEAKEST);
EqualityConstraint.prototype.execute = function () {
    this.output().value = this.input().value;
};

function ScaleConstraint(src, scale, offset, dest, strength, planner) {
    BinaryConstraint.call(this, src, dest, strength);
    this.scale = scale;
    this.offset = offset;
    planner.addConstraint(this);
}
ScaleConstraint.prototype = new BinaryConstraint(null, null, WEAKEST);
ScaleConstraint.prototype.addToGraph = function () {
    BinaryConstraint.prototype.addToGraph.call(this);
    this.scale.constraints.push(this);
    this.offset.constraints.push(this);
};
ScaleConstraint.prototype.removeFromGraph = function () {
    BinaryConstraint.prototype.removeFromGraph.call(this);
    this.scale.removeConstraint(this);
    this.offset.removeConstraint(this);
};
ScaleConstraint.prototype.markInputs = function (mark) {
    this.input().mark = mark;
    this.scale.mark = mark;
    this.offset.mark = mark;
};
ScaleConstraint.prototype.recalculate = function () {
    var input = this.input();
    var out = this.output();
    out.walkStrength = weakest(this.strength, input.walkStrength);
    out.stay = input.stay && this.scale.stay && this.offset.stay;
    if (out.stay) {
        this.execute();
    }
};
ScaleConstraint.prototype.execute = function () {
    if (this.direction === FORWARD) {
        this.v2.value = this.v1.value * this.scale.value + this.offset.value;
    } else {
        this.v1.value = (this.v2.value - this.offset.value) / this.scale.value;
    }
};

function check(ok, what) {
    if (!ok) {
        throw new Error("deltablue: " + what);
    }
}

// A chain v0 = v1 = ... = vn with a stay on the far end and edits on the
// near end: every edit must travel the whole chain.
function chainTest(n) {
    var planner = new Planner();
    var vars = [];
    var i;
    for (i = 0; i <= n; i++) {
        vars.push(new Variable("v" + i, 0));
    }
    for (i = 0; i < n; i++) {
        new EqualityConstraint(vars[i], vars[i + 1], REQUIRED, planner);
    }
    var first = vars[0];
    var last = vars[n];
    new StayConstraint(last, STRONG_DEFAULT, planner);
    var edit = new EditConstraint(first, PREFERRED, planner);
    var plan = planner.planFor([edit]);
    var sum = 0;
    for (i = 0; i < 100; i++) {
        first.value = i;
        runPlan(plan);
        check(last.value === i, "chain");
        sum += last.value;
    }
    planner.removeConstraint(edit);
    return sum;
}

function change(planner, v, value) {
    var edit = new EditConstraint(v, PREFERRED, planner);
    var plan = planner.planFor([edit]);
    for (var i = 0; i < 10; i++) {
        v.value = value;
        runPlan(plan);
    }
    planner.removeConstraint(edit);
}

// n source variables, each scaled into a destination by two shared
// variables; edits flow forwards, backwards and through the shared ones.
function projectionTest(n) {
    var planner = new Planner();
    var scale = new Variable("scale", 10);
    var offset = new Variable("offset", 1000);
    var src = null;
    var dst = null;
    var dests = [];
    var i;
    for (i = 0; i < n; i++) {
        src = new Variable("src" + i, i);
        dst = new Variable("dst" + i, i);
        dests.push(dst);
        new StayConstraint(src, NORMAL, planner);
        new ScaleConstraint(src, scale, offset, dst, REQUIRED, planner);
    }
    var sum = 0;
    change(planner, src, 17);
    check(dst.value === 1170, "projection forward");
    sum += dst.value;
    change(planner, dst, 1050);
    check(src.value === 5, "projection backward");
    sum += src.value;
    change(planner, scale, 5);
    for (i = 0; i < n - 1; i++) {
        check(dests[i].value === i * 5 + 1000, "projection scale");
        sum += dests[i].value;
    }
    change(planner, offset, 2000);
    for (i = 0; i < n - 1; i++) {
        check(dests[i].value === i * 5 + 2000, "projection offset");
        sum += dests[i].value;
    }
    return sum;
}

function main(rounds) {
    var checksum = 0;
    for (var i = 0; i < rounds; i++) {
        checksum = (checksum + chainTest(100) + projectionTest(100)) % 1000000007;
    }
    print("deltablue " + rounds + " checksum " + checksum);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 4);
