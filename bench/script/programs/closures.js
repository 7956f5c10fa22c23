// Closures: made in a loop, each keeping its own counter, called many times.
function counter(start) {
  var n = start;
  return function (step) { n = n + step; return n; };
}
function adder(a) { return function (b) { return a + b; }; }
var total = 0;
for (var round = 0; round < 2000; round++) {
  var c = counter(round), add = adder(round);
  for (var i = 0; i < 50; i++) total = add(c(1)) - total;
}
var result = total;
