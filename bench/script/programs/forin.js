// for-in over an object of 24 named keys and over one with a prototype.
var o = {};
for (var i = 0; i < 24; i++) o['key' + i] = i;
function Base() {}
Base.prototype.inherited1 = 1;
Base.prototype.inherited2 = 2;
var d = new Base();
d.own1 = 3; d.own2 = 4;
var count = 0;
for (var round = 0; round < 3000; round++) {
  for (var k in o) count += o[k];
  for (var k2 in d) count++;
}
var result = count;
