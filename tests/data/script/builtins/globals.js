// parseInt / parseFloat texts, isNaN / isFinite, URI functions, escape.
var texts = ["", " ", "0", "-0", "+0", "08", "010", "0x", "0x1A", "  -0x1A", "0X1a", "12px", "1e3", "-1e-3", ".5e-3xyz", "3em",
             "0x10", "-Infinityx", "Infinity", ".x", "5.", ".5", "-.5", "1.2.3", "\u00a0\u2028 42", "\ufeff7", "1_000",
             "123456789012345678901234567890", "0.0000001", "1e400", "-1e400", "z", "Z", "zz", "\u0661", "  +12  ", "- 1"];
var radixes = [undefined, 0, 2, 8, 10, 16, 36, 37, 1, -1, 4294967298, 4294967312, "16", NaN, Infinity, 2.9];
for (var i = 0; i < texts.length; i++) {
  var row = [];
  for (var r = 0; r < radixes.length; r++) row.push(parseInt(texts[i], radixes[r]));
  row.push(parseInt(texts[i]));
  check("parseInt " + i, function () { return row; });
  check("parseFloat " + i, function () { return [parseFloat(texts[i]), Number(texts[i]), isNaN(texts[i]), isFinite(texts[i])]; });
}
check("parseInt none", function () { return [parseInt(), parseFloat(), isNaN(), isFinite()]; });
check("parseInt radix 2^32+2", function () { return parseInt("11", 4294967298); });
check("lengths", function () { return [parseInt.length, parseFloat.length, isNaN.length, encodeURI.length, escape.length, eval.length]; });
check("encodeURIComponent", function () { return [encodeURIComponent("a b&"), encodeURI("a b&#/?"), encodeURIComponent("\u20ac\ud83d\ude00"), encodeURI("~!@#$&*()=:/,;?+'")]; });
check("encode lone high", function () { return encodeURI("\ud800"); });
check("encode lone low", function () { return encodeURIComponent("a\udc00"); });
check("decodeURI", function () { return [decodeURI("%23"), decodeURIComponent("%23"), decodeURI("a/b"), decodeURI("%e2%82%ac"), decodeURIComponent("%F0%9F%98%80")]; });
var badDecode = ["%", "%C3", "%C3%28", "%C0%AF", "%ED%A0%80", "%F8%88%80%80%80", "%F4%90%80%80", "%80", "%E2%82", "%zz", "%E2%8", "%E2%82%2"];
for (var b = 0; b < badDecode.length; b++) check("decode " + badDecode[b], function () { return decodeURIComponent(badDecode[b]); });
check("escape", function () { return [escape("a b+c/@*_-."), unescape("%41%u0042%zz%u00zz%"), unescape("a%b"), unescape("%u263A")]; });
check("NaN etc", function () {
  var d = Object.getOwnPropertyDescriptor(this || {}, "NaN");
  NaN = 1; Infinity = 2; undefined = 3;
  return [NaN, Infinity, undefined];
});
