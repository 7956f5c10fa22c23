#version 430 core
// Rings, stripes and checkers chosen by the instance flags; some arithmetic
// in double precision and with integer bit operations on the way.

#define FLAG_RING    0x1u
#define FLAG_STRIPES 0x2u
#define FLAG_CHECKER 0x4u
#define HAS_FLAG(flags, f) (((flags) & (f)) != 0u)

in VertexOutput {
  flat uint instanceFlags;
  smooth vec4 color;
  noperspective vec2 localPosition;
} vertexIn;

layout(location = 0) out vec4 outputColor;
layout(location = 1) uniform int stripeCount;

double ringDistance(dvec2 p, double radius) {
  return abs(length(vec2(p)) - radius) * 1.0lf;
}

int checker(ivec2 cell) { return (cell.x ^ cell.y) & 1; }

void main() {
  vec4 c = vertexIn.color;
  uint flags = vertexIn.instanceFlags;
  if (HAS_FLAG(flags, FLAG_RING)) {
    double d = ringDistance(dvec2(vertexIn.localPosition), 0.6LF);
    if (d > 0.15lf) discard;
    c.rgb *= float(1.0 - d / 0.15);
  }
  if (HAS_FLAG(flags, FLAG_STRIPES)) {
    int stripe = int(floor((vertexIn.localPosition.x * 0.5 + 0.5) * float(stripeCount)));
    c.rgb *= (stripe % 2 == 0) ? 1.0 : 0.5;
  }
  if (HAS_FLAG(flags, FLAG_CHECKER)) {
    ivec2 cell = ivec2(floor(vertexIn.localPosition * 4.0 + 4.0));
    c.rgb = mix(c.rgb, c.bgr, float(checker(cell)));
  }
  uint bits = floatBitsToUint(c.a) >> 23u;
  c.a = gl_FrontFacing ? c.a : float(bits & 0xFFu) / 255.0;
  outputColor = c;
}
