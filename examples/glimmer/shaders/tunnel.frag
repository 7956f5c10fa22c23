#includesharedshader 1
// A neon wire tunnel, rushing towards the viewer; the kick widens and
// brightens its lines.
in vec2 uv;
out vec4 color;
uniform float time;
uniform vec2 resolution;
uniform float etwist;       // this scene's envelope: slow turns
uniform float eSwarm_kick;  // the swarm scene's kick envelope (its track runs first)

void main() {
  float aspect = resolution.x / resolution.y;
  vec2 p = (uv * 2.0 - 1.0) * vec2(aspect, 1.0);
  p += 0.15 * vec2(sin(time * 0.7), cos(time * 0.9));
  p *= Rotate(0.25 * time + 3.0 * etwist);
  float r = max(length(p), 1e-3);
  float a = atan(p.y, p.x);
  float pixel = 2.0 / resolution.y;

  // Tunnel coordinates: 16 ribs around, rings along the depth 1/r.
  float u = a * (16.0 / TAU);
  float v = 0.5 / r + time * 1.5;
  float du = (16.0 / TAU) * pixel / r;
  float dv = 0.5 * pixel / (r * r);
  float width = 1.2 + 2.5 * eSwarm_kick;
  float ribs = 1.0 - smoothstep(0.0, du * width, 0.5 - abs(fract(u) - 0.5));
  float rings = 1.0 - smoothstep(0.0, dv * width, 0.5 - abs(fract(v) - 0.5));
  float lines = max(ribs, rings);

  float fog = smoothstep(0.02, 0.9, r);
  vec3 tint = Palette(floor(v) * 0.07 + time * 0.05);
  vec3 col = tint * lines * fog * (1.2 + 2.5 * eSwarm_kick);
  // A soft light at the far end, and the dark between the lines.
  col += vec3(0.5, 0.7, 1.0) * 0.05 / (r + 0.05);
  col += tint * 0.04 * fog;
  color = vec4(col, 1.0);
}
