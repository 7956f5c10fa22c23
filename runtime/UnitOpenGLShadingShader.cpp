/*
 * Assembles the GLSL text of a mesh shading program from string pieces and connects its inputs.
 * VertexSource and FragmentSource join the pieces in a fixed order, with Skinned, AlphaTest and
 * ShadowMap choosing among them; the constructor passes both texts to the base class and starts
 * Build, which calls BindAttributes before the link and BindVariables after it. The vertex stage
 * morphs, skins and transforms, and the fragment stage either lights the surface or writes depth
 * moments. Pieces share local names such as worldPosition and alpha, so a rename in one must be
 * followed in the others.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLShadingShader.h"

namespace gd {

namespace {

// Expects bare line feeds and puts a carriage return before each, so "a\nb" grows from 3 to 4
// characters. The reserve adds a sixteenth for this, 100 extra characters for a text of 1600;
// denser line breaks only cost a reallocation.
std::string CRLF(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

// These locations are repeated by the order of kNames in BindAttributes. A layout qualifier in the
// source takes precedence over glBindAttribLocation, so a change made only there has no effect.
const char* const kAttributes = R"(#version 430
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aTangent;
layout(location = 3) in vec2 aTexCoord0;
layout(location = 4) in vec2 aTexCoord1;
layout(location = 5) in vec4 aColor0;
layout(location = 6) in uvec4 aJoints0;
layout(location = 7) in uvec4 aJoints1;
layout(location = 8) in vec4 aWeights0;
layout(location = 9) in vec4 aWeights1;
layout(location = 10) in uint aVertexIndex;
)";

// Both stages include this same text, because a uniform block of one name has to be declared
// identically in all stages of a program. Under std140 the four matrices lie at byte offsets 0,
// 64, 128 and 192.
const char* const kFrameGlobals = R"(layout(std140, binding = 0) uniform uboFrameGlobals {
  mat4 inverseViewMatrix;
  mat4 modelMatrix;
  mat4 viewProjectionMatrix;
  mat4 normalMatrix;
} uFrameGlobals;
)";

// The std430 layout packs morphTargetWeights at 4 bytes per element, starting at byte 80 after the
// matrix and the uvec4; std140 would space them 16 bytes apart. In primitiveMetaData, x is the
// joint count, y the first joint of the skin, z the vertex count and w the number of morph
// targets.
const char* const kVertexBlocks = R"(struct MorphTargetVertex {
  vec4 position;
  vec4 normal;
  vec4 tangent;
  vec4 reversed;
};
layout(std430, binding = 3) buffer ssboMorphTargetVertices {
  MorphTargetVertex morphTargetVertices[];
};
layout(std430, binding = 4) buffer ssboNodeMeshPrimitiveMetaData {
  mat4 nodeMatrix;
  uvec4 primitiveMetaData;
  float morphTargetWeights[];
};
layout(std430, binding = 6) buffer ssboExternalData {
  mat4 externalModelMatrix;
};
)";

// Joined in for skinned variants only, so the others need no buffer at binding 2. The matrices of
// several skins can share the array, since each primitive brings its own start offset.
const char* const kJointBlock = R"(layout(std140, binding = 2) buffer ssboJointMatrices {
  mat4 jointMatrices[];
};
)";

// With 4 joints starting at entry 10, joint index 7 is clamped to 3 and reads entry 13, which
// keeps bad indices out of the next skin's matrices. The max with 1 stops a joint count of 0 from
// wrapping around in the unsigned subtraction. The inverse node matrix cancels the nodeMatrix that
// kVertexMain multiplies in just before, so a skinned mesh follows its joints and not its own
// node. The second four influences are skipped when their weights are all zero.
const char* const kSkinCode = R"(  // Joint indices beyond the skin are clamped to its last joint.
  uint o = primitiveMetaData.y;
  uint lastJoint = max(primitiveMetaData.x, 1u) - 1u;
  mat4 inverseNodeMatrix = inverse(nodeMatrix);
  mat4 skinMatrix = inverseNodeMatrix * ((jointMatrices[o + min(aJoints0.x, lastJoint)] * aWeights0.x) +
                                         (jointMatrices[o + min(aJoints0.y, lastJoint)] * aWeights0.y) +
                                         (jointMatrices[o + min(aJoints0.z, lastJoint)] * aWeights0.z) +
                                         (jointMatrices[o + min(aJoints0.w, lastJoint)] * aWeights0.w));
  if (any(notEqual(aWeights1, vec4(0.0)))) {
    skinMatrix += inverseNodeMatrix * ((jointMatrices[o + min(aJoints1.x, lastJoint)] * aWeights1.x) +
                                       (jointMatrices[o + min(aJoints1.y, lastJoint)] * aWeights1.y) +
                                       (jointMatrices[o + min(aJoints1.z, lastJoint)] * aWeights1.z) +
                                       (jointMatrices[o + min(aJoints1.w, lastJoint)] * aWeights1.w));
  }
)";

// Morph data is stored target after target: with 100 vertices, vertex 5 of target 2 is entry 205.
// With no targets the loop does not run and the attributes pass through unchanged. MODELSKIN is a
// placeholder that VertexSource replaces before the text reaches the compiler. Normals use the
// inverse transpose so that they stay perpendicular to the surface under non-uniform scaling, and
// aTangent.w supplies the sign of the bitangent.
const char* const kVertexMain = R"(  vec3 position = aPosition;
  vec3 normal = aNormal;
  vec3 tangent = aTangent.xyz;
  uint countVertices = primitiveMetaData.z;
  for (uint t = 0u; t < primitiveMetaData.w; t++) {
    float weight = morphTargetWeights[t];
    uint e = (t * countVertices) + aVertexIndex;
    position += morphTargetVertices[e].position.xyz * weight;
    normal += morphTargetVertices[e].normal.xyz * weight;
    tangent += morphTargetVertices[e].tangent.xyz * weight;
  }
  mat4 modelMatrix = externalModelMatrix * uFrameGlobals.modelMatrix * nodeMatrix MODELSKIN;
  mat3 normalMatrix = transpose(inverse(mat3(modelMatrix)));
  vNormal = normalize(normalMatrix * normal);
  vTangent = normalize(normalMatrix * tangent);
  vBitangent = cross(vNormal, vTangent) * aTangent.w;
  vTexCoord0 = aTexCoord0;
  vTexCoord1 = aTexCoord1;
  vColor = aColor0;
  vec4 worldPosition = modelMatrix * vec4(position, 1.0);
  vWorldSpacePosition = worldPosition.xyz / worldPosition.w;
)";

// The CPU side has to fill these blocks byte for byte: textureTransforms starts at offset 112, and
// one Light takes 128 bytes, the first at offset 16. Several integers carry other data.
// alphaCutOffFlagsTex0Tex1 holds the bits of the float cutoff in x, the flags in y and the slot
// codes in z and w. In Light.metaData, x is the type (1 directional, 2 point, 3 spot), y the
// shadow map layer with its top bit switching shadows off, and z and w the float bits of the spot
// cone's scale and offset.
const char* const kMaterial = R"(layout(std140, binding = 1) uniform uboMaterial {
  vec4 baseColorFactor;
  vec4 specularFactor;
  vec4 emissiveFactor;
  vec4 metallicRoughnessNormalScaleOcclusionStrengthFactor;
  vec4 sheenColorFactorSheenIntensityFactor;
  vec4 clearcoatFactorClearcoatRoughnessFactor;
  uvec4 alphaCutOffFlagsTex0Tex1;
  mat4 textureTransforms[16];
} uMaterial;
struct Light {
  uvec4 metaData;
  vec4 colorIntensity;
  vec4 positionRange;
  vec4 directionZFar;
  mat4 shadowMapMatrix;
};
layout(std430, binding = 5) buffer ssboLightData {
  uvec4 lightMetaData;
  Light lights[];
};
)";

const char* const kFunctions = R"(const float PI = 3.14159265358979323846;
uint slotCode(const in int s) {
  uint word = (s < 8) ? uMaterial.alphaCutOffFlagsTex0Tex1.z : uMaterial.alphaCutOffFlagsTex0Tex1.w;
  return (word >> (4u * uint(s & 7))) & 15u;
}
bool slotPresent(const in int s) {
  return slotCode(s) != 15u;
}
vec4 textureSlot(const in int s, const in vec4 defaultValue) {
  uint code = slotCode(s);
  if (code >= 2u) {
    return defaultValue;
  }
  vec2 uv = (code == 0u) ? vTexCoord0 : vTexCoord1;
  return texture(uTextures[s], (uMaterial.textureTransforms[s] * vec4(uv, 1.0, 1.0)).xy);
}
vec4 textureSlotSRGB(const in int s, const in vec4 defaultValue) {
  vec4 texel = textureSlot(s, defaultValue);
  if (slotCode(s) < 2u) {
    texel.rgb = mix(texel.rgb / 12.92, pow((texel.rgb + vec3(0.055)) / 1.055, vec3(2.4)), step(vec3(0.04045), texel.rgb));
  }
  return texel;
}
)";

// F is a Schlick Fresnel term whose grazing value fades out for reflectances below 0.02: a maximum
// of 0.01 gives 0.5. G already includes the division by 4 NdotL NdotV. dequantiseMoments maps a
// texel back to the depth powers that shadowIntensity needs, so the sampled maps must hold the
// matching encoded form, not the raw powers kShadowMain writes. shadowIntensity returns 0 for lit
// and 1 for fully shadowed; blending the moments 1% towards 0.5 keeps its equation system
// solvable, and the 0.005 depth offset counters self-shadowing.
const char* const kShadingFunctions = R"(vec3 F(const in vec3 c, const in float x) {
  float f = pow(1.0 - x, 5.0);
  return (clamp(50.0 * max(c.r, max(c.g, c.b)), 0.0, 1.0) * f) + ((1.0 - f) * c);
}
float D(const in float roughness, const in float x) {
  float a = roughness * roughness;
  float a2 = a * a;
  float d = (((x * a2) - x) * x) + 1.0;
  return a2 / (PI * d * d);
}
float G(const in float roughness, const in float nv, const in float nl) {
  float k = (roughness * roughness) * 0.5;
  return 0.25 / (((nv * (1.0 - k)) + k) * ((nl * (1.0 - k)) + k));
}
vec4 dequantiseMoments(const in vec4 stored) {
  return (stored + vec4(-0.035955884801, 0.0, 0.0, 0.0)) *
         mat4(vec4(0.2227744146, 0.0771972861, 0.7926986636, 0.0319417555),
              vec4(0.1549679261, 0.1394629426, 0.7963415838, -0.172282317),
              vec4(0.1451988946, 0.2120202157, 0.7258694464, -0.2758014811),
              vec4(0.163127443, 0.2591432266, 0.6539092497, -0.3376131734));
}
float shadowIntensity(const in vec4 m, const in float z) {
  vec4 b = mix(m, vec4(0.5), 0.01);
  float d = z - 0.005;
  float l32d22 = (-b.x * b.y) + b.z;
  float d22 = (-b.x * b.x) + b.y;
  float sigma = (-b.y * b.y) + b.w;
  float d33d22 = (sigma * d22) - (l32d22 * l32d22);
  float l32 = l32d22 / d22;
  vec3 c = vec3(1.0, d - b.x, d * d);
  c.z -= b.y + (l32 * c.y);
  c.y /= d22;
  c.z *= d22 / d33d22;
  c.y -= l32 * c.z;
  c.x -= (c.y * b.x) + (c.z * b.y);
  float p = c.y / c.z;
  float q = c.x / c.z;
  float r = sqrt(((p * p) * 0.25) - q);
  float z0 = d;
  float z1 = (-p * 0.5) - r;
  float z2 = (-p * 0.5) + r;
  vec4 s = (z2 < z0) ? vec4(z1, z0, 1.0, 1.0) : ((z1 < z0) ? vec4(z0, z1, 0.0, 1.0) : vec4(0.0));
  float quotient = ((s.x * z2) - (b.x * (s.x + z2)) + b.y) / ((z2 - s.y) * (z0 - z1));
  return clamp((s.z + (s.w * quotient)) * 1.03, 0.0, 1.0);
}
vec3 env(const in vec3 direction, const in float level) {
  return textureLod(uEnvMapTexture, direction, level).rgb;
}
vec3 specularImageLight(const in vec3 n, const in vec3 v, const in vec3 c, const in float roughness,
                        const in float cavity, const in float litIntensity, const in vec3 imageLightDirection) {
  vec3 R = normalize(reflect(v, n));
  float NdotV = clamp(abs(dot(n, v)) + 1e-5, 0.0, 1.0);
  float q = mix(1.0, litIntensity, max(0.0, dot(R, -imageLightDirection) * (1.0 - (roughness * roughness))));
  float occlusion = clamp((pow(NdotV + (cavity * q), roughness * roughness) - 1.0) + (cavity * q), 0.0, 1.0);
  vec2 ab = textureLod(uBRDFLUTTexture, vec2(roughness, NdotV), 0.0).xy;
  float maxLevel = float(uEnvMapMaxLevel);
  float level = clamp((maxLevel - 1.0) - (1.0 - (1.2 * log2(roughness))), 0.0, maxLevel);
  return env(R, level) * ((c * ab.x) + (ab.y * clamp(50.0 * max(c.r, max(c.g, c.b)), 0.0, 1.0))) * occlusion / PI;
}
)";

// The low four flag bits choose the model: 0 metallic-roughness, 1 specular-glossiness, 2 unlit,
// and anything else leaves the colour at zero. Bit 16 keeps the alpha in the output, 32 flips
// normals on back faces, 64 enables sheen and 128 clearcoat, so 81 (64 + 16 + 1) is a
// specular-glossiness surface with sheen and alpha. Diffuse and specular colours carry a factor
// PI, which the diffuse and image-light terms divide out. Roughness is kept at 0.001 or more,
// because zero would break D and the logarithm in specularImageLight.
const char* const kColorMain = R"(  uint flags = uMaterial.alphaCutOffFlagsTex0Tex1.y;
  uint shadingModel = flags & 15u;
  vec4 color = vec4(0.0);
  float litIntensity = 1.0;
  float alpha = 1.0;
  if (shadingModel <= 1u) {
    vec4 factor = uMaterial.metallicRoughnessNormalScaleOcclusionStrengthFactor;
    vec3 diffuseColor, specularColor;
    float roughness;
    if (shadingModel == 0u) {
      vec4 baseColor = textureSlotSRGB(0, vec4(1.0)) * uMaterial.baseColorFactor;
      vec4 mr = textureSlot(1, vec4(1.0));
      vec2 metallicRoughness = clamp(vec2(mr.b, mr.g) * factor.xy, vec2(0.0, 0.001), vec2(1.0));
      diffuseColor = baseColor.rgb * 0.96 * (1.0 - metallicRoughness.x) * PI;
      alpha = baseColor.a;
      specularColor = mix(vec3(0.04), baseColor.rgb, metallicRoughness.x) * PI;
      roughness = metallicRoughness.y;
    } else {
      vec4 sg = textureSlotSRGB(1, vec4(1.0)) * vec4(uMaterial.specularFactor.rgb, factor.y);
      vec4 diffuse = textureSlotSRGB(0, vec4(1.0)) * uMaterial.baseColorFactor *
                     vec4(vec3((1.0 - max(sg.r, max(sg.g, sg.b))) * PI), 1.0);
      diffuseColor = diffuse.rgb;
      alpha = diffuse.a;
      specularColor = sg.rgb * PI;
      roughness = clamp(1.0 - sg.a, 0.001, 1.0);
    }
    vec3 n;
    if (slotPresent(2)) {
      vec4 texel = textureSlot(2, vec4(0.0, 0.0, 1.0, 0.0));
      n = normalize(mat3(normalize(vTangent), normalize(vBitangent), normalize(vNormal)) *
                    normalize((texel.xyz - vec3(0.5)) * vec3(2.0 * factor.z, 2.0 * factor.z, 2.0)));
    } else {
      n = normalize(vNormal);
    }
    bool flip = ((flags & 32u) != 0u) && !gl_FrontFacing;
    if (flip) {
      n = -n;
    }
    float cavity = clamp(mix(1.0, textureSlot(3, vec4(1.0)).r, factor.w), 0.0, 1.0);
    vec4 emissive = textureSlotSRGB(4, vec4(1.0));
    float reflectance = max(specularColor.r, max(specularColor.g, specularColor.b));
    vec3 v = normalize(vCameraRelativePosition);
    vec3 imageLightDirection = (lightMetaData.x > 0u) ? lights[0].directionZFar.xyz : vec3(0.0, 0.0, -1.0);
    bool sheenActive = (flags & 64u) != 0u;
    bool clearcoatActive = (flags & 128u) != 0u;
    vec4 sheenColorIntensity = uMaterial.sheenColorFactorSheenIntensityFactor;
    if (sheenActive && slotPresent(5)) {
      sheenColorIntensity *= textureSlotSRGB(5, vec4(1.0));
    }
    float sheenRoughness = max(roughness, 1e-7);
    float clearcoatFactor = 0.0, clearcoatRoughness = 0.0;
    vec3 clearcoatNormal = normalize(vNormal);
    if (clearcoatActive) {
      clearcoatFactor = uMaterial.clearcoatFactorClearcoatRoughnessFactor.x;
      clearcoatRoughness = uMaterial.clearcoatFactorClearcoatRoughnessFactor.y;
      if (slotPresent(6)) {
        clearcoatFactor *= textureSlot(6, vec4(1.0)).r;
      }
      if (slotPresent(7)) {
        clearcoatRoughness *= textureSlot(7, vec4(1.0)).g;
      }
      if (slotPresent(8)) {
        vec4 texel = textureSlot(8, vec4(0.0, 0.0, 1.0, 0.0));
        clearcoatNormal = normalize(mat3(normalize(vTangent), normalize(vBitangent), normalize(vNormal)) *
                                    normalize((texel.xyz - vec3(0.5)) * 2.0));
      }
      if (flip) {
        clearcoatNormal = -clearcoatNormal;
      }
      clearcoatRoughness = clamp(clearcoatRoughness, 0.0, 1.0);
    }
    vec3 diffuseOutput = vec3(0.0), specularOutput = vec3(0.0), sheenOutput = vec3(0.0), clearcoatOutput = vec3(0.0);
    for (uint i = 0u; i < lightMetaData.x; i++) {
      Light l = lights[i];
      float a = 1.0;
      vec3 L = l.positionRange.xyz - vWorldSpacePosition;
      if ((uShadows != 0) && ((l.metaData.y & 0x80000000u) == 0u)) {
        bool shadowed = false;
        vec4 moments = vec4(0.0);
        float depth = 0.0;
        if ((l.metaData.x == 1u) || (l.metaData.x == 3u)) {
          vec4 s = l.shadowMapMatrix * vec4(vWorldSpacePosition, 1.0);
          s /= s.w;
          if (all(greaterThanEqual(s, vec4(-1.0))) && all(lessThanEqual(s, vec4(1.0)))) {
            s.xyz = (s.xyz * 0.5) + vec3(0.5);
            moments = textureLod(uNormalShadowMapArrayTexture, vec3(s.xy, float(l.metaData.y)), 0.0);
            depth = s.z;
            shadowed = true;
          }
        } else if (l.metaData.x == 2u) {
          moments = textureLod(uCubeMapShadowMapArrayTexture, vec4(normalize(-L), float(l.metaData.y)), 0.0);
          depth = clamp((length(L) - 0.01) / (max(1.0, l.directionZFar.w) - 0.01), 0.0, 1.0);
          shadowed = true;
        }
        if (shadowed) {
          a *= 1.0 - shadowIntensity(dequantiseMoments(moments), depth);
        }
        if (i == 0u) {
          litIntensity = a;
        }
      }
      vec3 lightDirection;
      if (l.metaData.x == 1u) {
        lightDirection = -l.directionZFar.xyz;
      } else if (l.metaData.x == 2u) {
        lightDirection = normalize(L);
      } else if (l.metaData.x == 3u) {
        lightDirection = normalize(L);
        float c = clamp((dot(normalize(l.directionZFar.xyz), -lightDirection) * uintBitsToFloat(l.metaData.z)) +
                        uintBitsToFloat(l.metaData.w), 0.0, 1.0);
        a *= c * c;
      } else {
        continue;
      }
      if (((l.metaData.x == 2u) || (l.metaData.x == 3u)) && (l.positionRange.w >= 0.0) && (length(L) > 0.0)) {
        a /= dot(L, L);
        if (l.positionRange.w > 0.0) {
          float ratio = length(L) / l.positionRange.w;
          a *= clamp(1.0 - (ratio * ratio * ratio * ratio), 0.0, 1.0);
        }
      }
      if (a > 0.0) {
        vec3 lightColor = l.colorIntensity.rgb * l.colorIntensity.w;
        vec3 vp = -v;
        vec3 h = normalize(vp + lightDirection);
        float nDotL = clamp(dot(n, lightDirection), 1e-5, 1.0);
        float nDotV = clamp(abs(dot(n, vp)) + 1e-5, 0.0, 1.0);
        float nDotH = clamp(dot(n, h), 0.0, 1.0);
        float vDotH = clamp(dot(vp, h), 0.0, 1.0);
        vec3 lit = cavity * nDotL * lightColor * a;
        float FD90 = 0.5 + (2.0 * vDotH * vDotH * roughness);
        vec3 Fd = (diffuseColor / PI) * (1.0 + ((FD90 - 1.0) * pow(1.0 - nDotV, 5.0))) *
                  (1.0 + ((FD90 - 1.0) * pow(1.0 - nDotL, 5.0)));
        diffuseOutput += Fd * lit;
        specularOutput += F(specularColor, vDotH) * D(roughness, nDotH) * G(roughness, nDotV, nDotL) * lit;
        if (sheenActive) {
          float r = sheenRoughness;
          float Dc = (2.0 + (1.0 / (r * r))) * pow(1.0 - (nDotH * nDotH), 1.0 / (2.0 * r * r)) / (2.0 * PI);
          float Vn = clamp(1.0 / (4.0 * (nDotL + nDotV - (nDotL * nDotV))), 0.0, 1.0);
          sheenOutput += sheenColorIntensity.rgb * sheenColorIntensity.a * Dc * Vn * PI * lit;
        }
        if (clearcoatActive) {
          float cnDotL = clamp(dot(clearcoatNormal, lightDirection), 1e-5, 1.0);
          float cnDotV = clamp(abs(dot(clearcoatNormal, vp)) + 1e-5, 0.0, 1.0);
          float cnDotH = clamp(dot(clearcoatNormal, h), 0.0, 1.0);
          vec3 clit = cavity * cnDotL * lightColor * a;
          clearcoatOutput += F(vec3(0.04), vDotH) * D(clearcoatRoughness, cnDotH) *
                             G(clearcoatRoughness, cnDotV, cnDotL) * clit;
        }
      }
    }
    diffuseOutput += env(n, float(uEnvMapMaxLevel)) * diffuseColor * cavity / PI;
    specularOutput += specularImageLight(n, v, specularColor, roughness, cavity, litIntensity, imageLightDirection);
    vec3 blend = vec3(0.0);
    if (clearcoatActive) {
      clearcoatOutput += specularImageLight(clearcoatNormal, v, vec3(0.04), clearcoatRoughness, cavity, litIntensity,
                                            imageLightDirection);
      blend = clearcoatFactor * F(vec3(0.04), clamp(dot(clearcoatNormal, -v), 0.0, 1.0));
    }
    color = vec4(((diffuseOutput + (emissive.rgb * uMaterial.emissiveFactor.rgb) + (sheenOutput * (1.0 - reflectance))) *
                  (vec3(1.0) - blend)) + mix(specularOutput, clearcoatOutput, blend),
                 alpha);
  } else if (shadingModel == 2u) {
    color = textureSlotSRGB(0, vec4(1.0)) * uMaterial.baseColorFactor *
            vec4(vec3((litIntensity * 0.25) + 0.75), 1.0);
  }
  alpha = color.a * vColor.a;
  oOutput = vec4(color.rgb * vColor.rgb, ((flags & 16u) != 0u) ? alpha : 1.0);
)";

// Writes the first four powers of the depth: 0.5 is stored as 0.5, 0.25, 0.125 and 0.0625. A
// positive uShadowPointLight.w selects distance to the light in place of projected depth; with a
// range of 10, a point 5.005 away gives 4.995 / 9.99 = 0.5. The closing alpha variable is there
// for kAlphaTest, which may follow in the same function.
const char* const kShadowMain = R"(  vec4 t = uFrameGlobals.viewProjectionMatrix * vec4(vWorldSpacePosition, 1.0);
  float d = ((t.z / t.w) * 0.5) + 0.5;
  if (uShadowPointLight.w > 0.0) {
    // Point-light faces: the distance metric the lookup compares with.
    d = clamp((length(vWorldSpacePosition - uShadowPointLight.xyz) - 0.01) / (max(1.0, uShadowPointLight.w) - 0.01),
              0.0, 1.0);
  }
  oOutput = vec4(d, d * d, d * d * d, d * d * d * d);
  float alpha = textureSlot(0, vec4(1.0)).a * uMaterial.baseColorFactor.w * vColor.w;
)";

// Works on the local variable alpha that either main body leaves in scope, so it can only be
// appended after one of them. The comparison is strict: a fragment whose alpha equals the cutoff
// is kept.
const char* const kAlphaTest = R"(  if (alpha < uintBitsToFloat(uMaterial.alphaCutOffFlagsTex0Tex1.x)) {
    discard;
  }
)";

}  // namespace

std::string TShadingShader::VertexSource(bool Skinned, bool ShadowMap) {
  std::string s = kAttributes;
  s += "out vec3 vWorldSpacePosition;\n";
  // FragmentSource leaves out the matching input under the same condition. The two must stay in
  // step, since an input that the fragment stage reads without a matching output fails the link.
  if (!ShadowMap) s += "out vec3 vCameraRelativePosition;\n";
  s += "out vec2 vTexCoord0;\nout vec2 vTexCoord1;\nout vec3 vNormal;\nout vec3 vTangent;\nout vec3 vBitangent;\n"
       "out vec4 vColor;\n";
  s += kFrameGlobals;
  s += kVertexBlocks;
  if (Skinned) s += kJointBlock;
  s += "void main() {\n";
  if (Skinned) s += kSkinCode;
  std::string body = kVertexMain;
  // The search text is 10 characters long because it includes the leading space. If kVertexMain
  // lost the placeholder, find would return npos and replace would throw std::out_of_range.
  body.replace(body.find(" MODELSKIN"), 10, Skinned ? " * skinMatrix" : "");
  s += body;
  // Column 3 of the inverse view matrix is the camera position in world space. The result points
  // from the camera to the surface, which is why kColorMain negates it for the direct lights but
  // passes it to reflect as it is.
  if (!ShadowMap) s += "  vCameraRelativePosition = vWorldSpacePosition - uFrameGlobals.inverseViewMatrix[3].xyz;\n";
  s += "  gl_Position = uFrameGlobals.viewProjectionMatrix * worldPosition;\n}\n";
  return CRLF(s);
}

std::string TShadingShader::FragmentSource(bool AlphaTest, bool ShadowMap) {
  std::string s = "#version 430\nlayout(location = 0) out vec4 oOutput;\nin vec3 vWorldSpacePosition;\n";
  if (!ShadowMap) s += "in vec3 vCameraRelativePosition;\n";
  s += "in vec2 vTexCoord0;\nin vec2 vTexCoord1;\nin vec3 vNormal;\nin vec3 vTangent;\nin vec3 vBitangent;\n"
       "in vec4 vColor;\n";
  s += "uniform sampler2D uBRDFLUTTexture;\nuniform samplerCube uEnvMapTexture;\n"
       "uniform sampler2DArray uNormalShadowMapArrayTexture;\nuniform samplerCubeArray uCubeMapShadowMapArrayTexture;\n"
       "uniform sampler2D uTextures[16];\nuniform int uEnvMapMaxLevel;\nuniform int uShadows;\n";
  if (ShadowMap) s += "uniform vec4 uShadowPointLight;\n";
  // GLSL needs declarations before use, which fixes this order: kFunctions reads the varyings,
  // uTextures and uMaterial, and kShadingFunctions reads PI from kFunctions as well as the
  // environment samplers declared above.
  s += kFrameGlobals;
  s += kMaterial;
  s += kFunctions;
  // specularImageLight picks blurrier mip levels for rougher surfaces: with uEnvMapMaxLevel at 10,
  // roughness 1 reads level 8 and roughness 0.5 level 6.8. It also darkens reflections near the
  // direction of light 0 by that light's shadow factor, so the first entry of the light buffer has
  // a special role.
  if (!ShadowMap) s += kShadingFunctions;
  s += "void main() {\n";
  // In the colour body, point and spot lights fall off with the squared distance, times a window
  // that reaches zero at the range: at distance 5 with range 10 the factor is 0.04 * 0.9375 =
  // 0.0375. A range of 0 drops the window, and a negative one drops the falloff altogether. A
  // light of unknown type is skipped.
  s += ShadowMap ? kShadowMain : kColorMain;
  if (AlphaTest) s += kAlphaTest;
  s += "}\n";
  return CRLF(s);
}

// Both source functions run before the base class is constructed, so they must depend on their
// arguments alone and not on members.
TShadingShader::TShadingShader(bool Skinned, bool AlphaTest, bool ShadowMap)
    : TOpenGLShader(VertexSource(Skinned, ShadowMap), FragmentSource(AlphaTest, ShadowMap), false) {
  // At this point the overrides below are in place and the members have their initial values, so
  // the locations that BindVariables stores are not overwritten afterwards.
  Build();
}

void TShadingShader::BindAttributes() {
  static const char* const kNames[] = {"aPosition", "aNormal",   "aTangent",  "aTexCoord0",
                                       "aTexCoord1", "aColor0",  "aJoints0",  "aJoints1",
                                       "aWeights0",  "aWeights1", "aVertexIndex"};
  // The array index is the location. Variants without skinning do not declare a use for the joint
  // and weight names, which is harmless, as binding a name that is not active raises no error.
  for (GLuint i = 0; i < 11; ++i) glBindAttribLocation(GLuint(ProgramHandle), i, kNames[i]);
}

// Runs while the program is current. A uniform that a variant lacks or does not use gets location
// -1, and glUniform calls silently ignore that value, so one list serves all variants.
void TShadingShader::BindVariables() {
  const GLuint p = GLuint(ProgramHandle);
  uBRDFLUTTexture = glGetUniformLocation(p, "uBRDFLUTTexture");
  uNormalShadowMapArrayTexture = glGetUniformLocation(p, "uNormalShadowMapArrayTexture");
  uCubeMapShadowMapArrayTexture = glGetUniformLocation(p, "uCubeMapShadowMapArrayTexture");
  uEnvMapTexture = glGetUniformLocation(p, "uEnvMapTexture");
  uTextures = glGetUniformLocation(p, "uTextures");
  uEnvMapMaxLevel = glGetUniformLocation(p, "uEnvMapMaxLevel");
  uShadows = glGetUniformLocation(p, "uShadows");
  uShadowPointLight = glGetUniformLocation(p, "uShadowPointLight");
  // Samplers of different types must not share a texture unit when drawing, and all of them would
  // start out on unit 0. The fixed units are a contract with the code that binds the textures.
  glUniform1i(uBRDFLUTTexture, 0);
  glUniform1i(uEnvMapTexture, 1);
  glUniform1i(uNormalShadowMapArrayTexture, 2);
  glUniform1i(uCubeMapShadowMapArrayTexture, 3);
  static const GLint kUnits[16] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // The location of an array uniform is that of its first element, so one call sets all 16.
  // Texture slot s is on unit 4 + s; the sheen texture in slot 5, for example, belongs on unit 9.
  glUniform1iv(uTextures, 16, kUnits);
  // With w at 0 the shadow variant writes projected depth until a caller sets a point light's
  // position and range.
  glUniform4f(uShadowPointLight, 0, 0, 0, 0);
}

}  // namespace gd
