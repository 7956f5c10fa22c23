// Random JSON texts and single-character mutations of them through
// JSON.parse: the value (as show() writes it: keys sorted, -0 told apart)
// or the error's name, compared with node. A seeded generator made of the
// language only; raw text holds no surrogate (a mutation could leave one
// unpaired, which this engine reads as U+FFFD).
var seed = 20261216;
var next = function (n) { seed = (seed * 1103515245 + 12345) % 2147483648; return Math.floor(seed / 65536) % n; };
var pick = function (list) { return list[next(list.length)]; };
var white = function () { return pick(["", "", "", " ", "\n", "\t", "\r\n", "  "]); };
var numbers = ["0", "-0", "7", "-12", "3.25", "1e5", "2E-3", "-0.5e+2", "123456789012345678", "9007199254740993",
               "1.7976931348623157e308", "5e-324", "1e400", "0.1", "100"];
var strings = ['""', '"a"', '"\\n\\u00e9\\""', '"\\/\\\\\\b\\f\\r\\t"', '"\u00e9\u4e00"', '"x y"', '"\\ud834\\udd1e"',
               '"\\u0000"', '"__proto__"', '"0"', '"length"'];
var value = function (depth) {
  var k = next(depth > 3 ? 5 : 8), n, i, t;
  if (k === 0) return pick(["true", "false", "null"]);
  if (k === 1 || k === 2) return pick(numbers);
  if (k === 3 || k === 4) return pick(strings);
  if (k === 5 || k === 6) {
    n = next(4);
    t = "[" + white();
    for (i = 0; i < n; i++) t += (i ? "," + white() : "") + value(depth + 1) + white();
    return t + "]";
  }
  n = next(4);
  t = "{" + white();
  for (i = 0; i < n; i++) t += (i ? "," + white() : "") + pick(strings) + white() + ":" + white() + value(depth + 1) + white();
  return t + "}";
};
var bytes = "[]{},:\"\\ -+.0123456789eEtrufalsn\t\nx'";
var texts = [];
for (var r = 0; r < 150; r++) {
  var v = white() + value(0) + white();
  texts.push(v);
  for (var m = 0; m < 6; m++) {
    var at = next(v.length), c = bytes.charAt(next(bytes.length)), op = next(3);
    texts.push(op === 0 ? v.slice(0, at) + c + v.slice(at + 1) : op === 1 ? v.slice(0, at) + v.slice(at + 1) : v.slice(0, at) + c + v.slice(at));
  }
}
for (var i = 0; i < texts.length; i++)
  check("random " + i, function () { return JSON.parse(texts[i]); });
