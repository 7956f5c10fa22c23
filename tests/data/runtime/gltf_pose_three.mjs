// The pose oracle: three.js reads a GLB (GLTFLoader.parse) and plays one
// animation once, clamped (AnimationMixer, LoopOnce), at each time given;
// prints world matrices (relative to the scene), morph weights and joint
// matrices (bone world x bone inverse) in the shape of `gltf-pose`.
// usage: node gltf_pose_three.mjs NODE_MODULES FILE.glb ANIMATION S[,S...]
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

// GLTFLoader reports progress through ProgressEvent, which node lacks.
globalThis.ProgressEvent ??= class ProgressEvent {
  constructor(type, init = {}) { this.type = type; Object.assign(this, init); }
};

const [modules, file, animationText, timesText] = process.argv.slice(2);
const THREE = await import(pathToFileURL(path.join(modules, 'three/build/three.module.js')).href);
const { GLTFLoader } = await import(
  pathToFileURL(path.join(modules, 'three/examples/jsm/loaders/GLTFLoader.js')).href);

const bytes = fs.readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const gltf = await new Promise((resolve, reject) => new GLTFLoader().parse(buffer, '', resolve, reject));
const nodes = await gltf.parser.getDependencies('node');
const skins = gltf.parser.json.skins || [];
const animation = Number(animationText);
const times = timesText.split(',').map(Number);

const mixer = new THREE.AnimationMixer(gltf.scene);
const poses = [];
for (const t of times) {
  mixer.stopAllAction();
  if (animation >= 0 && animation < gltf.animations.length) {
    const action = mixer.clipAction(gltf.animations[animation]);
    action.reset();
    action.setLoop(THREE.LoopOnce, 1);
    action.clampWhenFinished = true;
    action.play();
    mixer.update(Math.max(t, 0));
  }
  gltf.scene.updateMatrixWorld(true);
  const out = { seconds: t, nodes: [], skins: [] };
  for (const [index, node] of nodes.entries()) {
    // A mesh node with several primitives is a group of meshes; weights sit
    // on the meshes.
    const hasMesh = gltf.parser.json.nodes[index].mesh !== undefined;
    const mesh = !hasMesh ? null : node.isMesh ? node : node.children.find((c) => c.isMesh && c.morphTargetInfluences);
    out.nodes.push({
      world: node.matrixWorld.elements.slice(),
      weights: mesh && mesh.morphTargetInfluences ? mesh.morphTargetInfluences.slice() : [],
    });
  }
  for (const skin of skins) {
    const inverse = [];
    const accessor = skin.inverseBindMatrices;
    const matrices = accessor !== undefined ? await gltf.parser.getDependency('accessor', accessor) : null;
    out.skins.push(skin.joints.map((joint, j) => {
      const bind = new THREE.Matrix4();
      if (matrices) bind.fromArray(matrices.array, j * 16);
      inverse.push(bind);
      return new THREE.Matrix4().multiplyMatrices(nodes[joint].matrixWorld, bind).elements.slice();
    }));
  }
  poses.push(out);
}
process.stdout.write(JSON.stringify({ poses }));
