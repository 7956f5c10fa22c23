// Number formatting grids: toFixed 0-20, toExponential, toPrecision 1-21,
// toString(2-36) of integers; Number conversions and constants.
var xs = [0, -0, 1, -1, 0.5, 1.5, 2.5, -2.5, 0.000001, 1e-7, 123.456, -987.654321, 1e20, 1e21 - 65536, 1e21, 1e22,
          Math.PI, 1 / 3, 2 / 3, 5e-324, 1.7976931348623157e308, 0.1, 0.125, 1.005, 4.35, 1234567.891, NaN, Infinity, -Infinity];
var i, d;
for (i = 0; i < xs.length; i++) {
  var line = [];
  for (d = 0; d <= 20; d++) line.push(xs[i].toFixed(d));
  check("toFixed " + i, function () { return line; });
  line = [xs[i].toExponential()];
  for (d = 0; d <= 20; d++) line.push(xs[i].toExponential(d));
  check("toExponential " + i, function () { return line; });
  line = [xs[i].toPrecision()];
  for (d = 1; d <= 21; d++) line.push(xs[i].toPrecision(d));
  check("toPrecision " + i, function () { return line; });
  check("toString " + i, function () { return [("" + xs[i]), xs[i].toString(), xs[i].toString(10), xs[i].toString(undefined)]; });
}
var ints = [0, 1, 7, 255, -255, 4096, 123456789, -2147483648, 4294967295, 9007199254740991];
for (i = 0; i < ints.length; i++) {
  var radixes = [];
  for (d = 2; d <= 36; d++) radixes.push(ints[i].toString(d));
  check("radix " + ints[i], function () { return radixes; });
}
check("bad radix", function () { return (5).toString(1); });
check("bad radix 37", function () { return (5).toString(37); });
check("toFixed -1", function () { return (1).toFixed(-1); });
check("toPrecision 0", function () { return (1).toPrecision(0); });
check("toExponential -1", function () { return (1).toExponential(-1); });
check("this string", function () { return Number.prototype.valueOf.call("1"); });
check("wrapper", function () { return [new Number(5).valueOf(), typeof new Number(5), Number(), Number(""), Number("0x10"), Number(" 12 "), Number("1e3"), Number(null), Number(undefined), Number(true), Number([]), Number(["7"])]; });
check("constants", function () { return [Number.MAX_VALUE, Number.MIN_VALUE, Number.NaN, Number.NEGATIVE_INFINITY, Number.POSITIVE_INFINITY]; });
check("constant attributes", function () {
  var d = Object.getOwnPropertyDescriptor(Number, "MAX_VALUE"); Number.MAX_VALUE = 1;
  return [d.writable, d.enumerable, d.configurable, Number.MAX_VALUE, delete Number.MAX_VALUE];
});
check("strict constant", function () { "use strict"; Number.MAX_VALUE = 1; });
check("lengths", function () { return [Number.length, Number.prototype.toString.length, Number.prototype.toFixed.length, Number.prototype.toPrecision.length]; });
check("Boolean", function () { return [Boolean(""), Boolean("0"), Boolean(), Boolean(NaN), Boolean({}), new Boolean(false).valueOf(), !!new Boolean(false), typeof new Boolean(0), Boolean.prototype.valueOf(), ("" + new Boolean(true)), Boolean.prototype.toString.call(false)]; });
check("Boolean this", function () { return Boolean.prototype.toString.call({}); });
check("Boolean valueOf this", function () { return Boolean.prototype.valueOf.call(1); });
