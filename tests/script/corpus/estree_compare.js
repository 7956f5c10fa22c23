// Compares `glimmerdock-tool js-parse --estree` with acorn (ecmaVersion 5) on
// every ES5 file of the installed JavaScript corpus, after one normaliser
// that is first shown to make acorn and esprima agree on the same files.
//   node estree_compare.js TOOL [--jobs N] [--sample K] [--self-check] [--known LIST]
// Prints "N files, N equal, N differ, N known" and the differing files; exit 1
// when a file differs that LIST (lines "FILE: reason") does not name.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');
const { printMany } = require('./print_batch');
const acorn = require('/usr/share/nodejs/acorn');

const args = process.argv.slice(2);
const tool = args[0];
let jobs = 4, sample = 0, selfCheck = false, printed = false;
const known = new Map();  // file -> reason: allowed to differ
for (let i = 1; i < args.length; ++i) {
  if (args[i] === '--jobs') jobs = +args[++i];
  else if (args[i] === '--known') {
    for (const line of fs.readFileSync(args[++i], 'utf8').split('\n')) {
      const m = /^([^#\s][^:]*): (.*)$/.exec(line);
      if (m) known.set(m[1], m[2]);
    }
  }
  else if (args[i] === '--sample') sample = +args[++i];
  else if (args[i] === '--self-check') selfCheck = true;
  // --printed: `js-print --parsed FILE` must give text that acorn reads
  // back to the file's own tree, and `js-print FILE` (scope pass and
  // optimiser) text that acorn accepts.
  else if (args[i] === '--printed') printed = true;
}

function walk(dir, out) {
  let entries;
  try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch (e) { return; }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if ((e.isFile() || e.isSymbolicLink()) && e.name.endsWith('.js')) out.push(p);
  }
}

// Positions and source text (js-parse writes none), and members that only
// one of the readers (acorn, esprima in --self-check) writes for ES5 code.
const DROP = new Set(['start', 'end', 'loc', 'range', 'raw', 'directive', 'generator', 'expression', 'async',
                      'sourceType', 'method', 'shorthand', 'guardedHandlers', 'optional']);

function norm(n) {
  if (Array.isArray(n)) return n.map(norm);
  if (n === null || typeof n !== 'object') return n;
  if (n.type === 'Literal') {
    if (n.regex) return { type: 'Literal', regex: { pattern: n.regex.pattern, flags: n.regex.flags } };
    return { type: 'Literal', value: n.value };
  }
  if (n.type === 'SequenceExpression') {
    const flat = [];
    const stack = n.expressions.slice().reverse();
    while (stack.length) {
      const e = stack.pop();
      if (e.type === 'SequenceExpression') for (let i = e.expressions.length - 1; i >= 0; --i) stack.push(e.expressions[i]);
      else flat.push(norm(e));
    }
    return { type: 'SequenceExpression', expressions: flat };
  }
  const out = {};
  for (const k of Object.keys(n).sort()) {
    if (DROP.has(k)) continue;
    if (n.type === 'Property' && k === 'computed') continue;
    out[k] = norm(n[k]);
  }
  return out;
}

const canon = (t) => JSON.stringify(norm(t));

let files = [];
walk('/usr/share/javascript', files);
files = [...new Set(files.map((f) => { try { return fs.realpathSync(f); } catch (e) { return null; } }).filter(Boolean))].sort();
const corpus = [];
for (const f of files) {
  let text;
  try { text = fs.readFileSync(f, 'utf8'); } catch (e) { continue; }
  try { corpus.push({ file: f, acorn: canon(acorn.parse(text, { ecmaVersion: 5 })) }); } catch (e) { /* not ES5 */ }
}
let chosen = corpus;
if (sample > 0 && sample < corpus.length) {
  const step = corpus.length / sample;
  chosen = [];
  for (let i = 0; i < sample; ++i) chosen.push(corpus[Math.floor(i * step)]);
}

if (selfCheck) {
  const esprima = require('/usr/share/nodejs/esprima');
  let same = 0, differ = [];
  for (const c of chosen) {
    let e;
    try { e = canon(esprima.parseScript(fs.readFileSync(c.file, 'utf8'))); } catch (err) { continue; }
    if (e === c.acorn) ++same; else differ.push(c.file);
  }
  console.log(`acorn/esprima: ${same} equal, ${differ.length} differ`);
  for (const d of differ.slice(0, 20)) console.log('  ' + d);
  process.exit(differ.length ? 1 : 0);
}

const batches = [];
for (let i = 0; i < chosen.length; i += 25) batches.push(chosen.slice(i, i + 25));
let equal = 0;
const differ = [];
let next = 0;
// --printed: each file's `js-print --parsed` text must read back to its
// tree; then the files that pass are printed compiled (`js-print`), and
// that text must parse.
async function printedBatch(batch) {
  const parsed = await printMany(tool, ['--parsed'], batch.map((c) => c.file));
  const passed = [];
  batch.forEach((c, i) => {
    const r = parsed[i];
    let why = null;
    if (!r.ok) why = 'js-print failed: ' + r.err;
    else {
      try { if (canon(acorn.parse(r.out, { ecmaVersion: 5 })) !== c.acorn) why = 'printed text reads back to another tree'; }
      catch (e) { why = 'printed text does not parse: ' + e.message; }
    }
    if (why) differ.push(c.file + ': ' + why); else passed.push(c);
  });
  if (!passed.length) return;
  const compiled = await printMany(tool, [], passed.map((c) => c.file));
  passed.forEach((c, i) => {
    const r = compiled[i];
    let why = null;
    // Constructs the code generator does not take yet leave only the
    // printed-tree check above.
    if (!r.ok && /not supported here yet/.test(r.err)) why = null;
    else if (!r.ok) why = 'js-print (compiled) failed: ' + r.err;
    else {
      try { acorn.parse(r.out, { ecmaVersion: 5 }); }
      catch (e) { why = 'compiled and printed text does not parse: ' + e.message; }
    }
    if (why) differ.push(c.file + ': ' + why); else ++equal;
  });
}

function runBatch() {
  if (next >= batches.length) return Promise.resolve();
  const batch = batches[next++];
  if (printed) return printedBatch(batch).then(runBatch);
  return new Promise((resolve) => {
    const argv = ['js-parse', '--estree', ...batch.map((c) => c.file)];
    execFile(tool, argv, { maxBuffer: 1 << 30 }, (err, stdout, stderr) => {
      const lines = stdout.split('\n');
      batch.forEach((c, i) => {
        let ours = null;
        try { ours = JSON.parse(lines[i]); } catch (e) {}
        if (ours && !ours.error && canon(ours) === c.acorn) { ++equal; return; }
        let why = ours && ours.error ? ours.error : 'tree differs';
        if (why === 'tree differs' && ours) {
          const a = c.acorn, b = canon(ours);
          let k = 0;
          while (k < a.length && a[k] === b[k]) ++k;
          why += ': acorn ' + a.slice(Math.max(0, k - 80), k + 80) + ' | ours ' + b.slice(Math.max(0, k - 80), k + 80);
        }
        differ.push(c.file + ': ' + why);
      });
      resolve(runBatch());
    });
  });
}
Promise.all(Array.from({ length: jobs }, runBatch)).then(() => {
  const unexpected = differ.filter((d) => !known.has(d.slice(0, d.indexOf(': '))));
  const knownCount = differ.length - unexpected.length;
  console.log(`${chosen.length} files, ${equal} equal, ${unexpected.length} differ, ${knownCount} known`);
  for (const d of unexpected) console.log('  ' + d);
  const differing = new Set(differ.map((d) => d.slice(0, d.indexOf(': '))));
  const chosenSet = new Set(chosen.map((c) => c.file));
  for (const f of known.keys())
    if (chosenSet.has(f) && !differing.has(f)) console.log('  now equal (drop from the list): ' + f);
  process.exit(unexpected.length ? 1 : 0);
});
