try { throw new TypeError("bad"); } catch (e) { print(e instanceof TypeError, e.message, e.name); }
function f() { try { return 1; } finally { print("fin"); } }
print(f());
function g() { try { throw 1; } finally { return 2; } }
print(g());
function h() { for (var i = 0; i < 3; i++) { try { if (i == 1) break; } finally { print("f", i); } } return i; }
print(h());
function nested() { try { try { throw "in"; } finally { print("inner fin"); } } catch (e) { print("caught", e); } finally { print("outer fin"); } }
nested();
function replace() { try { throw 1; } finally { throw 2; } }
try { replace(); } catch (e) { print("replaced", e); }
function cont() { var n = 0; for (var i = 0; i < 3; i++) { try { throw i; } catch (e) { n += e; continue; } finally { n += 10; } } return n; }
print(cont());
try { undefinedFunction(); } catch (e) { print(e instanceof ReferenceError, e.name); }
try { null.x; } catch (e) { print(e instanceof TypeError); }
try { (void 0)(); } catch (e) { print(e instanceof TypeError); }
try { throw {code: 42}; } catch (e) { print(e.code); }
var e = "outer"; try { throw "inner"; } catch (e) { print(e); } print(e);
function twoBreaks() { var log = ""; a: { try { try { break a; } finally { log += "1"; } } finally { log += "2"; } } return log; }
print(twoBreaks());
