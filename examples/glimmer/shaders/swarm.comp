#includesharedshader 1
// Places the sparks: 512 points strung along a turning (2,3) torus knot,
// scattered by the spread envelope and jolted by the kick. Every frame
// starts afresh from time alone, so the swarm can be played from anywhere.
layout(local_size_x = 64) in;
layout(std430) writeonly buffer ssbo1 { Spark sparks[]; };
uniform float time;
uniform float ekick;
uniform float espread;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(sparks.length())) return;
  float f = float(i) / 512.0;
  vec3 jitter = vec3(Hash(vec2(f, 1.0)), Hash(vec2(f, 2.0)), Hash(vec2(f, 3.0))) - 0.5;

  float t = f * TAU + time * (0.25 + 0.1 * jitter.x);
  float tube = 2.0 + 0.6 * cos(3.0 * t);
  vec3 k = vec3(tube * cos(2.0 * t), tube * sin(2.0 * t), 0.9 * sin(3.0 * t));
  k += jitter * (0.3 + 2.5 * espread + 1.2 * ekick);
  k.xz *= Rotate(time * 0.4);
  k.yz *= Rotate(0.5 + 0.2 * sin(time * 0.3));

  float z = k.z + 6.0;
  float depth = 1.0 - clamp((z - 3.0) / 6.0, 0.0, 1.0);
  sparks[i].position = vec4(k.xy * (2.2 / z), (0.004 + 0.009 * depth) * (1.0 + 0.5 * ekick), depth);
  float bright = (0.4 + 1.6 * depth) * (0.6 + 1.4 * ekick) * espread;
  sparks[i].color = vec4(Palette(f * 2.0 + time * 0.1) * bright, 1.0);
}
