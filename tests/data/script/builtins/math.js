// Math: special cases of ECMA-262 5.1 §15.8.2, the constants and their
// attributes, argument conversion order.
var specials = [NaN, 0, -0, Infinity, -Infinity, 1, -1, 0.5, -0.5, 2, -2, 1e-300, 1e300, 0.49999999999999994, 4503599627370497, -4503599627370497, 2.5, -2.5, 9007199254740992, 1.5, -1.5, 3];
// Transcendental results of ordinary arguments come from each engine's own
// library (python checks ours); here only the special cases.
var exact = [NaN, 0, -0, Infinity, -Infinity, 1, -1, 2, -2, 1.5, -1.5];
var unary = ["abs", "acos", "asin", "atan", "ceil", "cos", "exp", "floor", "log", "round", "sin", "sqrt", "tan"];
var rounding = {abs: 1, ceil: 1, floor: 1, round: 1, sqrt: 1};
for (var f = 0; f < unary.length; f++) {
  var row = [Math[unary[f]]()], inputs = rounding[unary[f]] ? specials : exact;
  for (var i = 0; i < inputs.length; i++) if (rounding[unary[f]] || inputs[i] !== inputs[i] || inputs[i] === 0 || 1 / inputs[i] === 0 || inputs[i] === 1 || inputs[i] === -1 && unary[f] !== "exp" && unary[f] !== "atan")
    row.push(Math[unary[f]](inputs[i]));
  check(unary[f], function () { return row; });
}
var binary = ["atan2", "pow"];
var pairs = [NaN, 0, -0, Infinity, -Infinity, 1, -1, 2, -2, 3, -3];
for (f = 0; f < binary.length; f++) {
  for (i = 0; i < pairs.length; i++) {
    row = [Math[binary[f]](pairs[i])];
    for (var j = 0; j < pairs.length; j++) {
      var x = pairs[i], y = pairs[j];
      // atan2 of two finite non-zero values is the library's; pow of these is exact.
      if (binary[f] === "atan2" && x === x && y === y && x !== 0 && y !== 0 && 1 / x !== 0 && 1 / y !== 0) continue;
      row.push(Math[binary[f]](x, y));
    }
    check(binary[f] + " " + i, function () { return row; });
  }
}
check("pow odd", function () { return [Math.pow(-8, 1 / 3), Math.pow(-Infinity, 3), Math.pow(-Infinity, -3), Math.pow(-0, -3), Math.pow(-0, 3), Math.pow(-2, 9007199254740993), Math.pow(1, Infinity), Math.pow(NaN, 0)]; });
check("max min", function () { return [Math.max(), Math.min(), Math.max(-0, 0), Math.max(0, -0), Math.min(0, -0), Math.min(-0, 0), Math.max(1, 2, 3), Math.min("3", 2), Math.max(NaN, 1), Math.max(1, undefined)]; });
check("conversion order", function () { var log = []; Math.atan2({valueOf: function () { log.push("y"); return 1; }}, {valueOf: function () { log.push("x"); return 1; }}); return log; });
check("constants", function () { var r = []; var n = ["E", "LN10", "LN2", "LOG2E", "LOG10E", "PI", "SQRT1_2", "SQRT2"];
  for (var i = 0; i < n.length; i++) { var d = Object.getOwnPropertyDescriptor(Math, n[i]); r.push(Math[n[i]], d.writable, d.enumerable, d.configurable); }
  Math.PI = 3; r.push(Math.PI, delete Math.PI); for (var k in Math) r.push(k); return r; });
check("lengths", function () { var n = ["abs", "acos", "asin", "atan", "atan2", "ceil", "cos", "exp", "floor", "log", "max", "min", "pow", "random", "round", "sin", "sqrt", "tan"];
  var r = []; for (var i = 0; i < n.length; i++) r.push(Math[n[i]].length); return r; });
check("random", function () { var ok = true; for (var i = 0; i < 1000; i++) { var x = Math.random(); if (!(x >= 0 && x < 1)) ok = false; } return ok; });
