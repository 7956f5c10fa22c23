var x = 1 + 2 * 3;
print(x, "s" + x, x / 0, -x % 4, 7 % -3, -7 % 3, 0.1 + 0.2);
print(1 < 2, "a" < "b", "10" < "9", 10 < "9", 2 >= 3, (0 / 0) < 1, (0 / 0) >= 1);
print(5 >> 1, -5 >> 1, -5 >>> 28, 7 & 3, 1 | 6, 5 ^ 1, ~5, 1 << 31, 1 << 32, 4294967295 | 0);
print(1 == "1", null == void 0, null == 0, "" == 0, true == 1, 1 === "1", NaNish() != NaNish());
function NaNish() { return 0 / 0; }
print(void 0, null, true && "t", 0 || "z", !1, !"", "" || 0 || null);
print(typeof undefinedVar, typeof 1, typeof "", typeof null, typeof NaNish, typeof {}, typeof true);
print("3" * "4", "3" - 1, "3" + 1, +"  12  ", -"x", +true, +null, +(void 0), +"0x1f");
var i = 5; print(i++, i, ++i, i--, --i, i);
var s = "ab"; s += "c"; s += 1; print(s);
var n = 10; n -= 3; n *= 2; n /= 7; n %= 3; n <<= 4; n >>= 1; n >>>= 1; n |= 1; n &= 7; n ^= 2; print(n);
print((1, 2, 3), 1e21, 1e-7, 123456789012345680000, -0, 1 / -0, 2e-323);
var a = 0, b = 0, c = 0; a = b = c = 4; print(a, b, c);
print(1 ? 2 ? "x" : "y" : "z", 0 ? 1 : 0 ? 2 : 3);
