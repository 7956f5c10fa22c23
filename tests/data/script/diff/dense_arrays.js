// Arrays filled by index: every operation sees the same elements whether
// they are kept as values or as property records, and across the change.
function show(a) {
  var s = "[" + a.length + "]";
  for (var i = 0; i < a.length; i++) s += " " + (i in a ? String(a[i]) : "-");
  return s;
}
function desc(a, k) {
  var d = Object.getOwnPropertyDescriptor(a, k);
  return d ? (d.get || d.set ? "accessor" : String(d.value)) + (d.writable ? "w" : "") + (d.enumerable ? "e" : "") +
                 (d.configurable ? "c" : "")
           : "none";
}
function fill(n) { var a = []; for (var i = 0; i < n; i++) a[i] = i * 1.5; return a; }
function keys(o) { var s = []; for (var k in o) s.push(k); return s.join(","); }

// Kinds of values, holes, delete and the length.
var a = [];
a[0] = 1; a[1] = "two"; a[2] = null; a[3] = undefined; a[4] = true; a[5] = {x: 6}; a[7] = [8];
print(show(a), a[5].x, a[7][0], 6 in a, a.hasOwnProperty(3), a.hasOwnProperty(6), desc(a, 1), desc(a, 6));
delete a[1]; delete a[7]; delete a[100];
print(show(a), a.length, 1 in a, keys(a));
a.length = 3; print(show(a), 4 in a);
a.length = 6; print(show(a));
a[10] = "ten"; print(show(a), a.length);
var p = fill(5); p.length = 0; p[2] = "x"; print(show(p));

// A definition with other attributes, an accessor, then the usual paths.
var b = fill(6);
Object.defineProperty(b, "2", {value: "ro", writable: false});
b[2] = "changed"; b[3] = "w";
print(show(b), desc(b, 2), desc(b, 3), Object.keys(b).join(","));
(function () { "use strict"; try { b[2] = 1; } catch (e) { print("strict", e.name); } })();
var c = fill(4);
Object.defineProperty(c, "1", {get: function () { return "got" + this.length; }, enumerable: true, configurable: true});
print(show(c), desc(c, 1), c.indexOf("got4"), JSON.stringify(c));
var d = fill(4);
Object.defineProperty(d, "3", {value: 9, enumerable: false, writable: true, configurable: true});
print(show(d), keys(d), Object.keys(d).length, desc(d, 3));
Object.defineProperty(d, "0", {value: "same"}); print(desc(d, 0));
var nc = fill(5);
Object.defineProperty(nc, "2", {configurable: false});
nc.length = 0; print(show(nc), desc(nc, 2));
(function () { "use strict"; try { nc.length = 1; } catch (e) { print("shrink", e.name, nc.length); } })();

// Far indices, sparse turning dense, length past the elements.
var s = fill(3); s[5000000] = "far"; print(s.length, s[2], s[5000000], 4999999 in s, keys(s));
var t = []; t[40] = 1; t[20] = 2; for (var i = 0; i < 20; i++) t[i] = i; print(show(t));
var u = new Array(100); u[99] = "end"; u[0] = "start"; print(u.length, u[0], u[50], u[99], Object.keys(u).join(","));
var v = new Array(200000); v[199999] = 1; print(v.length, v[199999], Object.keys(v).join(","));

// Extensibility: preventExtensions, seal and freeze.
var pe = fill(3); Object.preventExtensions(pe);
pe[1] = "ok"; pe[3] = "no"; delete pe[0];
print(show(pe), Object.isExtensible(pe), Object.isSealed(pe));
(function () { "use strict"; try { pe[5] = 1; } catch (e) { print("pe", e.name); } })();
var se = fill(3); Object.seal(se); se[0] = "s"; delete se[1];
print(show(se), Object.isSealed(se), Object.isFrozen(se), desc(se, 1));
var fr = fill(3); Object.freeze(fr); fr[0] = "f"; fr.push ? print(Object.isFrozen(fr)) : 0;
try { fr.push(1); } catch (e) { print("push", e.name); }
print(show(fr), desc(fr, 0));
var fl = fill(2); Object.defineProperty(fl, "length", {writable: false}); fl[1] = "in"; fl[2] = "out";
print(show(fl));

// Prototype chains: elements on Array.prototype and arrays as prototypes.
Array.prototype[3] = "proto";
var h = fill(2); h[5] = "own";
print(h[3], 3 in h, h.hasOwnProperty(3), show(h));
delete Array.prototype[3];
Object.defineProperty(Array.prototype, "1", {set: function (x) { this.seen = x; }, get: function () { return "pg"; },
                                               configurable: true});
var q = []; q[0] = 0; q[1] = "set"; var line = [q.length, q.seen, q[1], q.hasOwnProperty(1)];
delete Array.prototype[1];
print(line[0], line[1], line[2], line[3]);
var base = fill(3), child = Object.create(base);
print(child[1], 1 in child, child.length, keys(child));
base[1] = "later"; base[3] = "new"; print(child[1], child[3], keys(child));

// Methods that move elements.
var m = [5, 1, 4, , 3, undefined, 2];
m.sort(); print(show(m));
m.reverse(); print(show(m));
print(m.pop(), m.shift(), show(m));
m.unshift("a", "b"); m.splice(1, 2, "x", "y", "z"); print(show(m));
print(show(m.slice(2)), show(m.concat([9, , 8])), m.join("|"), m.lastIndexOf("y"));
print(show(m.map(function (x, i) { return i; })), show(m.filter(function (x) { return typeof x === "number"; })));
var r = fill(5); print(r.reduce(function (x, y) { return x + y; }), r.reduceRight(function (x, y) { return x + "," + y; }, ""));
print(JSON.stringify(fill(3)), JSON.stringify({k: fill(2)}), JSON.stringify({a: 1, b: 2, c: 3}, ["c", "a"]));
print(Object.getOwnPropertyNames(fill(3)).join(","), String(fill(4)));

// for-in while the array changes.
var e = fill(6), seen = [];
for (var k in e) { seen.push(k); if (k === "1") { delete e[3]; e[4] = "four"; } }
print(seen.join(","), show(e));
var g = fill(4), seen2 = [];
for (var k2 in g) { seen2.push(k2); g.length = 2; }
print(seen2.join(","), show(g));

// Objects held only by the elements survive collections.
var keep = [];
for (var i = 0; i < 3000; i++) { keep[i] = {n: i, s: "s" + i}; var junk = {a: [i]}; }
var total = 0; for (var i = 0; i < keep.length; i += 7) total += keep[i].n + keep[i].s.length;
print(total, keep[2999].s);

// push and pop store the length they leave (a no-op store when the element
// store already set it): read-only lengths still refuse, array-likes and
// arrays with a length setter on the way still see the store.
var outcomes = [];
function attempt(f) { try { return String(f()); } catch (e) { return e.name; } }
var ro = [1, 2]; Object.defineProperty(ro, "length", {writable: false});
outcomes.push(attempt(function () { return ro.pop(); }), ro.length, attempt(function () { return ro.push(); }), ro.length);
var empty = []; Object.defineProperty(empty, "length", {writable: false});
outcomes.push(attempt(function () { return empty.pop(); }), attempt(function () { return empty.push(); }));
var like = {length: 2, 0: "a", 1: "b"};
outcomes.push(Array.prototype.push.call(like, "c"), like.length, Array.prototype.pop.call(like), like.length);
var plain = [];
for (var i = 0; i < 5; i++) plain.push(i, i);
for (var i = 0; i < 3; i++) plain.pop();
outcomes.push(plain.length, plain.join(""), [].pop(), [].push());
print(outcomes.join(" "));
