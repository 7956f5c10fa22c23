// Reads glTF/GLB files with @gltf-transform/core (all extensions registered)
// and prints, per file, every accessor's components as that library reads
// them (sparse accessors densified), normalised by the loader's table:
// signed max(x/127, -1) and max(x/32767, -1), unsigned x/255 and x/65535 in
// single precision (glTF 2.0 s. 3.11),
// 32-bit x/4294967295 in double precision.
// Each file is also checked by gltf-validator: "errors" counts its errors.
// With --write-glb IN OUT it instead writes IN back as a GLB.
// usage: node gltf_transform_read.cjs NODE_MODULES [--write-glb IN OUT | FILE...]
const path = require('path');
const modules = process.argv[2];
const { NodeIO } = require(path.join(modules, '@gltf-transform/core'));
const { ALL_EXTENSIONS } = require(path.join(modules, '@gltf-transform/extensions'));
const validator = require(path.join(modules, 'gltf-validator'));
const fs = require('fs');

async function errorCount(file) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: file,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.join(path.dirname(file), decodeURIComponent(uri)), (err, data) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(data)));
      }),
  });
  return report.issues.numErrors;
}

function normalise(array, normalized) {
  const out = Array.from(array);
  if (!normalized) return out;
  const f = Math.fround;
  if (array instanceof Int8Array) return out.map((x) => Math.max(f(x / 127), -1));
  if (array instanceof Uint8Array) return out.map((x) => f(x / 255));
  if (array instanceof Int16Array) return out.map((x) => Math.max(f(x / 32767), -1));
  if (array instanceof Uint16Array) return out.map((x) => f(x / 65535));
  if (array instanceof Uint32Array) return out.map((x) => x / 4294967295);
  return out;
}

(async () => {
  const io = new NodeIO().registerExtensions(ALL_EXTENSIONS);
  if (process.argv[3] === '--write-glb') {
    await io.write(process.argv[5], await io.read(process.argv[4]));
    return;
  }
  const result = {};
  for (const file of process.argv.slice(3)) {
    const doc = await io.read(file);
    result[file] = { errors: await errorCount(file) };
    result[file].accessors = doc.getRoot().listAccessors().map((a) => ({
      type: a.getType(),
      componentType: a.getComponentType(),
      normalized: a.getNormalized(),
      values: normalise(a.getArray(), a.getNormalized()),
    }));
  }
  process.stdout.write(JSON.stringify(result));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
