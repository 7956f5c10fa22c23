/*
 * Keeps the words whose spelling must survive minification and answers whether a given word is one
 * of them. BuildGLSLReservedWords merges the constant tables, generated swizzles, the caller's
 * extra words and the non-replace list into list_, sorted and free of duplicates, and fills set_
 * from it. ReserveExtensionNames adds the names found on a shader's #extension lines through
 * Insert, which updates both containers together. IsReserved reads only set_ and two name
 * prefixes, so list_ and set_ must hold the same words after every change. Words are compared byte
 * for byte, so case matters.
 */
#include "shadersource/GLSLReservedWords.h"

#include <algorithm>
#include <array>

#include "base/TextLines.h"

namespace gd {

namespace {

// The order and grouping of the entries have no effect, because BuildGLSLReservedWords sorts
// everything it merges. The counts in the group headings are plain text: the array takes its size
// from the entries, so update a heading by hand when adding a word. Matching is exact, which is
// why spellings that differ only in case, such as "bitcount" and "bitCount", need an entry each. A
// word may also appear in another table, as "std140" does, since duplicates are dropped during the
// merge.
constexpr std::string_view kFixedTable[] = {
    // Vector and matrix types (60)
    "vec2", "vec3", "vec4", "bvec2", "bvec3", "bvec4", "dvec2", "dvec3", "dvec4", "fvec2", "fvec3",
    "fvec4", "hvec2", "hvec3", "hvec4", "ivec2", "ivec3", "ivec4", "uvec2", "uvec3", "uvec4",
    "uivec2", "uivec3", "uivec4", "mat2", "mat3", "mat4", "mat2x2", "mat2x3", "mat2x4", "mat3x2",
    "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "dmat2", "dmat3", "dmat4", "dmat2x2",
    "dmat2x3", "dmat2x4", "dmat3x2", "dmat3x3", "dmat3x4", "dmat4x2", "dmat4x3", "dmat4x4",
    "umat2", "umat3", "umat4", "umat2x2", "umat2x3", "umat2x4", "umat3x2", "umat3x3", "umat3x4",
    "umat4x2", "umat4x3", "umat4x4",
    // Keywords, qualifiers and reserved words (64)
    "asm", "attribute", "break", "buffer", "case", "cast", "centroid", "class", "const",
    "continue", "default", "discard", "do", "enum", "extern", "external", "false", "fixed", "flat",
    "for", "goto", "half", "highp", "in", "inline", "inout", "input", "interface", "invariant",
    "layout", "long", "lowp", "mediump", "namespace", "noinline", "noperspective", "out", "output",
    "packed", "patch", "precision", "public", "readonly", "return", "sample", "short", "sizeof",
    "smooth", "static", "struct", "switch", "subroutine", "template", "this", "true", "typedef",
    "uniform", "union", "unsigned", "using", "varying", "volatile", "while", "writeonly",
    // Further type names (73)
    "bool", "double", "float", "gimage1D", "gimage1DArray", "gimage2D", "gimage2DArray",
    "gimage2DMS", "gimage2DMSArray", "gimage2DRect", "gimage3D", "gimageBuffer", "gimageCube",
    "gimageCubeArray", "image", "int", "isampler1D", "isampler1DArray", "isampler2D",
    "isampler2DArray", "isampler2DMS", "isampler2DMSArray", "isampler2DRect", "isampler3D",
    "isamplerBuffer", "isamplerCube", "isamplerCubeArray", "sampler1D", "sampler1DShadow",
    "sampler1DArray", "sampler1DArrayShadow", "sampler2D", "sampler2DRect", "sampler2DShadow",
    "sampler2DArray", "sampler2DArrayRect", "sampler2DArrayShadow", "sampler2DMS",
    "sampler2DMSArray", "sampler2DRectShadow", "sampler3D", "sampler3DRect", "sampler3DRectShadow",
    "sampler3DArray", "samplerBuffer", "samplerCube", "samplerCubeArray", "samplerCubeShadow",
    "samplerCubeArrayShadow", "uint", "usampler1D", "usampler1DShadow", "usampler1DArray",
    "usampler1DArrayShadow", "usampler2D", "usampler2DRect", "usampler2DShadow", "usampler2DArray",
    "usampler2DArrayRect", "usampler2DArrayShadow", "usampler2DMS", "usampler2DMSArray",
    "usampler2DRectShadow", "usampler3D", "usampler3DRect", "usampler3DRectShadow",
    "usampler3DArray", "usamplerBuffer", "usamplerCube", "usamplerCubeArray", "usamplerCubeShadow",
    "usamplerCubeArrayShadow", "void",
    // Built-in functions (211)
    "EmitStreamVertex", "EmitVertex", "EndPrimitive", "EndStreamPrimitive", "abs", "acos", "acosh",
    "any", "asin", "asinh", "atan", "atanh", "atomicAdd", "atomicAnd", "atomicCompSwap",
    "atomicCounter", "atomicCounterDecrement", "atomicCounterIncrement", "atomicExchange",
    "atomicMax", "atomicMin", "atomicOr", "atomicXor", "barrier", "bitcount", "bitCount",
    "bitfieldExtract", "bitfieldInsert", "bitfieldReverse", "ceil", "clamp", "cos", "cosh",
    "cross", "dFdx", "dFdxCoarse", "dFdxFine", "dFdy", "dFdyCoarse", "dFdyFine", "degrees",
    "determinant", "distance", "dot", "exp", "exp2", "faceforward", "findLSB", "findMSB",
    "floatBitsToInt", "floatBitsToUInt", "floor", "fma", "fract", "frexp", "ftransform", "fwidth",
    "fwidthCoarse", "fwidthFine", "greaterThan", "greaterThanEqual", "groupMemoryBarrier",
    "imageAtomicAdd", "imageAtomicAnd", "imageAtomicCompSwap", "imageAtomicExchange",
    "imageAtomicMax", "imageAtomicMin", "imageAtomicOr", "imageAtomicXor", "imageLoad",
    "imageSamples", "imageSize", "imageStore", "imulExtended", "intBitsToFloat",
    "interpolateAtCentroid", "interpolateAtOffset", "interpolateAtSample", "inverse",
    "inversesqrt", "isinf", "isnan", "ldexp", "length", "lessThan", "lessThanEqual", "log", "log2",
    "matrixCompMult", "max", "memoryBarrier", "memoryBarrierAtomicCounter", "memoryBarrierBuffer",
    "memoryBarrierImage", "memoryBarrierShared", "min", "mix", "mod", "modf", "noise1", "noise2",
    "noise3", "noise4", "normalize", "not", "notEqual", "outerProduct", "packDouble2x32",
    "packHalf2x16", "packSnorm2x16", "packSnorm4x8", "packUnorm2x16", "packUnorm4x8", "pow",
    "radians", "reflect", "refract", "round", "roundEven", "shadow1D", "shadow1DLod",
    "shadow1DProj", "shadow1DProjLod", "shadow2D", "shadow2DLod", "shadow2DProj",
    "shadow2DProjLod", "sign", "sin", "sinh", "smoothstep", "sqrt", "step", "tan", "tanh",
    "texelFetch", "texelFetchOffset", "texture", "texture1D", "texture1DGrad",
    "texture1DGradOffset", "texture1DLod", "texture1DLodOffset", "texture1DOffset",
    "texture1DProj", "texture1DProjGrad", "texture1DProjGradOffset", "texture1DProjLod",
    "texture1DProjLodOffset", "texture1DProjOffset", "texture2D", "texture2DGrad",
    "texture2DGradOffset", "texture2DLod", "texture2DLodOffset", "texture2DOffset",
    "texture2DProj", "texture2DProjGrad", "texture2DProjGradOffset", "texture2DProjLod",
    "texture2DProjLodOffset", "texture2DProjOffset", "texture3D", "texture3DGrad",
    "texture3DGradOffset", "texture3DLod", "texture3DLodOffset", "texture3DOffset",
    "texture3DProj", "texture3DProjGrad", "texture3DProjGradOffset", "texture3DProjLod",
    "texture3DProjLodOffset", "texture3DProjOffset", "textureCube", "textureCubeGrad",
    "textureCubeGradOffset", "textureCubeLod", "textureCubeLodOffset", "textureCubeOffset",
    "textureGather", "textureGatherOffset", "textureGatherOffsets", "textureGrad",
    "textureGradOffset", "textureLod", "textureLodOffset", "textureOffset", "textureProj",
    "textureProjGrad", "textureProjGradOffset", "textureProjLod", "textureProjLodOffset",
    "textureProjOffset", "textureQueryLevels", "textureQueryLod", "textureSamples", "textureSize",
    "transpose", "trunc", "uaddCarry", "uintBitsToFloat", "umulExtended", "unpackDouble2x32",
    "unpackHalf2x16", "unpackSnorm2x16", "unpackSnorm4x8", "unpackUnorm2x16", "unpackUnorm4x8",
    "usubBorrow",
    // Built-in variables, blocks and constants (177)
    "gl_BackColor", "gl_BackLightModelProduct", "gl_BackLightProduct", "gl_BackMaterial",
    "gl_BackSecondaryColor", "gl_ClipDistance", "gl_ClipPlane", "gl_ClipVertex", "gl_Color",
    "gl_DepthRange", "gl_DepthRangeParameters", "gl_EyePlaneQ", "gl_EyePlaneR", "gl_EyePlaneS",
    "gl_EyePlaneT", "gl_Fog", "gl_FogCoord", "gl_FogFragCoord", "gl_FogParameters", "gl_FragColor",
    "gl_FragCoord", "gl_FragData", "gl_FragDepth", "gl_FrontColor", "gl_FrontFacing",
    "gl_FrontLightModelProduct", "gl_FrontLightProduct", "gl_FrontMaterial",
    "gl_FrontSecondaryColor", "gl_GlobalInvocationID", "gl_HelperInvocation", "gl_InstanceID",
    "gl_InvocationID", "gl_Layer", "gl_LightModel", "gl_LightModelParameters",
    "gl_LightModelProducts", "gl_LightProducts", "gl_LightSource", "gl_LightSourceParameters",
    "gl_LocalInvocationID", "gl_LocalInvocationIndex", "gl_MaterialParameters",
    "gl_MaxAtomicCounterBindings", "gl_MaxAtomicCounterBufferSize", "gl_MaxClipDistances",
    "gl_MaxClipPlanes", "gl_MaxCombinedAtomicCounterBuffers", "gl_MaxCombinedAtomicCounters",
    "gl_MaxCombinedClipAndCullDistances", "gl_MaxCombinedImageUniforms",
    "gl_MaxCombinedImageUnitsAndFragmentOutputs", "gl_MaxCombinedShaderOutputResources",
    "gl_MaxCombinedTextureImageUnits", "gl_MaxComputeAtomicCounterBuffers",
    "gl_MaxComputeAtomicCounters", "gl_MaxComputeImageUniforms", "gl_MaxComputeTextureImageUnits",
    "gl_MaxComputeUniformComponents", "gl_MaxComputeWorkGroupCount", "gl_MaxComputeWorkGroupSize",
    "gl_MaxCullDistances", "gl_MaxDrawBuffers", "gl_MaxFragmentAtomicCounterBuffers",
    "gl_MaxFragmentAtomicCounters", "gl_MaxFragmentImageUniforms", "gl_MaxFragmentInputComponents",
    "gl_MaxFragmentUniformComponents", "gl_MaxFragmentUniformVectors",
    "gl_MaxGeometryAtomicCounterBuffers", "gl_MaxGeometryAtomicCounters",
    "gl_MaxGeometryImageUniforms", "gl_MaxGeometryInputComponents",
    "gl_MaxGeometryOutputComponents", "gl_MaxGeometryOutputVertices",
    "gl_MaxGeometryTextureImageUnits", "gl_MaxGeometryTotalOutputComponents",
    "gl_MaxGeometryUniformComponents", "gl_MaxGeometryVaryingComponents", "gl_MaxImageSamples",
    "gl_MaxImageUnits", "gl_MaxLights", "gl_MaxPatchVertices", "gl_MaxProgramTexelOffset",
    "gl_MaxSamples", "gl_MaxTessControlAtomicCounterBuffers", "gl_MaxTessControlAtomicCounters",
    "gl_MaxTessControlImageUniforms", "gl_MaxTessControlInputComponents",
    "gl_MaxTessControlOutputComponents", "gl_MaxTessControlTextureImageUnits",
    "gl_MaxTessControlTotalOutputComponents", "gl_MaxTessControlUniformComponents",
    "gl_MaxTessEvaluationAtomicCounterBuffers", "gl_MaxTessEvaluationAtomicCounters",
    "gl_MaxTessEvaluationImageUniforms", "gl_MaxTessEvaluationInputComponents",
    "gl_MaxTessEvaluationOutputComponents", "gl_MaxTessEvaluationTextureImageUnits",
    "gl_MaxTessEvaluationUniformComponents", "gl_MaxTessGenLevel", "gl_MaxTessPatchComponents",
    "gl_MaxTextureCoords", "gl_MaxTextureImageUnits", "gl_MaxTextureUnits",
    "gl_MaxTransformFeedbackBuffers", "gl_MaxTransformFeedbackInterleavedComponents",
    "gl_MaxVaryingComponents", "gl_MaxVaryingFloats", "gl_MaxVaryingVectors",
    "gl_MaxVertexAtomicCounterBuffers", "gl_MaxVertexAtomicCounters", "gl_MaxVertexAttribs",
    "gl_MaxVertexImageUniforms", "gl_MaxVertexOutputComponents", "gl_MaxVertexTextureImageUnits",
    "gl_MaxVertexUniformComponents", "gl_MaxVertexUniformVectors", "gl_MaxViewports",
    "gl_MinProgramTexelOffset", "gl_ModelViewMatrix", "gl_ModelViewMatrixInverse",
    "gl_ModelViewMatrixInverseTranspose", "gl_ModelViewMatrixTranspose",
    "gl_ModelViewProjectionMatrix", "gl_ModelViewProjectionMatrixInverse",
    "gl_ModelViewProjectionMatrixInverseTranspose", "gl_ModelViewProjectionMatrixTranspose",
    "gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2", "gl_MultiTexCoord3",
    "gl_MultiTexCoord4", "gl_MultiTexCoord5", "gl_MultiTexCoord6", "gl_MultiTexCoord7",
    "gl_Normal", "gl_NormalMatrix", "gl_NormalScale", "gl_NumWorkGroups", "gl_ObjectPlaneQ",
    "gl_ObjectPlaneR", "gl_ObjectPlaneS", "gl_ObjectPlaneT", "gl_PatchVerticesIn", "gl_PerVertex",
    "gl_Point", "gl_PointParameters", "gl_PointSize", "gl_Position", "gl_PrimitiveID",
    "gl_PrimitiveIDIn", "gl_ProjectionMatrix", "gl_ProjectionMatrixInverse",
    "gl_ProjectionMatrixInverseTranspose", "gl_ProjectionMatrixTranspose", "gl_SampleID",
    "gl_SampleMask", "gl_SampleMaskIn", "gl_SamplePosition", "gl_SecondaryColor", "gl_TessCoord",
    "gl_TessLevelInner", "gl_TessLevelOuter", "gl_TexCoord", "gl_TextureEnvColor",
    "gl_TextureMatrix", "gl_TextureMatrixInverse", "gl_TextureMatrixInverseTranspose",
    "gl_TextureMatrixTranspose", "gl_Vertex", "gl_VertexID", "gl_ViewportIndex", "gl_WorkGroupID",
    "gl_WorkGroupSize", "gl_in", "gl_out",
    // Layout and stage words (20)
    "cw", "ccw", "early_fragment_tests", "equal_spacing", "fractional_even_spacing",
    "fractional_odd_spacing", "invocations", "isolines", "local_size_x", "local_size_y",
    "local_size_z", "location", "max_vertices", "point_mode", "quads", "std140", "std430",
    "triangles", "triangle_strip", "vertices",
    // Preprocessor words without the marker, extension behaviours and predefined macros (25)
    "GLSL_ES", "GL_FRAGMENT_PRECISION_HIGH", "__FILE__", "__LINE__", "__VERSION__", "all", "core",
    "define", "defined", "disable", "elif", "else", "enable", "endif", "error", "extension", "if",
    "ifdef", "ifndef", "line", "pragma", "require", "undef", "version", "warn",
    // Directive words with the marker (16)
    "#", "#define", "#defined", "#elif", "#else", "#endif", "#error", "#extension", "#if",
    "#ifdef", "#ifndef", "#line", "#pragma", "#section", "#undef", "#version",
    // Render-state and other words (24)
    "alphaTest", "always", "blend", "color", "defaults", "depthTest", "depthWrite", "dst_alpha",
    "dst_color", "equal", "gequal", "greater", "lequal", "less", "main", "never", "notequal",
    "one", "one_minus_dst_alpha", "one_minus_src_alpha", "src_alpha", "src_color", "ul", "zero",
};

// From the OpenGL Shading Language 4.30 specification (and the compatibility
// profile it includes): every word a 4.30 shader may use with a fixed meaning
// that the table above misses. Renaming any of them breaks the shader.
constexpr std::string_view kGLSL430Additions[] = {
    // Keywords and words reserved for future use (section 3.6).
    "shared", "coherent", "restrict", "atomic_uint", "precise", "if", "else", "common", "partition",
    "active", "resource", "superp", "filter",
    // Opaque image types (section 4.1.7.2).
    "image1D", "iimage1D", "uimage1D", "image2D", "iimage2D", "uimage2D", "image3D", "iimage3D",
    "uimage3D", "image2DRect", "iimage2DRect", "uimage2DRect", "imageCube", "iimageCube",
    "uimageCube", "imageBuffer", "iimageBuffer", "uimageBuffer", "image1DArray", "iimage1DArray",
    "uimage1DArray", "image2DArray", "iimage2DArray", "uimage2DArray", "imageCubeArray",
    "iimageCubeArray", "uimageCubeArray", "image2DMS", "iimage2DMS", "uimage2DMS",
    "image2DMSArray", "iimage2DMSArray", "uimage2DMSArray",
    // Layout qualifier identifiers (section 4.4), with the block layout words
    // of later versions that drivers accept in 4.30 shaders (align, component, xfb_*).
    "binding", "offset", "align", "index", "component", "row_major", "column_major", "std140",
    "std430", "packed", "points", "lines", "lines_adjacency", "triangles_adjacency", "line_strip",
    "stream", "origin_upper_left", "pixel_center_integer", "depth_any", "depth_greater",
    "depth_less", "depth_unchanged", "xfb_buffer", "xfb_offset", "xfb_stride",
    // Image format layout qualifiers (section 4.4.7).
    "rgba32f", "rgba16f", "rg32f", "rg16f", "r11f_g11f_b10f", "r32f", "r16f", "rgba16", "rgb10_a2",
    "rgba8", "rg16", "rg8", "r16", "r8", "rgba16_snorm", "rgba8_snorm", "rg16_snorm", "rg8_snorm",
    "r16_snorm", "r8_snorm", "rgba32i", "rgba16i", "rgba8i", "rg32i", "rg16i", "rg8i", "r32i",
    "r16i", "r8i", "rgba32ui", "rgba16ui", "rgb10_a2ui", "rgba8ui", "rg32ui", "rg16ui", "rg8ui",
    "r32ui", "r16ui", "r8ui",
    // Built-in variables (section 7).
    "gl_PointCoord", "gl_NumSamples",
    // Members of built-in structures, selected after a dot: gl_DepthRange
    // (section 7.4) and the compatibility profile's state structures.
    "near", "far", "diff", "emission", "ambient", "diffuse", "specular", "shininess", "position",
    "halfVector", "spotDirection", "spotExponent", "spotCutoff", "spotCosCutoff",
    "constantAttenuation", "linearAttenuation", "quadraticAttenuation", "sceneColor", "size",
    "sizeMin", "sizeMax", "fadeThresholdSize", "distanceConstantAttenuation",
    "distanceLinearAttenuation", "distanceQuadraticAttenuation", "density", "start", "end",
    "scale",
    // Built-in functions (section 8, with the compatibility profile's
    // rectangle-texture functions).
    "floatBitsToUint", "texture2DRect", "texture2DRectProj", "shadow2DRect", "shadow2DRectProj",
    // Version profiles, pragmas and predefined macros (section 3.3).
    "compatibility", "es", "GL_ES", "GL_core_profile", "GL_compatibility_profile",
    "GL_es_profile", "STDGL", "optimize", "debug", "on", "off",
    // Functions of extensions a 4.30 shader may enable with "#extension"
    // (as the reference compiler declares them for 4.30).
    "absoluteDifference", "addSaturate", "allInvocationsARB", "allInvocationsEqualARB",
    "anyInvocationARB", "atomicLoad", "atomicStore", "average", "averageRounded",
    "beginInvocationInterlockARB", "controlBarrier", "countLeadingZeros", "countTrailingZeros",
    "debugPrintfEXT", "endInvocationInterlockARB", "helperInvocationEXT", "imageAtomicLoad",
    "imageAtomicStore", "max3", "mid3", "min3", "multiply32x16", "shadow1DGradARB",
    "shadow1DProjGradARB", "shadow2DGradARB", "shadow2DRectGradARB", "shadow2DRectProjGradARB", "shadow2DProjGradARB", "subgroupAdd", "subgroupAll",
    "subgroupAllEqual", "subgroupAnd", "subgroupAny", "subgroupBallot", "subgroupBallotBitCount",
    "subgroupBallotBitExtract", "subgroupBallotExclusiveBitCount", "subgroupBallotFindLSB",
    "subgroupBallotFindMSB", "subgroupBallotInclusiveBitCount", "subgroupBarrier",
    "subgroupBroadcast", "subgroupBroadcastFirst", "subgroupClusteredAdd", "subgroupClusteredAnd",
    "subgroupClusteredMax", "subgroupClusteredMin", "subgroupClusteredMul", "subgroupClusteredOr",
    "subgroupClusteredXor", "subgroupElect", "subgroupExclusiveAdd", "subgroupExclusiveAnd",
    "subgroupExclusiveMax", "subgroupExclusiveMin", "subgroupExclusiveMul", "subgroupExclusiveOr",
    "subgroupExclusiveXor", "subgroupInclusiveAdd", "subgroupInclusiveAnd", "subgroupInclusiveMax",
    "subgroupInclusiveMin", "subgroupInclusiveMul", "subgroupInclusiveOr", "subgroupInclusiveXor",
    "subgroupInverseBallot", "subgroupMax", "subgroupMemoryBarrier", "subgroupMemoryBarrierBuffer",
    "subgroupMemoryBarrierImage", "subgroupMemoryBarrierShared", "subgroupMin", "subgroupMul",
    "subgroupOr", "subgroupPartitionNV", "subgroupPartitionedAddNV", "subgroupPartitionedAndNV",
    "subgroupPartitionedExclusiveAddNV", "subgroupPartitionedExclusiveAndNV",
    "subgroupPartitionedExclusiveMaxNV", "subgroupPartitionedExclusiveMinNV",
    "subgroupPartitionedExclusiveMulNV", "subgroupPartitionedExclusiveOrNV",
    "subgroupPartitionedExclusiveXorNV", "subgroupPartitionedInclusiveAddNV",
    "subgroupPartitionedInclusiveAndNV", "subgroupPartitionedInclusiveMaxNV",
    "subgroupPartitionedInclusiveMinNV", "subgroupPartitionedInclusiveMulNV",
    "subgroupPartitionedInclusiveOrNV", "subgroupPartitionedInclusiveXorNV",
    "subgroupPartitionedMaxNV", "subgroupPartitionedMinNV", "subgroupPartitionedMulNV",
    "subgroupPartitionedOrNV", "subgroupPartitionedXorNV", "subgroupQuadBroadcast",
    "subgroupQuadSwapDiagonal", "subgroupQuadSwapHorizontal", "subgroupQuadSwapVertical",
    "subgroupShuffle", "subgroupShuffleDown", "subgroupShuffleUp", "subgroupShuffleXor",
    "subgroupXor", "subtractSaturate", "texelGradFetch", "texelGradFetchOffset", "texelProjFetch",
    "texelProjFetchOffset", "texelProjGradFetch", "texture1DGradARB", "texture1DProjGradARB",
    "texture2DGradARB", "texture2DProjGradARB", "texture2DRectGradARB", "texture2DRectProjGradARB",
    "texture3DGradARB", "texture3DProjGradARB", "textureCubeGradARB", "textureQueryLOD",
};

#include "shadersource/GLSLBuiltinWords.inc"

// GLSL 4.60 words with a fixed meaning that neither table above holds, and
// those of the extensions a shader may enable: keywords and qualifiers,
// sized and vector types, layout identifiers, and the names of the
// control-flow attributes. Renaming any of them changes what the shader
// means or makes it fail.
constexpr std::string_view kGLSL460Additions[] = {
    // Keywords and words reserved for future use (4.60 section 3.6), and
    // the types and qualifiers of the SPIR-V dialect.
    "atomic_uint", "precise", "superp", "sampler", "samplerShadow", "subpassInput", "isubpassInput",
    "usubpassInput", "subpassInputMS", "isubpassInputMS", "usubpassInputMS", "texture1DArray",
    "texture2DArray", "texture2DMS", "texture2DMSArray", "texture3D", "textureBuffer", "textureCubeArray",
    "texture2DRect", "itexture1D", "itexture1DArray", "itexture2D", "itexture2DArray", "itexture2DMS",
    "itexture2DMSArray", "itexture2DRect", "itexture3D", "itextureBuffer", "itextureCube",
    "itextureCubeArray", "utexture1D", "utexture1DArray", "utexture2D", "utexture2DArray", "utexture2DMS",
    "utexture2DMSArray", "utexture2DRect", "utexture3D", "utextureBuffer", "utextureCube",
    "utextureCubeArray", "samplerExternalOES", "__samplerExternal2DY2YEXT",
    // Sized scalar, vector and matrix types (GL_EXT_shader_explicit_arithmetic_types*,
    // GL_ARB_gpu_shader_int64, GL_AMD_gpu_shader_half_float, GL_AMD_gpu_shader_int16).
    "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t", "float16_t",
    "float32_t", "float64_t", "i8vec2", "i8vec3", "i8vec4", "u8vec2", "u8vec3", "u8vec4", "i16vec2",
    "i16vec3", "i16vec4", "u16vec2", "u16vec3", "u16vec4", "i32vec2", "i32vec3", "i32vec4", "u32vec2",
    "u32vec3", "u32vec4", "i64vec2", "i64vec3", "i64vec4", "u64vec2", "u64vec3", "u64vec4", "f16vec2",
    "f16vec3", "f16vec4", "f32vec2", "f32vec3", "f32vec4", "f64vec2", "f64vec3", "f64vec4", "f16mat2",
    "f16mat3", "f16mat4", "f16mat2x2", "f16mat2x3", "f16mat2x4", "f16mat3x2", "f16mat3x3", "f16mat3x4",
    "f16mat4x2", "f16mat4x3", "f16mat4x4", "f32mat2", "f32mat3", "f32mat4", "f32mat2x2", "f32mat2x3",
    "f32mat2x4", "f32mat3x2", "f32mat3x3", "f32mat3x4", "f32mat4x2", "f32mat4x3", "f32mat4x4", "f64mat2",
    "f64mat3", "f64mat4", "f64mat2x2", "f64mat2x3", "f64mat2x4", "f64mat3x2", "f64mat3x3", "f64mat3x4",
    "f64mat4x2", "f64mat4x3", "f64mat4x4", "bfloat16_t", "bf16vec2", "bf16vec3", "bf16vec4",
    // Opaque and other types of extensions.
    "accelerationStructureEXT", "accelerationStructureNV", "rayQueryEXT", "hitObjectNV", "coopmat",
    "fcoopmatNV", "icoopmatNV", "ucoopmatNV", "coopvecNV", "tensorLayoutNV", "tensorViewNV",
    "attachmentEXT", "iattachmentEXT", "uattachmentEXT",
    // Qualifiers and statements of extensions.
    "nonuniformEXT", "devicecoherent", "queuefamilycoherent", "workgroupcoherent", "subgroupcoherent",
    "shadercallcoherent", "nonprivate", "demote", "terminateInvocation", "terminateRayEXT",
    "ignoreIntersectionEXT", "pervertexNV", "pervertexEXT", "perprimitiveNV", "perprimitiveEXT",
    "perviewNV", "taskNV", "taskPayloadSharedEXT", "rayPayloadNV", "rayPayloadEXT", "rayPayloadInNV",
    "rayPayloadInEXT", "hitAttributeNV", "hitAttributeEXT", "callableDataNV", "callableDataEXT",
    "callableDataInNV", "callableDataInEXT", "hitObjectAttributeNV", "__explicitInterpAMD",
    "spirv_instruction", "spirv_execution_mode", "spirv_execution_mode_id", "spirv_decorate",
    "spirv_decorate_id", "spirv_decorate_string", "spirv_type", "spirv_storage_class",
    "spirv_by_reference", "spirv_literal", "extensions", "capabilities", "set", "id", "storage_class",
    // Layout identifiers of 4.60 (section 4.4) and of extensions.
    "location", "component", "index", "binding", "offset", "align", "set", "push_constant",
    "input_attachment_index", "constant_id", "local_size_x_id", "local_size_y_id", "local_size_z_id",
    "shared", "scalar", "buffer_reference", "buffer_reference_align", "shaderRecordNV",
    "shaderRecordEXT", "r64ui", "r64i", "pixel_interlock_ordered", "pixel_interlock_unordered",
    "sample_interlock_ordered", "sample_interlock_unordered", "bindless_sampler", "bound_sampler",
    "bindless_image", "bound_image", "post_depth_coverage", "early_and_late_fragment_tests_AMD",
    "stencil_ref_unchanged_front_AMD", "stencil_ref_greater_front_AMD", "stencil_ref_less_front_AMD",
    "stencil_ref_unchanged_back_AMD", "stencil_ref_greater_back_AMD", "stencil_ref_less_back_AMD",
    "derivative_group_quadsNV", "derivative_group_linearNV", "derivative_group_quadsKHR",
    "derivative_group_linearKHR", "viewport_relative", "passthrough", "secondary_view_offset",
    "override_coverage", "num_views", "max_primitives", "primitive_culling", "full_quadsEXT",
    "quad_derivativesEXT", "non_coherent_color_attachment_readEXT",
    "non_coherent_depth_attachment_readEXT", "non_coherent_stencil_attachment_readEXT",
    "non_coherent_attachment_readQCOM", "shading_rate_interlock_ordered",
    "shading_rate_interlock_unordered", "shading_rate_xy_interlock_ordered", "blend_support_multiply",
    "blend_support_screen", "blend_support_overlay", "blend_support_darken", "blend_support_lighten",
    "blend_support_colordodge", "blend_support_colorburn", "blend_support_hardlight",
    "blend_support_softlight", "blend_support_difference", "blend_support_exclusion",
    "blend_support_hsl_hue", "blend_support_hsl_saturation", "blend_support_hsl_color",
    "blend_support_hsl_luminosity", "blend_support_all_equations", "xfb_buffer", "xfb_offset",
    "xfb_stride", "row_major", "column_major", "points", "lines", "lines_adjacency",
    "triangles_adjacency", "line_strip", "stream", "origin_upper_left", "pixel_center_integer",
    "depth_any", "depth_greater", "depth_less", "depth_unchanged", "hitobjectshaderrecordnv",
    // Names of the control-flow attributes ([[unroll]], GL_EXT_control_flow_attributes
    // and GL_EXT_subgroupuniform_qualifier).
    "unroll", "dont_unroll", "loop", "dependency_infinite", "dependency_length", "flatten",
    "dont_flatten", "branch", "min_iterations", "max_iterations", "iteration_multiple", "peel_count",
    "partial_count", "subgroup_uniform_control_flow", "maximally_reconverges",
};

// Accepts the space, the tab and the other control characters, but not line feed (10) or carriage
// return (13), so skipping blanks can't run across a line break. The parameter is unsigned on
// purpose: where char is signed, a UTF-8 byte such as 0xC3 would arrive as -61 and pass the "<=
// 32" test. Callers cast for the same reason.
constexpr bool IsExtensionBlank(unsigned char c) { return c <= 32 && c != 10 && c != 13; }
// Plain range tests instead of std::isalpha, whose answer depends on the locale and which is
// undefined for negative char values. A byte of 0x80 or above fails both ranges whether char is
// signed or not, so a non-ASCII character ends a name.
constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Used only for the later characters of a name, because an identifier can't begin with a digit.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The span refers to an array with static storage, so it stays valid for the whole run of the
// program and the caller has nothing to free. Its length comes from the array type. The accessors
// below work the same way, and none of them reflects words added to an object at run time.
std::span<const std::string_view> TGLSLReservedWords::FixedTable() { return kFixedTable; }

// These words supplement FixedTable and are not a complete 4.30 vocabulary: "vec2", for example,
// is found only in the fixed table. Some words are in both, such as "packed" and "if", so adding
// up the sizes of the two spans overstates the number of distinct words.
std::span<const std::string_view> TGLSLReservedWords::GLSL430Additions() { return kGLSL430Additions; }

std::span<const std::string_view> TGLSLReservedWords::GLSL460Vocabulary() { return kGLSL460Additions; }

// The array is defined by the .inc file, which is included inside the unnamed namespace above. It
// has to stay a contiguous array of std::string_view for this conversion to a span to compile.
std::span<const std::string_view> TGLSLReservedWords::CompilerBuiltinWords() { return kGLSLBuiltinWords; }

// Adds one word and leaves list_ sorted, without duplicates and equal in content to set_. Each new
// word shifts the tail of the vector, which is fine for the few names of a shader's #extension
// lines but would be slow for whole tables. That is why BuildGLSLReservedWords appends in bulk and
// sorts once instead of calling this.
void TGLSLReservedWords::Insert(std::string_view word) {
  // A word already held must end here. Without this return, set_ would ignore the duplicate while
  // list_ received a second copy, and the two would no longer match.
  if (set_.find(word) != set_.end()) return;
  set_.emplace(word);
  // lower_bound needs list_ sorted by the same byte-wise order that std::sort uses in
  // BuildGLSLReservedWords. As the word isn't in the list yet, the position found is that of the
  // first greater word, or the end. With {"abs", "mix"} and the new word "foo", it points at
  // "mix", giving {"abs", "foo", "mix"}. On an empty list it is the end, and the word becomes the
  // only element.
  list_.insert(std::lower_bound(list_.begin(), list_.end(), word), std::string(word));
}

// Collects all sources in one unsorted vector, then sorts, removes duplicates and rebuilds both
// containers. Words held before the call are carried over, so a second call adds to the first: it
// can't withdraw a word given by an earlier non-replace list or reserved from an earlier shader.
// Starting afresh takes a new object.
void TGLSLReservedWords::BuildGLSLReservedWords(std::string_view nonReplaceList,
                                                const std::vector<std::string>& extraReservedWords) {
  // Begins with the words already held, so names that Insert added earlier survive a rebuild. The
  // move leaves list_ empty until the merged result is assigned back near the end, so nothing in
  // between may read list_ or call Insert.
  std::vector<std::string> words = std::move(list_);
  // The tables hold string_views while the vector holds strings, and the range insert builds a
  // string from each entry. The order of these four inserts doesn't matter, and words shared
  // between tables are expected here.
  words.insert(words.end(), std::begin(kFixedTable), std::end(kFixedTable));
  words.insert(words.end(), std::begin(kGLSL430Additions), std::end(kGLSL430Additions));
  words.insert(words.end(), std::begin(kGLSL460Additions), std::end(kGLSL460Additions));
  words.insert(words.end(), std::begin(kGLSLBuiltinWords), std::end(kGLSLBuiltinWords));
  // In GLSL the letters after a vector's dot select components, yet in the text they look like any
  // other identifier, and renaming them would break the expression. All combinations are reserved,
  // repeated letters included. This adds 4 + 16 + 64 + 256 = 340 strings per alphabet. A variable
  // that happens to be spelled like such a selection is therefore reserved too.
  for (std::string_view alphabet : kSwizzleAlphabets) {
    // Every string of length 1 to 4 over the alphabet's four letters.
    for (int length = 1; length <= 4; ++length) {
      // Becomes 4 to the power of length, the number of strings of that length: 4, 16, 64 and 256
      // for lengths 1 to 4.
      int count = 1;
      for (int i = 0; i < length; ++i) count *= 4;
      // Each n is read as a number of exactly length digits in base 4, where each digit picks a
      // letter. Running through all values below count therefore yields every combination once.
      for (int n = 0; n < count; ++n) {
        std::string word;
        // Takes the lowest base-4 digit first. For length 2 and n = 6, v is 6 and 6 % 4 = 2 picks
        // alphabet[2], then v is 6 / 4 = 1 and picks alphabet[1]. The loop is bounded by length
        // and not by v reaching 0, because leading zero digits count as letters: n = 0 with length
        // 3 must give alphabet[0] three times.
        for (int i = 0, v = n; i < length; ++i, v /= 4) word += alphabet[v % 4];
        words.push_back(std::move(word));
      }
    }
  }
  // The extra words are taken exactly as passed, with no trimming and no splitting into lines. A
  // caller has to supply bare identifiers, since an entry with a stray blank around it would never
  // equal an identifier from a shader.
  words.insert(words.end(), extraReservedWords.begin(), extraReservedWords.end());
  // Each line becomes one entry as a whole. Two words on one line would be stored as a single
  // string with the blank inside, which matches no identifier and so protects neither of them. The
  // same holds for a remark written behind a word.
  for (std::string_view line : SplitTextLines(nonReplaceList)) {
    const std::string_view word = TrimText(line);
    // Blank lines, and the empty default list, add nothing. emplace_back is needed here because
    // the conversion from string_view to string is explicit, so push_back(word) would not compile.
    if (!word.empty()) words.emplace_back(word);
  }
  // Sorting serves two purposes: std::unique removes only neighbouring duplicates, and Insert
  // later relies on this order for its binary search. The comparison is by byte value, so
  // upper-case letters come before "_", which comes before lower-case letters.
  std::sort(words.begin(), words.end());
  // Duplicates are normal at this point. "set" occurs twice within the 4.60 table alone, and a
  // repeated build brings every table word in again beside the copies carried over from list_.
  // unique only moves the surviving words to the front, and erase then cuts off the leftover tail.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  list_ = std::move(words);
  // Clearing loses no word, because the earlier contents of list_ were merged into the new list.
  // Refilling from list_, rather than adding each source separately, is what guarantees that both
  // containers hold the same words.
  set_.clear();
  set_.insert(list_.begin(), list_.end());
}

// Scans the text line by line and reserves the name after each #extension, whatever behaviour
// follows it. It knows nothing of comments or conditional blocks, so a matching line inside either
// one counts as well, and the only effect is one more word that keeps its spelling. To have an
// effect on the naming, this must run before AssignShortIdentifierNames, as must any other
// addition.
void TGLSLReservedWords::ReserveExtensionNames(std::string_view text) {
  for (std::string_view raw : SplitTextLines(text)) {
    const std::string_view line = TrimText(raw);
    // Twelve is the shortest useful line: the ten characters of "#extension", one blank and a name
    // of one character. Testing the size first also makes the access to line[10] valid. The blank
    // required there keeps a longer word that merely starts with "#extension" from being taken for
    // the directive.
    if (line.size() < 12 || line.substr(0, 10) != "#extension" ||
        !IsExtensionBlank(static_cast<unsigned char>(line[10]))) {
      continue;
    }
    // Starts directly behind the directive word, at the blank already tested, and moves over any
    // further blanks, so tabs or several spaces before the name are accepted.
    std::size_t p = 10;
    while (p < line.size() && IsExtensionBlank(static_cast<unsigned char>(line[p]))) ++p;
    // The bounds test comes first because the loop above may stop at the end of the line. A line
    // whose next character can't start an identifier, such as a digit or a colon, is skipped
    // without an error, and the scan goes on with the next line.
    if (p >= line.size() || !(IsAsciiLetter(line[p]) || line[p] == '_')) continue;
    // The name runs to the first character that is not a letter, digit or "_", so a colon written
    // directly behind it ends it just as a blank does. In "#extension GL_ARB_gpu_shader_int64 :
    // enable", begin is 11 and p stops at 34, which gives the 23 characters of the name.
    const std::size_t begin = p;
    while (p < line.size() && (IsAsciiLetter(line[p]) || IsAsciiDigit(line[p]) || line[p] == '_')) ++p;
    // Goes through Insert because the same extension is often named in several texts of a run, and
    // "all" is already in the fixed table. In both cases the call changes nothing.
    Insert(line.substr(begin, p - begin));
  }
}

// Covers more than the word list, so code that needs to know whether a name may be changed should
// ask here and not search list_. The lookup is case-sensitive and changes nothing in the object.
bool TGLSLReservedWords::IsReserved(std::string_view word) const {
  // GLSL keeps names beginning with "gl_" for itself, and its extension and profile macros begin
  // with "GL_". The prefix test therefore also protects built-ins and macros that no table lists.
  // Only these two spellings count: a name starting with "Gl_" falls through to the lookup in
  // set_.
  if (word.size() >= 3 && (word.substr(0, 3) == "gl_" || word.substr(0, 3) == "GL_")) return true;
  return set_.find(word) != set_.end();
}

}  // namespace gd
