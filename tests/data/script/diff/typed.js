// Known kinds and the typed opcodes: numeric loops, kinds that change
// inside loops and branches, typed comparisons and bitwise operators.
function sumTo(n) { var s = 0; for (var i = 0; i < n; i++) s += i; return s; }
function fixedLoop() { var s = 0, p = 1; for (var i = 0; i < 20; i++) { s += i * i; p = p * 2 % 1000; } return s + " " + p; }
print(sumTo(100), sumTo("5"), sumTo(0), fixedLoop());

function flipInLoop() {
  var x = 0, y = 1, out = "";
  for (var i = 0; i < 6; i++) {
    if (i == 2) x = "s";
    if (i == 4) x = 3;
    x = x + 1;
    y = y < 4 ? y * 2 : "big";
    out += x + "," + y + ";";
  }
  return out;
}
print(flipInLoop());

function flipWhile() {
  var v = 1, n = 0;
  while (n < 5) { n++; if (n == 3) { v = true; continue; } v = v + 1; }
  return v + " " + n;
}
print(flipWhile());

function doFlip() {
  var a = 0, k = 0;
  do { k++; if (k > 2) a = a + "x"; else a += 1; } while (k < 5);
  return a;
}
print(doFlip());

function labelled() {
  var t = 1, r = "";
  outer: for (var i = 0; i < 3; i++) {
    for (var j = 0; j < 3; j++) {
      if (j == 1) { t = "t"; continue outer; }
      if (i == 2) { t = null; break outer; }
      t = t + j;
    }
  }
  r += t;
  block: { if (r.length) { t = 5; break block; } t = "never"; }
  return r + " " + t + " " + (t + 1);
}
print(labelled());

function switchFlip(k) {
  var v = 1;
  switch (k) {
    case 0: v = "zero";
    case 1: v = v + 1; break;
    case 2: v = true;
    default: v = v + 2;
  }
  return v;
}
print(switchFlip(0), switchFlip(1), switchFlip(2), switchFlip(3));

function logic(a) {
  var x = 1;
  var r = a && (x = "set");
  var q = a || (x = x + 1);
  var c = a ? (x = 4) : x;
  return r + " " + q + " " + c + " " + x + " " + (x + 1);
}
print(logic(0), logic(1));

function compare() {
  var a = 1, b = 2, n = 0 / 0, z = -0, s = "10", t = "9", u = true, w = false;
  return [a < b, a > b, a <= 1, a >= 2, a == 1, a != 1, a === b, a !== b,
          n < 1, n > 1, n <= n, n >= n, n == n, n != n, z < 0, z <= 0, z == 0, 0 === z,
          s < t, s > t, s <= t, s >= t, s == "10", s != t,
          u < w, u > w, u <= w, u >= w, u == w, u != w, w === w,
          a < 1.5, a > 1.5, a == 1, a != 2, b <= 2, b >= 3].length + " " +
         (a < b) + (a > b) + (a <= 1) + (a >= 2) + (a == 1) + (a != 1) + (a === b) + (a !== b) + " " +
         (n < 1) + (n > 1) + (n <= n) + (n >= n) + (n == n) + (n != n) + " " +
         (z < 0) + (z <= 0) + (z == 0) + (0 === z) + (1 / z) + " " +
         (s < t) + (s > t) + (s <= t) + (s >= t) + (s == "10") + (s != t) + " " +
         (u < w) + (u > w) + (u <= w) + (u >= w) + (u == w) + (u != w) + (w === w) + " " +
         (a < 1.5) + (a > 1.5) + (a == 1) + (a != 2) + (b <= 2) + (b >= 3) + (n < 5) + (n != 5);
}
print(compare());

function bits() {
  var a = -1, b = 31, c = 1.9e10, t = true, f = false, x = 5;
  return (a >>> 0) + " " + (a >> b) + " " + (1 << 32) + " " + (x << 33) + " " + (c | 0) + " " + (c >>> 3) + " " +
         (a & x) + " " + (a ^ x) + " " + (x | 8) + " " + (t << t) + " " + (t >> f) + " " + (t >>> t) + " " +
         (t & f) + " " + (t ^ t) + " " + (t | f) + " " + ~x + " " + -x + " " + +t + " " + !x;
}
print(bits());

function arith() {
  var a = -5, b = 3, c = 5.5, d = 0, e = 1 / 0;
  return (a % b) + " " + (5 % -3) + " " + (c % 2) + " " + (1 % d) + " " + (1 % e) + " " + (a / d) + " " +
         (-a / d) + " " + (d * -1) + " " + (1 / (d * -1)) + " " + (a - b * c) + " " + (a + "" + b) + " " + (true + 1);
}
print(arith());

function compound() {
  var a = 1, s = "s", b = true, n = null, u;
  a += 2; a -= 0.5; a *= 4; a /= 2; a %= 4; a <<= 3; a >>= 1; a >>>= 1; a &= 7; a ^= 2; a |= 16;
  s += 1; s += a; b += 1; n += 1; u += 1;
  var i = 0, j = "7";
  i++; ++i; i--; j++; var k = j--; var m = "x"; m++;
  return a + " " + s + " " + b + " " + n + " " + u + " " + i + " " + j + " " + k + " " + m;
}
print(compound());

function strings(n) {
  var s = "", t = "a";
  for (var i = 0; i < n; i++) { s += t; t = t == "a" ? "b" : "a"; }
  return s + " " + (s < "b") + " " + (s == "abab") + " " + s.length;
}
print(strings(4), strings(0));

function objects() {
  var o = {v: 1}, p = o, arr = [1, 2, 3], sum = 0;
  for (var i = 0; i < arr.length; i++) sum += arr[i];
  p.v = p.v + sum;
  o = "now a string";
  return p.v + " " + o.length + " " + (o === p);
}
print(objects());

function nestedLoops(n) {
  var total = 0, s = "";
  for (var i = 0; i < n; i++)
    for (var j = 0; j < i; j++)
      for (var k = 0; k < j; k++) { total += i * j - k; if (total > 500 && s === "") s = "over at " + i + j + k; }
  return total + " " + s;
}
print(nestedLoops(10));

function params(a, b) { a = a + 1; b = b + "!"; var c = a * 2; return a + " " + b + " " + c; }
print(params(1, "x"), params("1", 2), params(), params(true, null));

function countDown(n) { var out = ""; while (n) { out += n; n--; } return out + " " + n; }
print(countDown(5), countDown(0), countDown(0 / 0));

function undefinedThenNumber() { var x; for (var i = 0; i < 3; i++) { x = i; } return x + 1; }
print(undefinedThenNumber());

function breakThroughFinally() {
  var x = 0, r = "";
  a: { try { x = 1; break a; } finally { x = "s"; } x = 2; }
  r += x + 1;
  for (var i = 0; i < 2; i++) { try { x = i; if (i) break; continue; } finally { x = x + "f"; } }
  return r + " " + (x + 1);
}
print(breakThroughFinally());
