// node resvg_render.js IN.svg OUT.png: renders with @resvg/resvg-js.
const fs = require('fs');
const { Resvg } = require('@resvg/resvg-js');
const svg = fs.readFileSync(process.argv[2]);
const png = new Resvg(svg, { fitTo: { mode: 'original' } }).render().asPng();
fs.writeFileSync(process.argv[3], png);
