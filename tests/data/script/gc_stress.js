function Node(l, r) { this.l = l; this.r = r; }
function tree(d) { return d == 0 ? new Node(null, null) : new Node(tree(d - 1), tree(d - 1)); }
function count(t) { return t == null ? 0 : 1 + count(t.l) + count(t.r); }
var keep = tree(8);
for (var i = 0; i < 2000; i++) { var t = tree(4); var o = {a: {b: i}}; }
function outer() { function inner() { return "inner"; } return inner; }
var f = outer(); for (var j = 0; j < 300; j++) { var g = {x: [j]}; }
print(count(keep), o.a.b, f());
try { throw {v: 1}; } finally { for (var k = 0; k < 200; k++) { var z = {k: k}; } }
