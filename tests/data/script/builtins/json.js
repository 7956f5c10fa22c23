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
