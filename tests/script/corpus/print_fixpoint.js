// `glimmerdock-tool js-print` (parse, scope pass, optimiser, code generator,
// printer) is a fixpoint: printing its output again gives the same text.
// Checked on every ES5 file of the installed JavaScript corpus (those acorn
// reads as ES5) and on the test262 tests that compile (negative tests left
// out; strict-only tests printed with --strict).
//   node print_fixpoint.js TOOL [--test262 DIR] [--jobs N] [--sample K] [--sample262 K] [--known LIST]
// (LIST: estree_compare.js's list of corpus files outside the ES5 grammar,
// left out here.)
// Prints "N files, N fixpoint, N differ, N not compiled" with the reasons of
// the files that did not compile; exit 1 when a printed text prints to
// another text, or does not compile again, or js-print fails on a corpus file
// for any reason other than a construct the code generator does not take yet.
'use strict';
const fs = require('fs');
const path = require('path');
const os = require('os');
const { printMany } = require('./print_batch');
const acorn = require('/usr/share/nodejs/acorn');

const args = process.argv.slice(2);
const tool = args[0];
let jobs = 4, sample = 0, sample262 = 0, test262 = null;
const known = new Set();
for (let i = 1; i < args.length; ++i) {
  if (args[i] === '--jobs') jobs = +args[++i];
  else if (args[i] === '--sample') sample = +args[++i];
  else if (args[i] === '--sample262') sample262 = +args[++i];
  else if (args[i] === '--test262') test262 = args[++i];
  else if (args[i] === '--known') {
    for (const line of fs.readFileSync(args[++i], 'utf8').split('\n')) {
      const m = /^([^#\s][^:]*): (.*)$/.exec(line);
      if (m) known.add(m[1]);
    }
  }
}
// Constructs the code generator refuses for now; files holding them are
// counted, not failed.
const WAITING = /not supported here yet/;

function walk(dir, out, keep) {
  let entries;
  try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch (e) { return; }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out, keep);
    else if ((e.isFile() || e.isSymbolicLink()) && keep(e.name)) out.push(p);
  }
}

function pick(list, k) {
  if (!(k > 0 && k < list.length)) return list;
  const step = list.length / k;
  return Array.from({ length: k }, (_, i) => list[Math.floor(i * step)]);
}

const cases = [];  // {file, strict, corpus}
let files = [];
walk('/usr/share/javascript', files, (n) => n.endsWith('.js'));
files = [...new Set(files.map((f) => { try { return fs.realpathSync(f); } catch (e) { return null; } }).filter(Boolean))].sort();
for (const f of pick(files.filter((f) => {
  if (known.has(f)) return false;
  try { acorn.parse(fs.readFileSync(f, 'utf8'), { ecmaVersion: 5 }); return true; } catch (e) { return false; }
}), sample)) cases.push({ file: f, strict: false, corpus: true });
if (test262) {
  let tests = [];
  walk(path.join(test262, 'test'), tests, (n) => n.endsWith('.js') && !n.includes('_FIXTURE'));
  tests.sort();
  for (const f of pick(tests, sample262)) {
    const text = fs.readFileSync(f, 'utf8');
    const meta = (/\/\*---([\s\S]*?)---\*\//.exec(text) || [, ''])[1];
    if (/phase:\s*parse/.test(meta)) continue;
    const flags = (/flags:\s*\[([^\]]*)\]/.exec(meta) || [, ''])[1].split(',').map((s) => s.trim());
    cases.push({ file: f, strict: flags.includes('onlyStrict'), corpus: false });
  }
}

// Files go to js-print in batches of one mode; the printed texts go back in
// through files of a scratch folder.
const BATCH = 25;
const batches = [];
for (const strict of [false, true]) {
  const list = cases.filter((c) => c.strict === strict);
  for (let i = 0; i < list.length; i += BATCH) batches.push(list.slice(i, i + BATCH));
}
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'print-fixpoint-'));
let scratchCount = 0;

let fixpoint = 0;
const differ = [], notCompiled = new Map();
let next = 0;
async function worker() {
  while (next < batches.length) {
    const batch = batches[next++];
    const mode = batch[0].strict ? ['--strict'] : [];
    const firsts = await printMany(tool, mode, batch.map((c) => c.file));
    const again = [];  // {c, first, file}
    batch.forEach((c, i) => {
      const first = firsts[i];
      if (!first.ok) {
        const reason = first.err.replace(/ \(line \d+\)$/, '');
        if (c.corpus && !WAITING.test(reason)) { differ.push(`${c.file}: js-print failed: ${first.err}`); return; }
        notCompiled.set(reason, (notCompiled.get(reason) || 0) + 1);
        return;
      }
      const file = path.join(scratch, `${scratchCount++}.js`);
      fs.writeFileSync(file, first.out);
      again.push({ c, first, file });
    });
    if (!again.length) continue;
    const seconds = await printMany(tool, mode, again.map((a) => a.file));
    again.forEach(({ c, first, file }, i) => {
      fs.unlinkSync(file);
      const second = seconds[i];
      if (!second.ok) { differ.push(`${c.file}: the printed text does not compile: ${second.err}`); return; }
      if (second.out === first.out) { ++fixpoint; return; }
      const a = first.out, b = second.out;
      let k = 0;
      while (k < a.length && a[k] === b[k]) ++k;
      differ.push(`${c.file}: prints again to another text: ${JSON.stringify(a.slice(Math.max(0, k - 60), k + 60))} | ` +
                  JSON.stringify(b.slice(Math.max(0, k - 60), k + 60)));
    });
  }
}
Promise.all(Array.from({ length: jobs }, worker)).then(() => {
  fs.rmSync(scratch, { recursive: true, force: true });
  let skipped = 0;
  for (const n of notCompiled.values()) skipped += n;
  console.log(`${cases.length} files, ${fixpoint} fixpoint, ${differ.length} differ, ${skipped} not compiled`);
  for (const [reason, n] of [...notCompiled].sort((x, y) => y[1] - x[1]).slice(0, 8)) console.log(`  ${n} not compiled: ${reason}`);
  for (const d of differ.slice(0, 30)) console.log('  ' + d);
  process.exit(differ.length ? 1 : 0);
});
