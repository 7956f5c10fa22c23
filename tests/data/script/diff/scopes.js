var x = "outer"; var o = {};
with (o) { for (var i = 0; i < 2; i++) { print(x); o.x = "inner"; } }
function withThis() { var obj = {v: 3, m: function () { return this === obj; }}; with (obj) { return m() + ":" + v; } }
print(withThis());
function shadow(x) { var x; return x; } print(shadow(4));
function catchScope() { var e = 1; try { throw 2; } catch (e) { var e = 3; } return e; } print(catchScope());
function hoist() { return typeof inner; function inner() {} } print(hoist());
var nfe = function named() { return typeof named; }; print(nfe(), typeof named);
function deleteVar() { var v = 1; return delete v; } print(deleteVar());
globalProp = 5; print(delete globalProp, typeof globalProp);
print((function () { "use strict"; try { undeclared = 1; } catch (e) { return e instanceof ReferenceError; } })());
