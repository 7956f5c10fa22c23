#includesharedshader 1
// Draws each spark of the swarm as a quad: six vertices per spark, read
// from the buffer the swarm's compute pass filled this frame.
layout(std430) readonly buffer ssbo1 { Spark sparks[]; };
uniform vec2 resolution;
out vec2 corner;
out vec3 tint;

void main() {
  const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                  vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));
  Spark s = sparks[gl_VertexID / 6];
  corner = corners[gl_VertexID % 6];
  tint = s.color.rgb;
  vec2 toClip = vec2(resolution.y / resolution.x, 1.0);
  gl_Position = vec4((s.position.xy + corner * s.position.z * 2.0) * toClip, 0.0, 1.0);
}
