// Date: construction from fields with carries, every getter and setter,
// getTimezoneOffset, the text forms and Date.parse of them, on random
// times from 1910 to 2100 (a seeded generator). The zone is the run's TZ
// (ZEVRABuiltins runs this file under several zones). toString is compared
// up to node's "(zone name)".
var seed = 5;
var rnd = function (n) { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
var cut = function (s) { var i = s.indexOf(" ("); return i < 0 ? s : s.substring(0, i); };
var all = function (d) {
  return [d.getTime(), d.getFullYear(), d.getMonth(), d.getDate(), d.getDay(), d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds(),
          d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCDay(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds(),
          d.getUTCMilliseconds(), d.getTimezoneOffset(), d.toISOString(), d.toUTCString(), cut(d.toString()), d.toDateString(),
          Date.parse(d.toUTCString()), Date.parse(d.toISOString()), Date.parse(cut(d.toString())), d.getYear(), JSON.stringify(d)];
};
check("edges", function () { return [new Date(1.9).getTime(), new Date(-1.9).getTime(), new Date(8.64e15).getTime(), new Date(8.64e15 + 1).getTime(),
  new Date(true).getTime(), new Date(null).getTime(), new Date(undefined).getTime(), new Date("no date").getTime(), new Date(0).getUTCDay(),
  new Date(-1).getUTCFullYear(), new Date(-1).getUTCMilliseconds(), Date.UTC(2020, 0), Date.UTC(99, 0), Date.UTC(2020, 0, 1, 0, 0, 0, 0, 99),
  Date.length, Date.UTC.length, Date.parse.length, Date.now.length, Date.prototype.toJSON.length, typeof Date(), Date.parse()]; });
check("fields", function () { return [all(new Date(2020, 0)), all(new Date(2020, 12, 1)), all(new Date(2020, 0, 0)), all(new Date(99, 0)), all(new Date(2019, 13, 35, 25, 61, 61, 1001))]; });
check("iso forms", function () { return [Date.parse("2020-01-15"), Date.parse("2020"), Date.parse("2020-03"), Date.parse("+002020-01-15T10:20:30.456Z"), Date.parse("-000001-01-01T00:00:00Z"),
  Date.parse("2020-01-15T10:20:30Z"), Date.parse("2020-01-15T10:20:30.500+01:30"), new Date(-1e14).toISOString(), new Date(8.64e15).toISOString(), new Date(-62198755200000).toISOString()]; });
check("invalid iso", function () { return new Date(NaN).toISOString(); });
check("invalid", function () { var d = new Date(NaN); return [d.getTime(), d.getFullYear(), d.getTimezoneOffset(), d.toJSON(), d.setMonth(1), d.setHours(1), d.getTime()]; });
check("setters", function () { var d = new Date(2020, 0, 31, 10, 20, 30, 400), out = [];
  out.push(d.setMonth(1), all(d)); out.push(d.setDate(0), d.getDate()); out.push(d.setHours(25), d.getDate(), d.getHours());
  out.push(d.setMinutes(0, 0, 0), d.getMinutes()); out.push(d.setSeconds(10, 500), d.getMilliseconds()); out.push(d.setSeconds(11), d.getMilliseconds());
  out.push(d.setUTCHours(0), d.getUTCHours()); out.push(d.setYear(99), d.getFullYear()); out.push(d.setYear(100), d.getFullYear());
  out.push(d.setFullYear(99), d.getFullYear()); out.push(d.setTime(8.64e15), d.setTime(1.7), d.setTime(Infinity), d.setMilliseconds());
  out.push(d.setTime(0), d.setUTCFullYear(2001, 5, 6), d.setUTCMonth(11, 31), d.setUTCDate(40), d.setUTCMinutes(5, 6, 7), d.setUTCSeconds(59), d.setUTCMilliseconds(-1));
  return out; });
check("setter order", function () { var d = new Date(0), log = [];
  var a = {valueOf: function () { log.push("a"); return 1; }}, b = {valueOf: function () { log.push("b"); return 2; }}, c = {valueOf: function () { log.push("c"); return 3; }};
  d.setMonth(a, b, c); return [log, d.getMonth(), d.getDate()]; });
check("default value", function () { var d = new Date(0); return [typeof (d + 1), d - 1, +d, d == d.toString(), d < 1, [d].join() === d.toString()]; });
check("toJSON generic", function () { return [Date.prototype.toJSON.call({valueOf: function () { return 1; }, toISOString: function () { return "x"; }}),
  Date.prototype.toJSON.call({valueOf: function () { return NaN; }})]; });
check("toJSON no iso", function () { return Date.prototype.toJSON.call({}); });
check("this check", function () { return Date.prototype.getTime.call({}); });
for (var round = 0; round < 120; round++) {
  var t = -1893456000000 + rnd(2000000) * 3000000 + rnd(3000000);
  check("time " + round, function () { return all(new Date(t)); });
  var y = 1910 + rnd(190), mo = rnd(14) - 1, da = rnd(33), h = rnd(26), mi = rnd(62), s = rnd(62), ms = rnd(1002);
  check("fields " + round, function () { var d = new Date(y, mo, da, h, mi, s, ms);
    return [all(d), Date.UTC(y, mo, da, h, mi, s, ms), d.setHours(h + 3), d.setDate(da + 40), d.setMonth(mo - 7), d.setFullYear(y + 1, mo, da),
            d.setUTCHours(h, mi), d.setUTCDate(da), d.setMinutes(mi + 90), d.getTimezoneOffset()]; });
}
