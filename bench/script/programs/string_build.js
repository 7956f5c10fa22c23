// String building: pieces appended to strings of up to a few hundred code
// units, and number-to-string conversions.
var total = 0;
for (var round = 0; round < 2000; round++) {
  var s = '';
  for (var i = 0; i < 40; i++) s += 'ab' + i + ',';
  total += s.length;
}
var result = total;
