// Named members read, stored, updated and called without a reference in a
// register: evaluation order, getters and setters, valueOf, null bases,
// primitive bases, a base replaced by the stored value's own code, and
// sites that see several shapes, prototypes and accessors.
var log = [];
function note(x) { log.push(String(x)); return x; }
function flush() { print(log.join(' ')); log = []; }

// Compound assignment and ++/--: one get, the right operand, one set.
var q = {
  get v() { note('get'); return { valueOf: function () { note('valueOf'); return 2; } }; },
  set v(x) { note('set ' + x); }
};
q.v += (note('rhs'), 3);
q.v *= note(2);
q.v++;
--q.v;
q.v = note('plain');
flush();
var r = { n: 1, s: 'a' };
r.n += 2; r.n -= 0.5; r.n *= 4; r.n /= 2; r.n %= 4; r.n <<= 3; r.n >>= 1; r.n >>>= 0; r.n &= 12; r.n |= 3; r.n ^= 5;
r.s += 1; r.s += null; r.missing += 1; r.other++;
print(r.n, r.s, r.missing, r.other, r.n++, ++r.n, r.n--, --r.n);

// A null or undefined base: a TypeError (its order against the right
// operand is checked by ZEVRARun.NamedMemberReferenceOrder: node differs).
function tryIt(f) { try { f(); } catch (e) { note(e.name); } }
var nothing = null, undef;
tryIt(function () { undef.x = 1; });
tryIt(function () { nothing.x += note('rhs2'); });
tryIt(function () { undef.x++; });
tryIt(function () { return nothing.x; });
tryIt(function () { return undef.m(note('arg')); });
tryIt(function () { var o = {}; o.f(note('arg2')); });
tryIt(function () { 'use strict'; (function () { this.y += note('rhs4'); })(); });
flush();

// The base is read before the stored value's code replaces it.
var k = { x: 1 };
k.x = (k = { x: 5 }, 9);
print(k.x);
var j = { x: 1 }, jOld = j;
j.x += (j = { x: 100 }, 2);
print(j.x, jOld.x);
function localBase() { var b = { x: 1 }, first = b; b.x = (b = { x: 2 }).x + 10; return first.x + ',' + b.x; }
print(localBase());

// Primitive bases: reads through the wrapper's prototype, stores lost in
// sloppy code and TypeErrors in strict code, getters and setters see the
// primitive itself.
Object.defineProperty(String.prototype, 'self', { get: function () { return typeof this; }, configurable: true });
Object.defineProperty(Number.prototype, 'sink', { set: function (v) { note('sink ' + typeof this + ' ' + v); }, configurable: true });
var s = 'str';
s.x = 4; s.len += 1;
(5).sink = 6;
print(s.x, s.len, s.self, 'abc'.length, (7).toFixed(1), true.toString());
(function () { 'use strict'; try { 'str'.x = 1; } catch (e) { note(e.name); } (5).sink = 7; })();
delete String.prototype.self; delete Number.prototype.sink;
flush();

// Methods: this is the base; a getter for the method runs once.
function P(x) { this.x = x; }
P.prototype.get = function () { return this.x; };
P.prototype.add = function (d) { this.x += d; return this; };
var p = new P(3);
print(p.add(2).add(5).get(), p.get.call({ x: 'other' }));
var counted = { get m() { note('m read'); return function () { return this === counted; }; } };
print(counted.m(), counted['m']());
flush();

// One site over own, inherited, absent, accessor and non-writable members.
function read(o) { return o.x; }
function write(o, v) { o.x = v; return o.x; }
var proto = { x: 'proto' };
var kinds = [
  { x: 'own' }, Object.create(proto), {}, { y: 1 },
  { get x() { return 'getter'; }, set x(v) { note('setter ' + v); } },
  Object.defineProperty({}, 'x', { value: 'fixed', writable: false, enumerable: true }),
  Object.freeze({ x: 'frozen' }), Object.preventExtensions({ y: 2 }), [1, 2], function () {}
];
for (var round = 0; round < 3; round++) {
  var got = [];
  for (var i = 0; i < kinds.length; i++) got.push(String(read(kinds[i])));
  print(got.join(' '));
  got = [];
  for (i = 0; i < kinds.length; i++) got.push(String(write(kinds[i], 'w' + round)));
  print(got.join(' '));
}
proto.x = 'changed';
print(read(kinds[1]), read(Object.create(proto)), proto.hasOwnProperty('x'));
flush();

// Inherited writable data gains an own property; an inherited read-only one
// stops the store (and throws in strict code); length of arrays and
// functions through the same opcodes.
var ro = Object.create(Object.defineProperty({}, 'x', { value: 1, writable: false }));
ro.x = 2;
print(ro.x, ro.hasOwnProperty('x'));
(function () { 'use strict'; try { ro.x = 3; } catch (e) { note(e.name); } })();
var a = [1, 2, 3];
a.length = 1; a.length += 2;
print(a.length, a, (function (u, v) {}).length);
flush();
