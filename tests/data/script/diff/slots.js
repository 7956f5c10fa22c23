// Locals in slots and registers: parameters, vars, closures, eval, with,
// catch scopes, arguments aliasing, delete, for-in and recursion.
var g = "global";
function shadow(g) { return g; }
function shadowVar() { var g = 1; g += 2; return g; }
function readOuter() { return g; }
print(shadow(5), shadowVar(), readOuter(), g);

function closures() {
  var fs = [], out = "";
  for (var i = 0; i < 4; i++) fs[i] = function () { return i; };
  for (var j = 0; j < 4; j++) out += fs[j]();
  var k = 10;
  function bump() { k = k + 1; return k; }
  bump();
  out += " " + k + " " + bump() + " " + k;
  return out;
}
print(closures());

function nested(a) {
  var b = a * 2;
  function inner(c) { var d = c + b; b = "s"; return d + a; }
  var r = inner(1);
  return r + " " + b;
}
print(nested(3));

function argsAlias(a, b) {
  arguments[0] = 10;
  b = 20;
  var x = a + arguments[1];
  return x + " " + arguments.length + " " + typeof arguments[2];
}
print(argsAlias(1, 2), argsAlias(1));
function argsStrict(a) { "use strict"; arguments[0] = 9; a = a + 1; return a + " " + arguments[0]; }
print(argsStrict(1));
function argsLoop(n) { var s = 0; for (var i = 0; i < n; i++) { s += arguments[0]; arguments[0] = "x"; } return s; }
print(argsLoop(3));

function withLocal() {
  var x = 1, y = 2, o = {x: "ox"};
  with (o) { x = x + "!"; y = y + 1; var z = x; }
  return x + " " + y + " " + o.x + " " + z;
}
print(withLocal());

function catchShadow() {
  var e = 5, s = 0;
  try { throw "thrown"; } catch (e) { e = e + "!"; s = e; var e = "inner"; }
  return e + " " + s;
}
print(catchShadow());

function evalLocal() {
  var x = 1;
  eval("x = 'changed'; var y = 7");
  var n = 0;
  for (var i = 0; i < 3; i++) { n = n + x; eval("x = i"); }
  return x + " " + y + " " + n;
}
print(evalLocal());

function deleteLocal() { var v = 1; var r = delete v; return r + " " + v + " " + typeof v; }
print(deleteLocal());

function forInLocal() {
  var o = {a: 1, b: 2, c: 3}, keys = "", sum = 0;
  for (var k in o) { keys += k; sum += o[k]; }
  var last;
  for (last in o) {}
  return keys + " " + sum + " " + last + " " + typeof k;
}
print(forInLocal());

function fib(n) { if (n < 2) return n; var a = fib(n - 1), b = fib(n - 2); return a + b; }
print(fib(15));

function repeated(a, a) { return a; }
function varArguments() { var arguments; return typeof arguments; }
function declAndVar() { var f = 1; function f() { return 2; } return typeof f; }
function declFirst() { var t = typeof f; function f() {} var f; return t + " " + typeof f; }
print(repeated(1, 2), varArguments(), declAndVar(), declFirst());

function beforeInit() { var r = typeof x + " " + x; var x = 3; return r + " " + x; }
print(beforeInit());

function typeofLocals(p) { var u, n = 1, s = "s", b = true, o = null, f = function () {}; return typeof p + typeof u + typeof n + typeof s + typeof b + typeof o + typeof f; }
print(typeofLocals());

function callLocal() {
  var self = function () { return this === undefined ? "undef" : typeof this; };
  return self();
}
print(callLocal());

function finallyLocal() {
  var x = 1;
  try { x = "t"; return x; } finally { x = x + "f"; }
}
print(finallyLocal());
