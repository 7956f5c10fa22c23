// The arguments object: mapped parameters in sloppy code, copies in strict code.
function j() { var s = ""; for (var i = 0; i < arguments.length; i++) s += (i ? "," : "") + arguments[i]; return s; }
function sloppy(a, b) { arguments[0] = 5; b = 7; return j(a, arguments[1], arguments.length); }
print(sloppy(1, 2), sloppy(1));
function strict(a, b) { "use strict"; arguments[0] = 5; b = 7; return j(a, arguments[1]); }
print(strict(1, 2));
function unmap(a) { delete arguments[0]; arguments[0] = 9; a = 3; return j(a, arguments[0], 0 in arguments); }
print(unmap(1));
function deleted(a) { delete arguments[0]; return j(a, arguments[0], 0 in arguments); }
print(deleted(4));
function extra(a) { arguments[1] = 8; a = 2; return j(arguments[0], arguments[1], arguments.length); }
print(extra(1, 6));
function missing(a, b) { b = 3; return j(arguments[1], arguments.length, 1 in arguments); }
print(missing(1));
function repeated(a, a) { arguments[0] = "first"; arguments[1] = "second"; return a; }
print(repeated(1, 2));
function kept(a) { return function () { return arguments[0]; }; }
function closure(a) { var g = function () { a = "set"; }; g(); return arguments[0]; }
print(closure("orig"), kept(1)(2));
function escape(a) { return arguments; }
var args = escape(10, 20); args[0] = 11; print(args[0], args[1], args.length);
function counted() { var n = 0; for (var k in arguments) n++; return n; }
print(counted(1, 2, 3), counted());
function upd(x) { x++; arguments[0] += 10; return x; }
print(upd(1));
// Its properties, their order and attributes, and what ends a mapping;
// apply with arguments objects, arrays and other lists.
function desc(o, k) {
  var d = Object.getOwnPropertyDescriptor(o, k);
  if (!d) return "none";
  return ("value" in d ? (typeof d.value === "function" ? "fn" : String(d.value)) : (d.get === d.set ? "thrower" : "acc")) +
         (d.writable ? "w" : "") + (d.enumerable ? "e" : "") + (d.configurable ? "c" : "");
}
function list() { return Array.prototype.join.call(arguments, ","); }
function throws(f) { try { f(); return "no"; } catch (e) { return e instanceof TypeError ? "TypeError" : String(e); } }
var protoHole = [];
var argumentCases = [
  ["names", function () { return (function (a) { return Object.getOwnPropertyNames(arguments); })(1, 2); }],
  // (Later editions dropped strict "caller".)
  ["strict names", function () {
    return (function (a) { "use strict"; return Object.getOwnPropertyNames(arguments).filter(function (k) { return k !== "caller"; }); })(1); }],
  ["keys and for-in", function () {
    return (function () { var s = []; for (var k in arguments) s.push(k); return [Object.keys(arguments), s]; })(4, 5); }],
  ["added key order", function () {
    return (function (a) { arguments.x = 1; arguments.y = 2; return Object.getOwnPropertyNames(arguments); })(1, 2); }],
  ["deleted index order", function () {
    return (function (a, b) { delete arguments[1]; return [Object.getOwnPropertyNames(arguments), arguments.length, 1 in arguments]; })(1, 2, 3); }],
  ["descriptors", function () {
    return (function (a) { return [desc(arguments, 0), desc(arguments, 1), desc(arguments, 2), desc(arguments, "length"), desc(arguments, "callee")]; })(1, 2); }],
  ["strict descriptors", function () {
    return (function (a) { "use strict"; return [desc(arguments, 0), desc(arguments, "length"), desc(arguments, "callee")]; })(1); }],
  ["strict callee", function () {
    return (function () { "use strict"; var a = arguments; return [throws(function () { return a.callee; }), throws(function () { a.callee = 1; })]; })(); }],
  ["callee", function () { var f = function () { return arguments.callee === f; }; return f(); }],
  ["class", function () {
    return [(function () { return Object.prototype.toString.call(arguments); })(),
            (function () { "use strict"; return String(arguments); })(1),
            (function () { arguments.z = 1; return Object.prototype.toString.call(arguments); })(),
            (function () { return [typeof arguments, Array.isArray(arguments), arguments instanceof Object]; })()]; }],
  ["has", function () {
    return (function (a) { return [0 in arguments, 2 in arguments, "length" in arguments, arguments.hasOwnProperty("callee"),
                                   arguments.propertyIsEnumerable(0), arguments.propertyIsEnumerable("length"), "toString" in arguments]; })(1, 2); }],
  ["define accessor ends mapping", function () {
    return (function (a) {
      Object.defineProperty(arguments, "0", { get: function () { return "got"; }, configurable: true });
      a = 5; return [arguments[0], a, desc(arguments, 0)]; })(1); }],
  ["define read-only ends mapping", function () {
    return (function (a) {
      Object.defineProperty(arguments, "0", { value: 3, writable: false });
      var before = a; a = 6; arguments[0] = 7; return [before, a, arguments[0], desc(arguments, 0)]; })(1); }],
  ["define value keeps mapping", function () {
    return (function (a) { Object.defineProperty(arguments, "0", { value: 3 }); var before = a; a = 4; return [before, arguments[0], desc(arguments, 0)]; })(1); }],
  ["define non-enumerable keeps mapping", function () {
    return (function (a) { Object.defineProperty(arguments, "0", { enumerable: false }); a = 8; return [arguments[0], Object.keys(arguments)]; })(1, 2); }],
  ["freeze", function () {
    return (function (a) { Object.freeze(arguments); a = 2; arguments[0] = 3; arguments.y = 1;
                           return [arguments[0], a, Object.isFrozen(arguments), "y" in arguments, desc(arguments, 0)]; })(1); }],
  ["seal and extensible", function () {
    return (function (a) { Object.seal(arguments); a = 2; arguments[1] = 3;
                           return [Object.isSealed(arguments), arguments[0], 1 in arguments, Object.isExtensible(arguments)]; })(1); }],
  ["prevent extensions", function () {
    return (function (a) { "use strict"; var args = arguments; Object.preventExtensions(args); args[0] = 5;
                           return [args[0], throws(function () { args.q = 1; }), "q" in args]; })(1); }],
  ["escape and closure", function () {
    var r = (function (a, b) { return [arguments, function () { a = "a2"; b = "b2"; }]; })("a1");
    r[1](); return [r[0][0], r[0][1], r[0].length, 1 in r[0]]; }],
  ["escape then write", function () {
    var r = (function (a) { return [arguments, function () { return a; }]; })(1);
    r[0][0] = 9; return [r[1](), r[0][0]]; }],
  ["as prototype", function () {
    var o = (function (a) { return Object.create(arguments); })(1, 2);
    return [o[0], o[1], o.length, Object.keys(o), o.hasOwnProperty(0)]; }],
  ["length and callee writes", function () {
    return (function (a) { arguments.length = 1; arguments.callee = 5; return [list.apply(null, arguments), arguments.callee, desc(arguments, "length")]; })(1, 2, 3); }],
  ["array methods", function () {
    return (function (a, b) {
      var s = Array.prototype.slice.call(arguments, 1);
      Array.prototype.sort.call(arguments);
      var i = Array.prototype.indexOf.call(arguments, 3);
      Array.prototype.push.call(arguments, 9);
      return [s, a, b, i, arguments.length, arguments[3]]; })(3, 1, 2); }],
  ["json", function () { return (function () { return JSON.stringify(arguments); })(1, "x", [2]); }],
  ["index past count", function () {
    return (function (a, b) { arguments[1] = 4; arguments[2] = 5; return [b, arguments.length, arguments[1], arguments[2]]; })(1); }],
  ["apply mapped", function () { return (function (a, b) { a = 7; return list.apply(null, arguments); })(1, 2, 3); }],
  ["apply strict", function () { return (function (a) { "use strict"; a = 7; return list.apply(null, arguments); })(1, 2); }],
  ["apply deleted index", function () { return (function () { delete arguments[0]; return list.apply(null, arguments); })(1, 2); }],
  ["apply native", function () {
    return (function () { return [Math.max.apply(Math, arguments), String.fromCharCode.apply(null, arguments)]; })(72, 105); }],
  ["apply holes", function () {
    Object.defineProperty(Array.prototype, "1", { get: function () { return "proto"; }, configurable: true });
    try { return [list.apply(null, [0, , 2]), list.apply(null, [, , ])]; } finally { delete Array.prototype[1]; } }],
  ["apply array-likes", function () {
    var seen = [];
    var g = { length: "3", get 0() { seen.push(0); return "g"; }, 2: "two" };
    return [list.apply(null, g), seen, list.apply(null, { length: 2.7, 0: "a", 1: "b" }), list.apply(null, {}),
            list.apply(null, new String("xy")), (function () { return arguments.length; }).apply(null, { length: 3 })]; }],
  ["apply changing list", function () {
    var a = [1, 2, 3];
    Object.defineProperty(Array.prototype, "1", { get: function () { a.length = 0; return "gone"; }, configurable: true });
    try { delete a[1]; return list.apply(null, a); } finally { delete Array.prototype[1]; } }],
  ["apply null and undefined", function () {
    return [(function () { return arguments.length; }).apply(null, null), (function () { return arguments.length; }).apply(null, undefined),
            (function () { return arguments.length; }).apply(null)]; }],
  ["with and length", function () {
    return [(function (a) { with (arguments) { return [length, a, typeof callee]; } })(1, 2),
            (function (a) { delete arguments.length; return ["length" in arguments, arguments.length, Object.getOwnPropertyNames(arguments)]; })(1),
            (function (a) { arguments.length++; arguments[0]++; return [arguments.length, a, arguments[0]]; })(1)]; }],
  ["for-in deleting", function () {
    return (function (a, b, c) { var r = []; for (var k in arguments) { r.push(k); delete arguments[2]; } return r; })(1, 2, 3); }],
  ["generic methods", function () {
    return [(function (a) { return [Array.prototype.reverse.call(arguments)[0], a]; })(1, 2),
            (function (a, b) { Array.prototype.splice.call(arguments, 0, 1); return [a, b, arguments.length, arguments[0]]; })(1, 2),
            (function () { return Array.prototype.map.call(arguments, function (x) { return x * 2; }); })(1, 2, 3)]; }],
  ["many, made ordinary", function () {
    var a = [];
    for (var i = 0; i < 1100; i++) a.push(i);
    return (function (x) { arguments.extra = 1; x = "x";
                           return [Object.keys(arguments).length, arguments[0], arguments[1099], list.apply(null, arguments).length]; }).apply(null, a); }],
  ["call through arguments", function () {
    return (function (f) { return Function.prototype.call.apply(f, arguments); })(function (x, y) { return [this === undefined ? "u" : typeof this, x, y].join(); }, null, 5, 6); }]
];
for (var ci = 0; ci < argumentCases.length; ci++) print(argumentCases[ci][0] + ": " + JSON.stringify(argumentCases[ci][1]()));
