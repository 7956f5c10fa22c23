// Sites that add properties (constructors, fresh objects) and sites that
// read names no object on the chain has, while the chain changes under
// them: setters and read-only properties appear on prototypes, objects stop
// being extensible, names appear and go at every level.

function keys(o) {
  var k = [];
  for (var n in o) k.push(n);
  return k.join(',');
}
function tryPut(f) {
  try {
    f();
    return 'ok';
  } catch (e) {
    return e instanceof TypeError ? 'TypeError' : 'other';
  }
}

// Constructors of a few layouts, many objects each; adds in changing order.
function P(a, b) { this.a = a; this.b = b; }
function Q(a) { this.a = a; if (a & 1) this.odd = true; this.c = a * 2; }
var sum = 0, layouts = {};
for (var i = 0; i < 40; i++) {
  var p = new P(i, -i), q = new Q(i);
  sum += p.a + p.b + q.a + q.c + (q.odd ? 1 : 0);
  layouts[keys(q)] = (layouts[keys(q)] || 0) + 1;
}
print('constructors', sum, keys(new P(1, 2)), JSON.stringify(layouts));

// One adding site sees objects of many layouts (more than a site keeps).
function addZ(o, v) { o.z = v; return o; }
var many = [];
for (var i = 0; i < 12; i++) {
  var o = {};
  o['k' + i] = i;
  many.push(o);
}
var seen = [];
for (var round = 0; round < 3; round++)
  for (var i = 0; i < many.length; i++) seen.push(keys(addZ(round ? {} : many[i], i)));
print('many layouts', seen.slice(0, 3).join(' '), seen[11], seen[12], seen.length);

// The chain changes after the site cached the addition: each case warms an
// adding site on fresh objects, applies a change, and adds once more.
function Base() {}
function Made() { this.v = 1; }
Made.prototype = new Base();
function makeMany() { for (var i = 0; i < 20; i++) new Made(); return new Made(); }
var log = [];
var changes = [
  ['setter on the prototype', function () {
    Object.defineProperty(Made.prototype, 'v', { set: function (x) { log.push('set ' + x); }, configurable: true });
  }],
  ['setter further up', function () {
    Object.defineProperty(Base.prototype, 'v', { set: function (x) { log.push('base set ' + x); }, configurable: true });
  }],
  ['getter only on the prototype', function () {
    Object.defineProperty(Made.prototype, 'v', { get: function () { return 'got'; }, configurable: true });
  }],
  ['read-only on the prototype', function () {
    Object.defineProperty(Made.prototype, 'v', { value: 'ro', writable: false, configurable: true });
  }],
  ['read-only on Object.prototype', function () {
    Object.defineProperty(Object.prototype, 'v', { value: 'top', writable: false, configurable: true });
  }],
  ['writable data on the prototype', function () { Made.prototype.v = 'proto'; }],
  ['prototype replaced', function () { Made.prototype = Object.create(Base.prototype, { w: { value: 1 } }); }],
];
for (var c = 0; c < changes.length; c++) {
  Made.prototype = new Base();
  makeMany();
  changes[c][1]();
  log = [];
  var m = makeMany();
  print(changes[c][0] + ':', m.hasOwnProperty('v'), m.v, keys(m), log.length, log[0]);
  delete Made.prototype.v;
  delete Base.prototype.v;
  delete Object.prototype.v;
}

// The same with a writable data property on the prototype while the site
// warms up (each put makes an own property that shadows it).
function Shadow() { this.v = 1; }
function StrictShadow() { 'use strict'; this.v = 1; }
var shadowChanges = [
  ['made read-only', function (proto) { Object.defineProperty(proto, 'v', { writable: false }); }],
  ['made an accessor', function (proto) {
    Object.defineProperty(proto, 'v', { set: function (x) { log.push('set ' + x); }, get: function () { return 'g'; } });
  }],
  ['deleted', function (proto) { delete proto.v; }],
  ['setter behind it', function () {
    Object.defineProperty(Object.prototype, 'v', { set: function (x) { log.push('top ' + x); }, configurable: true });
  }],
  ['frozen', function (proto) { Object.freeze(proto); }],
  ['replaced by a read-only one', function (proto, F) { F.prototype = Object.create(proto, { v: { value: 'ro' } }); }],
];
for (var c = 0; c < shadowChanges.length; c++) {
  var row = [shadowChanges[c][0] + ':'];
  var ctors = [Shadow, StrictShadow];
  for (var k = 0; k < ctors.length; k++) {
    var F = ctors[k];
    F.prototype = { v: 0, other: 1 };
    for (var i = 0; i < 20; i++) new F();
    shadowChanges[c][1](F.prototype, F);
    log = [];
    var made = null;
    row.push(tryPut(function () { made = new F(); }));
    if (made) row.push(made.hasOwnProperty('v'), made.v);
    row.push(log.join('/'));
    delete Object.prototype.v;
  }
  print(row.join(' '));
}

// Strict code: the same changes throw where sloppy code ignores them.
function StrictMade() { 'use strict'; this.v = 1; }
function strictMany() {
  return tryPut(function () { for (var i = 0; i < 20; i++) new StrictMade(); }) + ' ' + tryPut(function () { new StrictMade(); });
}
strictMany();
Object.defineProperty(StrictMade.prototype, 'v', { get: function () { return 1; }, configurable: true });
print('strict getter only', strictMany());
delete StrictMade.prototype.v;
Object.defineProperty(StrictMade.prototype, 'v', { value: 0, writable: false, configurable: true });
print('strict read-only', strictMany());
delete StrictMade.prototype.v;
print('strict again', strictMany());

// Objects of a warmed layout that are not extensible, sealed or frozen.
function addW(o) { o.w = 5; return o; }
function addWStrict(o) { 'use strict'; o.w = 5; return o; }
for (var i = 0; i < 20; i++) { addW({ a: 1 }); addWStrict({ a: 1 }); }
var locks = [['preventExtensions', Object.preventExtensions], ['seal', Object.seal], ['freeze', Object.freeze]];
for (var i = 0; i < locks.length; i++) {
  var o1 = locks[i][1]({ a: 1 }), o2 = locks[i][1]({ a: 1 });
  addW(o1);
  print(locks[i][0], 'w' in o1, keys(o1), tryPut(function () { addWStrict(o2); }), 'w' in o2);
}

// A prototype that stops being extensible does not stop its users.
var lockedProto = Object.preventExtensions({ p: 1 });
var child = Object.create(lockedProto);
for (var i = 0; i < 3; i++) addW(Object.create(lockedProto));
print('locked prototype', Object.keys(addW(child)).join(), child.w);

// Names no object on the chain has, read at a cached site, then gained at
// each level of the chain and lost again.
function Node() { this.left = null; }
function opt(o) { return o.optional; }
function optCount(o) { return o.optional ? 1 : 0; }
var n = new Node(), reads = [];
for (var i = 0; i < 5; i++) reads.push(opt(n), optCount(n));
Node.prototype.optional = 'proto';
reads.push(opt(n), optCount(n));
Object.prototype.optional = 'top';
delete Node.prototype.optional;
reads.push(opt(n), opt(new Node()));
Object.defineProperty(Object.prototype, 'optional', { get: function () { return 'getter ' + (this === n); }, configurable: true });
reads.push(opt(n));
delete Object.prototype.optional;
n.optional = 'own';
reads.push(opt(n), opt(new Node()));
delete n.optional;
reads.push(opt(n), typeof n.optional);
print('absent reads', reads.join(' '));

// Absent, then counted up through the same reference (read and add).
var counters = [];
for (var i = 0; i < 6; i++) {
  var o = { id: i };
  o.count++;
  o.total = (o.total || 0) + i;
  o.hits = o.hits ? o.hits + 1 : 1;
  counters.push(o.count + '/' + o.total + '/' + o.hits);
}
print('counts', counters.join(' '));

// Arrays, functions and the global object as bases of adding sites.
function tag(o, v) { o.tag = v; return o; }
var arrays = [];
for (var i = 0; i < 5; i++) arrays.push(tag([1, 2, 3], i));
var last = tag([], 'x');
last[5] = 1;
print('arrays', arrays[4].tag, arrays[4].length, keys(arrays[4]), last.length, last.tag);
var fns = [];
for (var i = 0; i < 4; i++) fns.push(tag(function () {}, i));
print('functions', fns[3].tag, fns[3].length, keys(fns[3]));
function setGlobal(v) { var g = this; g.addedGlobal = v; return addedGlobal; }
print('global', setGlobal(1), setGlobal(2), typeof addedGlobal);

// Adds, deletes and adds again: order of keys and values.
function Churn() { this.a = 1; this.b = 2; this.c = 3; }
var churned = [];
for (var i = 0; i < 6; i++) {
  var o = new Churn();
  if (i % 2) delete o.b;
  if (i % 3 === 0) o.b = 'again';
  o.d = i;
  churned.push(keys(o) + '=' + o.b);
}
print('churn', churned.join(' '));

// Object.defineProperty and accessors made on an object after adds, and the
// same layout reached by literals and by adds.
function Lit() { this.x = 1; this.y = 2; }
var a1 = new Lit(), a2 = { x: 1, y: 2 }, a3 = {};
a3.x = 1;
a3.y = 2;
Object.defineProperty(a1, 'x', { enumerable: false });
Object.defineProperty(a2, 'y', { get: function () { return 'gy'; } });
function readXY(o) { return o.x + ':' + o.y; }
print('defined', readXY(a1), readXY(a2), readXY(a3), keys(a1), keys(a2), keys(a3));
