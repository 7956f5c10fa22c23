// The Object constructor and its statics; Function.prototype's methods;
// error objects.
check("Object()", function () { var o = {};
  return [typeof Object(), Object.getPrototypeOf(Object(null)) === Object.prototype, Object(o) === o, typeof Object(1), Object(1) instanceof Number,
          typeof new Object(undefined), Object("ab").length, new Object(true).valueOf()]; });
check("getPrototypeOf null proto", function () { return Object.getPrototypeOf(Object.create(null)); });
check("getOwnPropertyDescriptor", function () { var o = {a: 1, get g() { return 2; }, undefined: 7};
  return [Object.getOwnPropertyDescriptor(o, "a"), Object.getOwnPropertyDescriptor(o, "g"), Object.getOwnPropertyDescriptor(o, undefined), Object.getOwnPropertyDescriptor(o, "zz")]; });
check("getOwnPropertyNames", function () { var a = []; a[10] = 1; a[9] = 2; a.foo = 3; a.bar = 4;
  return [Object.getOwnPropertyNames(Object("ab")), Object.getOwnPropertyNames([5, 6]), Object.getOwnPropertyNames({b: 1, a: 2}), Object.getOwnPropertyNames(a).sort()]; });
check("keys", function () { return [Object.keys({b: 1, a: 2}), Object.keys([7, 8]), Object.keys(Object.create({x: 1}, {y: {value: 1, enumerable: true}, z: {value: 2}})), Object.keys(Object("xy"))]; });
check("create", function () { var p = {x: 1}; var o = Object.create(p, {y: {value: 2, writable: true}}); var d = Object.getOwnPropertyDescriptor(o, "y");
  return [Object.getPrototypeOf(o) === p, o.x, o.y, d.writable, d.enumerable, d.configurable]; });
check("create undefined properties", function () { var p = {x: 1}; var o = Object.create(p, undefined); return [Object.getPrototypeOf(o) === p, Object.keys(o)]; });
check("create null properties", function () { return Object.create({}, null); });
check("create 5", function () { return Object.create(5); });
check("create none", function () { return Object.create(); });
check("defineProperty", function () { var o = {};
  Object.defineProperty(o, "x", {value: 1}); var d1 = Object.getOwnPropertyDescriptor(o, "x");
  Object.defineProperty(o, "g", {get: function () { return 5; }, configurable: true, enumerable: true});
  Object.defineProperty(o, "g", {value: 6});
  return [d1, o.g, Object.keys(o), Object.defineProperty(o, "q", {}) === o, Object.getOwnPropertyDescriptor(o, "q")]; });
check("defineProperty refuse", function () { var o = {}; Object.defineProperty(o, "x", {value: 1}); Object.defineProperty(o, "x", {value: 2}); });
check("defineProperty bad descriptor", function () { return Object.defineProperty({}, "x", {get: 5}); });
check("defineProperty mixed", function () { return Object.defineProperty({}, "x", {get: function () {}, value: 1}); });
check("defineProperty not object", function () { return Object.defineProperty({}, "x", 1); });
check("defineProperty array length", function () { var a = [1, 2, 3]; Object.defineProperty(a, "length", {value: 1, writable: false}); a[5] = 1; return [a, a.length]; });
check("defineProperties", function () { var o = {}; try { Object.defineProperties(o, {a: {value: 1}, b: 5}); } catch (e) { return [e.name, "a" in o]; } });
check("defineProperties ok", function () { var o = Object.defineProperties({}, {a: {value: 1, enumerable: true}, b: {get: function () { return 2; }, enumerable: true}}); return [o.a, o.b, Object.keys(o)]; });
check("freeze", function () { var a = Object.freeze([1]); var o = Object.freeze({x: 1, get y() { return 2; }});
  return [Object.isFrozen(a), Object.getOwnPropertyDescriptor(a, "length").writable, Object.isFrozen(o), Object.isSealed(o), Object.isExtensible(o), Object.getOwnPropertyDescriptor(o, "y").configurable]; });
check("seal", function () { var o = Object.seal({x: 1}); o.x = 2; o.y = 3; delete o.x;
  return [o.x, o.y, Object.isSealed(o), Object.isFrozen(o), Object.isSealed({}), Object.isFrozen(Object.preventExtensions({})), Object.isExtensible(Object.preventExtensions({}))]; });
check("lengths", function () { var n = ["getPrototypeOf", "getOwnPropertyDescriptor", "getOwnPropertyNames", "create", "defineProperty", "defineProperties", "seal", "freeze", "preventExtensions", "isSealed", "isFrozen", "isExtensible", "keys"];
  var r = []; for (var i = 0; i < n.length; i++) r.push(n[i] + Object[n[i]].length + Object.getOwnPropertyDescriptor(Object, n[i]).enumerable); return [r, Object.length]; });
check("prototype methods", function () { var o = {a: 1};
  return [o.hasOwnProperty("a"), o.hasOwnProperty("toString"), Object.prototype.isPrototypeOf(o), o.isPrototypeOf(Object.prototype), o.propertyIsEnumerable("a"),
          [].propertyIsEnumerable("length"), Object.prototype.toString.call([]), Object.prototype.toString.call(null), Object.prototype.toString.call(undefined),
          Object.prototype.toString.call(1), Object.prototype.toString.call(function () {}), Object.prototype.toString.call(new Error()), Object.prototype.toString.call(Math),
          Object.prototype.toString.call(JSON), o.valueOf() === o, o.toLocaleString()]; });
check("call apply", function () {
  var f = function () { return [this === undefined ? "u" : typeof this, arguments.length].concat(Array.prototype.slice.call(arguments)); };
  var s = function () { "use strict"; return [this === undefined ? "u" : typeof this, arguments.length]; };
  return [f.call(), f.call(1, 2, 3), f.apply(null, [4, 5]), f.apply(null, {length: 2, 0: "x"}), f.apply(null), s.call(), s.call(1), s.apply(null, [1])];
});
check("apply non-object", function () { return Function.prototype.apply.call({}, null); });
check("call non-callable", function () { return Function.prototype.call.call(5); });
check("bind", function () {
  var f = function (a, b, c) { return [this.v, a, b, c]; };
  var g = f.bind({v: 1}, "x");
  var C = function (a, b) { this.a = a; this.b = b; };
  var B = C.bind(null, 1);
  var o = new B(2);
  return [g("y", "z"), g.length, f.bind(null, 1, 2, 3, 4, 5).length, o.a, o.b, o instanceof C, o instanceof B, typeof g.prototype];
});
check("bind non-function", function () { return Function.prototype.bind.call({}); });
check("bind caller", function () { return (function () {}).bind().caller; });
check("Function constructor", function () {
  var add = new Function("a", "b", "return a + b");
  var none = Function();
  var strict = new Function("'use strict'; return this");
  var sloppy = Function("return typeof this");
  return [add(2, 3), add.length, none(), typeof none, strict(), sloppy(), new Function("a, b", "c", "return a + b + c")(1, 2, 3)];
});
check("Function syntax error", function () { return new Function("a", "return +"); });
check("Function bad parameter", function () { return new Function("a)", "return 1"); });
check("Function.prototype", function () { return [Function.prototype(), Function.prototype.length, typeof Function.prototype, Function.length, Function.prototype.apply.length]; });
check("new Function.prototype", function () { return new Function.prototype(); });
check("toString non-function", function () { return Function.prototype.toString.call({}); });
check("errors", function () {
  var r = [];
  var kinds = [Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError];
  for (var i = 0; i < kinds.length; i++) { var e = new kinds[i]("m"); var f = kinds[i](); r.push(("" + e), e.name, e.message, f.message, e instanceof kinds[i], e instanceof Error, kinds[i].length, kinds[i].prototype.name); }
  var x = new Error("m"); x.name = "";
  r.push(("" + x), new Error(undefined).message, Error("x").toString());
  return r;
});
check("error toString this", function () { return Error.prototype.toString.call(5); });
check("instanceof not object prototype", function () { var f = function () {}; f.prototype = 1; return {} instanceof f; });
check("constructor with number prototype", function () { var f = function () {}; f.prototype = 3; return Object.getPrototypeOf(new f()) === Object.prototype; });
