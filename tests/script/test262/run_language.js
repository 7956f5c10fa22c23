// Runs the test262 language tests (ES5 subset) with `glimmerdock-tool js-test262`
// by the suite's rules: harness assert.js and sta.js before each test;
// flags onlyStrict = strict code only, noStrict and raw = sloppy only (raw
// without the harness), others in both modes; a negative test passes when
// the expected error type is raised in the expected phase ("parse" covers
// the early errors of the code generator, "runtime" an uncaught throw).
//   node run_language.js TOOL TEST262_DIR KNOWN_FAILURES [--dir test/language]…
//        [--jobs N] [--sample K] [--filter S] [--gc-stress] [--timeout-ms N]
//        [--run-includes] [--write|--update-known] [--causes]
// --dir may be given more than once (the built-ins run names its
// directories); --filter keeps the tests whose path contains S (the list is
// then checked only for those); --run-includes loads the files a test names
// under "includes:" from the harness before it instead of counting the test
// as waiting.
// Each run (test and mode) is passed, failed or waiting:
// - waiting: the test names harness files under "includes:" (they need the
//   library), or its own code reached a library function or value of
//   ECMA-262 5.1 §15 that is not built yet (js-test262's "missing" list),
//   whatever its outcome;
// - otherwise passed or failed.
// Prints "N passed, N failed, N waiting"; exit 1 when a tool process fails
// (a crash fails its job; a failure after the last job, such as a leak
// report, fails the run), when a failure is not in
// KNOWN_FAILURES ("PATH [strict|sloppy]: reason" lines) or a listed one no
// longer fails (the ratchet only moves forward). --write rewrites
// KNOWN_FAILURES with the current failures and WAITING (the same name with
// "waiting" for "known_failures") with the waiting runs and what they wait for.
// --causes prints the failures grouped by error text. Failures that expect
// a later edition's behaviour where ES5 asks for the engine's (laterEdition
// below: ES2015 assignment-target SyntaxErrors, completion values, block
// functions, let, arrow functions, $262) are listed with the reason "later
// edition: …" and counted apart in the summary.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const [tool, root, knownFile, ...rest] = process.argv.slice(2);
let jobs = 4, sample = 0, write = false, causes = false, gcStress = false, timeoutMs = 10000;
const dirs = [];
let filter = '', runIncludes = false;
for (let i = 0; i < rest.length; ++i) {
  if (rest[i] === '--jobs') jobs = +rest[++i];
  else if (rest[i] === '--sample') sample = +rest[++i];
  else if (rest[i] === '--write' || rest[i] === '--update-known') write = true;
  else if (rest[i] === '--filter') filter = rest[++i];
  else if (rest[i] === '--run-includes') runIncludes = true;
  else if (rest[i] === '--causes') causes = true;
  else if (rest[i] === '--gc-stress') gcStress = true;
  else if (rest[i] === '--timeout-ms') timeoutMs = +rest[++i];
  else if (rest[i] === '--dir') dirs.push(rest[++i]);
  else throw new Error('unknown argument ' + rest[i]);
}
const waitingFile = knownFile.replace(/known_failures/, 'waiting');

function walk(d, out) {
  for (const e of fs.readdirSync(d, { withFileTypes: true })) {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (e.name.endsWith('.js') && !e.name.includes('_FIXTURE')) out.push(p);
  }
}

let files = [];
for (const dir of dirs.length ? dirs : ['test/language']) {
  const p = path.join(root, dir);
  if (fs.existsSync(p) && fs.statSync(p).isDirectory()) walk(p, files);
  else if (fs.existsSync(p)) files.push(p);
}
files.sort();
if (filter) files = files.filter((f) => path.relative(root, f).includes(filter));
if (sample > 0 && sample < files.length) {
  const step = files.length / sample;
  files = Array.from({ length: sample }, (_, i) => files[Math.floor(i * step)]);
}

function listField(meta, name) {
  const inline = new RegExp('^' + name + ':\\s*\\[([^\\]]*)\\]', 'm').exec(meta);
  if (inline) return inline[1].split(',').map((s) => s.trim()).filter(Boolean);
  const block = new RegExp('^' + name + ':\\s*\\n((?:\\s+-\\s*.*\\n?)*)', 'm').exec(meta);
  if (block) return block[1].split('\n').map((s) => s.replace(/^\s*-\s*/, '').trim()).filter(Boolean);
  return [];
}

const runs = [];  // {rel, file, strict, raw, includes, negative: {phase, type} | null, key}
const outcome = new Map();  // key -> {status, why}
for (const f of files) {
  const text = fs.readFileSync(f, 'utf8');
  const m = (/\/\*---([\s\S]*?)---\*\//.exec(text) || [, ''])[1];
  const flags = listField(m, 'flags');
  const includes = listField(m, 'includes');
  let negative = null;
  const neg = /^negative:\s*\n((?:[ \t]+.*\n?)*)/m.exec(m);
  if (neg) {
    negative = {
      phase: (/phase:\s*(\w+)/.exec(neg[1]) || [, ''])[1],
      type: (/type:\s*(\w+)/.exec(neg[1]) || [, ''])[1],
    };
  }
  const rel = path.relative(root, f);
  const modes = flags.includes('onlyStrict') ? [true] : (flags.includes('noStrict') || flags.includes('raw')) ? [false] : [false, true];
  for (const strict of modes) {
    const key = `${rel} [${strict ? 'strict' : 'sloppy'}]`;
    if (includes.length && !runIncludes) {
      outcome.set(key, { status: 'waiting', why: 'includes: ' + includes.join(', ') });
      continue;
    }
    runs.push({ rel, file: f, strict, raw: flags.includes('raw'), negative, key, includes });
  }
}

// Failures that are the engine's documented deviations from ES5, kept on
// purpose; named so in the list.
function keptDeviation(r, why) {
  if (/escape\/escape-(above|below)/.test(r.rel))
    return 'kept: escape writes lower-case hexadecimal digits without compatibility "js"';
  if (/Function\/prototype\/toString\/S15\.3\.4\.2_A11/.test(r.rel))
    return 'kept: Function.prototype.toString has length 1';
  if (/sort\/S15\.4\.4\.11_A8/.test(r.rel))
    return 'kept: the sort comparator sees the sort\'s this value';
  if (/JSON\/stringify\/replacer-array-(empty|undefined)/.test(r.rel))
    return 'kept: an empty replacer list serialises every property';
  if (/Error\/(prototype\/S15\.11\.4_A2|prototype\/toString\/15\.11\.4\.4-8-2|the-initial-value-of-errorprototypemessage)/.test(r.rel))
    return 'kept: error objects own "message"; Error.prototype is of class Error; empty name and message print "Error"';
  if (/push\/(S15\.4\.4\.7_A4_T[23]|S15\.4\.4\.7_A2_T2)/.test(r.rel) && /Array too long|thrown/.test(why))
    return 'kept: push past 2^32 - 1 is RangeError "Array too long"';
  if (/(isPrototypeOf|propertyIsEnumerable)\.length is expected to be 1/.test(why))
    return 'kept: isPrototypeOf and propertyIsEnumerable report length 0';
  if (/RegExp\/(S15\.10\.3\.1_A[12]|S15\.10\.4\.1_A2_T2|15\.10\.4\.1-1)/.test(r.rel))
    return 'kept: RegExp(re) returns a new object and RegExp(re, flags) ignores flags';
  if (/replace\/(S15\.5\.4\.11_A3_T|regexp-capture-by-index)/.test(r.rel))
    return 'kept: "$0" and "$" with two or more digits read any group number';
  if (/exec\/S15\.10\.6\.2_A4_T11/.test(r.rel))
    return 'kept: exec drops errors of the lastIndex conversion and starts at 0';
  if (/Date\/prototype\/\w+\/invalid-date\.js/.test(r.rel))
    return 'kept: an invalid date reads "NaN" ("Invalid Date" only with compatibility "js")';
  if (/(special_casing|supplementary_plane)/.test(r.rel))
    return 'kept: case mapping by the simple UnicodeData mappings of the BMP (no SpecialCasing, no surrogate pairs)';
  if (/character-class-escape-non-whitespace/.test(r.rel))
    return 'kept: U+180E and U+200B are white space (Unicode 3.0 Zs, as trim)';
  if (/localeCompare\/15\.5\.4\.9_CE/.test(r.rel))
    return 'kept: localeCompare compares code units (no normalisation)';
  return null;
}

// Failures whose expected result follows a later edition where ES5 asks for
// what the engine does; named so in the list and counted apart.
function laterEdition(r, why) {
  if (r.negative && r.negative.type === 'SyntaxError' &&
      /^at compile: ReferenceError: Invalid (assignment left-hand side|left-hand side expression)/.test(why))
    return 'later edition: an invalid assignment target is a SyntaxError since ES2015 (ES5 §16: an early ReferenceError)';
  if (/\/cptn-|completion/.test(r.rel))
    return 'later edition: ES2015 completion values (under ES5 §12 an empty completion keeps the value before it)';
  if (/function keyword not allowed here/.test(why))
    return 'later edition: function declarations in blocks and case clauses (ES2015; ES5 has no such statement)';
  if (/expressions\/assignment\/target-member-/.test(r.rel))
    return 'later edition: the right-hand side before the base check and key conversion of a member target (ES5 §11.2.1 does both while evaluating the target)';
  if (/Delete for "length" failed/.test(why))
    return 'later edition: the "length" of functions is configurable since ES2015 (ES5 §15: not)';
  if (/expressions\/object\/11\.1\.5_4/.test(r.rel) && /Duplicate data property|Invalid property/.test(why))
    return 'later edition: repeated property names in object literals are allowed since ES2015 (ES5 §11.1.5 refuses them)';
  if (/\/name\.js$/.test(r.rel) || /should be an own property|The `length` property comes before the `name`/.test(why))
    return 'later edition: built-in functions have an own "name" since ES2015';
  if (/descriptor should be configurable|desc\.configurable/.test(why) && /length|prop-desc/.test(r.rel))
    return 'later edition: the "length" of functions is configurable since ES2015 (ES5 §15: not)';
  if (/\/(create-|.*species)/.test(r.rel) || /Array\.(from|of)|Object\.(assign|is|setPrototypeOf|getOwnPropertySymbols|entries|values)|Symbol|TypedArray|Reflect|Proxy|"(Int|Uint|Float)\d+Array"/.test(why + ' ' + r.rel))
    return 'later edition: ES2015 library (species constructors, Symbol, typed arrays, Array.from/of, new Object statics)';
  if (/String\/(raw|fromCodePoint|prototype\/(startsWith|endsWith|includes|repeat|padStart|padEnd|codePointAt|normalize|matchAll|trimStart|trimEnd|trimLeft|trimRight|at)\/)|RegExp\/(prototype\/(flags|sticky|unicode|dotAll|source|global|ignoreCase|multiline|compile)\/|named-groups|property-escapes|match-indices|lookBehind|dotall|unicode_|RegExp-(leading|trailing|decimal|control|invalid|incomplete)|incomplete_hex)|String\/prototype\/(anchor|big|blink|bold|fixed|fontcolor|fontsize|italics|link|small|strike|sub|sup)\//.test(r.rel))
    return 'later edition: ES2015+ String and RegExp library (new methods, flag accessors on RegExp.prototype, Annex B HTML methods, compile and pattern extensions)';
  if (/Array\/(of|from|prototype\/(copyWithin|fill|find|findIndex|findLast|findLastIndex|values|keys|entries|includes|flat|flatMap|at)\/)|Object\/(values|entries|is|setPrototypeOf|getOwnPropertyDescriptors|assign|getOwnPropertySymbols|fromEntries)\/|Number\/(parseInt|parseFloat|string-octal-literal|string-binary-literal|isInteger|isSafeInteger|isFinite|isNaN|EPSILON|MAX_SAFE_INTEGER|MIN_SAFE_INTEGER)/.test(r.rel))
    return 'later edition: ES2015+ library (Array.of/from, copyWithin, fill, find, iterators, Object.values/entries/is/assign, Number statics)';
  if (/Array\/prototype\/[^/]+\/(15\.4\.4\.\d+-[13]-\d+|length-near-integer-limit|S15\.4\.4\.\d+_A[234]_T\d|S15\.4\.4\.7_A3)/.test(r.rel) &&
      /4294967|length|Array too long|INFINITY|Infinity|Expected SameValue/.test(why))
    return 'later edition: array-like lengths through ToLength (ES2015; ES5 §15.4.4 uses ToUint32)';
  if (/Function\/(instance-name|prototype\/bind\/(instance-name|BoundFunction_restricted|instance-length)|prototype\/toString\/(bound-function|function-declaration|line-terminator))|Math\/(acosh|asinh|atanh|cbrt|clz32|cosh|expm1|fround|hypot|imul|log10|log1p|log2|sign|sinh|tanh|trunc)\//.test(r.rel))
    return 'later edition: ES2015+ functions (names, bound function length and restrictions, source text of toString, new Math functions)';
  if (/delete [\w.]+\.length/.test(why))
    return 'later edition: the "length" of functions is configurable since ES2015 (ES5 §15: not)';
  if (/Date\/(construct_with_date|prototype\/no-date-value|prototype\/setFullYear\/15\.9\.5\.40_1|UTC\/return-value|UTC\/fp-evaluation-order)/.test(r.rel))
    return 'later edition: ES2015+ Date (Date.prototype no date, new Date(date) without valueOf, Date.UTC with one argument)';
  if (/RegExp\/(prototype\/exec\/S15\.10\.6\.2_A5_T3|prototype\/test\/S15\.10\.6\.3_A1_T22|prototype\/exec\/failure-lastindex-access|prototype\/no-regexp-matcher|quantifier-integer-limit|valid-flags-y)/.test(r.rel))
    return 'later edition: ES2015 RegExp (lastIndex through ToLength, written only for g/y, the y flag, RegExp.prototype no RegExp)';
  if (/ThrowTypeError\/(extensible|frozen|length|unique-per-realm)/.test(r.rel))
    return 'later edition: %ThrowTypeError% frozen with length 0, Function.prototype poison accessors (ES2015)';
  if (/Array\/prototype\/toLocaleString\/primitive_this_value/.test(r.rel))
    return 'later edition: toLocaleString of elements without ToObject (ES2015 Invoke; ES5 §15.4.4.3 wraps)';
  if (/getOwnPropertyNames\/15\.2\.3\.4-4-44/.test(r.rel))
    return 'later edition: own keys in ES2015 order (ES5 leaves the order to the implementation)';
  if (/^TypeError: No object/.test(why) && /built-ins\/Object\//.test(r.rel))
    return 'later edition: the Object statics convert primitives since ES2015 (ES5 §15.2.3: TypeError "No object")';
  if (/"let"|\blet\b.*reserved|\$262|arrow-function|let-declaration|script-decl-lex/.test(why + ' ' + r.rel))
    return 'later edition: let, arrow functions or the host object $262';
  return null;
}

function judge(r, res) {
  const err = res.error || '';
  let ok;
  if (r.negative) {
    const phase = r.negative.phase === 'runtime' ? 'throw' : 'parse';
    ok = res.result === phase && err.startsWith(r.negative.type + ':');
  } else {
    ok = res.result === 'pass';
  }
  if (res.missing && res.missing.length) return { status: 'waiting', why: 'reaches ' + res.missing.join(', ') };
  if (ok) return { status: 'passed' };
  let why;
  if (res.result === 'pass') why = `no ${r.negative.type} (${r.negative.phase} phase) was raised`;
  else if (res.result === 'timeout') why = 'time limit reached';
  else why = (res.result === 'parse' ? 'at compile: ' : '') + err;
  why = why.replace(/\s+/g, ' ').slice(0, 300);
  const later = laterEdition(r, why);
  return { status: 'failed', why: later || keptDeviation(r, why) || why, later: !!later };
}

const queue = [];
const processErrors = [];
for (let i = 0; i < runs.length; i += 50) queue.push(runs.slice(i, i + 50));

function runBatch() {
  const batch = queue.shift();
  if (!batch) return Promise.resolve();
  const argv = ['js-test262', '--harness', path.join(root, 'harness'), '--timeout-ms', String(timeoutMs)];
  if (gcStress) argv.push('--gc-stress');
  return new Promise((resolve) => {
    const child = spawn(tool, argv, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '', errText = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { errText += d; });
    child.on('close', (code, signal) => {
      const lines = out.split('\n').filter(Boolean);
      let done = 0;
      for (; done < lines.length && done < batch.length; ++done) {
        let res;
        try { res = JSON.parse(lines[done]); } catch (e) { break; }
        outcome.set(batch[done].key, judge(batch[done], res));
      }
      if (done < batch.length) {
        // The process ended inside this job: it crashed (or was killed).
        const r = batch[done];
        const first = errText.split('\n').find((l) => /ERROR|Sanitizer|runtime error|Assertion|terminate/.test(l)) || '';
        outcome.set(r.key, { status: 'failed', why: `engine crash (${signal || 'exit ' + code}) ${first.trim()}`.slice(0, 300) });
        if (done + 1 < batch.length) queue.unshift(batch.slice(done + 1));
      } else if (code !== 0 || signal) {
        // Every job answered, but the process failed on the way out (a
        // sanitizer's leak report, for one).
        const first = errText.split('\n').find((l) => /ERROR|Sanitizer|runtime error/.test(l)) || errText.slice(0, 200);
        processErrors.push(`${signal || 'exit ' + code} after ${batch[0].key} … ${batch[batch.length - 1].key}: ${first.trim()}`);
      }
      resolve(runBatch());
    });
    child.stdin.end(batch.map((r) => [r.strict ? 'strict' : 'sloppy', r.raw ? '0' : '1', r.file, ...(r.includes || [])].join('\t')).join('\n') + '\n');
  });
}

const known = new Map();
if (fs.existsSync(knownFile)) {
  for (const line of fs.readFileSync(knownFile, 'utf8').split('\n')) {
    const m = /^([^#\s][^:]*\]): (.*)$/.exec(line);
    if (m) known.set(m[1], m[2]);
  }
}

Promise.all(Array.from({ length: jobs }, runBatch)).then(() => {
  const keys = [...outcome.keys()].sort();
  const count = { passed: 0, failed: 0, waiting: 0 };
  for (const k of keys) ++count[outcome.get(k).status];
  const failures = keys.filter((k) => outcome.get(k).status === 'failed');
  const unexpected = failures.filter((k) => !known.has(k));
  const fixed = [...known.keys()].filter((k) => outcome.has(k) && outcome.get(k).status !== 'failed').sort();
  const ran = count.passed + count.failed;
  const later = failures.filter((k) => outcome.get(k).later).length;
  const pct = (n, d) => (d ? (100 * n / d).toFixed(2) : '100.00') + '%';
  console.log(`${count.passed} passed, ${count.failed} failed, ${count.waiting} waiting` +
              ` (${failures.length - unexpected.length} failures known; ${pct(count.passed, ran)} of the runs that` +
              ` do not wait pass; ${later} failures expect a later edition's behaviour, without them` +
              ` ${pct(count.passed, ran - later)} pass)`);
  for (const k of unexpected) console.log('  NEW ' + k + ': ' + outcome.get(k).why);
  for (const p of processErrors) console.log('  PROCESS ' + p);
  for (const k of fixed) console.log(`  NO LONGER FAILS (${outcome.get(k).status}) ` + k + ': remove it from the list (--write)');
  if (causes) {
    const groups = new Map();
    for (const k of failures) {
      const why = outcome.get(k).why.replace(/\d+/g, 'N').slice(0, 90);
      groups.set(why, (groups.get(why) || 0) + 1);
    }
    for (const [why, n] of [...groups].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(String(n).padStart(5) + '  ' + why);
  }
  if (write) {
    const head = '# test262 run: known failures, one per line as PATH [mode]: reason.\n' +
      '# A ratchet: a new failure fails the run, and so does a listed test that no longer fails\n' +
      '# (rewrite the list with run_language.js --write).\n';
    // Entries of tests outside this run (--filter, --sample) stay listed.
    const kept = [...known.keys()].filter((k) => !outcome.has(k));
    const lines = failures.map((k) => `${k}: ${known.get(k) || outcome.get(k).why}`)
      .concat(kept.map((k) => `${k}: ${known.get(k)}`)).sort();
    fs.writeFileSync(knownFile, head + lines.join('\n') + '\n');
    const waiting = keys.filter((k) => outcome.get(k).status === 'waiting');
    fs.writeFileSync(waitingFile, '# test262 language run: runs that wait for the built-in library (written by --write).\n' +
      waiting.map((k) => `${k}: ${outcome.get(k).why}`).join('\n') + '\n');
  }
  process.exit((unexpected.length || fixed.length || processErrors.length) && !write ? 1 : 0);
});
