#includesharedshader 1
// The picture on screen: the scene buffer tone mapped, with vignette,
// grain, flashes and the fades.
in vec2 uv;
out vec4 color;
uniform sampler2D fbo1;
uniform float time;
uniform vec2 resolution;
uniform float efade;
uniform float eflash;
uniform float eSwarm_kick;

void main() {
  // One texture read: this pass covers the whole output, and a software
  // rasterizer pays dearly for every read at that size. The glow is drawn
  // into the scene buffer by the shaders that fill it.
  vec2 c = uv - 0.5;
  vec3 col = texture(fbo1, uv).rgb * (1.0 + 0.6 * eSwarm_kick);

  col = sqrt(col / (1.0 + col));  // tone mapping, then roughly the display's gamma
  col *= 1.0 - 0.8 * dot(c, c);
  col += (Hash(uv * resolution + fract(time * 7.0) * 311.0) - 0.5) * 0.04;
  col = mix(col, vec3(1.0), eflash * 0.7);
  color = vec4(clamp(col, 0.0, 1.0) * efade, 1.0);
}
