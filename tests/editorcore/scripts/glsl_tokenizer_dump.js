// Prints, for each file named on the command line, one JSON line with the
// comment, preprocessor and identifier spans the npm glsl-tokenizer finds:
// {"file": ..., "comments": [[start, end], ...], "directives": [...],
//  "identifiers": [...]} (byte offsets; the files are ASCII).
const fs = require('fs');
const path = require('path');
const modules = process.env.GD_NODE_MODULES;
const tokenize = require(path.join(modules, 'glsl-tokenizer/string'));
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'latin1');
  const out = {file, comments: [], directives: [], identifiers: []};
  for (const t of tokenize(text)) {
    const span = [t.position, t.position + t.data.length];
    if (t.type === 'block-comment' || t.type === 'line-comment') out.comments.push(span);
    else if (t.type === 'preprocessor') out.directives.push(span);
    else if (t.type === 'ident' || t.type === 'builtin' || t.type === 'keyword') out.identifiers.push(span);
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}
