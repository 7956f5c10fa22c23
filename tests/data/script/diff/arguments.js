// The arguments object: mapped parameters in sloppy code, copies in strict code.
function j() { var s = ""; for (var i = 0; i < arguments.length; i++) s += (i ? "," : "") + arguments[i]; return s; }
function sloppy(a, b) { arguments[0] = 5; b = 7; return j(a, arguments[1], arguments.length); }
print(sloppy(1, 2), sloppy(1));
function strict(a, b) { "use strict"; arguments[0] = 5; b = 7; return j(a, arguments[1]); }
print(strict(1, 2));
function unmap(a) { delete arguments[0]; arguments[0] = 9; a = 3; return j(a, arguments[0], 0 in arguments); }
print(unmap(1));
function deleted(a) { delete arguments[0]; return j(a, arguments[0], 0 in arguments); }
print(deleted(4));
function extra(a) { arguments[1] = 8; a = 2; return j(arguments[0], arguments[1], arguments.length); }
print(extra(1, 6));
function missing(a, b) { b = 3; return j(arguments[1], arguments.length, 1 in arguments); }
print(missing(1));
function repeated(a, a) { arguments[0] = "first"; arguments[1] = "second"; return a; }
print(repeated(1, 2));
function kept(a) { return function () { return arguments[0]; }; }
function closure(a) { var g = function () { a = "set"; }; g(); return arguments[0]; }
print(closure("orig"), kept(1)(2));
function escape(a) { return arguments; }
var args = escape(10, 20); args[0] = 11; print(args[0], args[1], args.length);
function counted() { var n = 0; for (var k in arguments) n++; return n; }
print(counted(1, 2, 3), counted());
function upd(x) { x++; arguments[0] += 10; return x; }
print(upd(1));
