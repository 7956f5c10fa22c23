// Array.prototype.sort: default and comparator orders, holes and
// undefined, generic objects, bad comparators, and random arrays with
// unique keys (a deterministic generator, so both engines see the same input).
var seed = 12345;
var next = function () { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; };
var sizes = [0, 1, 2, 3, 15, 16, 17, 31, 100, 257, 1000, 2000];
for (var s = 0; s < sizes.length; s++) {
  var n = sizes[s], a = [], used = {}, holes = 0;
  for (var i = 0; i < n; i++) {
    var r = next() % 20;
    if (r === 0) { a.length = i + 1; holes++; continue; }
    if (r === 1) { a[i] = undefined; continue; }
    var v;
    do { v = next() % 1000000; } while (used[v]);
    used[v] = true;
    a[i] = v;
  }
  var b = a.slice(), c = a.slice();
  a.sort(function (x, y) { return x - y; });
  b.sort();
  c.sort(function (x, y) { return y < x ? -1 : y > x ? 1 : 0; });
  check("random " + n + " numeric", function () { return [a.length, a.join(","), Object.keys(a).length]; });
  check("random " + n + " string", function () { return b.join(","); });
  check("random " + n + " reversed", function () { return c.join(","); });
}
check("default", function () { return [[3, 1, 2].sort(), [10, 9, 1].sort(), ["b", "a", "B", "\u00e9", "e"].sort()]; });
check("holes and undefined", function () { return [undefined, 3, , 1].sort(); });
check("sort undefined", function () { return [3, 1, 2].sort(undefined); });
check("bad argument", function () { return [2, 1].sort(5); });
check("bad argument string", function () { return [2, 1].sort("x"); });
check("reverse 100", function () { var a = []; for (var i = 100; i > 0; i--) a.push(i); return a.sort(function (x, y) { return x - y; }).join(); });
check("generic", function () { var o = {length: 3, 0: "b", 2: "a"}; Array.prototype.sort.call(o); return [o[0], o[1], 2 in o, o.length]; });
check("frozen", function () { return Object.freeze([2, 1]).sort(); });
check("returns this", function () { var a = [1]; return a.sort() === a; });
check("16 and 17", function () { var a = [], b = []; for (var i = 0; i < 16; i++) a.push((i * 7) % 16); for (i = 0; i < 17; i++) b.push((i * 5) % 17);
  return [a.sort(function (x, y) { return x - y; }).join(), b.sort(function (x, y) { return x - y; }).join()]; });
