// Arrays (the length rule), error objects and regular-expression literals.
function show(a) { var s = "[" + a.length + "]"; for (var i = 0; i < a.length; i++) s += " " + (i in a ? a[i] : "-"); return s; }
var a = [1, 2, 3, , ];
print(show(a), 3 in a);
a.length = "2"; print(show(a), 2 in a);
a[6] = "x"; print(show(a));
a.length = 0; print(show(a), 0 in a);
var b = new Array(3), c = new Array("3"), d = Array(1, 2), e = new Array(4294967295);
print(show(b), 0 in b, show(c), show(d), e.length);
var bad = [-1, 1.5, 4294967296, NaN, Infinity];
for (var i = 0; i < bad.length; i++) {
  try { new Array(bad[i]); print("no error"); } catch (x) { print(x.name, x instanceof RangeError); }
}
try { a.length = 2.5; } catch (x) { print(x.name, x instanceof RangeError); }
try { a.length = -1; } catch (x) { print(x.name); }
var f = []; f["10"] = 1; f["4294967295"] = 2; f.foo = 3;
print(f.length, f[4294967295], f.foo);
var keys = ""; for (var k in [5, , 7]) keys += k + ";"; print(keys);
var nested = [[1, [2]], {x: [3]}]; print(nested[0][1][0], nested[1].x[0], nested.length);
var big = []; big[100000] = 1; big.length = 3; print(big.length, 100000 in big);
var g = [0, 1, 2]; g.length = 5; print(show(g));
(function () { "use strict"; var h = [1]; try { h.length = 1.5; } catch (x) { print("strict", x.name); } })();
var errs = [new Error("m"), new TypeError("t"), new RangeError(), Error("call"), new SyntaxError(undefined),
            new ReferenceError(7), new EvalError("e"), new URIError("u")];
for (var i = 0; i < errs.length; i++) {
  var x = errs[i];
  print(x.name, "<" + x.message + ">", "" + x, x instanceof Error, x.constructor === errs[i].constructor);
}
print(new TypeError("q") instanceof TypeError, new TypeError("q") instanceof RangeError, TypeError.prototype.name);
var thrown; try { null.f(); } catch (x) { thrown = x; } print(thrown instanceof TypeError, thrown.name);
try { undefinedName; } catch (x) { print(x instanceof ReferenceError, x.name); }
var custom = new Error("c"); custom.name = ""; print("" + custom); custom.name = "N"; custom.message = ""; print("" + custom);
var r1 = /a(b)?c/gim, r2 = /x\/y[/]/;
print(r1.source, r1.global, r1.ignoreCase, r1.multiline, r1.lastIndex, r2.source, r2.global);
function lit() { return /z/; }
print(lit() !== lit(), typeof lit(), lit().source);
r1.lastIndex = 5; r1.source = "changed"; print(r1.lastIndex, r1.source);
var rr = new RegExp("q+", "m"); print(rr.source, rr.multiline, rr.global);
try { new RegExp("a", "gg"); } catch (x) { print(x.name); }
try { new RegExp("("); } catch (x) { print(x.name); }
// continue inside for-in, also through finally code.
var n = 0; for (k in {p: 1, q: 2, r: 3}) { n++; continue; } print(n);
n = 0; for (k in [1, 2, 3]) { try { n++; continue; } finally { n += 10; } } print(n);
// arguments.callee, and a var named arguments keeps the object.
function callee() { return arguments.callee === callee; }
function shadow() { return typeof arguments; var arguments = 1; }
print(callee(), shadow(1));
// Relational operators convert their operands from left to right.
var order = "";
var L = {valueOf: function () { order += "L"; return 1; }}, R = {valueOf: function () { order += "R"; return 2; }};
print(L > R, L <= R, L < R, L >= R, order);
