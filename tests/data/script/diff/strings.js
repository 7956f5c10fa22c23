// Index properties and length of primitive strings.
var s = "abc";
print(s[0], s[2], s[3], s["1"], s["01"], s[-1], s[1.5], s.length, "".length, ""[0]);
var joined = ""; for (var j = s.length - 1; j >= 0; j--) joined += s[j]; print(joined);
s[0] = "z"; s.length = 9; print(s, s[0], s.length);
var o = {k: "key"}; print(o.k[2], (s + o.k)[4], s[s.length - 1]);
(function () { "use strict";
  try { s[0] = "z"; print("no"); } catch (e) { print(e.name); }
  try { s.length = 5; print("no"); } catch (e) { print(e.name); }
})();
print("\uD83D\uDE00".length, "\uD83D\uDE00"[1] === "\uDE00");
var listed = ""; for (var k in "ab") listed += k + "=" + "ab"[k] + ";"; print(listed);
Object.prototype["1"] = "p"; Object.prototype["5"] = "q";
listed = ""; for (var k2 in "ab") listed += k2 + ";"; print(listed, "ab"[1], "ab"[5]);
delete Object.prototype["1"]; delete Object.prototype["5"];
for (var k3 in "") print("never");
