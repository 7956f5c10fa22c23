#version 430 core
// Instanced quads: per-instance transforms and colours come from a storage
// buffer, the corner positions from a vertex attribute.

struct Instance {
  vec4 rotationScale;   // 2x2 matrix, column-major
  vec2 offset;
  uint packedColor;
  uint flags;
};

layout(std430, binding = 2) readonly buffer InstanceBuffer {
  Instance instances[];
};

layout(location = 0) in vec2 cornerPosition;

uniform mat3 viewTransform;   // looked up by name

out VertexOutput {
  flat uint instanceFlags;
  smooth vec4 color;
  noperspective vec2 localPosition;
} vertexOut;

vec4 unpackColor(uint packedBits) { return unpackUnorm4x8(packedBits); }

void main() {
  Instance instance = instances[gl_InstanceID];
  mat2 rotation = mat2(instance.rotationScale.xy, instance.rotationScale.zw);
  vec3 world = viewTransform * vec3(rotation * cornerPosition + instance.offset, 1.0);
  vertexOut.instanceFlags = instance.flags ^ uint(gl_InstanceID & 1);
  vertexOut.color = unpackColor(instance.packedColor);
  vertexOut.localPosition = cornerPosition;
  gl_Position = vec4(world.xy, 0.0, 1.0);
}
