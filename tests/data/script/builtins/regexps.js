// Exec results are shown by their indices, index and input (node adds
// "groups").
var ex = function (a) { if (!a) return a; var o = []; for (var i = 0; i < a.length; i++) o[i] = a[i]; return [o, a.index, a.input]; };
// RegExp: the constructor's flags and errors, exec, test, toString and
// lastIndex sequences.
check("flags", function () { var r = new RegExp("a", "mig"); return [r.source, r.global, r.ignoreCase, r.multiline, r.lastIndex, r.toString(), /\d+/gim.toString()]; });
check("flags gg", function () { return new RegExp("a", "gg"); });
check("flags gx", function () { return new RegExp("a", "gx"); });
check("flags G", function () { return new RegExp("a", "G"); });
check("bad pattern", function () { return new RegExp("("); });
check("empty", function () { return [new RegExp("a", undefined).global, new RegExp(null).source, new RegExp(/a/g).source, new RegExp(/a/g).global, RegExp(/x/) instanceof RegExp]; });
check("toString escapes", function () { return [/a/.toString(), new RegExp("a/b").toString(), /a\/b/.toString()]; });
check("attributes", function () { var r = /a/g; var d = Object.getOwnPropertyDescriptor;
  return [d(r, "lastIndex"), r instanceof RegExp, Object.prototype.toString.call(r)]; });
check("exec", function () { return [ex(/b/.exec("abc")), ex(/(a)|(b)/.exec("b")), /z/.exec("abc"), ex(/undef/.exec(undefined)), /a/.exec(), ex(/(?:)/.exec(""))]; });
check("exec non-global lastIndex", function () { var r = /a/; r.lastIndex = 5; var m = r.exec("aa"); return [m.index, r.lastIndex]; });
check("exec global sequence", function () { var r = /a/g, out = [];
  for (var i = 0; i < 3; i++) { var m = r.exec("aa"); out.push(m && m.index, r.lastIndex); } return out; });
check("exec lastIndex values", function () { var out = [], vals = [3, NaN, 1.7, "1", 2];
  for (var i = 0; i < vals.length; i++) { var r = /a/g; r.lastIndex = vals[i]; var m = r.exec("aa"); out.push(m && m.index, r.lastIndex); } return out; });
check("exec empty at end", function () { var r = /$/g; var m1 = r.exec("ab"); var l1 = r.lastIndex; var m2 = r.exec("ab"); return [m1.index, l1, m2.index, r.lastIndex]; });
check("test", function () { var r = /a/g; return [/undef/.test(), /b/.test("abc"), r.test("aa"), r.lastIndex, r.test("aa"), r.test("aa"), r.lastIndex]; });
check("exec this", function () { return RegExp.prototype.exec.call({}, "a"); });
check("case-insensitive", function () { return [/ß/i.exec("ẞ"), ex(/[a-z]+/i.exec("xYz")), /k/i.test("\u212a")]; });
check("backrefs", function () { return [ex(/(a)\1/.exec("aa")), ex(/(a)?\1b/.exec("b")), ex(/(?=(a))a\1/.exec("aa"))]; });
check("same source shares", function () { var a = /q+/g, b = /q+/g; a.lastIndex = 1; return [a !== b, b.lastIndex, b.exec("qq")[0]]; });
var seed = 11;
var rnd = function (n) { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
var atoms = ["a", "b", ".", "\\d", "[ab]", "(a|b)", "(?:ab)", "\\w", "\\s", "^", "$", "\\b"];
var quants = ["", "", "*", "+", "?", "{1,2}", "*?", "+?"];
for (var round = 0; round < 120; round++) {
  var p = "", n = 1 + rnd(4);
  for (var i = 0; i < n; i++) p += atoms[rnd(atoms.length)] + (atoms[i] === "^" ? "" : quants[rnd(quants.length)]);
  var input = "", m = rnd(10);
  for (var j = 0; j < m; j++) input += "ab1 \n"[rnd(5)];
  var flags = ["", "g", "i", "m", "gm", "gi"][rnd(6)];
  check("gen " + round + " " + p + " /" + flags, function () {
    var r = new RegExp(p, flags), out = [r.toString()];
    for (var k = 0; k < 4; k++) { var e = r.exec(input); out.push(ex(e), r.lastIndex); if (!e || !r.global) break; if (e[0] === "") r.lastIndex++; }
    out.push(input.replace(r, "<$&>"), input.split(r), ex(input.match(r)), input.search(r));
    return out;
  });
}
