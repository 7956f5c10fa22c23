// try/catch/finally inside loops: a third of the rounds throw.
function step(i) {
  try {
    if (i % 3 === 0) throw i;
    return i;
  } finally {
    calls++;
  }
}
var calls = 0, sum = 0;
for (var i = 0; i < 60000; i++) {
  try {
    sum += step(i);
  } catch (e) {
    sum -= e;
  }
}
var result = sum + calls;
