// The skinning oracle: three.js reads a GLB (GLTFLoader.parse), plays one
// animation once, clamped, to the time given, and prints every skinned
// mesh's vertices in world space (SkinnedMesh.getVertexPosition, then the
// mesh's world matrix) with its triangle indices, as JSON:
// {"meshes": [{"positions": [x, y, z, ...], "indices": [...]}]}.
// usage: node gltf_skin_three.mjs NODE_MODULES FILE.glb ANIMATION SECONDS
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

// GLTFLoader reports progress through ProgressEvent, which node lacks.
globalThis.ProgressEvent ??= class ProgressEvent {
  constructor(type, init = {}) { this.type = type; Object.assign(this, init); }
};

const [modules, file, animationText, secondsText] = process.argv.slice(2);
const THREE = await import(pathToFileURL(path.join(modules, 'three/build/three.module.js')).href);
const { GLTFLoader } = await import(
  pathToFileURL(path.join(modules, 'three/examples/jsm/loaders/GLTFLoader.js')).href);

const bytes = fs.readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const gltf = await new Promise((resolve, reject) => new GLTFLoader().parse(buffer, '', resolve, reject));
const animation = Number(animationText);
const mixer = new THREE.AnimationMixer(gltf.scene);
if (animation >= 0 && animation < gltf.animations.length) {
  const action = mixer.clipAction(gltf.animations[animation]);
  action.setLoop(THREE.LoopOnce, 1);
  action.clampWhenFinished = true;
  action.play();
  mixer.update(Math.max(Number(secondsText), 0));
}
gltf.scene.updateMatrixWorld(true);
const meshes = [];
gltf.scene.traverse((object) => {
  if (!object.isSkinnedMesh) return;
  object.skeleton.update();
  const position = object.geometry.attributes.position;
  const v = new THREE.Vector3();
  const positions = [];
  for (let i = 0; i < position.count; ++i) {
    object.getVertexPosition(i, v);
    v.applyMatrix4(object.matrixWorld);
    positions.push(v.x, v.y, v.z);
  }
  const index = object.geometry.index;
  meshes.push({ positions, indices: index ? Array.from(index.array) : [...Array(position.count).keys()] });
});
process.stdout.write(JSON.stringify({ meshes }));
