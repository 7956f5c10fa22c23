#version 430 core
/*
 * A small signed-distance-field scene: a sphere, a rounded box and a ground
 * plane, with soft shadows, a noise texture for the ground and fog.
 */

#define MAX_STEPS 96
#define MAX_DISTANCE 40.0
#define SURFACE_EPSILON 0.0005
#define SATURATE(x) clamp((x), 0.0, 1.0)
#define SMOOTH_MIN(a, b, k) \
  mix((b), (a), SATURATE(0.5 + 0.5 * ((b) - (a)) / (k))) - \
  (k) * SATURATE(0.5 + 0.5 * ((b) - (a)) / (k)) * (1.0 - SATURATE(0.5 + 0.5 * ((b) - (a)) / (k)))

#ifndef SHADOW_STEPS
#  define SHADOW_STEPS 32
#endif

#if defined(SHADOW_STEPS) && SHADOW_STEPS > 16
#  define SOFT_SHADOWS 1
#else
#  define SOFT_SHADOWS 0
#endif

layout(std140, binding = 0) uniform CameraBlock {
  mat4 inverseView;
  vec4 eyePosition;
  vec2 resolution;
} camera;

layout(location = 0) uniform float time;
uniform vec3 lightDirection;       // looked up by name
uniform int materialCount;         // looked up by name
layout(binding = 0) uniform sampler2D noiseTexture;

in RayData {
  vec3 origin;
  vec3 direction;
  vec2 screenUV;
} rayIn;

layout(location = 0) out vec4 fragmentColor;

struct Material {
  vec3 albedo;
  float roughness;
};

struct Hit {
  float distance;
  int materialId;
};

const Material materials[3] = Material[3](
    Material(vec3(0.8, 0.2, 0.1), 0.3),
    Material(vec3(0.1, 0.5, 0.9), 0.6),
    Material(vec3(0.6, 0.6, 0.55), 0.9));

float sphereDistance(vec3 point, vec3 center, float radius) { return length(point - center) - radius; }

float roundedBoxDistance(vec3 point, vec3 halfSize, float radius) {
  vec3 q = abs(point) - halfSize;
  return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0) - radius;
}

Hit closer(Hit a, Hit b) { return a.distance < b.distance ? a : b; }

Hit sceneDistance(vec3 point) {
  float bob = 0.25 * sin(time * 2.0);
  Hit sphere = Hit(sphereDistance(point, vec3(-0.8, 0.6 + bob, 0.0), 0.6), 0);
  float box = roundedBoxDistance(point - vec3(0.9, 0.5, 0.2), vec3(0.4, 0.4, 0.4), 0.08);
  Hit blended = Hit(SMOOTH_MIN(sphere.distance, box, 0.3), box < sphere.distance ? 1 : 0);
  Hit ground = Hit(point.y + 0.02 * textureLod(noiseTexture, point.xz * 0.25, 0.0).r, 2);
  return closer(blended, ground);
}

vec3 surfaceNormal(vec3 point) {
  const vec2 e = vec2(1e-3, 0.0);
  return normalize(vec3(sceneDistance(point + e.xyy).distance - sceneDistance(point - e.xyy).distance,
                        sceneDistance(point + e.yxy).distance - sceneDistance(point - e.yxy).distance,
                        sceneDistance(point + e.yyx).distance - sceneDistance(point - e.yyx).distance));
}

float shadowFactor(vec3 origin, vec3 direction) {
  float result = 1.0;
  float travelled = 0.02;
  for (int i = 0; i < SHADOW_STEPS; ++i) {
    float d = sceneDistance(origin + direction * travelled).distance;
    if (d < SURFACE_EPSILON) return 0.0;
#if SOFT_SHADOWS
    result = min(result, 8.0 * d / travelled);
#endif
    travelled += clamp(d, 0.01, 0.5);
    if (travelled > 8.0) break;
  }
  return SATURATE(result);
}

Hit march(vec3 origin, vec3 direction, out float travelled) {
  travelled = 0.0;
  Hit hit = Hit(MAX_DISTANCE, -1);
  for (int step = 0; step < MAX_STEPS; step++) {
    Hit h = sceneDistance(origin + direction * travelled);
    if (h.distance < SURFACE_EPSILON * travelled) { hit = h; break; }
    travelled += h.distance;
    if (travelled >= MAX_DISTANCE) break;
  }
  return hit;
}

void main() {
  vec3 direction = normalize(rayIn.direction);
  float travelled;
  Hit hit = march(rayIn.origin, direction, travelled);
  vec3 sky = mix(vec3(0.6, 0.7, 0.9), vec3(0.2, 0.3, 0.6), SATURATE(direction.y * 2.0));
  vec3 color = sky;
  if (hit.materialId >= 0 && hit.materialId < materialCount) {
    vec3 point = rayIn.origin + direction * travelled;
    vec3 normal = surfaceNormal(point);
    Material material = materials[hit.materialId];
    vec3 toLight = normalize(-lightDirection);
    float diffuse = max(dot(normal, toLight), 0.0) * shadowFactor(point + normal * 0.01, toLight);
    vec3 halfway = normalize(toLight - direction);
    float specular = pow(max(dot(normal, halfway), 0.0), mix(64.0, 4.0, material.roughness));
    switch (hit.materialId) {
      case 2:
        color = material.albedo * (0.15 + diffuse) * (0.75 + 0.25 * textureLod(noiseTexture, point.xz, 0.0).g);
        break;
      default:
        color = material.albedo * (0.15 + diffuse) + vec3(specular) * (1.0 - material.roughness);
        break;
    }
    color = mix(color, sky, 1.0 - exp(-0.02 * travelled * travelled));
  }
  fragmentColor = vec4(pow(color, vec3(1.0 / 2.2)), 1.0);
}
