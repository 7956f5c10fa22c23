#version 430
// Helpers every shader of the demo includes.
const float PI = 3.14159265;
const float TAU = 6.28318531;

// A smooth colour wheel: t = 0, 1/3, 2/3 lean towards red, green, blue.
vec3 Palette(float t) {
  return 0.5 + 0.5 * cos(TAU * (t + vec3(0.0, 0.33, 0.67)));
}

mat2 Rotate(float angle) {
  float c = cos(angle), s = sin(angle);
  return mat2(c, s, -s, c);
}

// Cheap value in [0, 1) from a 2D seed; good enough for grain and jitter.
float Hash(vec2 p) {
  p = fract(p * vec2(443.897, 441.423));
  p += dot(p, p.yx + 19.19);
  return fract((p.x + p.y) * p.x);
}

// One spark of the swarm: where it is on screen (xy, aspect-free: y runs
// from -1 to 1), its half size (z) and its colour with brightness.
struct Spark {
  vec4 position;
  vec4 color;
};
