// Names resolved without a lookup: variables of enclosing functions and
// globals, next to everything that may put another binding in between.
var globalObject = this;
function show(label, f) {
  var r;
  try {
    r = f();
  } catch (e) {
    r = e.name;
  }
  print(label, r);
}

// Variables of enclosing functions, one to three functions out, read,
// written, incremented and compound-assigned from inside.
function counter(start) {
  var n = start;
  return function (step) {
    n += step;
    n++;
    ++n;
    n = n * 1;
    return n--;
  };
}
var c1 = counter(10);
show("counter", function () { return [c1(1), c1(2), c1(3)].join(","); });
function three(a) {
  var b = a + 1;
  return function (x) {
    var c = b + x;
    return function named(y) {
      return function () {
        a = a + 100;
        return [a, b, c, x, y, typeof named, typeof a].join(",");
      };
    };
  };
}
show("three levels", function () { var f = three(1)(2)(3); f(); return f(); });
show("loop closures", function () {
  var fs = [];
  for (var i = 0; i < 3; i++) fs.push(function () { return i; });
  return fs.map(function (f) { return f(); }).join(",");
});
show("per call bindings", function () {
  function make(k) { return function () { return k; }; }
  var fs = [];
  for (var i = 0; i < 3; i++) fs.push(make(i));
  return fs.map(function (f) { return f(); }).join(",");
});
show("accessors", function () {
  function box() {
    var v = 1;
    return { get v() { return v; }, set v(x) { v = x * 2; } };
  }
  var b = box();
  b.v = 5;
  return b.v;
});
show("recursion through a named expression", function () {
  var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); };
  return fact(10);
});

// What stands between: a named expression's own name, a catch parameter,
// a with object, a parameter or declared function of an intermediate body.
var shadowed = "global";
show("own name", function () {
  var shadowed = 1;
  var g = function shadowed() { return typeof shadowed; };
  return g();
});
show("catch parameter", function () {
  var x = "outer", e = "outer e";
  try {
    throw "caught";
  } catch (x) {
    var inCatch = function () { return x + "/" + e; };
  }
  return inCatch();
});
show("catch parameter in the closure", function () {
  var e = 1;
  return (function () {
    try {
      throw 2;
    } catch (e) {
      return e + (function () { return e; })();
    }
  })();
});
show("with object", function () {
  var x = "outer";
  var o = {};
  with (o) {
    var f = function () { return x; };
  }
  var before = f();
  o.x = "with";
  return before + "/" + f();
});
show("parameter in between", function () {
  var s = "outer";
  function mid(s) { return function () { return s; }; }
  return mid("param")();
});
show("declared function in between", function () {
  var q = 1;
  function mid() {
    function q() {}
    return function () { return typeof q; };
  }
  return mid()();
});
show("arguments in between", function () {
  function mid() { return function () { return arguments.length; }; }
  return mid(1, 2)(3);
});

// Direct eval in the closure, in an intermediate function and in the
// declaring function.
show("eval in the closure", function () {
  var n = 1;
  return (function () {
    eval("var n = 3");
    return n;
  })();
});
show("eval in between", function () {
  var n = 1;
  function mid() {
    eval("var n = 2");
    return function () { return n; };
  }
  return mid()() + n;
});
show("eval in the declaring function", function () {
  var n = 1;
  eval("n = 4");
  var r = (function () { return n; })();
  eval("var m = 5");
  var f = function () { return typeof m; };
  var before = f();
  delete m;
  return [r, before, f()].join(",");
});
show("eval declares a function", function () {
  var z = 3;
  eval("function ez() { return z; }");
  return ez();
});

// The arguments object and the parameters it maps.
show("arguments alias, sloppy", function () {
  function f(x) {
    var read = function () { return x; };
    var write = function (v) { x = v; };
    arguments[0] = 9;
    var first = read();
    write(7);
    return [first, arguments[0]].join(",");
  }
  return f(1);
});
show("arguments copy, strict", function () {
  function f(x) {
    "use strict";
    var write = function (v) { x = v; };
    write(7);
    return [x, arguments[0]].join(",");
  }
  return f(1);
});

// Globals read, written and called from functions and from program code.
var g1 = 1;
function readG1() { return g1; }
function writeG1(v) { g1 = v; }
function incG1() { return g1++; }
show("global var", function () { writeG1(5); incG1(); g1 += 10; return readG1(); });
globalObject.h1 = "data";
function readH1() { return h1; }
show("global property", readH1);
Object.defineProperty(globalObject, "h1", { get: function () { return "getter"; }, configurable: true });
show("global getter", readH1);
Object.defineProperty(globalObject, "h1", {
  get: function () { throw new TypeError("no"); },
  set: function (v) { print("setter", v); },
  configurable: true
});
show("global throwing getter", readH1);
show("global setter", function () { h1 = 3; return "set"; });
delete globalObject.h1;
show("deleted global", readH1);
show("deleted global, typeof", function () { return typeof h1; });
show("global made by assignment", function () {
  function mk() { made1 = 5; }
  mk();
  return made1 + readMade1();
});
function readMade1() { return made1; }
show("strict assignment to no global", function () {
  "use strict";
  notDeclared1 = 1;
  return "none";
});
var ro = "kept";
Object.defineProperty(globalObject, "ro", { writable: false });
show("read-only global, sloppy", function () { ro = "changed"; return ro; });
show("read-only global, strict", function () { "use strict"; ro = "changed"; return ro; });
show("non-configurable var", function () { return delete globalObject.g1; });
eval("var ev1 = 'made by eval'");
function readEv1() { return ev1; }
show("eval var", readEv1);
delete ev1;
show("eval var deleted", readEv1);
show("this of a global function", function () {
  function who() { return this === globalObject; }
  function strictWho() { "use strict"; return this; }
  return who() + "," + strictWho();
});
var wv = "global";
with ({ wv: "with" }) {
  var wf = function () { return wv; };
  print("program with", wv, eval("wv"));
}
show("function made in with", wf);
try {
  throw "caught";
} catch (wv) {
  var cf = function () { return wv; };
  print("program catch", wv);
}
show("function made in catch", cf);
var k1 = "global k";
show("Function constructor", function () {
  var k1 = "local k";
  return new Function("return k1")();
});
(0, eval)("function ie() { return k1; }");
show("indirect eval", ie);
show("strict eval", function () {
  "use strict";
  eval("var sv = 1; function sf() { return typeof sv; }");
  return typeof sv;
});
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
show("global recursion", function () { return fib(15); });
var savedFib = fib;
fib = function (n) { return -n; };
show("global function replaced", function () { return savedFib(5); });
for (var li = 0, lsum = 0; li < 100; li++) lsum += li;
print("program loop", li, lsum);

// Declared functions of a function body are slots too: called from the
// body and from closures, replaced by assignment, sharing a var's name.
show("inner functions", function () {
  function isEven(n) { return n === 0 ? true : isOdd(n - 1); }
  function isOdd(n) { return n === 0 ? false : isEven(n - 1); }
  var first = helper();
  function helper() { return "declared"; }
  helper = function () { return "assigned"; };
  var viaClosure = (function () { return helper() + "," + typeof isEven; })();
  var both = 1;
  function both() {}
  return [isEven(10), isOdd(7), first, helper(), viaClosure, typeof both].join(",");
});
show("inner function named like a parameter", function () {
  function f(p) {
    function p() { return "fn"; }
    return (function () { return typeof p; })();
  }
  return f(1);
});
show("unwinding through closures", function () {
  var depth = 0, seen = [];
  function down(n) {
    var here = n;
    var check = function () { return here === n && depth === n; };
    depth = n;
    if (n === 40) throw new Error("at " + n);
    try {
      return down(n + 1);
    } finally {
      seen.push(check() ? "ok" : "bad");
      depth = n - 1;
    }
  }
  try {
    down(0);
  } catch (e) {
    return e.message + " " + seen.length + " " + seen.indexOf("bad") + " " + depth;
  }
});
