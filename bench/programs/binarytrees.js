// binary-trees: allocate and walk many short-lived perfect binary trees next
// to one long-lived tree, stressing allocation and the collector. The
// checksum is the node counts of every round.
// @size full=18 medium=13 quick=8
if (typeof print === "undefined") print = console.log;

function TreeNode(left, right) {
    this.left = left;
    this.right = right;
}

function bottomUp(depth) {
    if (depth === 0) {
        return new TreeNode(null, null);
    }
    return new TreeNode(bottomUp(depth - 1), bottomUp(depth - 1));
}

function countNodes(node) {
    if (node.left === null) {
        return 1;
    }
    return 1 + countNodes(node.left) + countNodes(node.right);
}

function main(maxDepth) {
    var minDepth = 4;
    if (maxDepth < minDepth + 2) {
        maxDepth = minDepth + 2;
    }
    var total = 0;
    var stretch = countNodes(bottomUp(maxDepth + 1));
    print("stretch tree of depth " + (maxDepth + 1) + " check " + stretch);
    total += stretch;
    var longLived = bottomUp(maxDepth);
    for (var depth = minDepth; depth <= maxDepth; depth += 2) {
        var iterations = 1 << (maxDepth - depth + minDepth);
        var check = 0;
        for (var i = 0; i < iterations; i++) {
            check += countNodes(bottomUp(depth));
        }
        print(iterations + " trees of depth " + depth + " check " + check);
        total += check;
    }
    var kept = countNodes(longLived);
    print("long lived tree of depth " + maxDepth + " check " + kept);
    total += kept;
    print("binarytrees " + maxDepth + " checksum " + total);
}

main(typeof BENCH_SIZE !== "undefined" ? BENCH_SIZE : 8);
