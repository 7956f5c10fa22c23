#includesharedshader 1
// The picture on screen: the scene buffer with colour fringes, a glow from
// its mipmaps, tone mapping, vignette, grain, flashes and the fades.
in vec2 uv;
out vec4 color;
uniform sampler2D fbo1;
uniform float time;
uniform vec2 resolution;
uniform float efade;
uniform float eflash;
uniform float eSwarm_kick;

void main() {
  vec2 c = uv - 0.5;
  float fringe = 0.004 + 0.012 * eSwarm_kick;
  vec3 col = vec3(texture(fbo1, uv - c * fringe).r, texture(fbo1, uv).g, texture(fbo1, uv + c * fringe).b);
  vec3 glow = textureLod(fbo1, uv, 3.0).rgb * 0.5 + textureLod(fbo1, uv, 5.0).rgb * 0.5;
  col += glow * (0.6 + 0.8 * eSwarm_kick);

  col = col / (1.0 + col);
  col = pow(col, vec3(1.0 / 2.2));
  col *= 1.0 - 0.8 * dot(c, c);
  col += (Hash(uv * resolution + fract(time * 7.0) * 311.0) - 0.5) * 0.04;
  col = mix(col, vec3(1.0), eflash * 0.7);
  color = vec4(clamp(col, 0.0, 1.0) * efade, 1.0);
}
