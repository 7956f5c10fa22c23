// node resvg_render.js DIR: renders DIR/NAME.svg to DIR/NAME.resvg.png with
// @resvg/resvg-js for every scene of DIR/scenes.txt.
const fs = require('fs');
const path = require('path');
const { Resvg } = require('@resvg/resvg-js');
const dir = process.argv[2];
for (const name of fs.readFileSync(path.join(dir, 'scenes.txt'), 'utf8').split('\n').filter(Boolean)) {
  const svg = fs.readFileSync(path.join(dir, name + '.svg'));
  const png = new Resvg(svg, { fitTo: { mode: 'original' } }).render().asPng();
  fs.writeFileSync(path.join(dir, name + '.resvg.png'), png);
}
