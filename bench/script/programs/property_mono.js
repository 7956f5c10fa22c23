// One property site that always sees the same shape.
function Point(x, y) { this.x = x; this.y = y; this.z = 0; }
var points = [], i, n = 64;
for (i = 0; i < n; i++) points[i] = new Point(i, i + 1);
var sum = 0;
for (var round = 0; round < 4000; round++) {
  for (i = 0; i < n; i++) {
    var p = points[i];
    p.z = p.x + p.y;
    sum += p.z;
  }
}
var result = sum;
