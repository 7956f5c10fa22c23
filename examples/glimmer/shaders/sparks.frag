#includesharedshader 1
// A soft round glow, added onto the backdrop.
in vec2 corner;
in vec3 tint;
out vec4 color;

void main() {
  float d = dot(corner, corner);
  float glow = exp(-d * 5.0) + 0.6 * exp(-d * 40.0);
  color = vec4(tint * glow, 1.0);
}
