// Allocation with a live heap: a binary tree of 131,071 nodes stays alive
// while 14,000 short-lived nodes are made and dropped.
function Node(left, right) { this.left = left; this.right = right; }
function make(depth) { return depth === 0 ? new Node(null, null) : new Node(make(depth - 1), make(depth - 1)); }
function check(node) { return node.left === null ? 1 : 1 + check(node.left) + check(node.right); }
var live = make(16);
var made = 0;
for (var i = 0; i < 2000; i++) made += check(make(2));
var result = check(live) + made;
