// Array methods on arrays, sparse arrays and array-like objects.
var like = function () { return {length: 5, 0: "a", 2: "c", 4: "e", x: 1}; };
var sparse = function () { var a = [1, , 3, , 5]; a[9] = 10; return a; };
check("join", function () { return [[1, null, undefined, 2].join(), [1, 2].join(undefined), [].join(), [1, [2, [3]]].join("-"), Array.prototype.join.call(like(), "+"), sparse().join()]; });
check("toString", function () { return [[1, 2].toString(), Array.prototype.toString.call({join: function () { return "J"; }}), Array.prototype.toString.call({})]; });
check("concat", function () { return [[1, , 3].concat(4, [5, [6]], [, ]), [].concat.call(like(), 1), Array.prototype.concat.call(1, 2)]; });
check("pop", function () { var a = [1, 2, 3]; var o = {length: "2", 1: "x"}; var z = {};
  return [a.pop(), a, Array.prototype.pop.call(o), o, Array.prototype.pop.call(z), z, [].pop()]; });
check("push", function () { var a = [1]; var o = {length: 1}; return [a.push(2, 3), a, Array.prototype.push.call(o, "a", "b"), o]; });
check("reverse", function () { return [[1, 2, 3, 4].reverse(), sparse().reverse(), Array.prototype.reverse.call(like())]; });
check("shift", function () { var a = sparse(); var o = like(); return [a.shift(), a, Array.prototype.shift.call(o), o, [].shift()]; });
check("unshift", function () { var a = [1, , 3]; var o = like(); return [a.unshift(0, -1), a, Array.prototype.unshift.call(o, "z"), o, [].unshift(1, 2)]; });
check("slice", function () { var a = [1, 2, 3]; return [a.slice(0, Infinity), a.slice(-2), [1, , 3].slice(0, 2), a.slice(2, 1), a.slice(-5, -1), a.slice("1"), Array.prototype.slice.call(like(), 1, 4), a.slice(NaN, undefined)]; });
check("splice", function () {
  var r = [];
  var cases = [[1, Infinity], [-0, 1], [-0.5, 1], [1, 1, "a", "b", "c"], [0, 2, "x"], [-1, -1, "y"], [5, 0, "z"], [], [NaN, NaN]];
  for (var i = 0; i < cases.length; i++) { var a = [1, 2, 3, , 5]; var removed = a.splice.apply(a, cases[i]); r.push([removed, a]); }
  var o = like(); r.push(Array.prototype.splice.call(o, 1, 2, "q"), o);
  return r;
});
check("indexOf", function () { var a = [1, 2, 3, NaN, 2, , undefined];
  return [a.indexOf(2), a.indexOf(2, 2), a.indexOf(3, Infinity), a.indexOf(NaN), a.indexOf(undefined), a.indexOf(1, -100), a.indexOf(2, -3),
          a.lastIndexOf(2), a.lastIndexOf(1, Infinity), a.lastIndexOf(2, -4), a.lastIndexOf(2, -100), a.lastIndexOf(undefined), [].indexOf(1),
          Array.prototype.indexOf.call(like(), "c"), Array.prototype.lastIndexOf.call(like(), "a", -5)]; });
check("iteration", function () {
  var seen = [];
  var log = function (v, k, o) { seen.push(k + ":" + v); return v > 1; };
  var a = sparse();
  return [a.every(log), a.some(log), a.forEach(log), a.map(function (v) { return v * 2; }), a.filter(log),
          Array.prototype.map.call(like(), function (v, k) { return v + k; }), seen];
});
check("every this", function () { var t = {}; var r; [1].forEach(function () { r = this === t; }, t); return r; });
check("callback not callable", function () { return [1].map(5); });
check("reduce", function () {
  var cat = function (a, b, k) { return a + "|" + b + "@" + k; };
  return [[1, 2, 3].reduce(cat), [1, 2, 3].reduceRight(cat), [, , 5].reduce(cat), [1, 2].reduce(cat, "s"), sparse().reduceRight(cat, "r"),
          Array.prototype.reduce.call(like(), cat)];
});
check("reduce empty", function () { return [].reduce(function () {}); });
check("reduce holes only", function () { return [, , ].reduceRight(function () {}); });
check("mutation during map", function () { var a = [1, 2, 3]; return a.map(function (v, k) { a.length = 2; return v; }); });
check("isArray", function () { return [Array.isArray([]), Array.isArray(Array.prototype), Array.isArray({length: 0}), Array.isArray(), Array.isArray(arguments)]; });
check("lengths", function () { var n = ["concat", "join", "pop", "push", "reverse", "shift", "slice", "sort", "splice", "unshift", "indexOf", "lastIndexOf", "every", "some", "forEach", "map", "filter", "reduce", "reduceRight", "toString", "toLocaleString"];
  var r = []; for (var i = 0; i < n.length; i++) r.push(n[i] + Array.prototype[n[i]].length); return r; });
check("generic on string", function () { return [Array.prototype.join.call("abc", "-"), Array.prototype.map.call("ab", function (c) { return c + c; }), Array.prototype.indexOf.call("abc", "c")]; });
check("null this", function () { return Array.prototype.join.call(null); });
check("constructor", function () { return [new Array(3), Array(1, 2), new Array("3"), Array.length]; });
check("constructor bad", function () { return new Array(-1); });
