// The global object's value properties.
print(NaN, Infinity, -Infinity, undefined, typeof undefined, NaN === NaN, 1 / Infinity);
NaN = 1; Infinity = 2; undefined = 3;
print(NaN, Infinity, undefined);
print(delete NaN, delete Infinity, delete undefined, typeof NaN);
var seen = []; for (var k in this) if (k === "NaN" || k === "Infinity" || k === "undefined") seen.push(k);
print(seen.length);
(function () { "use strict"; try { NaN = 1; print("no"); } catch (e) { print(e.name); } })();
var g = this; (function () { "use strict"; try { delete g.undefined; print("no"); } catch (e) { print(e.name); } })();
function f(undefined) { return undefined; } print(f(7), void 0 === undefined);
