// Element access without references, compare-and-jump conditions and
// operands read from locals' registers: evaluation order, conversions and
// the edge cases of each fast path. The functions under test hold no
// closures, eval or try, so their vars live in registers; the helpers they
// call are outside.
var log = [];
function note(x) { log.push(String(x)); return x; }
function flush(label) { print(label + ': ' + log.join(' ')); log = []; }
function keyed(name, text) { return { toString: function () { note('key ' + name); return text; } }; }
function valued(name, v) { return { valueOf: function () { note('valueOf ' + name); return v; } }; }
function attempt(label, f) {
  try { print(label, f()); } catch (e) { print(label, e.name); }
}

// ---- element reads ----
function readAll(a, keys) {
  var out = [];
  for (var i = 0; i < keys.length; i++) out.push(String(a[keys[i]]));
  return out.join(',');
}
var dense = [10, 20, , 40];
print(readAll(dense, [0, 1, 2, 3, 4, -1, 1.5, -0, NaN, '1', '01', 2147483647, 4294967295, 4294967296, Infinity]));
print(readAll('text', [0, 3, 4, -1, '2', 1.5, 'length']));
(function () { print(readAll(arguments, [0, 1, 2, 'length'])); })('x', 'y');
print(readAll({ 0: 'a', 1: 'b', length: 2, '-1': 'm', '1.5': 'h' }, [0, 1, 2, -1, 1.5, 'length']));
// Holes read through the prototype chain, getters included.
Array.prototype[2] = 'proto2';
Object.prototype[5] = 'object5';
Object.defineProperty(Array.prototype, 6, { get: function () { note('get 6 ' + this.length); return 'g6'; },
                                             configurable: true });
print(readAll(dense, [2, 5, 6, 7]));
flush('proto getter');
delete Array.prototype[2];
delete Object.prototype[5];
delete Array.prototype[6];
print(readAll(dense, [2, 5, 6]));
// An own getter on an element.
var withGetter = [1, 2, 3];
Object.defineProperty(withGetter, 1, { get: function () { note('own getter'); return 'G'; } });
print(readAll(withGetter, [0, 1, 2]));
flush('own getter');

// ---- element stores ----
function store(a, k, v) { a[k] = v; return a; }
function show(a) { return JSON.stringify(a) + ' ' + a.length; }
print(show(store([1, 2], 2, 3)), show(store([1, 2], 5, 6)), show(store([1, 2], -0, 'z')), show(store([1, 2], 1.5, 'h')));
print(show(store([], 0, 'first')), show(store([1, , 3], 1, 'fill')));
var big = [];
store(big, 4294967295, 'not an index');
store(big, 2147483647, 'index');
print(big.length, big[4294967295], big[2147483647]);
// Setters on the prototype see stores into holes; own setters too.
Object.defineProperty(Array.prototype, 3, { set: function (v) { note('proto set ' + v); }, configurable: true });
var holes = [0, 1, 2];
store(holes, 3, 'x');
store(holes, 4, 'y');
print(show(holes), holes[3]);
delete Array.prototype[3];
var own = [0, 1];
Object.defineProperty(own, 0, { set: function (v) { note('own set ' + v); }, get: function () { return 'own'; } });
store(own, 0, 'v');
print(own[0]);
flush('setters');
// A non-writable length, a frozen array, a sealed one; strict code throws.
var fixed = [1, 2];
Object.defineProperty(fixed, 'length', { writable: false });
store(fixed, 2, 3);
store(fixed, 0, 'changed');
print(show(fixed));
var frozen = Object.freeze([1, 2]);
store(frozen, 0, 9);
store(frozen, 2, 9);
print(show(frozen));
function strictStore(a, k, v) { 'use strict'; a[k] = v; return a; }
attempt('strict length', function () { return show(strictStore(fixed, 2, 3)); });
attempt('strict frozen', function () { return show(strictStore(frozen, 0, 3)); });
attempt('strict fine', function () { return show(strictStore([1], 1, 2)); });
// Strings and arguments objects as bases.
function strictString(s) { 'use strict'; s[0] = 'x'; return s; }
print(store('abc', 0, 'x'), store('abc', 9, 'x'));
attempt('strict string', function () { return strictString('abc'); });
(function (a, b) { store(arguments, 0, 'A'); store(arguments, 2, 'C'); print(a, b, arguments[2], arguments.length); })(1, 2);
// (The order of the base check and the key conversion against the right
// side's code is ES5's, which node and duk do not follow: ZEVRARun
// ElementReferenceOrder checks it.)
attempt('null base', function () { return store(null, 1, 2); });
attempt('undefined base', function () { return store(undefined, 'x', 2); });
function storeObjectKeyPure(a, k) { a[k] = 7; return a; }
print(show(storeObjectKeyPure([], keyed('k2', '1'))));
flush('object key pure');

// ---- compound assignments and ++/-- on elements ----
function compound(a, k) {
  a[k] += 5;
  a[k] -= 1;
  a[k] *= 2;
  a[k] <<= 1;
  a[k] |= 1;
  return a[k];
}
print(compound([1, 2, 3], 1), compound([], 0), compound(['2'], 0), compound([valued('v', 4)], 0));
flush('compound');
function incdec(a, k) {
  var r = [a[k]++, a[k], ++a[k], a[k]--, --a[k]];
  return r.join(',') + ' ' + a[k];
}
print(incdec([5], 0), incdec(['5'], 0), incdec([], 3), incdec([true], 0), incdec({ 1: '1.5' }, 1));
// The key is evaluated and converted once; the base once.
function countedKey(a) { a[note(1)] += 10; a[note(0)]++; return a; }
print(JSON.stringify(countedKey([1, 2])));
flush('counted key');
attempt('compound on null', function () { return compound(null, note('k')); });
flush('compound on null');
// A getter and a setter for the same element in one compound step.
var accessor = [0];
Object.defineProperty(accessor, 0, { get: function () { note('get'); return 1; },
                                     set: function (v) { note('set ' + v); } });
compound(accessor, 0);
flush('accessor compound');

// ---- operands straight from registers ----
function assignInRight() {
  var x = 1, a = [10, 20, 30], i = 0, s = 'a';
  var r1 = x + (x = 5);
  var r2 = x - (x = 2) * x;
  var r3 = a[i] + a[i = 2];
  a[i] = (i = 0);
  var r4 = a.join(',');
  x += (x = 100);
  s += (s = 'b');
  var b = a;
  a[0] += (a = [7], 1);
  return [r1, r2, r3, r4, x, s, b.join(','), a.join(',')].join(' ');
}
print(assignInRight());
function incInOperands() {
  var i = 0, a = [1, 2, 3, 4], t = [];
  t.push(a[i++] + a[i++]);
  t.push(a[++i] * ++i);
  t.push(i++ + i);
  t.push(++i + i++);
  var s = '5';
  s++;
  t.push(typeof s + s);
  var u = '5', v = u++;
  t.push(typeof u + u + typeof v + v);
  var w = 'x';
  t.push(++w);
  var o = valued('o', 3);
  o++;
  t.push(o);
  return t.join(' ');
}
print(incInOperands());
flush('inc valueOf');
function conversions() {
  var a = valued('a', 1), b = valued('b', 2), t = [];
  t.push(a - b, a * b, a / b, a % b, a + b, b - a, a < b, b <= a, a > b, b >= a, a == 1, a === a);
  var d = new Date(0), n = null, u;
  t.push(typeof (d + 1), n + 1, u + 1, true + true, '1' - 1, [] + {}, [2] * [3]);
  return t.join(' ');
}
print(conversions());
flush('conversion order');

// ---- compare-and-jump ----
function relations(a, b) {
  var t = '';
  if (a < b) t += 'lt '; else t += '!lt ';
  if (a <= b) t += 'le '; else t += '!le ';
  if (a > b) t += 'gt '; else t += '!gt ';
  if (a >= b) t += 'ge '; else t += '!ge ';
  if (!(a < b)) t += 'not-lt ';
  if (!(a >= b)) t += 'not-ge ';
  if (a == b) t += 'eq ';
  if (a != b) t += 'ne ';
  if (a === b) t += 'seq ';
  if (a !== b) t += 'sne ';
  if (a < 1) t += 'lt1 ';
  if (!(a >= 1)) t += 'not-ge1 ';
  if (a === 'x') t += 'is-x ';
  if (a != null) t += 'not-null ';
  t += (a < b ? 'T' : 'F') + (a > b && b > 0 ? 'T' : 'F') + (a < b || a == b ? 'T' : 'F') + (!(a <= b) ? 'T' : 'F');
  return t;
}
var pairs = [[1, 2], [2, 1], [1, 1], [NaN, 1], [1, NaN], [NaN, NaN], [0, -0], ['a', 'b'], ['10', 9], ['10', '9'],
             [null, 0], [undefined, 0], [null, undefined], ['x', 'x'], [true, 1], [0.5, 1], [1, '1'], [Infinity, -Infinity]];
for (var p = 0; p < pairs.length; p++) print(String(pairs[p][0]), String(pairs[p][1]), relations(pairs[p][0], pairs[p][1]));
print(relations(valued('l', 1), valued('r', 2)));
flush('relation order');
function loops(n) {
  var c = 0, i = 0, j, t = [];
  while (i < n) { i++; c++; }
  t.push(c);
  for (i = n; !(i <= 0) && c < 50; i--) c++;
  t.push(c);
  do { c--; } while (c > 3 && c !== 7);
  t.push(c);
  for (i = 0, j = 10; i < j && i !== 4 || i === 6; i++) c += i;
  t.push(c, i);
  for (i = 0; i < n; i++) { if (i === 2) continue; if (i >= 4) break; c += 100; }
  t.push(c);
  var k = 0 / 0;
  while (!(k < 1)) { c++; if (c > 1000) break; k = 0; }
  t.push(c);
  return t.join(' ');
}
print(loops(5), loops(0), loops(NaN), loops('3'));
function countedCondition(n) {
  var i = 0, c = 0;
  while (note(i) < n) i++;
  if (note('l') && note(0) || note('r')) c++;
  if (!(note(1) && note(null))) c++;
  return c + ' ' + i;
}
print(countedCondition(2));
flush('condition order');
function objectsInConditions(a, b) {
  var t = '';
  if (a < b) t += 'lt';
  if (a == b) t += 'eq';
  if (a === a) t += 'same';
  while (a > b) { t += 'gt'; break; }
  return t;
}
print(objectsInConditions(valued('p', 1), valued('q', 2)), objectsInConditions({}, {}), objectsInConditions([2], '10'));
flush('object conditions');
attempt('relation throws', function () {
  return objectsInConditions({ valueOf: function () { throw new Error('left'); } }, valued('never', 1));
});
flush('relation throws');
