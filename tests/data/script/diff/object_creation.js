// Objects made by literals and constructors while their sites warm up:
// each literal site makes many objects that later go separate ways, values
// that throw or build objects of the same site while the outer one is
// half made, prototype setters and read-only properties a literal must not
// meet, constructors whose prototype, paths or result change between
// calls. Index names are left out of key orders (node lists them first, as
// later editions do), and so are inherited names (for-in lists them first
// here, after the own ones in node).

function show(o) {
  var k = [];
  for (var n in o) k.push(n + '=' + (typeof o[n] === 'object' && o[n] !== null ? '{' + show(o[n]) + '}' : o[n]));
  return k.join(',');
}
function own(o) {
  return Object.getOwnPropertyNames(o).join(',');
}
function attempt(f) {
  try {
    return String(f());
  } catch (e) {
    return e instanceof TypeError ? 'TypeError' : 'thrown ' + e;
  }
}

// Literals: one line per case, each run at a warm site (the loop makes the
// same literal many times before the case looks at it).
function pair(a, b) { return { first: a, second: b }; }
function triple(n) { return { a: n, b: n ? triple(n - 1) : null, c: -n }; }
function thrower(n) { if (n === 3) throw 'stop'; return n; }
function withThrow(n) { return { x: n, y: thrower(n), z: n }; }
var made = [];
for (var i = 0; i < 30; i++) made.push(pair(i, 'v' + i));
made[1].third = 3;
delete made[2].first;
made[3].first = 'again';
delete made[4].second;
made[4].second = 'readded';
Object.defineProperty(made[5], 'first', { get: function () { return 'getter'; }, enumerable: true });
Object.freeze(made[6]);
made[6].first = 'ignored';
Object.defineProperty(made[7], 'second', { enumerable: false });
var literalCases = [
  ['warm site', show(made[0]) + ' ' + show(made[29])],
  ['added', show(made[1])],
  ['deleted', show(made[2]) + ' ' + ('first' in made[2])],
  ['overwritten', show(made[3])],
  ['deleted and re-added', show(made[4])],
  ['redefined as accessor', show(made[5]) + ' ' + show(pair(5, 5))],
  ['frozen', show(made[6]) + ' ' + Object.isFrozen(made[6]) + ' ' + Object.isFrozen(made[8])],
  ['not enumerable', show(made[7]) + ' ' + own(made[7])],
  ['descriptor', JSON.stringify(Object.getOwnPropertyDescriptor(made[9], 'second'))],
  ['nested at one site', JSON.stringify(triple(3))],
  ['value throws', [0, 1, 2, 3, 4].map(function (n) { return attempt(function () { return show(withThrow(n)); }); }).join(' ')],
  ['repeated names', JSON.stringify({ a: 1, b: 2, a: 3 }) + ' ' + own({ p: 1, q: 2, p: 3, r: 4, q: 5 })],
  ['accessor beside data', show({ a: 1, get b() { return this.a + 1; }, c: 3 })],
  ['built-in names', own({ length: 1, constructor: 2, toString: 3, hasOwnProperty: 4, prototype: 5, caller: 6, arguments: 7 })],
  ['keys with index values', Object.keys({ 1: 'a', b: 'b', 0: 'c', '01': 'd', 1.5: 'e', '-1': 'f' }).sort().join(',')],
  ['empty', own({}) + '|' + JSON.stringify({})],
];
var big = {
  k0: 0, k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 9, k10: 10, k11: 11, k12: 12, k13: 13, k14: 14,
  k15: 15, k16: 16, k17: 17, k18: 18, k19: 19, k20: 20, k21: 21, k22: 22, k23: 23, k24: 24, k25: 25, k26: 26,
  k27: 27, k28: 28, k29: 29, k30: 30, k31: 31, k32: 32, k33: 33, k34: 34, k35: 35, k36: 36, k37: 37, k38: 38,
  k39: 39, k40: 40, k41: 41, k42: 42, k43: 43, k44: 44, k45: 45, k46: 46, k47: 47, k48: 48, k49: 49, k50: 50,
  k51: 51, k52: 52, k53: 53, k54: 54, k55: 55, k56: 56, k57: 57, k58: 58, k59: 59, k60: 60, k61: 61, k62: 62,
  k63: 63, k64: 64, k65: 65
};
delete big.k30;
big.k30 = 'last';
literalCases.push(['66 names', own(big) + ' ' + big.k65 + ' ' + big.k30]);
var nine = function (v) { return { a: v, b: v, c: v, d: v, e: v, f: v, g: v, h: v, i: v }; };
var n1 = nine(1), n2 = nine(2);
delete n1.e;
n2.j = 10;
literalCases.push(['nine names', show(n1) + ' ' + show(n2) + ' ' + ('e' in n1) + ' ' + n2.hasOwnProperty('i')]);
// A setter or a read-only property on Object.prototype is not met by a
// literal (its properties are defined, not put), but is by a later put.
var setterCalls = 0;
Object.defineProperty(Object.prototype, 'guarded', { set: function () { setterCalls++; }, configurable: true });
Object.defineProperty(Object.prototype, 'fixed', { value: 'proto', writable: false, configurable: true });
var guarded = [];
for (var i = 0; i < 5; i++) guarded.push({ guarded: i, fixed: i });
var putLater = {};
putLater.guarded = 1;
putLater.fixed = 2;
literalCases.push(['prototype setter and read-only',
                   show(guarded[4]) + ' ' + setterCalls + ' ' + own(putLater) + ' ' + putLater.fixed]);
delete Object.prototype.guarded;
delete Object.prototype.fixed;
// for-in over an object while literals of its site are made in the loop.
var seen = [], base = pair('p', 'q');
for (var name in base) { seen.push(name); pair(1, 2).extra = name; delete base.second; }
literalCases.push(['made during for-in', seen.join(',') + ' ' + show(base)]);
for (var c = 0; c < literalCases.length; c++) print('literal', literalCases[c][0] + ':', literalCases[c][1]);

// Constructors.
function Point(x, y) { this.x = x; this.y = y; }
var points = [];
for (var i = 0; i < 20; i++) points.push(new Point(i, -i));
var firstProto = Point.prototype;
Point.prototype = { norm: function () { return Math.abs(this.x) + Math.abs(this.y); } };
var p2 = new Point(3, -4);
Point.prototype = 7;  // not an object: the new object inherits from Object.prototype
var p3 = new Point(1, 1);
Point.prototype = firstProto;
var p4 = new Point(5, 6);

function Branchy(n) {
  this.n = n;
  if (n % 3 === 0) this.three = true;
  else this.other = n;
  if (n % 2) { this.odd = 1; delete this.n; this.n = 'back'; }
  for (var j = 0; j < n % 7; j++) this['m' + j] = j;
}
var layouts = {};
for (var i = 0; i < 40; i++) { var b = new Branchy(i); layouts[own(b)] = (layouts[own(b)] || 0) + 1; }

function Returns(kind) {
  this.kept = kind;
  if (kind === 'object') return { replaced: true };
  if (kind === 'array') return [1, 2];
  if (kind === 'function') return function () {};
  if (kind === 'number') return 5;
  if (kind === 'null') return null;
  return this;
}
var returned = ['object', 'array', 'function', 'number', 'null', 'this', 'object', 'number'].map(function (k) {
  var r = new Returns(k);
  return k + ':' + (typeof r) + (r instanceof Returns ? '/Returns' : '') + (r.kept ? '/' + r.kept : '');
});

function ReadsFirst() { this.before = this.value; this.value = 'own'; this.has = this.hasOwnProperty('later'); this.later = 1; }
ReadsFirst.prototype.value = 'inherited';
var reads = [];
for (var i = 0; i < 5; i++) reads.push(JSON.stringify(new ReadsFirst()));

function Settled(v) { this.s = v; this.r = v; }
var settledCalls = 0;
var settled = [];
for (var i = 0; i < 10; i++) {
  if (i === 4) Object.defineProperty(Settled.prototype, 's', { set: function (v) { settledCalls += v; }, configurable: true });
  if (i === 7) Object.defineProperty(Settled.prototype, 'r', { value: 'ro', writable: false, configurable: true });
  settled.push(own(new Settled(i)));
}
function StrictSettled(v) { 'use strict'; this.r = v; }
StrictSettled.prototype = Settled.prototype;

function Wide() { for (var j = 0; j < 70; j++) this['w' + j] = j; }
var wide = [new Wide(), new Wide(), new Wide()];
delete wide[1].w3;
wide[2].extra = true;

function Proto() {}
var protos = [];
for (var i = 0; i < 6; i++) {
  Proto.prototype = { tag: 'gen' + i };
  var made1 = new Proto(), made2 = new Proto();
  protos.push(made1.tag + (Object.getPrototypeOf(made1) === Object.getPrototypeOf(made2)) + (made1 instanceof Proto));
}
Object.defineProperty(Proto, 'prototype', { value: { tag: 'defined' }, writable: false });
var afterDefine = new Proto();
Proto.prototype = { tag: 'ignored' };

var constructorCases = [
  ['warm', show(points[0]) + ' ' + show(points[19]) + ' ' + (points[19] instanceof Point)],
  ['prototype replaced', p2.norm() + ' ' + (p2 instanceof Point) + ' ' + (points[0] instanceof Point) + ' ' + ('norm' in points[0])],
  ['prototype not an object', (Object.getPrototypeOf(p3) === Object.prototype) + ' ' + show(p3)],
  ['prototype restored', (p4 instanceof Point) + ' ' + show(p4)],
  ['paths', JSON.stringify(layouts)],
  ['results', returned.join(' ')],
  ['reads before stores', reads[0] + ' ' + reads[4]],
  ['prototype setter and read-only', settled.join(' ') + ' ' + settledCalls + ' ' + attempt(function () { return own(new StrictSettled(1)); })],
  ['70 names', own(wide[0]).split(',').length + ' ' + wide[1].w69 + ' ' + ('w3' in wide[1]) + ' ' + own(wide[2]).split(',').pop()],
  ['prototype per generation', protos.join(' ')],
  ['prototype defined', afterDefine.tag + ' ' + Proto.prototype.tag + ' ' + (afterDefine instanceof Proto)],
  ['called, not constructed', attempt(function () { 'use strict'; return Point.call({}, 1, 2); })],
];
for (var c = 0; c < constructorCases.length; c++) print('construct', constructorCases[c][0] + ':', constructorCases[c][1]);

// Records of many names (hash buckets) and of an array's elements once they
// leave the dense store (the sorted key tree): removed at the front, middle
// and end of their buckets and of the tree, and made again.
var many = {};
for (var i = 0; i < 300; i++) many['n' + i] = i;
for (var i = 0; i < 300; i += 3) delete many['n' + i];
for (var i = 0; i < 300; i += 6) many['n' + i] = -i;
var manySum = 0, manyCount = 0, manyMissing = 0;
for (var k in many) { manySum += many[k]; manyCount++; }
for (var i = 0; i < 300; i++) if (!('n' + i in many)) manyMissing++;
var elements = [];
for (var i = 0; i < 50; i++) elements[i] = i;
Object.defineProperty(elements, 10, { value: 'ro', writable: false, enumerable: true, configurable: true });
delete elements[0]; delete elements[25]; delete elements[49];
elements[60] = 'far'; elements[0] = 'first'; elements[49] = 'back'; elements[25] = 'middle'; delete elements[11];
elements.tag = 'named';
print('records', manySum, manyCount, manyMissing, own(many).split(',').slice(0, 6).join(','),
      elements.join(','), elements.length, Object.keys(elements).length, elements.tag);
