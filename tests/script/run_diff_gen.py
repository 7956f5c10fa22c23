#!/usr/bin/env python3
"""Seeded generator of small ES5 programs that print primitives; each program
runs in node (global code through vm) and in `glimmerdock-tool js-run`, and the
outputs must match. Usage: run_diff_gen.py TOOL [--count N] [--seed S]"""
import random
import subprocess
import sys

PRELUDE = ("var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };\n")
NODE = ["node", "-e", "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"]


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.vars = ["a", "b", "c"]
        self.depth = 0

    def lit(self):
        return self.r.choice(["0", "1", "-1", "2.5", "'7'", "'x'", "''", "true", "false", "null", "(void 0)",
                              "(0/0)", "(1/0)", "-0", "'3e2'", "' 4 '"])

    def expr(self, d=0):
        r = self.r
        if d > 3 or r.random() < 0.3:
            return r.choice([self.lit(), r.choice(self.vars), r.choice(self.vars)])
        k = r.randrange(9)
        e = lambda: self.expr(d + 1)
        if k == 0:
            op = r.choice(["+", "-", "*", "/", "%", "<", ">", "<=", ">=", "==", "!=", "===", "!==", "&", "|", "^",
                           "<<", ">>", ">>>", "&&", "||"])
            return "(%s %s %s)" % (e(), op, e())
        if k == 1:
            return "(%s ? %s : %s)" % (e(), e(), e())
        if k == 2:
            return "(%s%s)" % (r.choice(["-", "+", "!", "~", "typeof ", "void "]), e())
        if k == 3:
            return "(%s %s %s)" % (r.choice(self.vars), r.choice(["=", "+=", "-=", "*=", "|=", "<<="]), e())
        if k == 4:
            return "(%s%s)" % (r.choice(self.vars), r.choice(["++", "--"]))
        if k == 5:
            return "f%d(%s, %s)" % (r.randrange(2), e(), e())
        if k == 6:
            return "o.%s" % r.choice(["p", "q"])
        if k == 7:
            return "(%s, %s)" % (e(), e())
        return "String(%s)" % e() if False else "(%s + '')" % e()

    def stmt(self, d=0):
        r = self.r
        e = self.expr
        if d > 2:
            return "print(%s);" % e()
        k = r.randrange(10)
        s = lambda: self.stmt(d + 1)
        if k == 0:
            return "if (%s) { %s } else { %s }" % (e(), s(), s())
        if k == 1:
            return "for (var i%d = 0; i%d < 3; i%d++) { %s if (%s) break; %s }" % (d, d, d, s(), e(), s())
        if k == 2:
            return "switch (%s) { case 1: %s case '7': %s break; default: %s }" % (e(), s(), s(), s())
        if k == 3:
            return "try { %s if (%s) throw %s; %s } catch (err) { print('caught', err); } finally { %s }" % (
                s(), e(), e(), s(), s())
        if k == 4:
            return "lbl%d: for (var j%d = 0; j%d < 3; j%d++) { if (%s) continue lbl%d; %s }" % (d, d, d, d, e(), d, s())
        if k == 5:
            return "o.%s = %s; print(o.p, o.q);" % (r.choice(["p", "q"]), e())
        if k == 6:
            return "var w%d = 0; while (w%d < 2) { w%d++; %s }" % (d, d, d, s())
        if k == 7:
            return "print(g(%s));" % e()
        return "print(%s, %s);" % (e(), e())

    def program(self):
        parts = ["var a = %s, b = %s, c = %s;" % (self.lit(), self.lit(), self.lit()),
                 "var o = {p: %s, q: %s};" % (self.lit(), self.lit()),
                 "function f0(x, y) { return x + y; }",
                 "function f1(x, y) { try { if (x) return y; } finally { c = x; } return 'none'; }",
                 "function g(v) { var n = 0; do { n++; if (n > 2) break; } while (v); return n + ':' + v; }"]
        for _ in range(self.r.randrange(3, 9)):
            parts.append(self.stmt())
        parts.append("print(a, b, c, o.p, o.q);")
        return "\n".join(parts) + "\n"


def main():
    tool = sys.argv[1]
    count, seed = 200, 1
    args = sys.argv[2:]
    for i in range(0, len(args), 2):
        if args[i] == "--count":
            count = int(args[i + 1])
        elif args[i] == "--seed":
            seed = int(args[i + 1])
    rng = random.Random(seed)
    failures = 0
    for n in range(count):
        text = Gen(rng).program()
        expected = subprocess.run(NODE, input=PRELUDE + text, capture_output=True, text=True)
        if expected.returncode != 0:
            continue
        got = subprocess.run([tool, "js-run", "-"], input=text, capture_output=True, text=True)
        if got.stdout != expected.stdout or got.returncode != 0:
            failures += 1
            if failures <= 3:
                print("program %d differs:\n%s\n--- node\n%s--- ours\n%s%s" % (n, text, expected.stdout, got.stdout,
                                                                              got.stderr))
    print("%d programs, %d differ" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
