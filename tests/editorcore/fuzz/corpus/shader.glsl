uniform sampler2D t; // x
vec4 f(vec2 uv) {
  return texture2D(t, uv * 2.0) + vec4(gl_FragCoord.xy, 0u, 017);
}
/* open
