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
    runs.push({ rel, file: f, strict, raw: flags.includes('raw'), negative, key, includes, text, meta: m });
  }
}

// What a test is, read from the test itself: its path, its front matter
// (es5id / es6id / esid, description, info) and its code (the text after the
// front matter, comments included only where named).
function testFacts(r) {
  if (r.facts) return r.facts;
  const text = r.text;
  const end = text.indexOf('---*/');
  const meta = r.meta;
  const code = (end >= 0 ? text.slice(end + 5) : text).replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, '');
  const field = (name) => (new RegExp('^' + name + ':\\s*(.*)$', 'm').exec(meta) || [, ''])[1].trim();
  r.facts = { meta, code, es5id: field('es5id'), es6id: field('es6id'), esid: field('esid') };
  return r.facts;
}

// ToUint32 (ES5 §15.4.4's array-like length) and ToLength (ES2015) of a
// length written in the test; true when they differ.
function lengthRulesDiffer(text) {
  const v = +text.replace(/^["']|["']$/g, '').trim();
  if (text.replace(/["'\s]/g, '') === '') return false;
  const toUint32 = Number.isFinite(v) ? ((Math.sign(v) * Math.floor(Math.abs(v))) % 4294967296 + 4294967296) % 4294967296 : 0;
  const n = Number.isNaN(v) ? 0 : Math.trunc(v);
  const toLength = n <= 0 ? 0 : Math.min(n, 9007199254740991);
  return !Number.isNaN(v) && toUint32 !== toLength;
}
const lengthLiteral = /\blength\s*[:=]\s*(["']?[-+]?\s*(?:Infinity|[\d.]+(?:e[+-]?\d+)?)["']?|Number\.(?:POSITIVE|NEGATIVE)_INFINITY|-?Math\.pow\(\s*2\s*,\s*\d+\s*\)(?:\s*[-+]\s*\d+)?)/g;
function usesToLengthLength(code, meta) {
  if (/ToLength/.test(meta)) return true;
  if (/9007199254740991|9007199254740992|2\s*\*\*\s*53|Math\.pow\(\s*2\s*,\s*53\s*\)/.test(code)) return true;
  // Any length written as arithmetic on numbers and Math.pow.
  for (const m of code.matchAll(/\blength\s*[:=]\s*([-+*\/().\d\s]*Math\.pow\([-+*\/().\d\s,]*\)[-+*\/().\d\s]*)[,;}\n]/g))
    if (/^[-+*\/().\d\s,]*$/.test(m[1].replace(/Math\.pow/g, '')) && lengthRulesDiffer(String(new Function('return ' + m[1])())))
      return true;
  for (const m of code.matchAll(lengthLiteral)) {
    let t = m[1].replace(/Number\.POSITIVE_INFINITY/, 'Infinity').replace(/Number\.NEGATIVE_INFINITY/, '-Infinity');
    const pow = /^(-?)Math\.pow\(\s*2\s*,\s*(\d+)\s*\)(?:\s*([-+])\s*(\d+))?$/.exec(t);
    if (pow) t = String((pow[1] ? -1 : 1) * Math.pow(2, +pow[2]) + (pow[3] === '-' ? -pow[4] : +(pow[4] || 0)));
    if (lengthRulesDiffer(t)) return true;
  }
  // A valueOf or toString returning such a length.
  for (const m of code.matchAll(/return\s+(["']?[-+]?\s*(?:Infinity|[\d.]+(?:e[+-]?\d+)?)["']?)\s*;?\s*\}/g))
    if (/length/.test(code) && lengthRulesDiffer(m[1])) return true;
  return false;
}

// ES5.1 §15 defines none of these: a test whose subject (its path) is one of
// them, or whose code needs one (without a typeof guard), tests a later
// edition's library.
const laterSubjects = new RegExp('^test/(built-ins|annexB/built-ins)/(' + [
  'Array/(of|from)/',
  'Array/prototype/(copyWithin|fill|find|findIndex|findLast|findLastIndex|values|keys|entries|includes|flat|flatMap|at)/',
  'Object/(values|entries|is|setPrototypeOf|getOwnPropertyDescriptors|assign|getOwnPropertySymbols|fromEntries|hasOwn)/',
  'Number/(parseInt|parseFloat|isInteger|isSafeInteger|isFinite|isNaN|EPSILON|MAX_SAFE_INTEGER|MIN_SAFE_INTEGER)(/|\\.js$)',
  'Number/string-(binary|octal)-literal',
  'Object/prototype/toLocaleString/primitive_this_value',
  'Math/(acosh|asinh|atanh|cbrt|clz32|cosh|expm1|fround|hypot|imul|log10|log1p|log2|sign|sinh|tanh|trunc)/',
  'String/(raw|fromCodePoint)/',
  'String/prototype/(startsWith|endsWith|includes|repeat|padStart|padEnd|codePointAt|normalize|matchAll|trimStart|trimEnd|trimLeft|trimRight|at|replaceAll)/',
  'String/prototype/(anchor|big|blink|bold|fixed|fontcolor|fontsize|italics|link|small|strike|sub|sup)/',
  'RegExp/prototype/(flags|sticky|unicode|dotAll|source|global|ignoreCase|multiline|compile)/',
  'RegExp/(named-groups|property-escapes|match-indices|lookBehind|dotall|unicode_)',
].join('|') + ')');
const laterGlobals = /\b(Symbol|Reflect|Proxy|Promise|Map|Set|WeakMap|WeakSet|WeakRef|ArrayBuffer|SharedArrayBuffer|DataView|(?:Int|Uint|Float|BigInt|BigUint)\d+(?:Clamped)?Array|BigInt)\b(?!\s*:)|\bNumber\.(EPSILON|MAX_SAFE_INTEGER|MIN_SAFE_INTEGER|isInteger|isSafeInteger|isNaN|isFinite|parseInt|parseFloat)\b|\bObject\.(assign|is|setPrototypeOf|getOwnPropertySymbols|entries|values|getOwnPropertyDescriptors|fromEntries)\b|\bArray\.(from|of)\b|\bMath\.(acosh|asinh|atanh|cbrt|clz32|cosh|expm1|fround|hypot|imul|log10|log1p|log2|sign|sinh|tanh|trunc)\b|\bString\.(raw|fromCodePoint)\b|\.(startsWith|endsWith|codePointAt|padStart|padEnd|repeat)\(/;

// True when the code writes get or set with \u escapes before a property
// name and a parameter list (an accessor whose word is escaped).
function escapedAccessorWord(code) {
  const re = /((?:[A-Za-z]|\\u[0-9A-Fa-f]{4}|\\u\{[0-9A-Fa-f]+\})+)\s+\w+\s*\(/g;
  for (let m; (m = re.exec(code));) {
    if (!m[1].includes('\\u')) continue;
    const word = m[1].replace(/\\u(?:\{([0-9A-Fa-f]+)\}|([0-9A-Fa-f]{4}))/g, (_, b, h) => String.fromCodePoint(parseInt(b || h, 16)));
    if (word === 'get' || word === 'set') return true;
  }
  return false;
}

// Failures that are the engine's documented deviations from ES5, kept on
// purpose; named so in the list. Each rule names the tests by their path or
// code, the failure only confirms the test failed at that point.
function keptDeviation(r, why) {
  const { code } = testFacts(r);
  if (/escape\/escape-(above|below)/.test(r.rel))
    return 'kept: escape writes lower-case hexadecimal digits without compatibility "js"';
  if (/Function\/prototype\/toString\/S15\.3\.4\.2_A11/.test(r.rel))
    return 'kept: Function.prototype.toString has length 1';
  if (/sort\/S15\.4\.4\.11_A8/.test(r.rel))
    return 'kept: the sort comparator sees the sort\'s this value';
  if (/JSON\/stringify\/replacer-array-(empty|undefined)/.test(r.rel))
    return 'kept: an empty replacer list serialises every property';
  if (/Error\/(prototype\/toString\/15\.11\.4\.4-8-2|the-initial-value-of-errorprototypemessage)/.test(r.rel))
    return 'kept: error objects own "message"; empty name and message print "Error"';
  if (/push\/(S15\.4\.4\.7_A4_T[23]|S15\.4\.4\.7_A2_T2|S15\.4\.4\.7_A3)/.test(r.rel) && /Array too long|thrown|4294967295/.test(why))
    return 'kept: push past 2^32 - 1 is RangeError "Array too long"';
  if (/Object\/prototype\/(isPrototypeOf|propertyIsEnumerable)\//.test(r.rel) && /\.length is expected to be 1|length value should be 1/.test(why))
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
  if (/new (\w*Error)\(/.test(code) && (/Put for "length" failed/.test(why) || (/\.length\s*=/.test(code) && /Expected SameValue/.test(why))))
    return 'kept: every error object has an own "length" of 1 that cannot be changed';
  if (/ThrowTypeError\/(extensible|frozen|length)\.js$/.test(r.rel))
    return 'kept: the ThrowTypeError function has length 1 and an own "prototype" and stays extensible (ES5 §13.2.3: length 0, not extensible)';
  if (/String\/prototype\/replace\/length\.js$/.test(r.rel) && /length value should be 2/.test(why))
    return 'kept: String.prototype.replace reports length 1';
  if (/Number\/prototype\/(toExponential|toPrecision)\/(nan|infinity)\.js$/.test(r.rel) && /out of range/.test(why))
    return 'kept: toExponential and toPrecision check the argument\'s range before NaN and the infinities';
  if (/Array\/prototype\/toLocaleString\//.test(r.rel) && /ToObjectValue|No string/.test(why))
    return 'kept: Array toLocaleString converts undefined and null elements with ToObject (TypeError) and wants string results';
  if ((/\bthis\.(propertyIsEnumerable|hasOwnProperty|isPrototypeOf)\s*\(|getPrototypeOf\(\s*this\s*\)/.test(code) &&
       /Not a function|Cannot read property of null/.test(why)) ||
      (/(^|[^.\w])toString\s*=[^=]/m.test(code) && /"toString" is not defined/.test(why)))
    return 'kept: the global object inherits from Object.prototype only with compatibility "js" (ES5 §15.1 leaves its prototype to the implementation)';
  if ((/String\/prototype\/trim\/15\.5\.4\.20-4-1\.js$/.test(r.rel) && /\\n/.test(why)) ||
      (/literals\/string\/line-continuation-/.test(r.rel) && /\\(\r\n|[\n\r\u2028\u2029])/.test(r.text)))
    return 'kept: a backslash before a line feed in a string literal keeps the line feed (the lexer\'s rule; ES5 §7.8.4 drops it)';
  // Language: the lexer's and parser's own rules.
  const raw = r.text.slice(Math.max(0, r.text.indexOf('---*/')));
  if (r.negative && /\/(white-space|line-terminators|punctuators|statements\/function)\//.test(r.rel) &&
      /(^|[^"'\\])\\(u[0-9A-Fa-f]{4}|[A-Z])/m.test(code))
    return 'kept: an escape in an identifier is taken as it stands: \\u and four hex digits whatever character they name, a backslash before another character as both (ES5 §7.6 admits identifier characters only)';
  if (r.negative && /\/\*(?![\s\S]*\*\/)/.test(raw.slice(5)))
    return 'kept: a block comment still open at the end of the text ends there (ES5 §7.4: a SyntaxError)';
  if (/comments\/S7\.4_A5\.js$/.test(r.rel) && /#0000/.test(why))
    return 'kept: U+0000 ends a line comment and starts no token';
  if (/literals\/regexp\//.test(r.rel) && /fromCharCode\(cu\)/.test(code) && /cu\s*=\s*0\b/.test(code) && /regex literal expected/.test(why))
    return 'kept: U+0000 in a regular-expression body ends it ("regex literal expected"); eval hands its text to the lexer as UTF-8, so lone surrogates and U+FFFF read as U+FFFD';
  if (/literals\/string\//.test(r.rel) && r.negative && /\\[89]/.test(raw))
    return 'kept: a backslash before 8 or 9 in a string literal gives the digit, also in strict code (ES5 §7.8.4: no escape of a decimal digit other than \\0)';
  if (/literals\/string\//.test(r.rel) && r.negative && /\\[0-7](?![0-7])/.test(raw))
    return 'kept: in strict code an octal escape of one digit (\\0 to \\7, no octal digit after it) is accepted; only longer ones raise "Octals aren\'t allowed in strict mode" (ES5 Annex C refuses them all)';
  if (/literals\/string\/legacy-octal-escape-sequence\.js$/.test(r.rel) && /\\[4-7][0-7][0-7]/.test(why))
    return 'kept: an octal escape reads up to three octal digits whatever the first (\\400 is U+0100; ES5 Annex B stops after two when the first is 4 to 7)';
  if (/literals\/string\/S7\.8\.4_A4\.2_T[34]\.js$/.test(r.rel) && /\\s/.test(raw))
    return 'kept: \\s in a string literal is U+FFFE (ES5 §7.8.4: the letter s)';
  if (r.negative && /statements\/do-while\/S12\.6\.1_A6/.test(r.rel) && /\bwhile\b(?!\s*\()/.test(code))
    return 'kept: do-while reads its condition as an expression, without demanding parentheses (ES5 §12.6.1 requires them)';
  if (r.negative && /literals\/numeric\//.test(r.rel) && /\b\d+[A-Za-z_$]/.test(code))
    return 'kept: the character after a numeric literal is not examined (3in reads as 3 and in; ES5 §7.8.3 refuses it)';
  if (/literals\/numeric\/legacy-octal-integer/.test(r.rel) && /Bad number literal/.test(why))
    return 'kept: legacy octal literals (010) are "Bad number literal" without compatibility "js" (ES5 Annex B)';
  if (/statements\/break\/S12\.8_A[34]/.test(r.rel) && /\bdo\s*\{[\s\S]*\bfunction\s+\w+\s*\([^)]*\)\s*\{[^}]*\}\s*\}\s*while\b/.test(code) && /"\}" expected/.test(why))
    return 'kept: a function declaration inside a block is refused without compatibility "js" (ES5 §12 has no such statement; the test relies on the extension)';
  if (/reserved-words\/ident-name-.*accessor/.test(r.rel) && /\b(get|set)\s+[a-z]+\s*\(/.test(code) && /":" expected/.test(why))
    return 'kept: a keyword after get or set is not an accessor name; get or set is then a data property name (ES5 §11.1.5 takes any IdentifierName)';
  if (r.negative && /expressions\/object\/method-definition\/escaped-(get|set)/.test(r.rel) && escapedAccessorWord(code))
    return 'kept: get and set are recognised by the identifier\'s decoded name, so written with escapes they still start an accessor (ES5 §5.1.6: terminal symbols appear exactly as written)';
  if (/identifiers\/vals-cjk/.test(r.rel) && /identifier/.test(why))
    return 'kept: identifier characters by the Unicode 2.0 general categories of UTF-16 units (CJK Extension A and later additions are no letters; ES5 §7.6 names Unicode 3.0 or later)';
  return null;
}

// Failures of tests that expect a later edition's behaviour where ES5 asks
// for the engine's; named so in the list and counted apart. A rule names the
// tests by what the test itself says: its subject (path), its front matter
// (written for ES2015 or later: es6id or esid without es5id) or code that
// asserts the later rule. The failure text only narrows a rule to the
// assertions of that rule; no rule matches on the failure alone.
function laterEdition(r, why) {
  const { code, meta, es5id, es6id } = testFacts(r);
  const base = path.basename(r.rel);
  // Language.
  if (r.negative && r.negative.type === 'SyntaxError' && /assignmenttargettype\/(direct|parenthesized)-callexpression/.test(r.rel))
    return 'later edition: a call as an assignment target is a SyntaxError in strict code since ES2024 (ES5 §8.7.2: PutValue raises ReferenceError when it runs)';
  if (r.negative && r.negative.type === 'SyntaxError' &&
      /^at compile: ReferenceError: Invalid (assignment left-hand side|left-hand side expression)/.test(why))
    return 'later edition: an invalid assignment target is a SyntaxError since ES2015 (ES5 §16: an early ReferenceError)';
  if (/\/cptn-|completion/.test(r.rel))
    return 'later edition: ES2015 completion values (under ES5 §12 an empty completion keeps the value before it)';
  if (/(block-decl|switch-(case|dflt)-decl|in-statement-position-(case|default))/.test(r.rel) && !es5id)
    return 'later edition: function declarations in blocks and case clauses (ES2015; ES5 has no such statement)';
  if (/expressions\/assignment\/target-member-/.test(r.rel))
    return 'later edition: the right-hand side before the base check and key conversion of a member target (ES5 §11.2.1 does both while evaluating the target)';
  if (/expressions\/object\/11\.1\.5_4-4-(a-3|b-1)/.test(r.rel) || /expressions\/object\/(prop-dup-|11\.1\.5-2gs)/.test(r.rel))
    return 'later edition: repeated property names in object literals are allowed since ES2015 (ES5 §11.1.5 refuses them)';
  if ((/\$262\b/.test(code) || /arrow-function|\/let\/|script-decl-lex|head-let|let-declaration|let-array-with-newline/.test(r.rel)) && !es5id)
    return 'later edition: let, arrow functions or the host object $262';
  if (/\blet\b|=>/.test(code) && !es5id &&
      /\blet\b|arrow|\$262|=>|expected|not defined|reserved/.test(why))
    return 'later edition: let, arrow functions or the host object $262';
  if (/identifiers\/(other_id_(start|continue)|vertical-tilde-|part-unicode-)/.test(r.rel) && !es5id)
    return 'later edition: identifiers by the Unicode ID_Start and ID_Continue properties (ES2015 §11.6: Other_ID_Start and Other_ID_Continue in, Pattern_Syntax out; ES5 §7.6 goes by general category)';
  if (/expressions\/object\/__proto__-/.test(r.rel) && !es5id)
    return 'later edition: __proto__ in an object literal sets the prototype (ES2015 Annex B.3.1)';
  if (/non-definable-function-with-function/.test(r.rel) && es6id && !es5id)
    return 'later edition: eval checks every function name before it declares any (ES2015 §18.2.1.2; ES5 §10.5 declares them one by one)';
  if (/statementList\//.test(r.rel) && /\.flags\b/.test(code) && !es5id && /undefined/.test(why))
    return 'later edition: RegExp.prototype.flags (ES2015)';
  if (/literals\/numeric\/non-octal-decimal-integer/.test(r.rel) && /\b0\d*[89]/.test(code) && !es5id)
    return 'later edition: 08 and 09 are decimal literals since ES2015 Annex B (ES5 §7.8.3 refuses them)';
  if (/forbidden-ext\//.test(r.rel) || /arguments-object\/arguments-caller\.js$/.test(r.rel) ||
      /StrictFunction_restricted-properties/.test(r.rel) ||
      (/\.bind\(/.test(code) && /hasOwnProperty\(\s*["'](caller|arguments)["']\s*\)/.test(code)))
    return 'later edition: strict, bound and method functions and strict arguments without own "caller"/"arguments" (ES2015; ES5 §13.2, §15.3.4.5 and §10.6 give them poisoned accessors)';
  // Library: subjects ES5 does not have.
  if (laterSubjects.test(r.rel) || /\/(create-|[^/]*species)/.test(r.rel) ||
      (es6id && /^B\.1\.4/.test(es6id)) || /annexB\/built-ins\/RegExp\/(RegExp-|incomplete_hex|prototype\/compile)/.test(r.rel))
    return 'later edition: ES2015+ library (a function, accessor or pattern syntax ES5 §15 and Annex B do not have)';
  if (laterGlobals.test(code.replace(/typeof\s+\w+[^;\n]*/g, '')) && !/typeof\s+(Symbol|Reflect|Proxy|Map|Set|WeakMap)/.test(code))
    return 'later edition: the test uses an ES2015+ global or static (Symbol, typed arrays, Number.EPSILON, Object.assign, ...)';
  // Own "name" of functions (ES2015 §19.2.4.2, §17).
  if ((base === 'name.js' || /instance-name/.test(r.rel) || /verifyPrimordialCallableProperty\(/.test(code) ||
       /verify(Property|NotEnumerable|NotWritable|Configurable|Writable|Enumerable)\([^;]*["']name["']|hasOwnProperty\(\s*["']name["']\s*\)|getOwnPropertyDescriptor\([^;]*["']name["']/.test(code)) &&
      !es5id && /name|own property|Expected SameValue|undefined/.test(why))
    return r.rel.startsWith('test/language/')
      ? 'later edition: functions have an own "name" since ES2015 (declared ones and names inferred from assignments)'
      : 'later edition: built-in functions have an own "name" since ES2015';
  // Configurable "length" of functions (ES2015 §17; ES5 §15: { [[Writable]]: false, [[Enumerable]]: false, [[Configurable]]: false }).
  if ((/verifyConfigurable\([^;]*["']length["']|verifyProperty\([^;]*["']length["'][\s\S]{0,200}?configurable:\s*true|delete\s+[\w$.[\]"']+\.length\b|["']length["']\s*\)[\s\S]{0,400}?configurable,\s*true/.test(code) ||
       (/\/length(\.js|\/)/.test(r.rel) && /verifyProperty|verifyConfigurable|\.configurable/.test(code))) &&
      /length|[Dd]elete|configurable/.test(why) && !/value should be/.test(why))
    return 'later edition: the "length" of functions is configurable since ES2015 (ES5 §15: not)';
  if (/The `length` property comes before the `name`/.test(why) && !es5id)
    return 'later edition: built-in functions have an own "name" since ES2015';
  // Array-likes whose length ToUint32 (ES5 §15.4.4) and ToLength (ES2015) read differently.
  if (/Array\/prototype\//.test(r.rel) && usesToLengthLength(code, meta))
    return 'later edition: array-like lengths through ToLength (ES2015; ES5 §15.4.4 uses ToUint32)';
  if (/Array\/prototype\/splice\/called_with_one_argument\.js$/.test(r.rel))
    return 'later edition: splice(start) removes to the end since ES2015 (ES5 §15.4.4.12: deleteCount ToInteger(undefined) = 0)';
  if (/Array\/prototype\/toLocaleString\/primitive_this_value/.test(r.rel))
    return 'later edition: toLocaleString of elements without ToObject (ES2015 Invoke; ES5 §15.4.4.3 wraps)';
  // Object statics (ES2015 §19.1.2 converts or returns primitives; ES5 §15.2.3: TypeError).
  if (/built-ins\/Object\/\w+\//.test(r.rel) &&
      /Object\.(freeze|seal|preventExtensions|isExtensible|isFrozen|isSealed|keys|getOwnPropertyNames|getOwnPropertyDescriptor|getPrototypeOf)\(\s*(undefined|null|true|false|NaN|Infinity|-?\d|["'])/.test(code) &&
      /^TypeError: No object/.test(why))
    return 'later edition: the Object statics convert primitives since ES2015 (ES5 §15.2.3: TypeError "No object")';
  if (/getOwnPropertyNames\/15\.2\.3\.4-4-44/.test(r.rel))
    return 'later edition: own keys in ES2015 order (ES5 leaves the order to the implementation)';
  // Errors (ES2015 §19.5.6: the native error constructors inherit from Error, their prototypes and Error.prototype are ordinary objects).
  if (/getPrototypeOf\(\s*(Eval|Range|Reference|Syntax|Type|URI)Error\s*\)\s*,\s*Error\b/.test(code) ||
      (/NativeErrors\/\w+\/proto\.js$/.test(r.rel)))
    return 'later edition: the native error constructors inherit from Error since ES2015 (ES5 §15.11.7: from Function.prototype)';
  if (/Error\//.test(r.rel) && /\[object Object\]/.test(code) && /prototype/.test(code))
    return 'later edition: Error.prototype and the native error prototypes are ordinary objects since ES2015 (ES5 §15.11.4: class "Error")';
  // Functions.
  if (/Function\/(prototype\/bind\/(BoundFunction_restricted|instance-length)|prototype\/toString\/(bound-function|function-declaration|line-terminator))/.test(r.rel))
    return 'later edition: ES2015+ functions (bound function length and restrictions, source text of toString)';
  // RegExp and Date (reviewed one by one: each test asserts the later rule).
  if (/getOwnPropertyDescriptor\(\s*RegExp\.prototype\s*,\s*["'](source|global|ignoreCase|multiline|flags|sticky|unicode)["']/.test(code))
    return 'later edition: RegExp.prototype accessors for source and the flags (ES2015; ES5 §15.10.7: own data properties of each RegExp)';
  if (/Date\/(construct_with_date|prototype\/no-date-value|prototype\/setFullYear\/15\.9\.5\.40_1|UTC\/return-value|UTC\/fp-evaluation-order)/.test(r.rel))
    return 'later edition: ES2015+ Date (Date.prototype no date, new Date(date) without valueOf, Date.UTC with one argument)';
  if (/RegExp\/(prototype\/exec\/S15\.10\.6\.2_A5_T3|prototype\/test\/S15\.10\.6\.3_A1_T22|prototype\/exec\/failure-lastindex-access|prototype\/no-regexp-matcher|quantifier-integer-limit|valid-flags-y)/.test(r.rel))
    return 'later edition: ES2015 RegExp (lastIndex through ToLength, written only for g/y, the y flag, RegExp.prototype no RegExp)';
  if (/String\/prototype\/split\/separator-regexp\.js$/.test(r.rel) && /\/\\x\//.test(code) && /Invalid regular expression/.test(why))
    return 'later edition: Annex B pattern extensions of ES2015 (/\\x/ without hex digits is a syntax error in the ES5 pattern grammar)';
  if (/ThrowTypeError\/unique-per-realm/.test(r.rel))
    return 'later edition: Function.prototype\'s poisoned "caller" and "arguments" (ES2015)';
  void meta;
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
    // A failure's reason is the runner's classification of this run (kept
    // deviation, later edition, else the error text).
    const lines = failures.map((k) => `${k}: ${outcome.get(k).why}`)
      .concat(kept.map((k) => `${k}: ${known.get(k)}`)).sort();
    fs.writeFileSync(knownFile, head + lines.join('\n') + '\n');
    const waiting = keys.filter((k) => outcome.get(k).status === 'waiting');
    fs.writeFileSync(waitingFile, '# test262 language run: runs that wait for the built-in library (written by --write).\n' +
      waiting.map((k) => `${k}: ${outcome.get(k).why}`).join('\n') + '\n');
  }
  process.exit((unexpected.length || fixed.length || processErrors.length) && !write ? 1 : 0);
});
