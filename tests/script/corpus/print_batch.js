// `glimmerdock-tool js-print` over many files with few processes: a batch
// of files goes to one run (one JSON line per file); a batch whose run fails
// as a whole (a crash, a sanitizer report) is run again a file at a time, so
// the failure is told against its file as before.
//   printMany(tool, options, files) -> Promise of [{ ok, out, err }] per file,
//   out the printed text with the "\r\n" a one-file run ends it with, err the
//   one-file run's error line.
'use strict';
const { execFile } = require('child_process');

function runOne(tool, argv) {
  return new Promise((resolve) => {
    execFile(tool, argv, { maxBuffer: 1 << 30 }, (err, stdout, stderr) =>
      resolve({ ok: !err, out: stdout, err: stderr.trim() }));
  });
}

async function printMany(tool, options, files) {
  if (files.length === 1) return [await runOne(tool, ['js-print', ...options, files[0]])];
  const whole = await runOne(tool, ['js-print', ...options, ...files]);
  const lines = whole.out.split('\n');
  const results = [];
  if (whole.ok) {
    for (let i = 0; i < files.length; ++i) {
      let r;
      try { r = JSON.parse(lines[i]); } catch (e) { break; }
      if (typeof r.text === 'string') results.push({ ok: true, out: r.text + '\r\n', err: '' });
      else if (typeof r.error === 'string') results.push({ ok: false, out: '', err: r.error });
      else break;
    }
  }
  if (results.length === files.length) return results;
  const single = [];
  for (const f of files) single.push(await runOne(tool, ['js-print', ...options, f]));
  return single;
}

module.exports = { printMany };
