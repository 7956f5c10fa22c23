var o = {a: 1, b: "two", "c d": 3};
o.e = o.a + 1;
for (var k in o) print(k, o[k]);
delete o.a; print("a" in o, "b" in o, o.a);
with ({w: 9, o: "with"}) { print(w, o); }
var arr = [1, 2, 3]; print(arr.length, arr[1], arr[5]);
var obj = {get x() { return 10; }, set x(v) { this.y = v * 2; }}; obj.x = 4; print(obj.x, obj.y);
for (var key in null) print("never");
var nested = {a: {b: {c: "deep"}}}; print(nested.a.b.c, nested["a"]["b"].c);
var counter = {n: 0}; counter.n++; counter["n"] += 5; print(counter.n);
print("abc".length);
var enumerated = 0; for (var p in {x: 1, y: 2}) enumerated++; print(enumerated);
function C() {} C.prototype.inherited = 1; var c = new C(); c.own = 2; var keys = 0; for (var q in c) keys += c[q]; print(keys);
// continue in a for-in body goes on with the next key; break, labelled
// continue and finally code leave the enumeration as they should.
var fk = {a: 1, b: 2, c: 3}, fs = "";
for (var k2 in fk) { if (k2 == "a") continue; fs += k2; }
outerIn: for (var k3 in fk) { for (var k4 in fk) { if (k4 == "b") continue outerIn; fs += k4; } }
for (k2 in fk) { try { if (k2 == "b") break; fs += k2; } finally { fs += "f"; } }
print(fs);
