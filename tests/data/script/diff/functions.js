function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(18));
var counter = (function () { var c = 0; return function () { return ++c; }; })();
counter(); counter(); print(counter());
function P(v) { this.v = v; } P.prototype.get = function () { return this.v * 2; };
var p = new P(7); print(p.v, p.get(), p instanceof P, p instanceof Object);
function R() { return {r: 1}; } print(new R().r);
print((function () { return arguments.length + arguments[1]; })(1, 2, 3));
var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); }; print(fact(10));
print(hoisted(), typeof later, later);
function hoisted() { return "hoisted"; }
var later = 5;
function outer() { var x = "outer"; function inner() { return x; } return inner(); } print(outer());
function noReturn() {} print(noReturn());
function args(a, b, c) { return [a, b, c].length + "" + c; } print(args(1));
var self = { name: "obj", m: function () { return this.name; } }; print(self.m(), self["m"]());
function makeAdders() { var list = []; for (var i = 0; i < 3; i++) list[i] = (function (j) { return function (x) { return x + j; }; })(i); return list; }
var adders = makeAdders(); print(adders[0](10), adders[2](10));
function strictThis() { "use strict"; return typeof this; } print(strictThis());
function sloppyThis() { return typeof this; } print(sloppyThis());
