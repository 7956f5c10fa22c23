#version 430 core
// Separable-free 5x5 box blur through a shared tile, from an RGBA8 image into
// an RGBA32F image, plus a luminance histogram in an R32UI image.

#define TILE 8
const int RADIUS = 2;
const int APRON = TILE + 2 * RADIUS;

layout(local_size_x = TILE, local_size_y = TILE) in;

layout(binding = 0, rgba8) uniform readonly restrict image2D sourceImage;
layout(binding = 1, rgba32f) uniform writeonly restrict image2D blurredImage;
layout(binding = 2, r32ui) uniform coherent uimage2D histogramImage;

layout(std430, binding = 3) readonly buffer Weights {
  float kernelWeights[];
};

shared vec4 tile[APRON][APRON];

vec4 fetchClamped(ivec2 position) {
  ivec2 size = imageSize(sourceImage);
  return imageLoad(sourceImage, clamp(position, ivec2(0), size - 1));
}

uint luminanceBin(vec3 rgb) {
  float luminance = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
  return min(uint(luminance * 16.0), 15u);
}

void main() {
  ivec2 origin = ivec2(gl_WorkGroupID.xy) * TILE - RADIUS;
  for (int y = int(gl_LocalInvocationID.y); y < APRON; y += TILE)
    for (int x = int(gl_LocalInvocationID.x); x < APRON; x += TILE)
      tile[y][x] = fetchClamped(origin + ivec2(x, y));
  memoryBarrierShared();
  barrier();

  ivec2 local = ivec2(gl_LocalInvocationID.xy) + RADIUS;
  vec4 sum = vec4(0.0);
  float weightSum = 0.0;
  for (int dy = -RADIUS; dy <= RADIUS; ++dy) {
    for (int dx = -RADIUS; dx <= RADIUS; ++dx) {
      float w = kernelWeights[(dy + RADIUS) * (2 * RADIUS + 1) + dx + RADIUS];
      sum += w * tile[local.y + dy][local.x + dx];
      weightSum += w;
    }
  }
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (all(lessThan(pixel, imageSize(sourceImage)))) {
    vec4 blurred = sum / weightSum;
    imageStore(blurredImage, pixel, blurred);
    imageAtomicAdd(histogramImage, ivec2(luminanceBin(blurred.rgb), 0), 1u);
  }
}
