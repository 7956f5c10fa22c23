// Method calls (the base goes to the call as its this value, no reference
// in a register) and the frames of script-to-script calls: primitive bases
// in sloppy and strict code, bases replaced while the arguments are
// evaluated, getters and missing methods, prototype chains and shapes that
// change at a site, fewer and more arguments than parameters, closures over
// parameters, environments reused between calls, recursion, and exceptions
// that cross frames.
function kind(v) { return v === null ? "null" : typeof v; }

// this of a method on a primitive: a wrapper in sloppy code, the primitive
// itself in strict code.
Number.prototype.sloppyKind = function () { return kind(this) + ":" + (this instanceof Number); };
Number.prototype.strictKind = function () { "use strict"; return kind(this) + ":" + (this === 5); };
String.prototype.twice = function () { "use strict"; return this + this; };
Boolean.prototype.flip = function () { return !this.valueOf(); };
var five = 5, text = "ab";
print((5).sloppyKind(), five.strictKind(), text.twice(), true.flip(), "x".twice.call("y"));
print(text.charAt(1), text.toUpperCase(), (255).toString(16), five.toFixed(1), true.toString());

// The base is read before the arguments, so assigning it in an argument
// changes neither the function nor this.
var first = { name: "first", who: function (x) { return this.name + "/" + x; } };
var second = { name: "second", who: function (x) { return "other " + x; } };
var base = first;
print(base.who(base = second), base.who("again"));
var self = { name: "self", m: function (x) { return this.name + x; } };
function shadow(o) { return o.m((o = null, "!")); }
print(shadow(self));

// A getter's function; a getter that throws; a missing method; a method
// that is not a function; null and undefined bases.
var withGetter = {
  count: 0,
  get g() { this.count++; var me = this; return function () { return me === withGetter && this === withGetter; }; },
  get bad() { throw new Error("getter"); }
};
print(withGetter.g(), withGetter.g(), withGetter.count);
function attempt(f) { try { return f(); } catch (e) { return e.name + (e.message === "getter" ? ":getter" : ""); } }
print(attempt(function () { return withGetter.bad(); }), attempt(function () { return withGetter.none(); }),
      attempt(function () { return withGetter.count(); }), attempt(function () { var n = null; return n.f(); }),
      attempt(function () { var u; return u.f(1); }));
// The arguments of a call of a missing method are evaluated first.
var seen = [];
attempt(function () { return withGetter.none(seen.push("arg")); });
print(seen.join());

// One site, many shapes and holders: own methods, inherited ones, replaced
// ones, accessors, and functions of other kinds.
function Shape(n) { this.n = n; }
Shape.prototype.size = function () { return this.n; };
function Square(n) { this.n = n; this.extra = true; }
Square.prototype = new Shape(0);
Square.prototype.size = function () { return this.n * this.n; };
var items = [new Shape(2), new Square(3), { n: 4, size: function () { return -this.n; } },
             { n: 5, get size() { var t = this; return function () { return t.n + 0.5; }; } },
             { n: 6, size: Math.abs }, { size: Array.prototype.join }];
var sizes = [];
for (var i = 0; i < items.length; i++) sizes.push(items[i].size(-1));
Shape.prototype.size = function () { return "replaced " + this.n; };
sizes.push(items[0].size(), items[1].size());
delete Square.prototype.size;
sizes.push(items[1].size());
print(sizes.join(" "));

// Indirect eval through a method is global code.
var scope = "global";
(function () { var scope = "local"; var holder = { e: eval }; print(holder.e("scope"), eval("scope")); })();

// this inside methods called through this.
var counter = {
  v: 0,
  add: function (k) { this.v += k; return this; },
  twice: function (k) { return this.add(k).add(k).v; },
  strictGet: function () { "use strict"; return this.v; }
};
print(counter.twice(2), counter.add(1).strictGet(), counter.twice.call({ v: 10, add: counter.add }, 5));

// Fewer and more arguments than parameters; repeated calls reuse the
// function's environment, so no value of one call shows in the next.
function three(a, b, c) { var local; var r = [a, b, c, local].join("|"); local = a; return r; }
print(three(), three(1), three(1, 2, 3, 4), three("x"), three());
function sum() { var s = 0; for (var i = 0; i < arguments.length; i++) s += arguments[i]; return s; }
print(sum(), sum(1), sum(1, 2, 3, 4, 5));
function keepsObject(o, flag) { if (flag) o.kept = true; var t = typeof o; return t; }
var marker = {};
print(keepsObject(marker, true), keepsObject(), keepsObject("s"), marker.kept);

// Closures over parameters: each call has its own bindings.
function adder(n) { return function (k) { n += k; return n; }; }
var a1 = adder(1), a2 = adder(100);
print(a1(1), a1(1), a2(1), a1(0));
function lazy(x, y) { var get = function () { return [x, y].join(); }; x = "changed"; return get; }
print(lazy(1, 2)(), lazy()());

// Recursion, direct and mutual, with results moving through many frames.
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
function even(n) { return n === 0 ? true : odd(n - 1); }
function odd(n) { return n === 0 ? false : even(n - 1); }
function build(n) { return n === 0 ? "" : build(n - 1) + String.fromCharCode(97 + n % 26); }
print(fib(20), even(101), odd(101), build(30));

// Exceptions through frames: finally code of every frame runs, the catch
// gets the value, and the frames left behind are usable again.
var trail = [];
function thrower(depth) {
  try {
    if (depth === 0) throw { depth: depth };
    return thrower(depth - 1);
  } finally {
    trail.push(depth);
  }
}
try { thrower(4); } catch (e) { trail.push("caught " + e.depth); }
print(trail.join(), thrower.length, fib(10));
var obj = { fail: function (x) { if (x > 2) throw new RangeError("at " + x); return this.fail(x + 1); } };
try { obj.fail(0); } catch (e) { print(e.name, e.message); }
print(obj.fail.call({ fail: function () { return "stopped"; } }, 0));

// Running out of stack is an exception a script can catch (the message
// differs between engines); the engine goes on afterwards.
function deep(n) { return deep(n + 1) + 1; }
var caught = false;
try { deep(0); } catch (e) { caught = true; }
print(caught, fib(12), counter.strictGet());

// instanceof reads "prototype" from where [[Construct]] or an earlier
// instanceof found it, while the function's shape holds: replaced, non-object
// and shared prototypes, functions with added and deleted properties, bound
// functions.
function IA() {} function IB() {} IB.prototype = new IA();
var ia = new IA(), ib = new IB(), ir = [];
for (var ii = 0; ii < 3; ii++) ir.push(ia instanceof IA, ib instanceof IA, ia instanceof IB, ib instanceof IB, {} instanceof IA, 5 instanceof IA);
IA.prototype = {}; ir.push(ia instanceof IA, new IA() instanceof IA);
IA.prototype = 3; try { ir.push(ia instanceof IA); } catch (e) { ir.push(e.name); }
IA.prototype = IB.prototype; ir.push(ib instanceof IA);
function IC() {} ir.push(new IC() instanceof IC, Object.create(IC.prototype) instanceof IC);
IC.extra = 1; ir.push(new IC() instanceof IC); delete IC.extra; IC.prototype = null; try { ir.push({} instanceof IC); } catch (e) { ir.push(e.name); }
var ID = function () {}; ir.push(ID instanceof Function, new ID() instanceof ID, ID.bind(null) && new ID() instanceof ID.bind(null));
print(ir.join());
