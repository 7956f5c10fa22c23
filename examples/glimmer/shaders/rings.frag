#includesharedshader 1
// A six-fold kaleidoscope of waves and expanding rings.
in vec2 uv;
out vec4 color;
uniform float time;
uniform vec2 resolution;
uniform float ebloom;       // this scene's envelope: opens the pattern up
uniform float eSwarm_kick;

void main() {
  float aspect = resolution.x / resolution.y;
  vec2 p = (uv * 2.0 - 1.0) * vec2(aspect, 1.0);
  p *= Rotate(-0.3 * time);
  float r = length(p);
  float a = atan(p.y, p.x);
  const float sector = TAU / 6.0;
  a = abs(mod(a, sector) - 0.5 * sector);
  vec2 q = vec2(cos(a), sin(a)) * r;

  float pixel = 2.0 / resolution.y;
  float wave = abs(q.y - 0.12 * sin(q.x * (7.0 + 5.0 * ebloom) - time * 3.0) * (0.4 + ebloom));
  float ring = abs(fract(r * 3.0 - time * 0.8) - 0.5) / 3.0;
  float glowWave = pixel * 2.0 / (wave + pixel);
  float glowRing = pixel * (1.5 + 4.0 * eSwarm_kick) / (ring + pixel);

  vec3 col = Palette(r * 0.6 - time * 0.1) * glowWave * 0.6;
  col += Palette(r * 0.3 + 0.5) * glowRing * 0.5;
  col *= smoothstep(1.9, 0.2, r) * (0.8 + 1.5 * eSwarm_kick);
  col += vec3(1.0, 0.8, 0.6) * 0.03 / (r + 0.03) * (1.0 + ebloom);
  color = vec4(col, 1.0);
}
