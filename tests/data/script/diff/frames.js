// Functions whose variables all live in registers run without an
// environment record of their own: names of enclosing functions, named
// function expressions, catch parameters, with objects and globals are
// still reached through the function's scope, parameters get the arguments
// (or undefined), and calls through call, apply, bind, new and natives
// behave as before.
var g = "global g";
function outer(a) {
  var b = a + 1;
  function leaf(x, y) { var t = x + b; b = t; return [t, y, a, g].join(); }
  function deeper(n) {
    var k = n * 2;
    function innermost(m) { var s = m + k + a + b; k++; return s; }
    return innermost(1) + ":" + innermost(1) + ":" + k;
  }
  return [leaf(1), leaf(2, "y"), leaf(0), b, deeper(3)].join(" | ");
}
print(outer(10));

// A named function expression reaches its own name (its own record is the
// function's scope) and may be recursive.
var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); };
var named = function self(k) { var t = typeof self; return k ? t + self(k - 1) : "."; };
print(fact(10), named(2));

// Functions made inside catch blocks and with statements.
var fromCatch;
try { throw "thrown"; } catch (err) { fromCatch = function (p) { var q = p + err; return q; }; }
var box = { field: "boxed" };
var fromWith;
with (box) { fromWith = function (p) { return p + field; }; }
print(fromCatch(">"), fromWith(">"));
box.field = "changed";
print(fromWith("~"));

// Globals read and written, made later, deleted; strict and sloppy this.
function readLater() { return typeof later + ":" + (typeof later === "undefined" ? "" : later); }
print(readLater());
var later = 5;
print(readLater());
function bump() { counter = (typeof counter === "number" ? counter : 0) + 1; return counter; }
print(bump(), bump(), counter);
function sloppyThis() { return this === undefined ? "undefined" : typeof this; }
function strictThis() { "use strict"; return this === undefined ? "undefined" : typeof this; }
print(sloppyThis(), strictThis(), sloppyThis.call(5), strictThis.call(5), strictThis.call(null));

// Parameters: fewer, more, repeated names, every kind of value, call,
// apply, bind, new, and natives calling back.
function params(a, b, c) { var d = b; return [typeof a, typeof b, typeof c, d].join(); }
print(params(), params(1), params(1, "s", {}, 4), params(null, undefined, true));
function dup(a, a) { return a; }
print(dup(1, 2), dup(1));
function swap(a, b) { var t = a; a = b; b = t; return a + "," + b; }
print(swap(1, 2), swap.call(null, "x", "y"), swap.apply(null, [3]), swap.bind(null, "p")("q"));
function Point(x, y) { this.x = x; this.y = y; }
var pt = new Point(1);
print(pt.x, pt.y, pt instanceof Point);
function twice(v) { return v * 2; }
print([1, 2, 3].map(twice).join(), [3, 1, 2].sort(function (a, b) { return a - b; }).join());
var strs = ["a", "b"];
function joinAll(x, y, z) { var s = x + y; return s + z; }
print(joinAll(strs[0], strs[1], "c"), joinAll("only"));

// Values left in registers by one call do not show in the next.
function leftovers(flag) { var kept; if (flag) kept = { big: true }; return typeof kept; }
print(leftovers(true), leftovers(false), leftovers(true), leftovers());

// Exceptions through such functions, and a recursion that runs out of
// stack: caught, and the engine goes on.
function thrower(n) { if (n === 0) throw new Error("bottom"); var r = thrower(n - 1); return r; }
try { thrower(5); } catch (e) { print(e.message); }
function down(n) { var m = n + 1; return down(m); }
var stopped = false;
try { down(0); } catch (e) { stopped = true; }
print(stopped, fact(5));

// Locals passed in their own registers: a later argument that assigns the
// local, a callee that assigns its parameters, and a native that calls
// back while it holds the arguments.
function show3(a, b, c) { a = "changed"; b = "changed"; return [a, b, c].join(); }
function list() { return Array.prototype.join.call(arguments); }
function byNumber(p, q) { return p - q; }
function passes(x, y) {
  var z = x + 1, w = [x, y];
  var r1 = list(x, x = 2, x);
  var r2 = list(y, y++, ++y, y);
  var r3 = list(z, z, z, (z = 9), z);
  var r4 = show3(x, y, z) + ";" + [x, y, z].join();
  var r5 = [3, 1, 2].sort(byNumber).join() + ";" + w.concat(x, y).join();
  return [r1, r2, r3, r4, r5].join(" | ");
}
print(passes(1, 10), passes("s", "t"));

// Member stores whose value is a register local: named, this, computed,
// through setters (which get the value, not the register), on null bases,
// and of every kind of value.
var sink = { log: [], set v(x) { x = "setter's own"; this.log.push(x); } };
function Holder(a, b) { this.a = a; this.b = b; }
function stores(o, k, s, n) {
  var arr = [], obj = {}, t = s + "!";
  o.first = s; o.second = n; o[k] = t; arr[0] = n; arr[1] = s; obj.self = obj;
  sink.v = t; sink.v = n;
  var h = new Holder(s, n);
  return [o.first, o.second, o[k], arr.join(), obj.self === obj, sink.log.join(), h.a, h.b, t, n].join(" ");
}
function nullStore(b, t) { b.x = t; return "stored"; }
print(stores({}, "key", "str", 4), stores([], 2, "", -0));
try { nullStore(null, "value"); } catch (e) { print(e.name); }

// Stores to enclosing scopes' variables and to globals whose value is a
// register local, read back after the store and after the local changes.
var gOut, gOut2;
function setGlobals(v) { var w = v + 1; gOut = w; gOut2 = v; w = 0; v = "later"; return [gOut, gOut2, w, v].join(); }
function counterBox(start) {
  var total = start;
  function add(k) { var next = total + k; total = next; next = -1; return total; }
  return [add(1), add(2), total].join();
}
print(setGlobals(5), setGlobals("s"), gOut, gOut2, counterBox(10));
