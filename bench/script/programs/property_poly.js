// The same property sites over objects of eight shapes (different property
// orders and extra properties).
var shapes = [
  function (v) { return {x: v, y: 1}; },
  function (v) { return {y: 1, x: v}; },
  function (v) { return {a: 0, x: v, y: 1}; },
  function (v) { return {x: v, b: 0, y: 1}; },
  function (v) { return {c: 0, d: 0, x: v, y: 1}; },
  function (v) { return {y: 1, e: 0, x: v}; },
  function (v) { return {f: 0, y: 1, g: 0, x: v}; },
  function (v) { return {x: v, y: 1, h: 0, k: 0}; }
];
var objects = [], i, n = 64;
for (i = 0; i < n; i++) objects[i] = shapes[i % 8](i);
var sum = 0;
for (var round = 0; round < 4000; round++) {
  for (i = 0; i < n; i++) {
    var o = objects[i];
    o.x = o.x + o.y;
    sum += o.x;
  }
}
var result = sum;
