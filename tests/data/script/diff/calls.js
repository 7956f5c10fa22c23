// Calls between script functions: the this binding, the arguments object
// where the body can reach it, construction, and exceptions through many
// activations, through every kind of callee the call opcodes meet.
function show(v) {
  if (v === null || typeof v !== "object") return typeof v + ":" + String(v);
  return Object.prototype.toString.call(v);
}

// this: coerced in sloppy code, as passed in strict code.
function sloppyThis() { return this; }
function strictThis() { "use strict"; return this; }
var thisCases = [undefined, null, 1, "s", true, {}];
for (var i = 0; i < thisCases.length; i++) {
  var t = thisCases[i];
  print(i, show(sloppyThis.call(t)) === show(sloppyThis.call(t)), sloppyThis.call(t) === this,
        show(strictThis.call(t)), typeof sloppyThis.call(t));
}
var holder = { m: sloppyThis, s: strictThis };
print(holder.m() === holder, holder.s() === holder, sloppyThis() === this, strictThis());

// arguments: identity per call, mapping in sloppy code only, callee.
function same() { return arguments === arguments; }
function fresh() { return arguments; }
print(same(), fresh(1) === fresh(1), fresh(1, 2).length, fresh().length);
function mapped(a, b) { a = "A"; arguments[1] = "B"; return [a, b, arguments[0], arguments[1], arguments.length].join(); }
function unmapped(a, b) { "use strict"; a = "A"; arguments[1] = "B"; return [a, b, arguments[0], arguments[1]].join(); }
print(mapped(1, 2), mapped(1), unmapped(1, 2));
function callee() { return arguments.callee === callee; }
print(callee());
function strictCallee() {
  "use strict";
  try { return arguments.callee; } catch (e) { return e instanceof TypeError; }
}
print(strictCallee());
function ownKeys() { return Object.getOwnPropertyNames(arguments).join(); }
print(ownKeys("x", "y"), ownKeys());
// A var or an inner function of that name; a parameter of that name.
function varArgs(a) { var arguments; return arguments.length + ":" + arguments[0]; }
function paramArgs(arguments) { return arguments; }
function declArgs() { function arguments() { return "fn"; } return typeof arguments; }
print(varArgs(7), paramArgs(3), declArgs());
// Reached only through eval, direct or in a nested direct eval.
function viaEval(a) { return eval("arguments[0] + arguments.length"); }
function viaEvalWrite(a) { eval("arguments[0] = 'w'"); return a; }
function viaIndirect(a) { var e = eval; try { return typeof e("arguments"); } catch (x) { return x.name; } }
print(viaEval(5, 6), viaEvalWrite("r"), viaIndirect(1));
// Nested functions have their own.
function outer(a) { function inner() { return arguments.length; } return inner() + ":" + inner(1, 2); }
print(outer(9));
// The same function, called with and without the object.
function sometimes(flag) { if (flag) return arguments.length; return flag; }
print(sometimes(0), sometimes(1, 2, 3), sometimes(0));
// Calls after calls of bodies without closures: each call has its own
// object, also when one escapes, is replaced or the body recurses.
function kept0() { return arguments; }
function keptStrict(a) { "use strict"; a = 0; return arguments; }
var keptList = [kept0(1), kept0(), kept0("x", "y"), keptStrict(4, 5), keptStrict()];
print(keptList.map(function (o) { return o.length + "/" + Array.prototype.join.call(o, ","); }).join(" "));
function replaced() { var before = arguments.length; arguments = before * 10; return arguments; }
print(replaced(1, 2), replaced(), replaced(7));
function nest(n) { "use strict"; return n > 0 ? nest(n - 1) + arguments.length + arguments[0] : "|"; }
function nest0() { return arguments[0] > 0 ? nest0(arguments[0] - 1, "pad") + arguments.length : "|"; }
print(nest(3), nest0(3));
// Many arguments and apply with an arguments object.
function count() { return arguments.length; }
function forward() { return count.apply(this, arguments); }
var many = [];
for (var i = 0; i < 1500; i++) many.push(i);
print(forward(), forward(1, 2), count.apply(null, many), fresh.apply(null, many)[1499]);

// Callees of every kind through the same call sites.
var bound = function (a, b) { return this.k + a + b; }.bind({ k: "K" }, "a");
var native = Math.max;
var getterObject = { get g() { return function () { return "got"; }; } };
var callables = [sloppyThis, bound, native, getterObject.g, function () { return arguments.length; }];
for (var i = 0; i < callables.length; i++) {
  var f = callables[i];
  var r = f(1, 2);
  print(i, r === this ? "global" : String(r));
}
var notCallable = [1, "f", {}, null, undefined];
for (var i = 0; i < notCallable.length; i++) {
  try { notCallable[i](); } catch (e) { print("call", i, e instanceof TypeError); }
  try { new notCallable[i](); } catch (e) { print("new", i, e instanceof TypeError); }
}
try { new native(); } catch (e) { print("new native", e instanceof TypeError); }

// new: returned objects replace this, primitives do not; the prototype
// property is read at each construction.
function Point(x) { this.x = x; }
function ReturnsObject() { this.lost = true; return { kept: true }; }
function ReturnsPrimitive() { this.kept = true; return 5; }
function ReturnsFunction() { return sloppyThis; }
print(new Point(3).x, new ReturnsObject().kept, new ReturnsObject().lost, new ReturnsPrimitive().kept,
      new ReturnsFunction() === sloppyThis);
var p1 = new Point(1);
Point.prototype.tag = "first";
var p2 = new Point(2);
Point.prototype = { tag: "second" };
var p3 = new Point(3);
Point.prototype = 7;
var p4 = new Point(4);
Object.defineProperty(Point, "prototype", { value: { tag: "defined" } });
var p5 = new Point(5);
Point.extra = 1;
var p6 = new Point(6);
print(p1.tag, p2.tag, p3.tag, Object.getPrototypeOf(p4) === Object.prototype, p5.tag, p6.tag,
      p1 instanceof Point, p6 instanceof Point);
var boundPoint = Point.bind(null, 8);
print(new boundPoint().x, new boundPoint() instanceof Point);

// Exceptions through many activations, caught on the way and at the top.
function down(n) { if (n === 0) throw new Error("bottom"); return down(n - 1) + 1; }
function catchAt(n, at) {
  if (n === at) { try { return catchAt(n - 1, at); } catch (e) { return "caught at " + n + ": " + e.message; } }
  if (n === 0) throw new Error("bottom");
  return catchAt(n - 1, at);
}
try { down(300); } catch (e) { print(e.message); }
print(catchAt(300, 150));
function viaFinally(n) { try { return down(n); } finally { print("finally", n); } }
try { viaFinally(30); } catch (e) { print("then", e.message); }

// The recursion limit (wherever the native stack puts it): caught, then
// calls go on as before.
var depth = 0;
function deep() { depth++; deep(); }
try { deep(); } catch (e) { print("deep", e instanceof Error, depth > 100); }
depth = 0;
function deepArgs() { depth++; return deepArgs(arguments.length, depth); }
try { deepArgs(); } catch (e) { print("deep with arguments", e instanceof Error, depth > 100); }
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(20), down.length, forward.length);
