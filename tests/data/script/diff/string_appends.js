// Strings built by appending: every string made along the way keeps its own
// text, whichever of them is appended to next (append buffers are shared by
// the strings made in them).
var s = '';
for (var i = 0; i < 300; i++) s += String.fromCharCode(97 + i % 26);
var kept = s;
s += 'X';
var branch = kept + 'Y';  // appends to an older string
print(kept.length, s.length, branch.length, s.slice(-3), branch.slice(-3), kept.slice(-2));
print(s === kept + 'X', branch === kept + 'Y', kept === s.slice(0, 300));

// Many strings from one stem.
var stem = kept + kept;
var leaves = [];
for (var j = 0; j < 5; j++) leaves.push(stem + j);
for (j = 0; j < 5; j++) leaves[j] += '-' + j;
print(leaves.join(',').length, leaves[3].slice(-4), stem.length);

// A string appended to itself, then again.
var d = kept;
for (j = 0; j < 4; j++) d += d;
print(d.length, d.charCodeAt(4799), d.lastIndexOf(kept.slice(0, 30)));

// Array elements and object properties.
var a = ['', 'q'], o = {p: '', q: 7};
for (i = 0; i < 2000; i++) {
  a[i % 2] += i;
  o.p += i % 3 ? 'ab' : 'c';
  if (i === 1000) { var mid = a[0], midp = o.p; }
}
print(a[0].length, a[1].length, o.p.length, mid.length, midp.length, a[0].slice(0, 12), o.p.slice(-5));
print(a[0].indexOf(mid) === 0, o.p.slice(0, midp.length) === midp);

// Numbers, booleans, objects and null on the right; strings as keys.
var t = 'k';
for (i = 0; i < 100; i++) t += i % 2 ? 1.5 : (i % 3 ? true : null);
var obj = {};
obj[t] = 1;
obj[t + 'z'] = 2;
var keys = [];
for (var k in obj) keys.push(k.length);
print(t.length, t.slice(0, 20), keys.join(' '), obj[t], ({toString: function () { return 'w'; }}) + t.slice(-3));

// Comparisons and lookups of built strings.
var u = '', w = '';
for (i = 0; i < 100; i++) { u += 'ab'; w += 'a'; w += 'b'; }
print(u === w, u < w + 'c', u.replace(/ab/g, 'c').length, u.split('b').length, typeof u);
