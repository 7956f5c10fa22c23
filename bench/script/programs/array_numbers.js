// Array loops with numbers: fill, a three-point smoothing pass between two
// arrays, a sum and a histogram, all by numeric index.
var n = 4096;
var a = new Array(n), b = [];
for (var i = 0; i < n; i++) { a[i] = (i * 7919) % 1000 / 10; b[i] = 0; }
var hist = [];
for (var k = 0; k < 16; k++) hist[k] = 0;
var sum = 0;
for (var round = 0; round < 12; round++) {
  for (var j = 1; j < n - 1; j++) b[j] = (a[j - 1] + a[j] + a[j + 1]) / 3;
  var t = a; a = b; b = t;
  var acc = 0;
  for (var m = 0; m < n; m++) { acc += a[m]; hist[(a[m] | 0) & 15]++; }
  sum += acc;
}
var result = sum + hist[0] * 1e-6 + hist[15] * 1e-9;
