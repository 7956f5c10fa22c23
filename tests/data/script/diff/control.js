var s = 0;
for (var i = 0; i < 10; i++) { if (i == 5) continue; if (i == 8) break; s += i; }
print(s);
outer: for (var a = 0; a < 3; a++) {
  for (var b = 0; b < 3; b++) { if (b == 1) continue outer; if (a == 2) break outer; print(a, b); }
}
function sw(v) {
  var out = "";
  switch (v) { case 1: out += "one"; case "3": out += "str3"; break; case 3: out += "three"; case 4: out += "four"; break; default: out += "d"; case 9: out += "nine"; }
  return out;
}
print(sw(1), sw(3), sw("3"), sw(4), sw(5), sw(9));
var cnt = 0; do { cnt++; } while (cnt < 5); print(cnt);
var w = 0; while (w < 100) { w += 7; if (w > 50) break; } print(w);
block: { print("in"); if (true) break block; print("never"); }
for (;;) { cnt++; if (cnt > 8) break; } print(cnt);
var k = 0; while (0 / 0) { k = 1; } print(k);
if (0) print("no"); else if ("") print("no"); else print("else");
lbl: do { if (cnt) continue lbl; print("x"); } while (false);
print("end");

// Loops whose condition is the literal true (generated without a test):
// left by break, labelled break, return and a condition that only starts
// with true.
var wn = 0; while (true) { if (++wn > 5) break; } print(wn);
var wm = 0; do { wm++; if (wm == 3) break; } while (true); print(wm);
var wk = 0; for (var wi = 0; true; wi++) { wk += wi; if (wi > 4) break; } print(wk, wi);
wouter: while (true) { while (true) { break wouter; } } print("out");
function untilTen() { var r = 0; while (true) { r++; if (r > 9) return r; } } print(untilTen());
var wc = 0; do { wc++; continue; } while (true && wc < 3); print(wc);
