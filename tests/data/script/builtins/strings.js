// Exec results are shown by their indices, index and input (node adds
// "groups").
var ex = function (a) { if (!a) return a; var o = []; for (var i = 0; i < a.length; i++) o[i] = a[i]; return [o, a.index, a.input]; };
// String: the constructor, the wrapper's index properties, the methods on
// edge arguments and on generated strings and arguments (a seeded
// generator), and the regular-expression methods with every "$" form that
// the engine reads as ECMAScript does.
check("String()", function () { return [String(), String(undefined), String(null), String(12.5), typeof new String("a"), new String().length, new String(undefined).length]; });
check("fromCharCode", function () { return [String.fromCharCode(65, 66.7, 65601), String.fromCharCode(), String.fromCharCode(0xD800).length, String.fromCharCode.length]; });
check("wrapper index", function () { var s = new String("abc");
  return [s[1], s["1"], s[3], s["-0"], s["01"], s["1.0"], s.length, Object.getOwnPropertyDescriptor(s, "0"), Object.getOwnPropertyDescriptor(s, "length"), Object.keys(s)]; });
check("wrapper for-in", function () { var s = new String("ab"); s.x = 1; var k = []; for (var p in s) k.push(p); return k; });
check("toString/valueOf", function () { return [String.prototype.toString(), new String("q").valueOf(), "p".toString()]; });
check("toString on 5", function () { return String.prototype.toString.call(5); });
check("charAt", function () { return ["abc".charAt(-1), "abc".charAt(3), "abc".charAt(Infinity), "abc".charAt(), "abc".charAt(undefined), "abc".charAt(4294967297), "abc".charAt(1.9)]; });
check("charCodeAt", function () { return ["abc".charCodeAt(5), "abc".charCodeAt(1.9), "abc".charCodeAt(-0.5), "".charCodeAt(0)]; });
check("concat", function () { return ["a".concat(), "a".concat(1, null, undefined, {}), String.prototype.concat.call(7, 8)]; });
check("indexOf", function () { return ["abc".indexOf(""), "abc".indexOf("", 10), "".indexOf(""), "abc".indexOf(), "a undefined".indexOf(undefined), "abc".indexOf("a", Infinity), "abcabc".indexOf("c", -5), "abcabc".indexOf("c", 3)]; });
check("lastIndexOf", function () { return ["abab".lastIndexOf("ab", 0), "abab".lastIndexOf("ab"), "abab".lastIndexOf("ab", NaN), "abab".lastIndexOf("b", -5), "abc".lastIndexOf(""), "abc".lastIndexOf("", 1), "abab".lastIndexOf("ab", 1.9)]; });
check("localeCompare", function () { return ["b".localeCompare("a"), "a".localeCompare("ab"), "a".localeCompare("a"), "undefined".localeCompare()]; });
check("slice", function () { var s = "abcdef"; return [s.slice(-2), s.slice(2, -1), s.slice(0, Infinity), s.slice(4, 2), s.slice(), s.slice(-Infinity, 2), s.slice(NaN)]; });
check("substring", function () { var s = "abcdef"; return [s.substring(4, 1), s.substring(NaN, 2), s.substring(-5, Infinity), s.substring(3), s.substring()]; });
check("substr", function () { var s = "abcdef"; return [s.substr(-2), s.substr(1, 2), s.substr(2, -1), s.substr(0, Infinity), s.substr(-Infinity, 2), s.substr(), s.substr(4, undefined)]; });
check("trim", function () { return [" \u00a0\ufeffx y\u2028 \t".trim(), "\u0085x".trim().length, "   ".trim(), "a\u3000".trim()]; });
check("case", function () { return ["Hello World".toUpperCase(), "ÀÉÎ ΣΑ Ж".toLowerCase(), "àéî σα ж".toUpperCase(), "aBc".toLocaleUpperCase(), "aBc".toLocaleLowerCase(), "a\ud800b".toUpperCase().charCodeAt(1), "\ufffe".toLowerCase().charCodeAt(0)]; });
check("coercible", function () { return String.prototype.trim.call(null); });
check("coercible2", function () { return String.prototype.indexOf.call(undefined, "a"); });
check("generic this", function () { return [String.prototype.slice.call(12345, 1, 3), String.prototype.indexOf.call(true, "u"), String.prototype.charAt.call({toString: function () { return "xyz"; }}, 2)]; });
check("match", function () { return ["aXbX".match(/x/gi), "abc".match(/z/g), ex("abc".match(/(b)/)), "".match(/x*/g), ex("abc".match()), ex("a.c".match(".")), "aaa".match(/a*?/g)]; });
check("match lastIndex", function () { var r = /x*/g; "".match(r); var r2 = /a/; r2.lastIndex = 2; "aa".match(r2); return [r.lastIndex, r2.lastIndex]; });
check("replace basics", function () { return ["a.c".replace(".", "-"), "aaa".replace(/a/g, "b"), "abc".replace(/x*/g, "-"), "abc".replace(/x*/, "-"), "abc".replace("b"), "abc".replace("b", undefined), "a\nb".replace(/^/gm, "> ")]; });
check("replace $", function () { return ["abc".replace(/b/, "$`"), "abc".replace(/b/, "$'"), "abc".replace(/b/, "$$"), "abc".replace(/b/, "[$&]"), "abc".replace(/(b)/, "[$1]"), "abc".replace(/(b)(x)?/, "[$2]"), "abc".replace(/b/, "$"), "abc".replace(/b/, "$x"), "abc".replace("b", "$&$&"), "abcb".replace(/b/g, "$'|")]; });
check("replace function", function () { var seen = []; var r = "abc".replace(/(b)/, function () { seen.push(Array.prototype.slice.call(arguments)); return 7; });
  var r2 = "aXbX".replace(/x/gi, function (m, p) { return p; }); return [r, seen, r2]; });
check("search", function () { var r = /c/g; r.lastIndex = 2; return ["abc".search(/c/), "abc".search(/$/), "".search(/x*/), "abc".search(/z/), "abc".search("b"), "abc".search(r), r.lastIndex]; });
check("split", function () { return ["a,b,,c".split(","), "a,b".split(",", 1), "ab".split(""), "a1b2c".split(/(\d)/), "abc".split(), "abc".split(undefined), "".split(","), "".split(""), "x".split("x", 0), "abc".split(/(x)?b/), "a b  c".split(/\s*/), "test".split(/(?:)/, -1)]; });
check("exec result clamp", function () { var r = /b/; r.exec = function () { return {index: 1e9, 0: ""}; }; return "abc".replace(r, "-"); });
check("exec result bad", function () { var r = /b/; r.exec = function () { return 5; }; return "abc".replace(r, "-"); });
var seed = 7;
var rnd = function (n) { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
var alphabet = ["a", "b", "c", " ", ",", "\u00e9", "\ud83d", "\ude00", "x"];
var gen = function () { var s = "", n = rnd(9); for (var i = 0; i < n; i++) s += alphabet[rnd(alphabet.length)]; return s; };
var nums = [0, -0, 1, 2, -1, -3, 1.5, NaN, Infinity, -Infinity, undefined, 100, "2", null];
for (var round = 0; round < 150; round++) {
  var s = gen(), t = gen().slice(0, 2), a = nums[rnd(nums.length)], b = nums[rnd(nums.length)];
  check("gen " + round, function () {
    return [s.slice(a, b), s.substring(a, b), s.substr(a, b), s.indexOf(t, a), s.lastIndexOf(t, a), s.charAt(a), s.charCodeAt(a),
            s.trim(), s.concat(t, a), s.split(t), s.split(t, b), s.replace(t, "<$&>"), s.search(t.replace(/[^a-z]/g, "")),
            ex(s.match(/[abc]+/g)), s.replace(/([abc])(,)?/g, "[$1|$2]"), s.split(/(,)|b/)];
  });
}
