// Object literals: repeated names (the last value wins, in the first
// place), accessors beside data, quoted and fractional names, the built-in
// Object even when the global name is replaced, and a literal made in a loop
// (its names come from the code). "__proto__" and index names are checked
// by ZEVRARun.ObjectLiteralProtoAndIndexNames (node follows later editions).
var a = { x: 1, y: 'two', x: 3, get g() { return this.x; }, set s(v) { this.y = v; },
          'quoted name': 4, 1.5: 'f', '': 'empty' };
var keys = [];
for (var p in a) keys.push(p + '=' + (p === 'g' ? 'getter' : a[p]));
print(keys.join(','));
a.s = 'set';
print(a.y, a.g, Object.getPrototypeOf(a) === Object.prototype, Object.keys(a).length);
var accessors = { get v() { return 'first'; }, set v(x) { this.w = x; } };
accessors.v = 9;
print(accessors.v, accessors.w, JSON.stringify(Object.getOwnPropertyDescriptor(accessors, 'w')));
var nested = { inner: { deeper: { value: [1, { last: true }] } }, fn: function () { return this.inner.deeper.value[1].last; } };
print(nested.fn(), JSON.stringify(nested));
function make(i) { return { i: i, square: i * i, parity: i % 2 ? 'odd' : 'even' }; }
var total = 0, odd = 0;
for (var i = 0; i < 200; i++) { var m = make(i); total += m.square; if (m.parity === 'odd') odd++; }
print(total, odd);
var order = [];
var ordered = { a: order.push('a'), b: order.push('b'), a: order.push('a again') };
print(order.join(' '), ordered.a, ordered.b, Object.keys(ordered).join(''));
var savedObject = Object;
Object = function () { return { fake: true }; };
var fresh = {};
print(fresh.fake, fresh instanceof savedObject, fresh.constructor === savedObject);
Object = savedObject;
