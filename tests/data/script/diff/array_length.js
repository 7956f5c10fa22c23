// An array's "length" on every path that reads, writes, defines, deletes,
// lists or describes it, for arrays made every way; the same sites also see
// other objects with a "length" of their own or inherited, so a cached site
// must tell them apart. (Named keys sort after "length" here: where they
// sort before it, listings of named keys beside index keys are left open by
// ECMA-262 5.1.)
function lengthDesc(a) {
  var d = Object.getOwnPropertyDescriptor(a, "length");
  return d ? d.value + (d.writable ? "w" : "") + (d.enumerable ? "e" : "") + (d.configurable ? "c" : "") : "none";
}
function keys(o) { var s = []; for (var k in o) s.push(k); return s.join(","); }
// (for-in lists inherited keys beside own ones in an order ECMA-262 5.1
// leaves open: compared sorted.)
function sortedKeys(o) { var s = []; for (var k in o) s.push(k); return s.sort().join(","); }
function names(o) { return Object.getOwnPropertyNames(o).join(","); }
function attempt(f) {
  try { return String(f()); } catch (e) { return e.name; }
}

var makers = [
  ["literal", function () { return [1, 2, 3]; }],
  ["elided literal", function () { return [1, , 3, , ]; }],
  ["empty literal", function () { return []; }],
  ["new Array(n)", function () { return new Array(5); }],
  ["Array(items)", function () { return Array("a", "b"); }],
  ["JSON.parse", function () { return JSON.parse("[1, [2, 3], {\"a\": []}]"); }],
  ["JSON.parse nested", function () { return JSON.parse("[[4, 5], []]")[0]; }],
  ["concat", function () { return [1].concat([2, 3], 4); }],
  ["slice", function () { return [1, 2, 3, 4].slice(1, 3); }],
  ["splice result", function () { return [1, 2, 3, 4].splice(1, 2); }],
  ["spliced", function () { var a = [1, 2, 3, 4]; a.splice(1, 1, "x", "y"); return a; }],
  ["map", function () { return [1, 2].map(function (x) { return x * 2; }); }],
  ["split", function () { return "a,b,c".split(","); }],
  ["Object.keys", function () { return Object.keys({p: 1, q: 2}); }],
  ["sparse", function () { var a = []; a[100000] = 1; a[3] = 2; return a; }],
  ["far index", function () { var a = [1]; a[4000000000] = 2; return a; }],
  ["named keys", function () { var a = [1, 2]; a.m = 1; a.x = 2; return a; }],
  ["accessor element", function () {
    var a = [1, 2];
    Object.defineProperty(a, "0", {get: function () { return 9; }, configurable: true});
    return a;
  }],
  ["pinned element", function () { var a = [1, 2, 3]; Object.defineProperty(a, "1", {configurable: false}); return a; }],
  ["length read-only", function () { var a = [1, 2, 3]; Object.defineProperty(a, "length", {writable: false}); return a; }],
  ["length lowered read-only", function () {
    var a = [1, 2, 3, 4];
    Object.defineProperty(a, "length", {value: 2, writable: false});
    return a;
  }],
  ["frozen", function () { return Object.freeze([1, 2]); }],
  ["sealed", function () { return Object.seal([1, 2]); }],
  ["not extensible", function () { return Object.preventExtensions([1, 2]); }],
];

// One site sees every kind of array (and, below, other objects): each path
// reads through the same instructions again and again.
function check(a) {
  var k = "length";
  var strict = (function () { "use strict"; return function (f) { return attempt(f); }; })();
  var w;
  with (a) w = length;
  return [a.length, a[k], a["length"], w, lengthDesc(a), names(a), keys(a), Object.keys(a).join(","),
          "length" in a, a.hasOwnProperty("length"), a.propertyIsEnumerable("length"),
          a.length < 1000 ? JSON.stringify(a) : "long",
          Object.isFrozen(a), Object.isSealed(a), Object.isExtensible(a)].join(" | ");
}
// Writes, each on a fresh array of the kind.
function writes(make) {
  var r = [];
  var a = make(); r.push(delete a.length, a.length);
  a = make(); r.push(attempt(function () { "use strict"; return delete a.length; }));
  a = make(); a.length = a.length; r.push(a.length, lengthDesc(a));
  a = make(); a.length = a.length + 2; r.push(a.length);
  a = make(); r.push(attempt(function () { "use strict"; a.length = 1; return a.length; }), a.join("/"));
  a = make(); r.push(attempt(function () { return a.push("p"); }), a.length);
  a = make(); r.push(attempt(function () { return a.pop(); }), a.length);
  a = make(); a[a.length] = "end"; r.push(a.length);
  a = make(); r.push(attempt(function () { "use strict"; a[a.length + 1] = "past"; return a.length; }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {value: 0}).length; }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {value: 1.5}).length; }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {enumerable: true}).length; }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {configurable: true}).length; }));
  a = make(); r.push(attempt(function () {
    return Object.defineProperty(a, "length", {get: function () { return 1; }}).length;
  }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {writable: true}).length; }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {value: a.length}).length; }));
  a = make(); r.push(attempt(function () { return Object.defineProperty(a, "length", {}).length; }), lengthDesc(a));
  a = make(); Object.freeze(a); r.push(lengthDesc(a), Object.isFrozen(a));
  a = make(); r.push(attempt(function () { "use strict"; a.length = 0; return a.length; }), a.length, names(a));
  return r.join(" | ");
}
for (var i = 0; i < makers.length; i++) {
  print(makers[i][0] + ": " + check(makers[i][1]()));
  print(makers[i][0] + " writes: " + writes(makers[i][1]));
}
print("Array.prototype: " + Array.prototype.length + " " + lengthDesc(Array.prototype) + " " +
      Array.prototype.hasOwnProperty("length"));

// A length lowered past an element that cannot go stops above it.
var pinned = [1, 2, 3, 4];
Object.defineProperty(pinned, "1", {configurable: false});
print(attempt(function () { pinned.length = 0; return pinned.length; }), pinned.length, lengthDesc(pinned), names(pinned));
print(attempt(function () { "use strict"; pinned.length = 0; }), pinned.length);
print(attempt(function () { return Object.defineProperty(pinned, "length", {value: 0, writable: false}); }),
      lengthDesc(pinned));

// Objects that inherit an array's length, have their own, or none: one
// read site and one write site see them all in turn.
function len(x) { return x.length; }
function setLen(x, n) { x.length = n; return x.length; }
var base = [1, 2, 3];
var heir = Object.create(base);
var plain = {length: 7};
var plainHeir = Object.create(plain);
var fn = function (p, q) {};
var str = new String("abcd");
var args = (function () { return arguments; })(1, 2);
var others = [heir, plain, plainHeir, fn, str, args, {}, base, [], Object.create(Array.prototype)];
for (var round = 0; round < 3; round++) {
  var line = [];
  for (var i = 0; i < others.length; i++) line.push(len(others[i]));
  print("reads", line.join(","));
}
for (var i = 0; i < others.length; i++)
  print("write", i, attempt(function () { return setLen(others[i], 2); }), len(others[i]),
        others[i].hasOwnProperty("length"), Array.isArray(others[i]) ? lengthDesc(others[i]) : "");
print("base after", base.length, base.join("/"), heir.length, sortedKeys(heir));
var frozenBase = Object.freeze([1]);
var frozenHeir = Object.create(frozenBase);
print(attempt(function () { "use strict"; frozenHeir.length = 5; }), frozenHeir.length,
      frozenHeir.hasOwnProperty("length"));
var roBase = [1, 2];
Object.defineProperty(roBase, "length", {writable: false});
var roHeir = Object.create(roBase);
roHeir.length = 9;
print(roHeir.length, roHeir.hasOwnProperty("length"), len(roHeir));

// An enumerable "length" further up is shadowed by the array's own, which
// is not enumerable, for the array and for objects inheriting from it.
Object.prototype.length = "inherited";
Array.prototype.extra = 1;
print(sortedKeys([1, 2]), sortedKeys(Object.create([1, 2])), keys({}), [5].length, len({}), len([6, 7]), heir.length);
delete Object.prototype.length;
delete Array.prototype.extra;
print(len({}), len([6, 7]), keys([1]));

// The length through every layout change of one array.
var grow = [];
for (var i = 0; i < 20; i++) {
  grow.push(i);
  if (i === 5) grow.named = "n";
  if (i === 10) Object.defineProperty(grow, "7", {value: 7, enumerable: false, configurable: true});
  if (i === 15) delete grow[7];
}
print(len(grow), grow.length, names(grow), keys(grow));
grow.length = 3;
print(len(grow), names(grow), JSON.stringify(grow));
