// JSON.parse with revivers, JSON.stringify with gaps, replacers and toJSON.
check("parse", function () { return [JSON.parse("1"), JSON.parse(" [1, 2] ")[1], JSON.parse('{"a":[1,{"b":null}],"c":"\\u0041\\n"}'), JSON.parse("-0")]; });
var bad = ["", "{", "[1,]", "{'a':1}", "01", "1.", ".5", "+1", "\"\t\"", "[1] x", "undefined", "NaN", "{\"a\" 1}", "\"\\x41\"", "0x10", "Infinity", "[,1]"];
for (var i = 0; i < bad.length; i++) check("parse bad " + i, function () { return JSON.parse(bad[i]); });
check("reviver", function () {
  var calls = [];
  var r = JSON.parse('{"a":1,"b":[2,3],"c":{"d":4}}', function (k, v) { calls.push(k + "=" + (typeof v)); if (k === "b") return undefined; if (k === "d") return v * 10; return v; });
  return [r, calls];
});
check("reviver holder", function () { var h; JSON.parse("5", function (k, v) { if (k === "") h = this; return v; }); return Object.keys(h).length + ":" + h[""]; });
check("stringify simple", function () { return [JSON.stringify(undefined), JSON.stringify(function () {}), JSON.stringify({a: undefined, b: 1}), JSON.stringify([undefined, function () {}]),
  JSON.stringify(NaN), JSON.stringify(Infinity), JSON.stringify(-0), JSON.stringify(new Number(3)), JSON.stringify(new Boolean(false)),
  JSON.stringify("\u0000\u001f\"\\"), JSON.stringify({"\n": 1}), JSON.stringify(null), JSON.stringify([[]]), JSON.stringify({})]; });
check("stringify gaps", function () {
  var v = {a: [1, 2], b: {}, c: [], d: {e: "f"}};
  return [JSON.stringify(v, null, 2), JSON.stringify(v, null, 20), JSON.stringify(v, null, "abcdefghijkl"), JSON.stringify(v, null, 0), JSON.stringify(v, null, -1),
          JSON.stringify(v, null, {}), JSON.stringify(v, null, new Number(3)), JSON.stringify([1], null, "\t"), JSON.stringify(v, null, 3.9)];
});
check("replacer list", function () { var v = {a: 1, b: 2, 1: 3, c: {a: 4, b: 5}};
  return [JSON.stringify(v, ["b", "a", "b", 1]), JSON.stringify(v, [new Number(1), "c"])]; });
check("replacer function", function () {
  var keys = [];
  var s = JSON.stringify({a: 1, b: [1, 2], c: "x"}, function (k, v) { keys.push(k); if (typeof v === "number") return v * 2; return v; });
  return [s, keys];
});
check("toJSON", function () { var seen; var o = {toJSON: function (k) { seen = k; return {z: k}; }};
  return [JSON.stringify({key: o}), seen, JSON.stringify([o]), JSON.stringify({toJSON: 5}), JSON.stringify({a: {toJSON: function () { return undefined; }}})]; });
check("cycle", function () { var o = {}; o.o = o; return JSON.stringify(o); });
check("cycle array", function () { var a = []; a.push([a]); return JSON.stringify(a); });
check("twice side by side", function () { var x = {a: 1}; return JSON.stringify([x, x, {b: x}]); });
check("array props", function () { var a = [1, 2]; a.x = 3; return JSON.stringify(a); });
check("sparse", function () { var a = [, 1]; a[4] = 2; return JSON.stringify(a); });
check("nonenumerable", function () { var o = Object.create({inherited: 1}, {hidden: {value: 2}, shown: {value: 3, enumerable: true}}); return JSON.stringify(o); });
check("lengths", function () { return [JSON.parse.length, JSON.stringify.length, Object.prototype.toString.call(JSON)]; });
check("round trip", function () { var v = {n: [0, -1.5, 1e300, 5e-324], s: "a\u00e9\u20ac", t: true, z: null}; return JSON.stringify(JSON.parse(JSON.stringify(v))); });
// Elements or members without a comma between them are an error, whatever
// the two could make as an expression.
var noComma = ["[1 2]", "[1 -2]", "[1-1]", "[\"abc\" [1]]", "[[1,2] [0, 1]]", "[1 [2]]", "[true1]", "[null[0]]", "[true-1]",
  "{\"a\":1 \"b\":2}", "{\"a\":{\"b\":1}\"c\":2}", "[1\n-1]", "[1 2, x]", "{\"a\":\"xyz\" [0]}"];
for (var i = 0; i < noComma.length; i++) check("parse no comma " + i, function () { return JSON.parse(noComma[i]); });
check("parse strings", function () {
  return [JSON.parse('"\\u0041\\/\\b\\f\\n\\r\\t\\"\\\\"'), JSON.parse('"\\uD834\\uDD1E"').length, JSON.parse('"\\ud800"').charCodeAt(0),
          JSON.parse('"\ud834\udd1e x"').length, JSON.parse('"\u2028\u2029"').length, JSON.parse('"\\u00e9\u00e9"')];
});
check("parse numbers", function () {
  return JSON.parse("[0, -0, 1e400, -1e-400, 9007199254740993, 123456789012345678901234567890, 0.1, 1E+2, 1e-2, 4.35, 5e-324, " +
                    "1.7976931348623157e308, 999999999999999, 1000000000000000, 0.30000000000000004]");
});
check("parse objects", function () {
  var o = JSON.parse('{"b":1,"a":2,"b":3,"":4,"__proto__":{"x":1},"constructor":5,"length":6}');
  var keys = [];
  for (var k in o) keys.push(k);
  return [keys.join("|"), o.b, o[""], Object.getPrototypeOf(o) === Object.prototype, o.hasOwnProperty("__proto__"), o.constructor, o.length];
});
check("parse deep", function () {
  var n = 20000, text = "";
  for (var i = 0; i < n; i++) text += '[{"a":';
  text += "7";
  for (i = 0; i < n; i++) text += "}]";
  var v = JSON.parse(text), depth = 0;
  while (typeof v === "object") { v = v[0].a; depth++; }
  return [depth, v];
});
check("parse records", function () {
  var parts = [];
  for (var i = 0; i < 3000; i++) parts.push('{"id":' + i + ',"name":"n' + i + '","tags":["t' + (i % 7) + '"],"p":{"x":' + (i * 0.5) + '}}');
  var v = JSON.parse("[" + parts.join(",") + "]"), sum = 0;
  for (i = 0; i < v.length; i++) sum += v[i].id + v[i].p.x + v[i].tags[0].length;
  return [v.length, sum, v[2999].name, JSON.stringify(v[17])];
});
check("parse text conversion", function () { return [JSON.parse({toString: function () { return "[7]"; }})[0], JSON.parse(123), JSON.parse(null), JSON.parse(true)]; });
