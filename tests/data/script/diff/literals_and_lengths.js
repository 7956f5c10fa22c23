// Array and object literals made with room for their items, arrays that hold
// only "length" until a second property comes, and stores of the length an
// array already has: every path answers as the general one.
function show(a) {
  var s = "[" + a.length + "]";
  for (var i = 0; i < a.length; i++) s += " " + (i in a ? String(a[i]) : "-");
  return s;
}
function keys(o) { var s = []; for (var k in o) s.push(k); return s.join(","); }
function names(o) { return Object.getOwnPropertyNames(o).join(","); }
// Key lists whose order ECMA-262 5.1 leaves open (named keys beside index
// keys, inherited index keys) are compared sorted.
function sortedKeys(o) { var s = []; for (var k in o) s.push(k); return s.sort().join(","); }
function sortedNames(o) { return Object.getOwnPropertyNames(o).sort().join(","); }
function lengthDesc(a) {
  var d = Object.getOwnPropertyDescriptor(a, "length");
  return d.value + (d.writable ? "w" : "") + (d.enumerable ? "e" : "") + (d.configurable ? "c" : "");
}

// Literals: empty, elisions anywhere, nesting, values of every kind.
var literals = [[], [,], [, ,], [1, , 3], [, 2], [1, 2, ,], [[1, [2]], {a: 1}], [null, undefined, "s", true, 1.5]];
for (var i = 0; i < literals.length; i++) {
  var l = literals[i];
  print(i, show(l), keys(l), names(l), lengthDesc(l), JSON.stringify(l), 0 in l, l.length - 1 in l);
}

// Holes of literals read the prototypes' elements.
Array.prototype[1] = "from Array.prototype";
Object.prototype[2] = "from Object.prototype";
var holes = [0, , , 3];
print(show(holes), holes.hasOwnProperty(1), sortedKeys(holes), holes.indexOf("from Object.prototype"), holes.join("|"));
delete Array.prototype[1];
delete Object.prototype[2];
print(show(holes), keys(holes));

// A literal longer than the room made for it at once.
var src = [];
for (var i = 0; i < 1500; i++) src.push(i % 7 === 3 ? "" : String(i));
var long = eval("[" + src.join(",") + "]");
var sum = 0;
for (var i = 0; i < long.length; i++) if (i in long) sum += long[i];
print(long.length, sum, 3 in long, 4 in long, long[1499]);

// Stores of the length: same value, other forms of the same value, larger,
// smaller, read-only (quiet and strict), frozen.
var a = [1, 2, 3];
a.length = 3; a.length = "3"; a.length = 3.0; a["length"] = new Number(3);
print(show(a), lengthDesc(a));
a.length = 5; print(show(a)); a.length = 2; print(show(a));
var z = []; z.length = -0; print(1 / z.length, lengthDesc(z));
try { a.length = 2.5; } catch (e) { print("fraction", e.name); }
try { a.length = -1; } catch (e) { print("negative", e.name); }
Object.defineProperty(a, "length", {writable: false});
a.length = 2; a.length = 7; print(show(a), lengthDesc(a));
(function () {
  "use strict";
  try { a.length = 2; } catch (e) { print("strict same", e.name); }
  try { a.length = 4; } catch (e) { print("strict other", e.name); }
  try { a.push(1); } catch (e) { print("strict push", e.name); }
})();
var frozen = Object.freeze([1, 2]);
frozen.length = 2; frozen.length = 0; frozen[2] = 3;
print(show(frozen), Object.isFrozen(frozen), lengthDesc(frozen));
(function () {
  "use strict";
  try { frozen.length = 2; } catch (e) { print("frozen same", e.name); }
})();
var sealed = Object.seal([1, , 3]);
sealed.length = 3; sealed[0] = "x"; sealed[1] = "y"; delete sealed[2];
print(show(sealed), Object.isSealed(sealed), lengthDesc(sealed));

// A named property first, then elements: order of keys and names, deletes,
// and the change to records with named keys present.
var b = [];
b.name = "n"; b[1] = "one"; b.other = "o"; b[0] = "zero";
print(show(b), sortedKeys(b), sortedNames(b), Object.keys(b).sort().join(","));
delete b.name; b[3] = "three"; b.name = "again";
print(show(b), sortedKeys(b), sortedNames(b));
b[100000] = "far"; b.last = 1;
print(b.length, sortedKeys(b), sortedNames(b));
Object.defineProperty(b, "0", {value: "ro", writable: false, enumerable: false});
print(sortedKeys(b), sortedNames(b), Object.keys(b).length, b[0]);
var c = [];
c.x = 1; delete c.x; c[2] = "two"; c[0] = "zero";
print(show(c), keys(c), names(c));
var d = [5, 6];
Object.defineProperty(d, "tag", {value: "t", enumerable: false});
d.push(7); d.unshift(4);
print(show(d), keys(d), names(d), d.tag);

// A literal array as another object's prototype, sorted and spliced.
var base = [3, 1, 2];
var heir = Object.create(base);
heir[0] = "own";
print(heir[0], heir[1], heir.length, keys(heir), base.sort().join(","), heir[0], heir[1]);
var e = [5, 4, 3, 2, 1];
print(e.splice(1, 2, "a", "b", "c").join(","), show(e), e.slice(-2).join(","), e.reverse().join(","));
print([1, , 3].map(function (x) { return x * 2; }).length, [1, , 3].filter(function () { return true; }).length,
      [, "a"].concat([, "b"]).length, [1, [2, , 4]].toString(), String([, ,]));
print(Array.isArray([]), [] instanceof Array, Object.prototype.toString.call([1]), [].constructor === Array);

// Object literals: more properties than the inline slots, duplicates,
// accessors, index-like names, and the order of their keys.
var o = {p0: 0, p1: 1, p2: 2, p3: 3, p4: 4, p5: 5, p6: 6, p7: 7, p8: 8, p9: 9};
print(keys(o), o.p9, Object.keys(o).length);
var dup = {a: 1, b: 2, a: 3, get c() { return this.a + this.b; }, d: 4, e: 5, set f(v) { this.g = v; }};
dup.f = "set";
print(keys(dup), dup.a, dup.c, dup.g, JSON.stringify(dup));
var indexed = {b: 1, 2: "two", 1: "one", a: 2, 0: "zero", x: 3};
print(sortedKeys(indexed), indexed[0], indexed[1], indexed[2], indexed.x);
var many = eval("({" + src.slice(0, 40).map(function (s, i) { return "k" + i + ": " + i; }).join(",") + "})");
print(Object.keys(many).length, many.k0, many.k39, keys(many).slice(0, 20));
o.p10 = 10; delete o.p0; o.p0 = "back";
print(keys(o));
print(Object.getPrototypeOf({}) === Object.prototype, {}.constructor === Object, JSON.stringify({}));
