// Compiles every test of the ES5 test262 subset with `glimmerdock-tool
// js-compile` (parse, scope pass, optimiser) in the modes its front matter
// asks for (onlyStrict: strict; noStrict and raw: sloppy; otherwise both). A negative test of the parse
// phase must raise SyntaxError, every other test must compile.
//   node compile_run.js TOOL TEST262_DIR KNOWN_FAILURES [--jobs N] [--sample K] [--write]
// Prints "N passed, N failed" (failures named in KNOWN_FAILURES, lines
// "PATH [strict|sloppy]: reason", count as known); exit 1 on any other failure.
// --write rewrites KNOWN_FAILURES with the current failures.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');

const [tool, root, knownFile, ...rest] = process.argv.slice(2);
let jobs = 4, sample = 0, write = false;
for (let i = 0; i < rest.length; ++i) {
  if (rest[i] === '--jobs') jobs = +rest[++i];
  else if (rest[i] === '--sample') sample = +rest[++i];
  else if (rest[i] === '--write') write = true;
}

function walk(dir, out) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (e.name.endsWith('.js') && !e.name.includes('_FIXTURE')) out.push(p);
  }
}

let files = [];
walk(path.join(root, 'test'), files);
files.sort();
if (sample > 0 && sample < files.length) {
  const step = files.length / sample;
  files = Array.from({ length: sample }, (_, i) => files[Math.floor(i * step)]);
}

const runs = [];  // {file, rel, strict, negative}
for (const f of files) {
  const text = fs.readFileSync(f, 'utf8');
  const meta = /\/\*---([\s\S]*?)---\*\//.exec(text);
  const m = meta ? meta[1] : '';
  const flags = (/flags:\s*\[([^\]]*)\]/.exec(m) || [, ''])[1].split(',').map((s) => s.trim());
  const negative = /negative:\s*\n\s*phase:\s*parse/.test(m) || /phase:\s*parse/.test(m);
  const rel = path.relative(root, f);
  const modes = flags.includes('onlyStrict') ? [true] : (flags.includes('noStrict') || flags.includes('raw')) ? [false] : [false, true];
  for (const strict of modes) runs.push({ file: f, rel, strict, negative });
}

const known = new Map();
if (fs.existsSync(knownFile)) {
  for (const line of fs.readFileSync(knownFile, 'utf8').split('\n')) {
    const m = /^([^#\s][^:]*): (.*)$/.exec(line);
    if (m) known.set(m[1], m[2]);
  }
}

const batches = [];
for (const strict of [false, true]) {
  const group = runs.filter((r) => r.strict === strict);
  for (let i = 0; i < group.length; i += 200) batches.push({ strict, items: group.slice(i, i + 200) });
}
let next = 0, passed = 0;
const failures = [];
function runBatch() {
  if (next >= batches.length) return Promise.resolve();
  const b = batches[next++];
  const argv = ['js-compile', ...(b.strict ? ['--strict'] : []), ...b.items.map((r) => r.file)];
  return new Promise((resolve) => {
    execFile(tool, argv, { maxBuffer: 1 << 30 }, (err, stdout) => {
      const lines = stdout.split('\n');
      b.items.forEach((r, i) => {
        const line = lines[i] || '';
        const error = line.startsWith('{"error":') ? JSON.parse(line).error : line ? null : 'no output';
        const ok = r.negative ? (error !== null && error.startsWith('SyntaxError')) : error === null;
        if (ok) { ++passed; return; }
        const key = `${r.rel} [${r.strict ? 'strict' : 'sloppy'}]`;
        failures.push({ key, why: r.negative ? 'accepted, but a SyntaxError is expected' : error });
      });
      resolve(runBatch());
    });
  });
}
Promise.all(Array.from({ length: jobs }, runBatch)).then(() => {
  failures.sort((a, b) => (a.key < b.key ? -1 : 1));
  const unexpected = failures.filter((f) => !known.has(f.key));
  console.log(`${passed} passed, ${failures.length} failed (${failures.length - unexpected.length} known)`);
  for (const f of unexpected) console.log('  NEW ' + f.key + ': ' + f.why);
  if (write) {
    const head = '# test262 compile run (parse): known failures, one per line as PATH [mode]: reason.\n' +
      '# A ratchet: a new failure fails the run; fixed lines are dropped with --write.\n';
    fs.writeFileSync(knownFile, head + failures.map((f) => `${f.key}: ${known.get(f.key) || f.why}`).join('\n') + '\n');
  }
  process.exit(unexpected.length && !write ? 1 : 0);
});
