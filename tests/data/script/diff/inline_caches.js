// Property and identifier sites whose inline caches see changing shapes,
// prototypes, deletions, with objects and eval-made bindings.

// One site, 1, 8 and 12 shapes, read and written in turn.
function getX(o) { return o.x; }
function setX(o, v) { o.x = v; }
var shapes = [];
shapes[0] = { x: 0 };
shapes[1] = { a: 1, x: 1 };
shapes[2] = { b: 1, x: 2 };
shapes[3] = { c: 1, x: 3 };
shapes[4] = { d: 1, x: 4 };
shapes[5] = { a: 1, b: 1, x: 5 };
shapes[6] = { a: 1, c: 1, x: 6 };
shapes[7] = { b: 1, c: 1, x: 7 };
shapes[8] = { e: 1, x: 8 };
shapes[9] = { f: 1, x: 9 };
shapes[10] = { g: 1, x: 10 };
shapes[11] = { x: 11, h: 1 };
var counts = [1, 8, 12];
for (var c = 0; c < counts.length; c++) {
  var sum = 0;
  for (var round = 0; round < 30; round++)
    for (var s = 0; s < counts[c]; s++) {
      sum += getX(shapes[s]);
      setX(shapes[s], getX(shapes[s]) + 1);
    }
  print('shapes', counts[c], sum);
}

// Inherited properties, then the chain changes under the cached site.
function A() {}
A.prototype.x = 'A.x';
function B() {}
B.prototype = new A();
var b = new B();
var seen = '';
for (var i = 0; i < 3; i++) seen += getX(b) + ' ';
B.prototype.x = 'B.x';
seen += getX(b) + ' ';
delete B.prototype.x;
seen += getX(b) + ' ';
A.prototype.x = 'A.x2';
seen += getX(b) + ' ';
b.x = 'own';
seen += getX(b) + ' ';
delete b.x;
seen += getX(b) + ' ';
delete A.prototype.x;
seen += getX(b);
print(seen);

// A write through an inherited read-only-looking name creates an own
// property; a later read of another object of the old shape still reads
// the prototype.
function C() {}
C.prototype.y = 1;
function setY(o, v) { o.y = v; }
function getY(o) { return o.y; }
var c1 = new C(), c2 = new C();
print(getY(c1), getY(c2));
setY(c1, 5);
print(getY(c1), getY(c2));
C.prototype.y = 7;
print(getY(c1), getY(c2));

// Delete, then re-add, on the object itself and on the global object.
var d = { p: 1, q: 2 };
function getP(o) { return o.p; }
var trail = '';
trail += getP(d) + ',';
delete d.p;
trail += getP(d) + ',';
d.p = 3;
trail += getP(d) + ',';
d.q = 4;
delete d.q;
trail += getP(d);
print(trail);
gv = 1;
function readGv() { try { return gv; } catch (e) { return e instanceof ReferenceError ? 'ReferenceError' : 'other'; } }
print(readGv(), readGv());
delete gv;
print(readGv());
gv = 2;
print(readGv());

// An accessor shape and a data shape at one site.
function Acc() {}
Acc.prototype = { get x() { return 'getter'; }, set x(v) { this.stored = v; } };
var acc = new Acc();
var data = { x: 'data' };
var out = [];
for (var k = 0; k < 4; k++) {
  out[k] = getX(k % 2 ? acc : data);
  setX(k % 2 ? acc : data, 'w' + k);
}
print(out[0], out[1], out[2], out[3], acc.stored, data.x, acc.hasOwnX);

// A with object that gains the name after the outer binding was cached.
var x = 'outer';
var w = {};
function readWith() { with (w) { return x; } }
function makeReader() { with (w) { return function () { return x; }; } }
var reader = makeReader();
var r1 = readWith() + ' ' + readWith() + ' ' + reader() + ' ' + reader();
w.x = 'with';
var r2 = readWith() + ' ' + reader();
delete w.x;
var r3 = readWith() + ' ' + reader();
print(r1, '|', r2, '|', r3);
function WP() {}
var wp = new WP();
function readProto() { with (wp) { return x; } }
var r4 = readProto() + ' ' + readProto();
WP.prototype.x = 'proto';
print(r4, readProto());

// Names that eval creates after a lookup was cached.
function readZz() { return typeof zz === 'undefined' ? 'none' : zz; }
print(readZz(), readZz());
eval('var zz = 3');
print(readZz());
var sh = 'global';
function shadow() {
  var inner = function () { return sh; };
  var a = inner() + ' ' + inner();
  eval("var sh = 'local'");
  return a + ' ' + inner();
}
print(shadow(), shadow());

// The same eval text run in different scopes (the eval cache shares its
// code between them).
var ev = 'global';
function evalOutside() { 'use strict'; return eval('(function () { return ev; })()'); }
function evalInside() { 'use strict'; var ev = 'local'; return eval('(function () { return ev; })()'); }
function evalSloppy(v) { var ev = v; return eval('ev'); }
print(evalOutside(), evalInside(), evalOutside(), evalInside());
print(evalSloppy(1), eval('ev'), evalSloppy(2), (0, eval)('ev'));
for (var n = 0; n < 3; n++) eval('function declared' + (n % 2) + '() { return ' + n + '; }');
print(declared0(), declared1());
