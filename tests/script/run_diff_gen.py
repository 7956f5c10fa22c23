#!/usr/bin/env python3
"""Seeded generator of small ES5 programs that print primitives. Each program
runs in node (global code through vm), in the `duk` shell and in
`glimmerdock-tool js-run`; where node and duk agree, ours must print the same.
Programs on which the two oracles disagree (unspecified orders, ES2015
changes to completion values and the like) are skipped and counted.
The programs use the language only (no library methods): conversions,
operators, labelled loops, switch, closures, try/finally with
return/break/continue, for-in over named keys (with deletion and inherited
keys), direct, indirect and strict eval, and with.
Usage: run_diff_gen.py TOOL [--count N] [--seed S] [--keep DIR] [--emit-only]
(--keep writes each program to DIR; --emit-only runs nothing: fuzz seeds)."""
import os
import random
import subprocess
import sys
import tempfile

PRELUDE = ("var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };\n")
NODE = ["node", "-e", "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"]
TIMEOUT = 20


def quote(text):
    """A double-quoted script string literal of text (generated expressions
    use single quotes only)."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.vars = ["a", "b", "c"]
        self.uid = 0
        self.in_eval = False  # expressions that go into eval text: no nested eval

    def fresh(self, prefix):
        self.uid += 1
        return "%s%d" % (prefix, self.uid)

    def lit(self):
        return self.r.choice(["0", "1", "-1", "2.5", "'7'", "'x'", "''", "true", "false", "null", "(void 0)",
                              "(0/0)", "(1/0)", "-0", "'3e2'", "' 4 '"])

    def expr(self, d=0):
        r = self.r
        if d > 3 or r.random() < 0.3:
            return r.choice([self.lit(), r.choice(self.vars), r.choice(self.vars)])
        k = r.randrange(14)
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
        if k == 8:
            # A closure over its own counter; the two made in the prelude
            # keep their state across the program.
            return "cl%d(%s)" % (r.randrange(2), e())
        if k == 9:
            saved, self.vars = self.vars, ["x", "x", "a", "b"]
            body = self.expr(d + 2)
            self.vars = saved
            return "(function (x) { return %s; })(%s)" % (body, e())
        if k == 10 and not self.in_eval:
            self.in_eval = True
            inner = e()
            self.in_eval = False
            return r.choice(["eval(%s)", "(0, eval)(%s)"]) % quote(inner)
        if k == 11:
            return "('%s' in o)" % r.choice(["p", "q", "z"])
        if k == 12:
            return "o[%s]" % r.choice(["'p'", "'q'", "'z'", "'p' + ''"])
        return "(%s + '')" % e()

    def tf_function(self, name):
        """A function whose loop runs try/finally code that leaves by return,
        break, continue or throw from the try block, the catch block or the
        finally block (ECMA-262 5.1 §12.14: an abrupt finally wins)."""
        r = self.r
        leave = lambda: r.choice(["", "return 'r' + i;", "break;", "continue;", "throw 't' + i;", "c = i;"])
        catch = ""
        if r.random() < 0.5:
            catch = " catch (err) { log += 'c' + err; %s }" % r.choice(["", "return 'cr';", "break;", "throw 'again';"])
        fin = r.choice(["", "return 'f' + i;", "break;", "continue;", "log += 'f';", "if (i == 1) return 'f1';",
                        "if (x) break;"])
        return ("var %s = function (x) { var log = ''; for (var i = 0; i < 3; i++) { try { log += i; if (x) { %s } "
                "if (i == 1) { %s } }%s finally { %s } log += '.'; } return log + ':' + i; };"
                % (name, leave(), leave(), catch, fin))

    # Function declarations stand only at the top of a program or body
    # (ECMA-262 5.1 §14): statements make functions by expressions.
    def stmt(self, d=0):
        r = self.r
        e = self.expr
        if d > 2:
            return "print(%s);" % e()
        k = r.randrange(20)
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
        if k == 8:
            # Closures made in a loop: one shared binding, and one per call.
            cs = self.fresh("cs")
            if r.random() < 0.5:
                body = "function () { return i + ':' + %s; }" % r.choice(self.vars)
            else:
                body = "(function (j) { var n = j; return function () { n = n + 1; return n + ':' + %s; }; })(i)" % (
                    r.choice(self.vars))
            return ("var %s = {}; for (var i = 0; i < 3; i++) { %s['k' + i] = %s; } print(%s.k0(), %s.k1(), %s.k2(), "
                    "%s.k0());" % (cs, cs, body, cs, cs, cs, cs))
        if k == 9:
            # for-in over named own keys; a key deleted before its visit is
            # not visited (§12.6.4).
            fo, ks = self.fresh("fo"), self.fresh("ks")
            keys = r.sample(["x", "y", "z", "w", "v"], r.randrange(1, 5))
            obj = ", ".join("%s: %s" % (key, self.lit()) for key in keys)
            victim = r.choice(keys + ["u"])
            lhs = r.choice(["var kk", "kk", "o.p"])
            cur = "o.p" if lhs == "o.p" else "kk"
            return ("var %s = {%s}, %s = ''; for (%s in %s) { %s += %s + '=' + %s[%s] + ','; if (%s) delete %s.%s; %s } "
                    "print(%s, %s.%s);" % (fo, obj, ks, lhs, fo, ks, cur, fo, cur, e(), fo, victim,
                                          r.choice(["", "if (%s) break;" % e(), "if (%s) continue;" % e()]),
                                          ks, fo, victim))
        if k == 10:
            # for-in over an object with inherited keys, one shadowed: the
            # order is left open, so count the visits per key.
            p, po, seen = self.fresh("P"), self.fresh("po"), self.fresh("seen")
            return ("var %s = function () { this.x = %s; }; %s.prototype.m = %s; %s.prototype.x = 5; var %s = new %s(); "
                    "%s.y = %s; var %s = {}; for (var kk in %s) %s[kk] = (%s[kk] || 0) + 1; "
                    "print(%s.x, %s.y, %s.m, %s.z, %s.x, %s.m);"
                    % (p, self.lit(), p, self.lit(), p, po, p, po, self.lit(), seen, po, seen, seen,
                       seen, seen, seen, seen, po, po))
        if k == 11:
            # with: names of the object first, others outside; a property the
            # object gains later is seen by the same code.
            wo = self.fresh("wo")
            return ("var %s = {p: %s, a: %s}; for (var wi = 0; wi < 2; wi++) { with (%s) { p = %s; print(p, a, b); "
                    "if (wi == 0) { %s.b = %s; } var wv = p; } } print(%s.p, %s.b, wv, a, b);"
                    % (wo, self.lit(), self.lit(), wo, e(), wo, self.lit(), wo, wo))
        if k == 12:
            # A function made inside with keeps the object on its scope chain.
            wo, wf = self.fresh("wo"), self.fresh("wf")
            return ("var %s = {p: %s}, %s; with (%s) { %s = function (v) { p = v; return p + ':' + c; }; } "
                    "print(%s(%s), %s.p, typeof p);" % (wo, self.lit(), wf, wo, wf, wf, e(), wo))
        if k == 13:
            name = self.fresh("tf")
            return "%s print(%s(%s), %s(%s));" % (self.tf_function(name), name, self.lit(), name, e())
        if k == 14:
            # eval: declarations land in the calling context (function or
            # global), completion values, strict eval code.
            ev = self.fresh("ev")
            self.in_eval = True
            inner = e()
            self.in_eval = False
            choice = r.randrange(4)
            if choice == 0:
                return "eval(%s); print(%s, typeof %s);" % (quote("var %s = %s;" % (ev, inner)), ev, ev)
            if choice == 1:
                fn = self.fresh("fe")
                return ("var %s = function (x) { eval(%s); return %s + ':' + typeof x; }; print(%s(%s), typeof %s);"
                        % (fn, quote("var %s = x + %s;" % (ev, inner)), ev, fn, self.lit(), ev))
            if choice == 2:
                return "print(eval(%s));" % quote("if (%s) { %s; } else { %s; }" % (inner, self.lit(), self.lit()))
            return ("print((function () { 'use strict'; eval(%s); return typeof %s; })(), typeof %s);"
                    % (quote("var %s = %s;" % (ev, inner)), ev, ev))
        if k == 15:
            lb = self.fresh("lb")
            return "%s: { %s if (%s) break %s; %s }" % (lb, s(), e(), lb, s())
        if k == 16:
            return ("for (var sw = 0; sw < 3; sw++) { switch (sw + %s) { case 1: continue; case 2: %s break; "
                    "default: %s } print('sw', sw); }" % (self.r.choice(["0", "1", "a"]), s(), s()))
        if k == 17:
            return "%s = cl%d(%s); print(%s);" % (r.choice(self.vars), r.randrange(2), e(), r.choice(self.vars))
        return "print(%s, %s);" % (e(), e())

    def program(self):
        parts = ["var a = %s, b = %s, c = %s;" % (self.lit(), self.lit(), self.lit()),
                 "var o = {p: %s, q: %s};" % (self.lit(), self.lit()),
                 "function f0(x, y) { return x + y; }",
                 "function f1(x, y) { try { if (x) return y; } finally { c = x; } return 'none'; }",
                 "function g(v) { var n = 0; do { n++; if (n > 2) break; } while (v); return n + ':' + v; }",
                 "function mk(n) { var k = n; return function (x) { k = k + (x ? 1 : 2); return k; }; }",
                 "var cl0 = mk(%s), cl1 = mk(%s);" % (self.r.choice(["0", "'s'"]), self.r.choice(["1", "''"]))]
        for _ in range(self.r.randrange(3, 9)):
            parts.append(self.stmt())
        parts.append("print(a, b, c, o.p, o.q, cl0(0), cl1(1));")
        return "\n".join(parts) + "\n"


def run(cmd, text=None):
    try:
        p = subprocess.run(cmd, input=text, capture_output=True, text=True, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return -1, "", "timeout"


def main():
    tool = sys.argv[1]
    count, seed, keep = 200, 1, None
    args = [a for a in sys.argv[2:] if a != "--emit-only"]
    emit_only = len(args) != len(sys.argv) - 2
    for i in range(0, len(args), 2):
        if args[i] == "--count":
            count = int(args[i + 1])
        elif args[i] == "--seed":
            seed = int(args[i + 1])
        elif args[i] == "--keep":
            keep = args[i + 1]
    rng = random.Random(seed)
    failures = skipped = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "program.js")
        for n in range(count):
            text = Gen(rng).program()
            if keep:
                with open(os.path.join(keep, "gen%04d.js" % n), "w") as f:
                    f.write(text)
            if emit_only:
                continue
            rc, expected, _ = run(NODE, PRELUDE + text)
            with open(path, "w") as f:
                f.write(text)
            drc, duk, _ = run(["duk", path])
            if rc != 0 or drc != 0 or duk != expected:
                skipped += 1
                continue
            grc, got, err = run([tool, "js-run", "--timeout-ms", str(TIMEOUT * 500), "-"], text)
            if got != expected or grc != 0:
                failures += 1
                if failures <= 3:
                    print("program %d differs:\n%s\n--- node and duk\n%s--- ours\n%s%s" % (n, text, expected, got, err))
    print("%d programs, %d skipped (node and duk disagree or fail), %d differ" % (count, skipped, failures))
    # The oracles must agree on most programs, or the check checks little.
    return 1 if failures or skipped * 4 > count else 0


if __name__ == "__main__":
    sys.exit(main())
