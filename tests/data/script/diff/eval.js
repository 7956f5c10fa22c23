var x = 1;
function f() { var x = 2; return eval("x"); }
function g() { var x = 2; var e = eval; return e("x"); }
print(f(), g());
eval("var y = 10;"); print(y);
function h() { eval("var z = 5"); return z; } print(h(), typeof z);
print(eval("1 + 2; 'last'"), eval(42), eval("if (true) 'yes'; else 'no'"));
try { eval("var = ;"); } catch (e) { print(e instanceof SyntaxError); }
function s() { "use strict"; eval("var q = 1"); return typeof q; } print(s());
print(eval("({a:1})").a);
var t = eval("0"), u = eval("0"); print(t, u);
function cl() { var c = 3; return eval("(function () { return c * 2; })")(); } print(cl());
