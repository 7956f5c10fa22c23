#version 430
// Particle update: integrates positions, bounces off the floor, counts the
// particles still alive and keeps the highest speed per work group.
#extension GL_ARB_compute_shader : enable

#define LOCAL_SIZE 64
#define GRAVITY vec3(0.0, -9.81, 0.0)
#define BOUNCE_DAMPING 0.7

layout(local_size_x = LOCAL_SIZE, local_size_y = 1, local_size_z = 1) in;

struct Particle {
  vec4 position;   // w: age in seconds
  vec4 velocity;   // w: lifetime in seconds
};

layout(std430, binding = 0) buffer ParticleBuffer {
  Particle particles[];
};

layout(std430, binding = 1) coherent buffer Statistics {
  uint aliveCount;
  uint bounceCount;
  float groupMaxSpeed[];
} statistics;

layout(location = 0) uniform float deltaTime;
uniform uint particleCount;   // looked up by name

shared float speeds[LOCAL_SIZE];

bool isAlive(in Particle particle) { return particle.position.w < particle.velocity.w; }

void integrate(inout Particle particle, float dt) {
  particle.velocity.xyz += GRAVITY * dt;
  particle.position.xyz += particle.velocity.xyz * dt;
  particle.position.w += dt;
  if (particle.position.y < 0.0) {
    particle.position.y = -particle.position.y;
    particle.velocity.y = -particle.velocity.y * BOUNCE_DAMPING;
    atomicAdd(statistics.bounceCount, 1u);
  }
}

void main() {
  uint index = gl_GlobalInvocationID.x;
  uint local = gl_LocalInvocationIndex;
  float speed = 0.0;
  if (index < particleCount) {
    Particle particle = particles[index];
    if (isAlive(particle)) {
      integrate(particle, deltaTime);
      speed = length(particle.velocity.xyz);
      if (isAlive(particle)) atomicAdd(statistics.aliveCount, 1u);
    }
    particles[index] = particle;
  }
  speeds[local] = speed;
  memoryBarrierShared();
  barrier();
  for (uint stride = LOCAL_SIZE / 2u; stride > 0u; stride >>= 1) {
    if (local < stride) speeds[local] = max(speeds[local], speeds[local + stride]);
    memoryBarrierShared();
    barrier();
  }
  if (local == 0u) statistics.groupMaxSpeed[gl_WorkGroupID.x] = speeds[0];
}
