// Prototype swaps through __proto__ behind cached property and identifier
// sites (run with the "js" compatibility bit).
var p1 = { x: 'p1' }, p2 = { x: 'p2', y: 'p2y' };
var o = {};
o.__proto__ = p1;
function getX(o) { return o.x; }
function setX(o, v) { o.x = v; }
var t = getX(o) + ' ' + getX(o);
o.__proto__ = p2;
t += ' ' + getX(o);
p2.x = 'p2b';
t += ' ' + getX(o);
o.__proto__ = p1;
t += ' ' + getX(o);
var q = {};
q.__proto__ = p2;
t += ' ' + getX(q);
setX(q, 'own');
t += ' ' + getX(q) + ' ' + p2.x;
print(t);

// A with object whose prototype changes after the outer binding was cached.
var x = 'global';
var w = {};
function readW() { with (w) { return x; } }
var u = readW() + ' ' + readW();
w.__proto__ = p1;
u += ' ' + readW();
w.__proto__ = p2;
u += ' ' + readW();
p2.x = 'p2c';
u += ' ' + readW();
w.__proto__ = null;
u += ' ' + readW();
print(u);

// Two-level chain: the middle object gains and loses the name.
var top = { z: 'top' }, mid = {}, low = {};
mid.__proto__ = top;
low.__proto__ = mid;
function getZ(o) { return o.z; }
var v = getZ(low) + ' ' + getZ(low);
mid.z = 'mid';
v += ' ' + getZ(low);
delete mid.z;
v += ' ' + getZ(low);
mid.__proto__ = p1;
v += ' ' + getZ(low);
print(v);

// An array's "length" has no stored property: an array and a plain object
// under one prototype, with no properties of their own, still read
// different lengths at one site; so do arrays taken off Array.prototype.
var withLength = { length: 7 };
var swapped = [1, 2];
swapped.__proto__ = withLength;
var plainUnder = Object.create(withLength);
function len(o) { return o.length; }
var lengths = [];
for (var i = 0; i < 3; i++) lengths.push(len(plainUnder), len(swapped));
var bare = [1, 2, 3];
bare.__proto__ = Object.prototype;
for (var i = 0; i < 3; i++) lengths.push(len(bare), len(Object.create(Array.prototype)), len({}));
Object.prototype.length = 'inherited';
for (var i = 0; i < 2; i++) lengths.push(len(bare), len({}), len([4]));
delete Object.prototype.length;
print(lengths.join());
// The same through a with statement's cached names, an update and a call.
function viaWith(o) { o.foo; with (o) { return length; } }
function viaUpdate(o) { o.foo; o.length++; return o.length; }
function viaCall(o) { o.foo; try { return o.length(); } catch (e) { return e.name; } }
lengths = [];
for (var i = 0; i < 3; i++) {
  var fresh = [1, 2];
  fresh.__proto__ = withLength;
  lengths.push(viaWith(Object.create(withLength)), viaWith(fresh), viaUpdate(Object.create(withLength)),
               viaUpdate(fresh), viaCall(Object.create(withLength)), viaCall(fresh));
}
print(lengths.join());
