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
