#version 430 core
// Full-screen triangle for the ray marcher: three vertices, no attributes.

layout(std140, binding = 0) uniform CameraBlock {
  mat4 inverseView;
  vec4 eyePosition;   // w: field of view in degrees
  vec2 resolution;
} camera;

out RayData {
  vec3 origin;
  vec3 direction;
  vec2 screenUV;
} rayOut;

vec2 cornerOf(int vertexIndex) {
  return vec2((vertexIndex << 1) & 2, vertexIndex & 2);
}

void main()
{
  vec2 corner = cornerOf(gl_VertexID);
  vec2 ndc = corner * 2.0 - 1.0;
  float aspect = camera.resolution.x / camera.resolution.y;
  float focal = 1.0 / tan(radians(camera.eyePosition.w) * 0.5);
  vec4 viewDirection = vec4(ndc.x * aspect, ndc.y, -focal, 0.0);
  rayOut.origin = camera.eyePosition.xyz;
  rayOut.direction = (camera.inverseView * viewDirection).xyz;
  rayOut.screenUV = corner;
  gl_Position = vec4(ndc, 0.0, 1.0);
}
