// richards: a simulation of a small operating-system kernel scheduling an
// idle task, a worker, two packet handlers and two devices that pass packets
// to each other. Object fields, linked lists and method calls through
// prototypes. Each round schedules until the idle task has run 1000 times;
// the checksum is the number of packets queued and the number of times a
// task was held, summed over all rounds.
// @size full=16000 medium=530 quick=10
if (typeof print === "undefined") print = console.log;

var IDLE = 0;
var WORKER = 1;
var HANDLER_A = 2;
var HANDLER_B = 3;
var DEVICE_A = 4;
var DEVICE_B = 5;
var TASK_COUNT = 6;

var WORK_PACKET = 1;
var DEVICE_PACKET = 0;
var PAYLOAD = 4;

// A task is runnable when it has packets waiting or was made runnable, it
// can be suspended waiting for a packet, and it can be held independently.
var RUNNING = 0;
var RUNNABLE = 1;
var SUSPENDED = 2;
var HELD = 4;

function Packet(next, owner, kind) {
    this.next = next;
    this.owner = owner;
    this.kind = kind;
    this.count = 0;
    this.data = [0, 0, 0, 0];
}

// Appends this packet to the end of the list starting at head.
Packet.prototype.appendTo = function (head) {
    this.next = null;
    if (head === null) {
        return this;
    }
    var last = head;
    while (last.next !== null) {
        last = last.next;
    }
    last.next = this;
    return head;
};

function Tcb(next, id, priority, waiting, body) {
    this.next = next;
    this.id = id;
    this.priority = priority;
    this.waiting = waiting;
    this.body = body;
    this.state = waiting === null ? SUSPENDED : SUSPENDED | RUNNABLE;
}

Tcb.prototype.blocked = function () {
    return (this.state & HELD) !== 0 || this.state === SUSPENDED;
};

Tcb.prototype.step = function () {
    var packet = null;
    if (this.state === (SUSPENDED | RUNNABLE)) {
        packet = this.waiting;
        this.waiting = packet.next;
        this.state = this.waiting === null ? RUNNING : RUNNABLE;
    }
    return this.body.run(packet);
};

// Gives packet to this task; answers the task to run next: this one if it
// just became runnable and outranks the sender.
Tcb.prototype.deliver = function (sender, packet) {
    if (this.waiting === null) {
        this.waiting = packet;
        this.state |= RUNNABLE;
        if (this.priority > sender.priority) {
            return this;
        }
    } else {
        this.waiting = packet.appendTo(this.waiting);
    }
    return sender;
};

function Kernel() {
    this.tasks = new Array(TASK_COUNT);
    this.list = null;
    this.current = null;
    this.currentId = 0;
    this.queued = 0;
    this.holds = 0;
}

Kernel.prototype.add = function (id, priority, waiting, body) {
    var tcb = new Tcb(this.list, id, priority, waiting, body);
    this.list = tcb;
    this.tasks[id] = tcb;
    return tcb;
};

Kernel.prototype.run = function () {
    var tcb = this.list;
    while (tcb !== null) {
        if (tcb.blocked()) {
            tcb = tcb.next;
        } else {
            this.current = tcb;
            this.currentId = tcb.id;
            tcb = tcb.step();
        }
    }
};

Kernel.prototype.release = function (id) {
    var tcb = this.tasks[id];
    tcb.state &= ~HELD;
    return tcb.priority > this.current.priority ? tcb : this.current;
};

Kernel.prototype.hold = function () {
    this.holds++;
    this.current.state |= HELD;
    return this.current.next;
};

Kernel.prototype.wait = function () {
    this.current.state |= SUSPENDED;
    return this.current;
};

Kernel.prototype.send = function (packet) {
    var target = this.tasks[packet.owner];
    this.queued++;
    packet.next = null;
    packet.owner = this.currentId;
    return target.deliver(this.current, packet);
};

function IdleBody(kernel, count) {
    this.kernel = kernel;
    this.seed = 1;
    this.count = count;
}

IdleBody.prototype.run = function (packet) {
    this.count--;
    if (this.count === 0) {
        return this.kernel.hold();
    }
    if ((this.seed & 1) === 0) {
        this.seed = this.seed >> 1;
        return this.kernel.release(DEVICE_A);
    }
    this.seed = (this.seed >> 1) ^ 0xD008;
    return this.kernel.release(DEVICE_B);
};

function WorkerBody(kernel) {
    this.kernel = kernel;
    this.target = HANDLER_A;
    this.letter = 0;
}

WorkerBody.prototype.run = function (packet) {
    if (packet === null) {
        return this.kernel.wait();
    }
    this.target = this.target === HANDLER_A ? HANDLER_B : HANDLER_A;
    packet.owner = this.target;
    packet.count = 0;
    for (var i = 0; i < PAYLOAD; i++) {
        this.letter++;
        if (this.letter > 26) {
            this.letter = 1;
        }
        packet.data[i] = this.letter;
    }
    return this.kernel.send(packet);
};

function HandlerBody(kernel) {
    this.kernel = kernel;
    this.work = null;
    this.devices = null;
}

HandlerBody.prototype.run = function (packet) {
    if (packet !== null) {
        if (packet.kind === WORK_PACKET) {
            this.work = packet.appendTo(this.work);
        } else {
            this.devices = packet.appendTo(this.devices);
        }
    }
    var work = this.work;
    if (work !== null) {
        var n = work.count;
        if (n >= PAYLOAD) {
            this.work = work.next;
            return this.kernel.send(work);
        }
        var device = this.devices;
        if (device !== null) {
            this.devices = device.next;
            device.count = work.data[n];
            work.count = n + 1;
            return this.kernel.send(device);
        }
    }
    return this.kernel.wait();
};

function DeviceBody(kernel) {
    this.kernel = kernel;
    this.pending = null;
}

DeviceBody.prototype.run = function (packet) {
    if (packet !== null) {
        this.pending = packet;
        return this.kernel.hold();
    }
    if (this.pending === null) {
        return this.kernel.wait();
    }
    var p = this.pending;
    this.pending = null;
    return this.kernel.send(p);
};

function packets(owner, kind, n) {
    var head = null;
    for (var i = 0; i < n; i++) {
        head = new Packet(head, owner, kind);
    }
    return head;
}

function round(idleCount) {
    var k = new Kernel();
    k.add(IDLE, 0, null, new IdleBody(k, idleCount)).state = RUNNING;
    k.add(WORKER, 1000, packets(WORKER, WORK_PACKET, 2), new WorkerBody(k));
    k.add(HANDLER_A, 2000, packets(DEVICE_A, DEVICE_PACKET, 3), new HandlerBody(k));
    k.add(HANDLER_B, 3000, packets(DEVICE_B, DEVICE_PACKET, 3), new HandlerBody(k));
    k.add(DEVICE_A, 4000, null, new DeviceBody(k));
    k.add(DEVICE_B, 5000, null, new DeviceBody(k));
    k.run();
    return k;
}

function main(rounds) {
    var queued = 0;
    var holds = 0;
    for (var i = 0; i < rounds; i++) {
        var k = round(1000);
        queued += k.queued;
        holds += k.holds;
    }
    print("richards " + rounds + " queued " + queued + " held " + holds);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 10);
