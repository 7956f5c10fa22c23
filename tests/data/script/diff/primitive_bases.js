// Properties read and written through a primitive base (ECMA-262 5.1 §8.7):
// accessors see the primitive itself as this, and the temporary wrapper keeps
// nothing.
function kind() { "use strict"; return typeof this + ":" + this; }
Object.defineProperty(Object.prototype, "strictKind", { get: kind, configurable: true });
Object.defineProperty(Object.prototype, "sloppyKind", { get: function () { return typeof this; }, configurable: true });
print((5).strictKind, "abc".strictKind, true.strictKind, (5).sloppyKind);
var seen = [];
Object.defineProperty(Number.prototype, "slot", {
  set: function (v) { "use strict"; seen.push(typeof this + "=" + v); }, configurable: true });
(7).slot = 1;
(function () { "use strict"; (8).slot = 2; })();
print(seen.join(" "));
function tryPut(f) { try { f(); return "ok"; } catch (e) { return e.name; } }
print(tryPut(function () { "use strict"; "abc".extra = 1; }),
      tryPut(function () { "use strict"; "abc".length = 1; }),
      tryPut(function () { "use strict"; "abc"[0] = "x"; }),
      tryPut(function () { "use strict"; (5).toFixed = 1; }),
      tryPut(function () { "abc".extra = 1; }),
      tryPut(function () { "abc".length = 1; }));
var s = "abc"; s.extra = 1;
print(s.extra, s.length, s[1], (12.5).toFixed(1), "abc".missing);
delete Object.prototype.strictKind; delete Object.prototype.sloppyKind; delete Number.prototype.slot;
