// Cached property sites whose entries name a holder further up the
// prototype chain, references whose layout changes between being made and
// being used, and objects of one layout made in generations that die in
// between.

// Methods found two and three links up; the chain changes under them.
function Base() {}
Base.prototype.name = function () { return 'base:' + this.tag; };
Base.prototype.kind = 'base-kind';
function Mid() {}
Mid.prototype = new Base();
function Leaf(tag) { this.tag = tag; }
Leaf.prototype = new Mid();
var leaves = [new Leaf('a'), new Leaf('b')];
function callName(o) { return o.name(); }
function readKind(o) { return o.kind; }
var log = [];
for (var i = 0; i < 3; i++) log.push(callName(leaves[i % 2]) + '/' + readKind(leaves[i % 2]));
Mid.prototype.name = function () { return 'mid:' + this.tag; };
log.push(callName(leaves[0]));
delete Mid.prototype.name;
log.push(callName(leaves[1]));
Object.defineProperty(Base.prototype, 'kind', { get: function () { return 'getter:' + this.tag; }, configurable: true });
log.push(readKind(leaves[0]) + ' ' + readKind(leaves[1]));
leaves[0].kind = 'own-kind';  // an accessor without setter: ignored
log.push(readKind(leaves[0]));
Object.defineProperty(Base.prototype, 'kind', { value: 'data-again', writable: false, configurable: true });
log.push(readKind(leaves[0]));
leaves[0].kind = 'blocked';  // read-only inherited: no own property
log.push(readKind(leaves[0]) + ' ' + leaves[0].hasOwnProperty('kind'));
Object.defineProperty(Base.prototype, 'kind', { writable: true });
leaves[0].kind = 'shadow';
log.push(readKind(leaves[0]) + ' ' + readKind(leaves[1]));
Base.prototype.name = function () { return 'base2:' + this.tag; };
log.push(callName(leaves[0]) + ' ' + callName(new Leaf('c')));
print(log.join(' | '));

// A reference whose base changes layout before the value is stored or
// used: a compound assignment whose right side replaces the property.
var o = { x: 1, y: 2 };
function bump(obj) { obj.x += (function () {
  delete obj.x;
  Object.defineProperty(obj, 'x', { get: function () { return 'accessor'; }, configurable: true });
  return 1;
})(); }
bump(o);
print(o.x, Object.keys(o).join());
var p = { x: 10 };
function assign(obj, f) { obj.x = f(); }
assign(p, function () { return 11; });
assign(p, function () { return 12; });
var setterSaw = [];
assign(p, function () {
  delete p.x;
  Object.defineProperty(Object.prototype, 'x', {
    set: function (v) { setterSaw.push(v); }, get: function () { return 'inherited'; }, configurable: true });
  return 13;
});
print(p.x, p.hasOwnProperty('x'), setterSaw.join());
delete Object.prototype.x;
var q = { x: 1 };
function addThenRead(obj) { return obj.x + (function () { obj.z = 1; delete obj.x; obj.x = 5; return 0; })() + obj.x; }
print(addThenRead(q), addThenRead(q), Object.keys(q).join());
// Writes to a frozen object and to an array's length through cached sites.
function setLen(a, n) { a.length = n; }
var arr = [1, 2, 3, 4];
setLen(arr, 4);
setLen(arr, 2);
print(arr.length, arr.join());
var frozen = { x: 1 };
function setXs(obj, v) { obj.x = v; }
setXs(frozen, 2);
Object.freeze(frozen);
setXs(frozen, 3);
print(frozen.x);

// Generations of objects of one layout: each generation dies before the
// next is made, and one generation changes the layout halfway.
function Node(v) { this.value = v; this.next = null; }
Node.prototype.total = function () { var t = 0; for (var n = this; n; n = n.next) t += n.value; return t; };
var totals = [];
for (var g = 0; g < 6; g++) {
  var head = null;
  for (var k = 0; k < 50; k++) {
    var n = new Node(k + g);
    if (g === 3 && k === 25) n.extra = true;
    n.next = head;
    head = n;
  }
  totals.push(head.total());
  if (g === 4) Node.prototype.total = function () { return 'replaced'; };
}
print(totals.join());

// Global variables read and written from functions while the global
// object gains and loses other names.
var counter = 0;
function tick() { counter = counter + 1; return counter; }
tick(); tick();
this.extraGlobal = 1;
tick();
delete this.extraGlobal;
print(tick(), counter);
