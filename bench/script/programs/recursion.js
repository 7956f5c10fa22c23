// Calls: a doubly recursive function (about 240,000 calls).
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
var result = fib(25);
