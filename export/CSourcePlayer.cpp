// The fixed text of the exported intro player: everything of the C file that
// does not depend on the project. The generator writes it after the data
// part, which defines the records, tables and configuration it reads.
//
// Platform: SDL2 for the window, the OpenGL 4.3 core context, events and
// sound; the GL entry points come from SDL_GL_GetProcAddress into one table.
// Sound is Ogg Vorbis decoded by stb_vorbis (SOUND_OGG) or LZMA-compressed
// 16-bit PCM decoded by LzmaDec.c (SOUND_PCM); it is queued whole on an SDL
// audio device, and the music position is the number of bytes played.
// Envelopes, camera paths and the track walk follow the render engine's
// evaluation step by step (double-precision trigonometry rounded to float).
#include "export/CSourcePlayer.h"

namespace gd {

// A raw literal, so backslashes reach the C file unchanged; the text must not contain the closing
// delimiter. Each ogl macro picks its pointer by position in glFunctionNames, and the uniform enum
// follows builtInUniformNames, so these lists must change together. unpackPlanes and
// dequantizeCameraKey undo the exporter's 6-byte and 42-byte node records. main loads the GL
// functions before any GL call, creates targets, buffers and shaders, unpacks the nodes, then runs
// processFrame(-1.0) to pre-render static resources. The main loop takes each frame's tick from
// musicTicks until endTick; a capture renders one tick and exits without preparing sound.
const char* const kCSourcePlayerText = R"PLAYER(
/* ------------------------------------------------------------------ player */
#ifndef INTRO_DATA_ONLY

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <SDL.h>
#include <GL/glcorearb.h>
#if defined(SOUND_PCM) || defined(USE_LZMA)
#include "LzmaDec.c"
#endif
#ifdef SOUND_OGG
#include <stb/stb_vorbis.h>
#endif

#define NUMGLFUNCTIONS 66
static const char* const glFunctionNames[NUMGLFUNCTIONS] = {
  "glActiveTexture", "glAttachShader", "glBlendEquation", "glBindBuffer", "glBindBufferBase",
  "glBindFramebuffer", "glBindImageTexture", "glBindRenderbuffer", "glBindVertexArray", "glBufferData",
  "glClearBufferData", "glClipControl", "glCompileShader", "glCreateProgram", "glCreateShader",
  "glDispatchCompute", "glDrawArraysInstanced", "glDrawBuffers", "glFramebufferRenderbuffer",
  "glFramebufferTexture", "glFramebufferTexture2D", "glGenBuffers", "glGenFramebuffers",
  "glGenRenderbuffers", "glGenVertexArrays", "glGenerateMipmap", "glGetProgramiv",
  "glGetProgramResourceIndex", "glGetUniformLocation", "glLinkProgram", "glMapBuffer", "glMemoryBarrier",
  "glPatchParameteri", "glRenderbufferStorage", "glShaderSource", "glShaderStorageBlockBinding",
  "glTexImage3D", "glUniform1f", "glUniform1i", "glUniform2f", "glUniform3f", "glUniformMatrix4fv",
  "glUnmapBuffer", "glUseProgram",
  /* OpenGL 1.x entry points: reached through the same table. */
  "glBindTexture", "glBlendFunc", "glClear", "glClearColor", "glClearDepth", "glColorMask", "glCullFace",
  "glDepthFunc", "glDepthMask", "glDisable", "glDrawArrays", "glEnable", "glFinish", "glFrontFace",
  "glGenTextures", "glPixelStorei", "glReadPixels", "glTexImage2D", "glTexParameteri", "glViewport",
  "glUniform4f", "glUniformMatrix3fv"};
static void* glFunctions[NUMGLFUNCTIONS];
#define oglActiveTexture ((PFNGLACTIVETEXTUREPROC)glFunctions[0])
#define oglAttachShader ((PFNGLATTACHSHADERPROC)glFunctions[1])
#define oglBlendEquation ((PFNGLBLENDEQUATIONPROC)glFunctions[2])
#define oglBindBuffer ((PFNGLBINDBUFFERPROC)glFunctions[3])
#define oglBindBufferBase ((PFNGLBINDBUFFERBASEPROC)glFunctions[4])
#define oglBindFramebuffer ((PFNGLBINDFRAMEBUFFERPROC)glFunctions[5])
#define oglBindImageTexture ((PFNGLBINDIMAGETEXTUREPROC)glFunctions[6])
#define oglBindRenderbuffer ((PFNGLBINDRENDERBUFFERPROC)glFunctions[7])
#define oglBindVertexArray ((PFNGLBINDVERTEXARRAYPROC)glFunctions[8])
#define oglBufferData ((PFNGLBUFFERDATAPROC)glFunctions[9])
#define oglClearBufferData ((PFNGLCLEARBUFFERDATAPROC)glFunctions[10])
#define oglClipControl ((PFNGLCLIPCONTROLPROC)glFunctions[11])
#define oglCompileShader ((PFNGLCOMPILESHADERPROC)glFunctions[12])
#define oglCreateProgram ((PFNGLCREATEPROGRAMPROC)glFunctions[13])
#define oglCreateShader ((PFNGLCREATESHADERPROC)glFunctions[14])
#define oglDispatchCompute ((PFNGLDISPATCHCOMPUTEPROC)glFunctions[15])
#define oglDrawArraysInstanced ((PFNGLDRAWARRAYSINSTANCEDPROC)glFunctions[16])
#define oglDrawBuffers ((PFNGLDRAWBUFFERSPROC)glFunctions[17])
#define oglFramebufferRenderbuffer ((PFNGLFRAMEBUFFERRENDERBUFFERPROC)glFunctions[18])
#define oglFramebufferTexture ((PFNGLFRAMEBUFFERTEXTUREPROC)glFunctions[19])
#define oglFramebufferTexture2D ((PFNGLFRAMEBUFFERTEXTURE2DPROC)glFunctions[20])
#define oglGenBuffers ((PFNGLGENBUFFERSPROC)glFunctions[21])
#define oglGenFramebuffers ((PFNGLGENFRAMEBUFFERSPROC)glFunctions[22])
#define oglGenRenderbuffers ((PFNGLGENRENDERBUFFERSPROC)glFunctions[23])
#define oglGenVertexArrays ((PFNGLGENVERTEXARRAYSPROC)glFunctions[24])
#define oglGenerateMipmap ((PFNGLGENERATEMIPMAPPROC)glFunctions[25])
#define oglGetProgramiv ((PFNGLGETPROGRAMIVPROC)glFunctions[26])
#define oglGetProgramResourceIndex ((PFNGLGETPROGRAMRESOURCEINDEXPROC)glFunctions[27])
#define oglGetUniformLocation ((PFNGLGETUNIFORMLOCATIONPROC)glFunctions[28])
#define oglLinkProgram ((PFNGLLINKPROGRAMPROC)glFunctions[29])
#define oglMapBuffer ((PFNGLMAPBUFFERPROC)glFunctions[30])
#define oglMemoryBarrier ((PFNGLMEMORYBARRIERPROC)glFunctions[31])
#define oglPatchParameteri ((PFNGLPATCHPARAMETERIPROC)glFunctions[32])
#define oglRenderbufferStorage ((PFNGLRENDERBUFFERSTORAGEPROC)glFunctions[33])
#define oglShaderSource ((PFNGLSHADERSOURCEPROC)glFunctions[34])
#define oglShaderStorageBlockBinding ((PFNGLSHADERSTORAGEBLOCKBINDINGPROC)glFunctions[35])
#define oglTexImage3D ((PFNGLTEXIMAGE3DPROC)glFunctions[36])
#define oglUniform1f ((PFNGLUNIFORM1FPROC)glFunctions[37])
#define oglUniform1i ((PFNGLUNIFORM1IPROC)glFunctions[38])
#define oglUniform2f ((PFNGLUNIFORM2FPROC)glFunctions[39])
#define oglUniform3f ((PFNGLUNIFORM3FPROC)glFunctions[40])
#define oglUniformMatrix4fv ((PFNGLUNIFORMMATRIX4FVPROC)glFunctions[41])
#define oglUnmapBuffer ((PFNGLUNMAPBUFFERPROC)glFunctions[42])
#define oglUseProgram ((PFNGLUSEPROGRAMPROC)glFunctions[43])
#define oglBindTexture ((PFNGLBINDTEXTUREPROC)glFunctions[44])
#define oglBlendFunc ((PFNGLBLENDFUNCPROC)glFunctions[45])
#define oglClear ((PFNGLCLEARPROC)glFunctions[46])
#define oglClearColor ((PFNGLCLEARCOLORPROC)glFunctions[47])
#define oglClearDepth ((PFNGLCLEARDEPTHPROC)glFunctions[48])
#define oglColorMask ((PFNGLCOLORMASKPROC)glFunctions[49])
#define oglCullFace ((PFNGLCULLFACEPROC)glFunctions[50])
#define oglDepthFunc ((PFNGLDEPTHFUNCPROC)glFunctions[51])
#define oglDepthMask ((PFNGLDEPTHMASKPROC)glFunctions[52])
#define oglDisable ((PFNGLDISABLEPROC)glFunctions[53])
#define oglDrawArrays ((PFNGLDRAWARRAYSPROC)glFunctions[54])
#define oglEnable ((PFNGLENABLEPROC)glFunctions[55])
#define oglFinish ((PFNGLFINISHPROC)glFunctions[56])
#define oglFrontFace ((PFNGLFRONTFACEPROC)glFunctions[57])
#define oglGenTextures ((PFNGLGENTEXTURESPROC)glFunctions[58])
#define oglPixelStorei ((PFNGLPIXELSTOREIPROC)glFunctions[59])
#define oglReadPixels ((PFNGLREADPIXELSPROC)glFunctions[60])
#define oglTexImage2D ((PFNGLTEXIMAGE2DPROC)glFunctions[61])
#define oglTexParameteri ((PFNGLTEXPARAMETERIPROC)glFunctions[62])
#define oglViewport ((PFNGLVIEWPORTPROC)glFunctions[63])
#define oglUniform4f ((PFNGLUNIFORM4FPROC)glFunctions[64])
#define oglUniformMatrix3fv ((PFNGLUNIFORMMATRIX3FVPROC)glFunctions[65])

/* The built-in uniforms, in the order of uniformLocations' columns. */
#define countBuiltInUniforms 17
static const char* const builtInUniformNames[countBuiltInUniforms] = {
  "uCameraMatrix3x3", "uCameraMatrix4x4", "uCameraModelMatrix", "uCameraViewMatrix", "uCameraProjectionMatrix",
  "uCameraPosition", "tc", "time", "deltaTime", "mouse", "mouseExt", "resolution", "vps", "frameNumber",
  "mipMapLevel", "iteration", "uObjectIndex"};
enum { uCameraMatrix3x3, uCameraMatrix4x4, uCameraModelMatrix, uCameraViewMatrix, uCameraProjectionMatrix,
       uCameraPosition, uTc, uTime, uDeltaTime, uMouse, uMouseExt, uResolution, uVps, uFrameNumber,
       uMipMapLevel, uIteration, uObjectIndex };

/* ------------------------------------------------------------- settings */
static int screenWidth = SCREENWIDTH, screenHeight = SCREENHEIGHT, screenHz = 0, screenVSync = 1;
static int fullScreen = 1, quality = 4;
static int windowWidth, windowHeight;
static int canvasX, canvasY, canvasWidth, canvasHeight, virtualWidth, virtualHeight;
static double captureTick = 0.0;
static const char* captureFile = NULL;

static void fail(const char* what, const char* detail) {
  fprintf(stderr, "%s: %s%s%s\n", AppTitle, what, detail ? ": " : "", detail ? detail : "");
  exit(1);
}

/* The canvas: the largest 16:9 area inside the window, centred (the
   render engine's rounding: 32.32 fixed point). */
static void computeCanvas(void) {
  int64_t w = windowWidth, h = windowHeight, cw, ch;
  uint64_t one = (uint64_t)1 << 32, scale = one;
  if (w < h) {
    cw = h * ASPECTRATIO_HORIZONTAL / ASPECTRATIO_VERTICAL;
    ch = h;
    if (w < cw) scale = (((uint64_t)w << 32) + (uint64_t)(cw / 2)) / (uint64_t)cw;
  } else {
    cw = w;
    ch = w * ASPECTRATIO_VERTICAL / ASPECTRATIO_HORIZONTAL;
    if (h < ch) scale = (((uint64_t)h << 32) + (uint64_t)(ch / 2)) / (uint64_t)ch;
  }
  if (scale < one) {
    cw = (int64_t)(((uint64_t)cw * scale + (one >> 1)) >> 32);
    ch = (int64_t)(((uint64_t)ch * scale + (one >> 1)) >> 32);
  }
  canvasWidth = (int)(cw < 16 ? 16 : cw);
  canvasHeight = (int)(ch < 9 ? 9 : ch);
  canvasX = (int)((w - canvasWidth + 1) / 2);
  canvasY = (int)((h - canvasHeight + 1) / 2);
  /* Quality k renders at the canvas size scaled by sqrt(2^(k - 4)). */
  {
    double f = sqrt(pow(2.0, (double)(quality - 4)));
    virtualWidth = (int)(canvasWidth * f + 0.5);
    virtualHeight = (int)(canvasHeight * f + 0.5);
    if (virtualWidth < 1) virtualWidth = 1;
    if (virtualHeight < 1) virtualHeight = 1;
  }
}

static void usage(void) {
  fprintf(stderr,
          "usage: %s [-r WIDTHxHEIGHT[@HZ]] [-vsync -1|0|1] [-q 0..8] [-w] [-capture TICK OUT.ppm]\n"
          "  -r        screen mode (default: %dx%d at 60 Hz, else the desktop mode)\n"
          "  -vsync    -1 adaptive, 0 off, 1 on (default)\n"
          "  -q        quality: 0 ugly .. 4 ultra (default) .. 8 overkill\n"
          "  -w        in a window instead of full screen\n"
          "  -capture  render TICK into the canvas, write the window as a PPM picture, exit\n",
          AppTitle, SCREENWIDTH, SCREENHEIGHT);
  exit(2);
}

static void parseOptions(int argc, char** argv, int* sizeGiven) {
  int i;
  *sizeGiven = 0;
  for (i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "-r") && i + 1 < argc) {
      int w = 0, h = 0, hz = 0, n = sscanf(argv[++i], "%dx%d@%d", &w, &h, &hz);
      if (n < 2 || w < 16 || h < 9 || w > 16384 || h > 16384 || hz < 0 || hz > 1000) usage();
      screenWidth = w;
      screenHeight = h;
      screenHz = n == 3 ? hz : 0;
      *sizeGiven = 1;
    } else if (!strcmp(a, "-vsync") && i + 1 < argc) {
      screenVSync = atoi(argv[++i]);
      if (screenVSync < -1 || screenVSync > 1) usage();
    } else if (!strcmp(a, "-q") && i + 1 < argc) {
      quality = atoi(argv[++i]);
      if (quality < 0 || quality > 8) usage();
    } else if (!strcmp(a, "-w")) {
      fullScreen = 0;
    } else if (!strcmp(a, "-capture") && i + 2 < argc) {
      char* end = NULL;
      captureTick = strtod(argv[++i], &end);
      if (!end || *end || captureTick < 0.0) usage();
      captureFile = argv[++i];
      fullScreen = 0;
    } else {
      usage();
    }
  }
}

/* ----------------------------------------------------------------- math */
static float fsinf(float x) { return (float)sin((double)x); }
static float fcosf(float x) { return (float)cos((double)x); }
static float facosf(float x) { return (float)acos((double)x); }
static int isFiniteFloat(float x) { return x == x && x - x == 0.0f; }

typedef struct {
  int32_t tick;
  uint8_t interpolation, easeIn, easeOut;
  int8_t tension, continuity, bias;
  TVector3 position;
  TQuaternion orientation;
} TCameraKey;

static TSceneEnvelopeNode* envelopeNodes;
static TCameraKey* cameraKeys;
static TCameraState camera; /* position 0, identity orientation, field of view 0 until a path sets it */

static float byteValue(uint8_t b) { return (float)(b * 0.00392156862745098); }

static int findSegmentEnd(const int32_t* ticks, int stride, int n, double x) {
  int i;
  for (i = 0; i < n - 1; ++i)
    if ((double)*(const int32_t*)((const char*)ticks + (size_t)i * stride) >= x) return i;
  return n - 1;
}

static float getEnvelopeValue(const TSceneEnvelope* envelope, double x) {
  const TSceneEnvelopeNode* nodes = envelopeNodes + envelope->firstNode;
  int n = envelope->countNodes, e;
  int64_t x0, x1, x2, x3;
  float y0, y1, y2, y3, f, result, negValue;
  if (n <= 0 || x != x) return 0.0f;
  e = findSegmentEnd(&nodes[0].tick, (int)sizeof(TSceneEnvelopeNode), n, x);
  x2 = nodes[e].tick;
  y2 = byteValue(nodes[e].value);
  negValue = byteValue(envelope->negValue);
  x1 = x2 - 1;
  y1 = negValue;
  if (e >= 1) {
    x1 = nodes[e - 1].tick;
    y1 = byteValue(nodes[e - 1].value);
  }
  if (x <= (double)x1) return y1;
  if (x >= (double)x2) return y2;
  x0 = x1 - 1;
  x3 = x2 + 1;
  y0 = negValue;
  y3 = byteValue(envelope->posValue);
  if (e >= 2) {
    x0 = nodes[e - 2].tick;
    y0 = byteValue(nodes[e - 2].value);
  }
  if (e + 1 < n) {
    x3 = nodes[e + 1].tick;
    y3 = byteValue(nodes[e + 1].value);
  }
  f = (float)((x - (double)x1) / (double)(x2 - x1));
  switch (nodes[e].interpolation) {
    case 1:
      result = y2 * f + (1.0f - f) * y1;
      break;
    case 2: {
      float g = (float)((1.0 - cos((double)f * 3.14159265358979323846)) * 0.5);
      result = y2 * g + (1.0f - g) * y1;
      break;
    }
    case 3: {
      float p = ((y3 - y2) - y0) + y1;
      result = p * (f * f * f) + ((y0 - y1) - p) * (f * f) + (y2 - y0) * f + y1;
      break;
    }
    case 4: {
      float h = (float)(x2 - x1) * 0.5f;
      float m1 = h * (y2 - y0) / (float)(x2 - x0);
      float m2 = h * (y3 - y1) / (float)(x3 - x1);
      float f2 = f * f, f3 = f2 * f;
      result = (2.0f * f3 - 3.0f * f2 + 1.0f) * y1 + (f3 - 2.0f * f2 + f) * m1 + (3.0f * f2 - 2.0f * f3) * y2 +
               (f3 - f2) * m2;
      break;
    }
    case 5:
      result = y1 + f * (0.5f * (y2 - y0) +
                         f * ((2.0f * y2 + y0 - 2.5f * y1 - 0.5f * y3) + f * (0.5f * (y3 - y0) + 1.5f * (y1 - y2))));
      break;
    default:
      result = y1;
      break;
  }
  return isFiniteFloat(result) ? result : 0.0f;
}

static float quaternionDot(const TQuaternion* a, const TQuaternion* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
static void quaternionNegate(TQuaternion* q) {
  q->x = -q->x; q->y = -q->y; q->z = -q->z; q->w = -q->w;
}
static TQuaternion quaternionMultiply(const TQuaternion* a, const TQuaternion* b) {
  TQuaternion r;
  r.x = a->y * b->z + (a->x * b->w + a->w * b->x) - a->z * b->y;
  r.y = a->z * b->x + (a->y * b->w + a->w * b->y) - a->x * b->z;
  r.z = a->x * b->y + (a->z * b->w + a->w * b->z) - a->y * b->x;
  r.w = a->w * b->w - (a->z * b->z + a->y * b->y + a->x * b->x);
  return r;
}
static TQuaternion quaternionConjugate(const TQuaternion* a) {
  TQuaternion r;
  r.x = -a->x; r.y = -a->y; r.z = -a->z; r.w = a->w;
  return r;
}
static TQuaternion quaternionLog(const TQuaternion* q) {
  TQuaternion r;
  float w = q->w;
  r.x = q->x; r.y = q->y; r.z = q->z; r.w = 0.0f;
  if (fabsf(w) < 1.0f) {
    float theta = facosf(w), s = fsinf(theta);
    if (fabsf(s) > 0.000001f) {
      float k = theta / s;
      r.x *= k; r.y *= k; r.z *= k;
    }
  }
  return r;
}
static TQuaternion quaternionExp(const TQuaternion* q) {
  TQuaternion r;
  float theta = sqrtf(q->x * q->x + q->y * q->y + q->z * q->z), s = fsinf(theta);
  r.w = fcosf(theta);
  if (fabsf(s) <= 0.000001f) {
    r.x = q->x; r.y = q->y; r.z = q->z;
  } else {
    float k = s / theta;
    r.x = q->x * k; r.y = q->y * k; r.z = q->z * k;
  }
  return r;
}
static TQuaternion quaternionSlerp(const TQuaternion* a, const TQuaternion* b, float t, int shorterArc) {
  TQuaternion r;
  float d = quaternionDot(a, b), sigma = 1.0f, k0, k1;
  if (shorterArc && d < 0.0f) {
    sigma = -1.0f;
    d = -d;
  }
  if ((double)(1.0f - d) > 1e-8) {
    float omega = facosf(d), so = fsinf(omega);
    k0 = (float)(sin((double)((1.0f - t) * omega)) / (double)so);
    k1 = (float)(sin((double)(t * omega)) / (double)so);
  } else {
    k0 = 1.0f - t;
    k1 = t;
  }
  r.x = (sigma * b->x) * k1 + k0 * a->x;
  r.y = (sigma * b->y) * k1 + k0 * a->y;
  r.z = (sigma * b->z) * k1 + k0 * a->z;
  r.w = (sigma * b->w) * k1 + k0 * a->w;
  return r;
}
static TQuaternion quaternionCombine(const TQuaternion* a, float s, const TQuaternion* b, float u) {
  TQuaternion r;
  r.x = a->x * s + b->x * u; r.y = a->y * s + b->y * u; r.z = a->z * s + b->z * u; r.w = a->w * s + b->w * u;
  return r;
}
static TQuaternion quaternionLogOfDifference(const TQuaternion* a, const TQuaternion* b) {
  TQuaternion c = quaternionConjugate(a), p = quaternionMultiply(&c, b);
  return quaternionLog(&p);
}
static void correctDirections(TQuaternion* q0, TQuaternion* q1, TQuaternion* q2, TQuaternion* q3) {
  if (quaternionDot(q0, q1) < 0.0f) quaternionNegate(q1);
  if (quaternionDot(q1, q2) < 0.0f) quaternionNegate(q2);
  if (quaternionDot(q2, q3) < 0.0f) quaternionNegate(q3);
}

static float easeInOut(float t, float a, float b) {
  float s = a + b, k;
  if (fabsf(s) < 0.000001f) return t;
  if (s > 1.0f) {
    a /= s;
    b /= s;
  }
  k = 1.0f / (2.0f - (a + b));
  if (t < a) return t * t * (k / a);
  if (t > 1.0f - b) return 1.0f - (1.0f - t) * (1.0f - t) * (k / b);
  return (2.0f * t - a) * k;
}

static float kochanekBartels(float t, float aOut, float aIn, float out10, float out21, float in21, float in32,
                             float c0, float c1, float c2, float c3) {
  float d10 = c1 - c0, d21 = c2 - c1, d32 = c3 - c2;
  float tOut = aOut * (out10 * d10 + out21 * d21);
  float tIn = aIn * (in21 * d21 + in32 * d32);
  return c1 + t * (tOut + t * ((3.0f * d21 - 2.0f * tOut - tIn) + t * (tOut + tIn - 2.0f * d21)));
}

static void vector3KochanekBartelsSplineInterpolate(TVector3* r, float t, float t0, float t1, float t2, float t3,
                                                    const TVector3* p0, const TVector3* p1, const TVector3* p2,
                                                    const TVector3* p3, float tension1, float continuity1,
                                                    float bias1, float tension2, float continuity2, float bias2) {
  float aOut = (1.0f - tension1) * (t2 - t1) / (t2 - t0);
  float aIn = (1.0f - tension2) * (t2 - t1) / (t3 - t1);
  float out10 = (1.0f + continuity1) * (1.0f + bias1), out21 = (1.0f - continuity1) * (1.0f - bias1);
  float in21 = (1.0f - continuity2) * (1.0f + bias2), in32 = (1.0f + continuity2) * (1.0f - bias2);
  r->x = kochanekBartels(t, aOut, aIn, out10, out21, in21, in32, p0->x, p1->x, p2->x, p3->x);
  r->y = kochanekBartels(t, aOut, aIn, out10, out21, in21, in32, p0->y, p1->y, p2->y, p3->y);
  r->z = kochanekBartels(t, aOut, aIn, out10, out21, in21, in32, p0->z, p1->z, p2->z, p3->z);
}

static void quaternionKochanekBartelsSplineInterpolate(TQuaternion* r, float t, float t0, float t1, float t2,
                                                       float t3, TQuaternion q0, TQuaternion q1, TQuaternion q2,
                                                       TQuaternion q3, float tension1, float continuity1,
                                                       float bias1, float tension2, float continuity2,
                                                       float bias2) {
  TQuaternion l10, l21, l32, tOut, tIn, d, e, a, b, outer, inner;
  float aOut, aIn;
  correctDirections(&q0, &q1, &q2, &q3);
  l10 = quaternionLogOfDifference(&q0, &q1);
  l21 = quaternionLogOfDifference(&q1, &q2);
  l32 = quaternionLogOfDifference(&q2, &q3);
  aOut = (1.0f - tension1) * (t2 - t1) / (t2 - t0);
  aIn = (1.0f - tension2) * (t2 - t1) / (t3 - t1);
  tOut = quaternionCombine(&l10, aOut * (1.0f + continuity1) * (1.0f + bias1), &l21,
                           aOut * (1.0f - continuity1) * (1.0f - bias1));
  tIn = quaternionCombine(&l21, aIn * (1.0f - continuity2) * (1.0f + bias2), &l32,
                          aIn * (1.0f + continuity2) * (1.0f - bias2));
  d.x = (tOut.x - l21.x) * 0.5f; d.y = (tOut.y - l21.y) * 0.5f; d.z = (tOut.z - l21.z) * 0.5f;
  d.w = (tOut.w - l21.w) * 0.5f;
  e = quaternionExp(&d);
  a = quaternionMultiply(&q1, &e);
  d.x = (l21.x - tIn.x) * 0.5f; d.y = (l21.y - tIn.y) * 0.5f; d.z = (l21.z - tIn.z) * 0.5f;
  d.w = (l21.w - tIn.w) * 0.5f;
  e = quaternionExp(&d);
  b = quaternionMultiply(&q2, &e);
  outer = quaternionSlerp(&q1, &q2, t, 0);
  inner = quaternionSlerp(&a, &b, t, 0);
  *r = quaternionSlerp(&outer, &inner, 2.0f * t * (1.0f - t), 0);
}

static int vectorFinite(const TVector3* v) { return isFiniteFloat(v->x) && isFiniteFloat(v->y) && isFiniteFloat(v->z); }
static int quaternionFinite(const TQuaternion* q) {
  return isFiniteFloat(q->x) && isFiniteFloat(q->y) && isFiniteFloat(q->z) && isFiniteFloat(q->w);
}

/* The camera at local tick x; 0 when the evaluation gives no finite result. */
static int evaluateCameraPathAt(const TSceneCameraPath* path, double x, TCameraState* state) {
  const TCameraKey* keys = cameraKeys + path->firstNode;
  int n = path->countNodes, e, i;
  TCameraKey k[4];
  int64_t ticks[4];
  double t1, t2;
  float u, eased;
  if (x != x) return 0;
  e = findSegmentEnd(&keys[0].tick, (int)sizeof(TCameraKey), n, x);
  k[2] = keys[e];
  ticks[2] = k[2].tick;
  k[1] = k[2];
  ticks[1] = ticks[2] - 1;
  if (e >= 1) {
    k[1] = keys[e - 1];
    ticks[1] = k[1].tick;
  }
  k[0] = k[1];
  ticks[0] = ticks[1] - 1;
  if (e >= 2) {
    k[0] = keys[e - 2];
    ticks[0] = k[0].tick;
  }
  k[3] = k[2];
  ticks[3] = ticks[2] + 1;
  if (e + 1 < n) {
    k[3] = keys[e + 1];
    ticks[3] = k[3].tick;
  }
  for (i = 0; i < 4; ++i)
    if (!vectorFinite(&k[i].position) || !quaternionFinite(&k[i].orientation)) return 0;
  t1 = (double)ticks[1];
  t2 = (double)ticks[2];
  if (x < t1 || ticks[1] >= ticks[2]) {
    state->position = k[1].position;
    state->orientation = k[1].orientation;
    return 1;
  }
  if (x > t2) {
    state->position = k[2].position;
    state->orientation = k[2].orientation;
    return 1;
  }
  correctDirections(&k[0].orientation, &k[1].orientation, &k[2].orientation, &k[3].orientation);
  {
    double v = (x - t1) / (t2 - t1);
    u = (float)(v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v);
  }
  eased = easeInOut(u, (float)k[1].easeIn / 255.0f, (float)k[1].easeOut / 255.0f);
  switch (k[2].interpolation) {
    case 1:
      if (eased < 0.0f) {
        state->position = k[1].position;
      } else if (eased > 1.0f) {
        state->position = k[2].position;
      } else {
        float s = 1.0f - eased;
        state->position.x = eased * k[2].position.x + s * k[1].position.x;
        state->position.y = eased * k[2].position.y + s * k[1].position.y;
        state->position.z = eased * k[2].position.z + s * k[1].position.z;
      }
      state->orientation = quaternionSlerp(&k[1].orientation, &k[2].orientation, eased, 1);
      break;
    case 2: {
      float sign = (path->flags & sceneCameraPathFlagKochanekBartelsSplineBugEmulation) ? -1.0f : 1.0f;
      float ft0 = (float)ticks[0], ft1 = (float)ticks[1], ft2 = (float)ticks[2], ft3 = (float)ticks[3];
      float tension1 = (float)k[1].tension / 126.0f, continuity1 = (float)k[1].continuity / 126.0f;
      float bias1 = (float)k[1].bias / 126.0f, tension2 = (float)k[2].tension / 126.0f;
      float continuity2 = sign * ((float)k[2].continuity / 126.0f), bias2 = (float)k[2].bias / 126.0f;
      vector3KochanekBartelsSplineInterpolate(&state->position, eased, ft0, ft1, ft2, ft3, &k[0].position,
                                              &k[1].position, &k[2].position, &k[3].position, tension1,
                                              continuity1, bias1, tension2, continuity2, bias2);
      quaternionKochanekBartelsSplineInterpolate(&state->orientation, eased, ft0, ft1, ft2, ft3, k[0].orientation,
                                                 k[1].orientation, k[2].orientation, k[3].orientation, tension1,
                                                 continuity1, bias1, tension2, continuity2, bias2);
      break;
    }
    default: {
      const TCameraKey* held = x >= t2 ? &k[2] : &k[1];
      state->position = held->position;
      state->orientation = held->orientation;
      break;
    }
  }
  return vectorFinite(&state->position) && quaternionFinite(&state->orientation);
}

static void getCameraPathState(const TSceneCameraPath* path, double tick, TCameraState* state) {
  TCameraState result;
  if (path->countNodes <= 0) {
    memset(&state->position, 0, sizeof state->position);
    memset(&state->orientation, 0, sizeof state->orientation);
    state->orientation.w = 1.0f;
    return;
  }
  state->fieldOfView = path->fieldOfView;
  result = *state;
  if (evaluateCameraPathAt(path, tick, &result)) {
    *state = result;
  } else {
    memset(&state->position, 0, sizeof state->position);
    memset(&state->orientation, 0, sizeof state->orientation);
    state->orientation.w = 1.0f;
  }
}

/* Running sums over the planes, then the records dequantised. */
static void unpackPlanes(const unsigned char* planes, int recordSize, int stride, int first, int count,
                         unsigned char* out) {
  int i, j;
  for (j = 0; j < recordSize; ++j) {
    unsigned char sum = 0;
    for (i = 0; i < count; ++i) {
      sum = (unsigned char)(sum + planes[(size_t)j * stride + first + i]);
      out[(size_t)i * recordSize + j] = sum;
    }
  }
}

static int32_t getInt32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
static float getFloat(const unsigned char* p) {
  int32_t i = getInt32(p);
  float f;
  memcpy(&f, &i, 4);
  return f;
}

static void dequantizeCameraKey(TCameraKey* key, const unsigned char* r, uint32_t quantization) {
  uint32_t scale = quantization & 0x3FFFFFFFu, mode = quantization >> 30;
  float* position = &key->position.x;
  float* orientation = &key->orientation.x;
  int k;
  key->tick = getInt32(r);
  key->interpolation = r[4];
  key->easeIn = r[5];
  key->easeOut = r[6];
  key->tension = (int8_t)r[7];
  key->continuity = (int8_t)r[8];
  key->bias = (int8_t)r[9];
  for (k = 0; k < 3; ++k)
    position[k] = scale ? (float)((double)getInt32(r + 10 + 4 * k) / (double)scale) : getFloat(r + 10 + 4 * k);
  key->position.w = 0.0f;
  switch (mode) {
    case 0:
      for (k = 0; k < 4; ++k) orientation[k] = (float)(getInt32(r + 26 + 4 * k) - 128) / 127.0f;
      break;
    case 1: {
      /* Smallest three: the index of the dropped (largest, positive)
         component in the top two bits, three 10-bit fields. */
      uint32_t packed = (uint32_t)getInt32(r + 26);
      int m = (int)(packed >> 30);
      float decoded[3], sum;
      for (k = 0; k < 3; ++k)
        decoded[k] = (float)(((packed >> (20 - 10 * k)) & 1023u) / 1023.0 * 1.41421356236 - 0.70710678118);
      sum = decoded[0] * decoded[0] + decoded[1] * decoded[1] + decoded[2] * decoded[2];
      orientation[m] = sqrtf(1.0f - sum);
      for (k = 0; k < 3; ++k) orientation[(m + 1 + k) % 4] = decoded[k];
      break;
    }
    case 2:
      for (k = 0; k < 4; ++k) orientation[k] = (float)(getInt32(r + 26 + 4 * k) - 32768) / 32767.0f;
      break;
    default:
      for (k = 0; k < 4; ++k) orientation[k] = getFloat(r + 26 + 4 * k);
      break;
  }
}

/* --------------------------------------------------------------- matrices */
static void matrixFromQuaternionAndPosition(float* m, const TQuaternion* q, const TVector3* p) {
  float len = sqrtf(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
  float k = fabs((double)len) > 1e-8 ? 1.0f / len : len;
  float x = q->x * k, y = q->y * k, z = q->z * k, w = q->w * k;
  m[0] = 1.0f - (2.0f * y * y + 2.0f * z * z);
  m[1] = 2.0f * x * y + 2.0f * w * z;
  m[2] = 2.0f * x * z - 2.0f * w * y;
  m[3] = 0.0f;
  m[4] = 2.0f * x * y - 2.0f * w * z;
  m[5] = 1.0f - (2.0f * x * x + 2.0f * z * z);
  m[6] = 2.0f * y * z + 2.0f * w * x;
  m[7] = 0.0f;
  m[8] = 2.0f * x * z + 2.0f * w * y;
  m[9] = 2.0f * y * z - 2.0f * w * x;
  m[10] = 1.0f - (2.0f * x * x + 2.0f * y * y);
  m[11] = 0.0f;
  m[12] = p->x;
  m[13] = p->y;
  m[14] = p->z;
  m[15] = 1.0f;
}

static float cameraMatrix[16], cameraMatrix3x3[9], viewMatrix[16], projectionMatrix[16], modelMatrix[16];

static void updateCameraMatrices(void) {
  const float* c = cameraMatrix;
  int r, col;
  double f;
  matrixFromQuaternionAndPosition(cameraMatrix, &camera.orientation, &camera.position);
  memset(viewMatrix, 0, sizeof viewMatrix);
  for (r = 0; r < 3; ++r)
    for (col = 0; col < 3; ++col) viewMatrix[col * 4 + r] = c[r * 4 + col];
  viewMatrix[12] = -(c[0] * c[12] + c[1] * c[13] + c[2] * c[14]);
  viewMatrix[13] = -(c[4] * c[12] + c[5] * c[13] + c[6] * c[14]);
  viewMatrix[14] = -(c[8] * c[12] + c[9] * c[13] + c[10] * c[14]);
  viewMatrix[15] = 1.0f;
  /* Infinite far plane, near plane 0.001. */
  memset(projectionMatrix, 0, sizeof projectionMatrix);
  f = 1.0 / tan((double)(float)camera.fieldOfView * 0.017453292519943295 * 0.5);
  projectionMatrix[0] = (float)f / ((float)canvasWidth / (float)canvasHeight);
  projectionMatrix[5] = (float)f;
  projectionMatrix[11] = -1.0f;
  projectionMatrix[14] = 0.001f;
  memset(modelMatrix, 0, sizeof modelMatrix);
  modelMatrix[0] = modelMatrix[5] = modelMatrix[10] = modelMatrix[15] = 1.0f;
  cameraMatrix3x3[0] = c[0]; cameraMatrix3x3[1] = c[1]; cameraMatrix3x3[2] = c[2];
  cameraMatrix3x3[3] = c[4]; cameraMatrix3x3[4] = c[5]; cameraMatrix3x3[5] = c[6];
  cameraMatrix3x3[6] = c[8]; cameraMatrix3x3[7] = c[9]; cameraMatrix3x3[8] = c[10];
}

/* --------------------------------------------------------------- loading */
#if defined(SOUND_PCM) || defined(USE_LZMA)
static void* lzmaAllocate(void* p, size_t size) { (void)p; return malloc(size); }
static void lzmaFree(void* p, void* address) { (void)p; free(address); }
static ISzAlloc lzmaAlloc = {lzmaAllocate, lzmaFree};

/* An "LZMA alone" stream: properties, dictionary size, 64-bit size, data. */
static unsigned char* lzmaDecompress(const unsigned char* source, uint32_t sourceSize, uint32_t size) {
  unsigned char* out = (unsigned char*)malloc(size ? size : 1);
  SizeT outSize = size, inSize;
  ELzmaStatus status;
  if (!out) fail("out of memory", NULL);
  if (sourceSize < 13) fail("compressed data too short", NULL);
  inSize = sourceSize - 13;
  if (LzmaDecode(out, &outSize, source + 13, &inSize, source, LZMA_PROPS_SIZE, LZMA_FINISH_END, &status,
                 &lzmaAlloc) != SZ_OK ||
      outSize != size)
    fail("compressed data damaged", NULL);
  return out;
}
#endif

static const unsigned char* contentsOf(const unsigned char* data, uint32_t dataSize, uint32_t compressedSize,
                                       unsigned char** owned) {
  *owned = NULL;
  if (!data || !dataSize) return NULL;
  if (!compressedSize) return data;
#if defined(SOUND_PCM) || defined(USE_LZMA)
  *owned = lzmaDecompress(data, compressedSize, dataSize);
  return *owned;
#else
  return NULL;
#endif
}

static SDL_Window* window;
static GLuint emptyVertexArray, loadingProgram;
static GLint loadingBarLocation = -1;
static GLint (*uniformLocations)[countBuiltInUniforms];
static GLint** envelopeLocations; /* per shader, per envelope uniform row */
static GLint** fboLocations;
static GLint** imageLocations;
static GLint** ssboBlocks;
static GLuint fboTextures[countFBOs + 1][9];
static GLuint fboFramebuffers[countFBOs + 1][33];
static int fboWidth[countFBOs + 1], fboHeight[countFBOs + 1], fboDepth[countFBOs + 1];
static int fboLevels[countFBOs + 1], fboAttachments[countFBOs + 1];
static GLuint ssboBuffers[countSSBOs + 1];
static unsigned int frameNumber;
static double lastSeconds;
static int haveLastSeconds;

static void pumpEvents(void) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
      SDL_Quit();
      exit(0);
    }
  }
}

static GLuint compileProgram(const char* const* sources, const GLenum* kinds, int count, const char* title) {
  GLuint program = oglCreateProgram();
  GLint ok = 0;
  int i;
  PFNGLGETSHADERIVPROC getShaderiv = (PFNGLGETSHADERIVPROC)SDL_GL_GetProcAddress("glGetShaderiv");
  PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = (PFNGLGETSHADERINFOLOGPROC)SDL_GL_GetProcAddress("glGetShaderInfoLog");
  for (i = 0; i < count; ++i) {
    GLuint object = oglCreateShader(kinds[i]);
    oglShaderSource(object, 1, &sources[i], NULL);
    oglCompileShader(object);
    ok = 0;
    if (getShaderiv) getShaderiv(object, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048] = "";
      if (getShaderInfoLog) getShaderInfoLog(object, (GLsizei)sizeof log, NULL, log);
      fprintf(stderr, "%s: %s: %s\n", AppTitle, title, log);
      return 0;
    }
    oglAttachShader(program, object);
  }
  oglLinkProgram(program);
  oglGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    fprintf(stderr, "%s: %s: link error\n", AppTitle, title);
    return 0;
  }
  return program;
}

static const char* const loadingVertexShader =
  "#version 430\n"
  "void main(){gl_Position=vec4(vec2(float((gl_VertexID&1)<<2),float((gl_VertexID&2)<<1))-1.0,0.0,1.0);}\n";
static const char* const loadingFragmentShader =
  "#version 430\n"
  "uniform float s;uniform vec4 r;out vec4 o;\n"
  "void main(){vec2 p=(gl_FragCoord.xy-r.xy)/r.zw;\n"
  "float b=(abs(p.y-0.5)<0.02&&p.x>0.1&&p.x<0.1+0.8*s)?1.0:0.0;\n"
  "float f=(abs(p.y-0.5)<0.03&&p.x>0.095&&p.x<0.905)?0.25:0.0;\n"
  "o=vec4(vec3(max(b,f)),1.0);}\n";

static void setLoadingBar(float s) {
  if (captureFile) return;
  pumpEvents();
  if (!loadingProgram) return;
  oglBindFramebuffer(GL_FRAMEBUFFER, 0);
  oglViewport(0, 0, windowWidth, windowHeight);
  oglColorMask(1, 1, 1, 1);
  oglClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  oglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  oglViewport(canvasX, canvasY, canvasWidth, canvasHeight);
  oglDisable(GL_DEPTH_TEST);
  oglDisable(GL_BLEND);
  oglUseProgram(loadingProgram);
  oglUniform1f(loadingBarLocation, s);
  oglUniform4f(oglGetUniformLocation(loadingProgram, "r"), (float)canvasX, (float)canvasY, (float)canvasWidth,
               (float)canvasHeight);
  oglBindVertexArray(emptyVertexArray);
  oglDrawArrays(GL_TRIANGLES, 0, 3);
  oglUseProgram(0);
  SDL_GL_SwapWindow(window);
}

static GLenum fboTextureTarget(const TFBO* fbo, int depth) {
  int cube = (fbo->flags & FBOFlagCubeMap) != 0, array = (fbo->flags & FBOFlagArray) != 0;
  if (cube && array) return GL_TEXTURE_CUBE_MAP_ARRAY;
  if (array) return GL_TEXTURE_2D_ARRAY;
  if (cube) return GL_TEXTURE_CUBE_MAP;
  if (depth > 0) return GL_TEXTURE_3D;
  return GL_TEXTURE_2D;
}

static GLenum wrapMode(uint32_t index) {
  switch (index) {
    case 1: return GL_CLAMP_TO_BORDER;
    case 3: return GL_MIRRORED_REPEAT;
    case 4: return GL_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}

static GLenum filterMode(uint32_t index) {
  static const GLenum filters[6] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                    GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR};
  return index < 6 ? filters[index] : GL_NEAREST;
}

static void setTextureParameters(GLenum kind, const TFBO* fbo, int levelWise, int levels) {
  int repeat = (fbo->flags & FBOFlagRepeat) != 0;
  oglTexParameteri(kind, GL_TEXTURE_MAG_FILTER, (GLint)filterMode(fbo->magFilter));
  oglTexParameteri(kind, GL_TEXTURE_MIN_FILTER, (GLint)filterMode(fbo->minFilter));
  oglTexParameteri(kind, GL_TEXTURE_WRAP_S, (GLint)(repeat ? GL_MIRRORED_REPEAT : wrapMode(fbo->wrapS)));
  oglTexParameteri(kind, GL_TEXTURE_WRAP_T, (GLint)(repeat ? GL_MIRRORED_REPEAT : wrapMode(fbo->wrapT)));
  if (kind != GL_TEXTURE_2D)
    oglTexParameteri(kind, GL_TEXTURE_WRAP_R, (GLint)(repeat ? GL_MIRRORED_REPEAT : wrapMode(fbo->wrapR)));
  if (levelWise) {
    oglTexParameteri(kind, GL_TEXTURE_BASE_LEVEL, 0);
    oglTexParameteri(kind, GL_TEXTURE_MAX_LEVEL, levels);
  }
}

static void allocateLevel(GLenum kind, int level, GLenum internal, GLenum format, GLenum type, int w, int h, int d,
                          const void* data, size_t faceBytes) {
  int lw = w >> level, lh = h >> level, ld = d >> level, face;
  if (lw < 1) lw = 1;
  if (lh < 1) lh = 1;
  if (ld < 1) ld = 1;
  switch (kind) {
    case GL_TEXTURE_3D:
      oglTexImage3D(kind, level, (GLint)internal, lw, lh, ld, 0, format, type, data);
      break;
    case GL_TEXTURE_2D_ARRAY:
      oglTexImage3D(kind, level, (GLint)internal, lw, lh, d < 1 ? 1 : d, 0, format, type, data);
      break;
    case GL_TEXTURE_CUBE_MAP_ARRAY:
      oglTexImage3D(kind, level, (GLint)internal, lw, lh, 6 * (d < 1 ? 1 : d), 0, format, type, NULL);
      break;
    case GL_TEXTURE_CUBE_MAP:
      for (face = 0; face < 6; ++face)
        oglTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + (GLenum)face, level, (GLint)internal, lw, lh, 0, format, type,
                      data ? (const unsigned char*)data + (size_t)face * faceBytes : NULL);
      break;
    default:
      oglTexImage2D(kind, level, (GLint)internal, lw, lh, 0, format, type, data);
      break;
  }
}

static size_t pixelBytes(GLenum format, GLenum type) {
  size_t components = 4;
  switch (format) {
    case GL_RED: case GL_RED_INTEGER: case GL_DEPTH_COMPONENT: components = 1; break;
    case GL_RG: case GL_RG_INTEGER: case GL_DEPTH_STENCIL: components = 2; break;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: components = 3; break;
    default: break;
  }
  switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: return components;
    case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT: return 2 * components;
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT: return 4 * components;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: return 4;
  }
}

static void createFBO(int index) {
  const TFBO* fbo = &fbos[index];
  int w = fbo->width, h = fbo->height, d = fbo->depth < 0 ? 0 : fbo->depth, k, level;
  int cube = (fbo->flags & FBOFlagCubeMap) != 0, array = (fbo->flags & FBOFlagArray) != 0;
  int levelWise = (fbo->flags & FBOFlagMipMap) && (fbo->flags & FBOFlagMipMapLevelWiseFill);
  int targets = fbo->targets < 1 ? 1 : fbo->targets > 8 ? 8 : fbo->targets, layered, levels = 0;
  GLenum kind;
  unsigned char* owned;
  const unsigned char* contents;
  size_t faceBytes, layers;
  if (w == 0 || h == 0) {
    int divisor = fbo->divFactor < 1 ? 1 : fbo->divFactor, bw = virtualWidth, bh = virtualHeight;
    if (FBOBaseWidth >= 1 && FBOBaseHeight >= 1) {
      bw = FBOBaseWidth;
      bh = FBOBaseHeight;
    }
    w = bw / divisor < 16 ? 16 : bw / divisor;
    h = bh / divisor < 16 ? 16 : bh / divisor;
  } else if (fbo->resize && fbo->divFactor > 0) {
    w = (w + (fbo->divFactor + 1) / 2) / fbo->divFactor;
    h = (h + (fbo->divFactor + 1) / 2) / fbo->divFactor;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
  }
  if (w < 1 || h < 1 || w > 16384 || h > 16384 || (cube && w != h)) return;
  fboWidth[index] = w;
  fboHeight[index] = h;
  fboDepth[index] = d;
  if (levelWise) {
    int m = w < h ? w : h;
    if (d >= 1 && !array && d < m) m = d;
    while (m > 1) {
      m >>= 1;
      ++levels;
    }
    if (levels > 32) levels = 32;
  }
  fboLevels[index] = levels;
  fboAttachments[index] = targets;
  kind = fboTextureTarget(fbo, d);
  layers = cube ? (array ? 6 * (size_t)(d < 1 ? 1 : d) : 6) : (size_t)(d < 1 ? 1 : d);
  faceBytes = (size_t)w * (size_t)h * pixelBytes(fboTargetFormats[index][0][1], fboTargetFormats[index][0][2]);
  contents = contentsOf(fbo->data, fbo->dataSize, fbo->compressedSize, &owned);
  if (contents && (levelWise || kind == GL_TEXTURE_CUBE_MAP_ARRAY || fbo->dataSize < faceBytes * layers))
    contents = NULL;
  oglPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  oglActiveTexture(GL_TEXTURE0);
  for (k = 0; k < targets; ++k) {
    oglGenTextures(1, &fboTextures[index][k]);
    oglBindTexture(kind, fboTextures[index][k]);
    setTextureParameters(kind, fbo, levelWise, levels);
    for (level = 0; level <= levels; ++level)
      allocateLevel(kind, level, fboTargetFormats[index][k][0], fboTargetFormats[index][k][1],
                    fboTargetFormats[index][k][2], w, h, d, k == 0 && level == 0 ? contents : NULL, faceBytes);
    if (!levelWise && (fbo->flags & FBOFlagMipMap)) oglGenerateMipmap(kind);
    oglBindTexture(kind, 0);
  }
  free(owned);
  if (fbo->flags & FBOFlagDepthBuffer) {
    if (!(fbo->flags & FBOFlagDepthBufferTexture)) {
      GLuint renderbuffer = 0;
      oglGenRenderbuffers(1, &renderbuffer);
      oglBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      oglRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, w, h);
      oglBindRenderbuffer(GL_RENDERBUFFER, 0);
      fboTextures[index][8] = renderbuffer;
    } else {
      GLenum depthKind = cube && array ? GL_TEXTURE_CUBE_MAP_ARRAY : cube ? GL_TEXTURE_CUBE_MAP
                         : array       ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
      GLuint texture = 0;
      oglGenTextures(1, &texture);
      oglBindTexture(depthKind, texture);
      setTextureParameters(depthKind, fbo, levelWise, levels);
      oglTexParameteri(depthKind, GL_TEXTURE_COMPARE_MODE, GL_NONE);
      oglTexParameteri(depthKind, GL_TEXTURE_COMPARE_FUNC, GL_ALWAYS);
      for (level = 0; level <= levels; ++level)
        allocateLevel(depthKind, level, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, w, h, d, NULL, 0);
      oglBindTexture(depthKind, 0);
      fboTextures[index][targets] = texture;
      fboAttachments[index] = targets + 1;
    }
  }
  layered = d >= 1 || cube || array;
  for (level = 0; level <= levels; ++level) {
    GLuint framebuffer = 0;
    oglGenFramebuffers(1, &framebuffer);
    fboFramebuffers[index][level] = framebuffer;
    oglBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if ((fbo->flags & FBOFlagDepthBuffer) && !(fbo->flags & FBOFlagDepthBufferTexture)) {
      oglFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fboTextures[index][8]);
    } else if (fboAttachments[index] > targets) {
      if (!cube && !array)
        oglFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, fboTextures[index][targets],
                                level);
      else
        oglFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, fboTextures[index][targets], level);
    }
    for (k = 0; k < targets; ++k) {
      if (!layered)
        oglFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + (GLenum)k, GL_TEXTURE_2D,
                                fboTextures[index][k], level);
      else
        oglFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + (GLenum)k, fboTextures[index][k], level);
    }
  }
  oglBindFramebuffer(GL_FRAMEBUFFER, 0);
  oglPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

static void createSSBO(int index) {
  const TSSBO* ssbo = &ssbos[index];
  size_t size = (ssbo->flags & SSBOFlagFillWithMusicPatternData) ? 4194304u : (size_t)(ssbo->size < 4 ? 4 : ssbo->size);
  unsigned char* owned;
  const unsigned char* contents = contentsOf(ssbo->data, ssbo->dataSize, ssbo->compressedSize, &owned);
  unsigned char* mapped;
  oglGenBuffers(1, &ssboBuffers[index]);
  oglBindBuffer(GL_SHADER_STORAGE_BUFFER, ssboBuffers[index]);
  oglBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)size, NULL, GL_DYNAMIC_COPY);
  mapped = (unsigned char*)oglMapBuffer(GL_SHADER_STORAGE_BUFFER, GL_WRITE_ONLY);
  if (mapped) {
    memset(mapped, 0, size);
    if (contents && !(ssbo->flags & SSBOFlagFillWithMusicPatternData))
      memcpy(mapped, contents, ssbo->dataSize < size ? ssbo->dataSize : size);
#ifdef musicPatternDataSize
    if (ssbo->flags & SSBOFlagFillWithMusicPatternData) {
      unsigned char* pattern =
          lzmaDecompress(musicPatternCompressedData, musicPatternCompressedDataSize, musicPatternDataSize);
      memcpy(mapped, pattern, musicPatternDataSize < size ? musicPatternDataSize : size);
      free(pattern);
    }
#endif
    oglUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  }
  oglBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  free(owned);
}

static void createShader(int index) {
  static const GLenum kinds[6] = {GL_VERTEX_SHADER, GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                                  GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER};
  TShader* shader = &shaders[index];
  const char* sources[6];
  GLenum stageKinds[6];
  char title[64];
  int count = 0, k;
  GLuint program;
  for (k = 0; k < 6; ++k)
    if (shader->stages[k]) {
      sources[count] = ShaderCodeData + shader->stages[k];
      stageKinds[count++] = kinds[k];
    }
  shader->program = 0;
  if (!count) return;
  snprintf(title, sizeof title, "shader %u", (unsigned)shader->id);
  program = compileProgram(sources, stageKinds, count, title);
  if (!program) return;
  shader->program = program;
  for (k = 0; k < countBuiltInUniforms; ++k)
    uniformLocations[index][k] = oglGetUniformLocation(program, builtInUniformNames[k]);
  envelopeLocations[index] = (GLint*)calloc((size_t)shader->countEnvelopeUniforms + 1, sizeof(GLint));
  for (k = 0; k < shader->countEnvelopeUniforms; ++k)
    envelopeLocations[index][k] =
        oglGetUniformLocation(program, EnvelopeUniformNames + shader->envelopeUniforms[k].name);
  fboLocations[index] = (GLint*)calloc((size_t)shader->countFBOUniforms + 1, sizeof(GLint));
  for (k = 0; k < shader->countFBOUniforms; ++k)
    fboLocations[index][k] = oglGetUniformLocation(program, FBOUniformNames + shader->fboUniforms[k].name);
  imageLocations[index] = (GLint*)calloc((size_t)shader->countImageUniforms + 1, sizeof(GLint));
  for (k = 0; k < shader->countImageUniforms; ++k)
    imageLocations[index][k] = oglGetUniformLocation(program, IFBOUniformNames + shader->imageUniforms[k].name);
  ssboBlocks[index] = (GLint*)calloc((size_t)shader->countUsedSSBOs + 1, sizeof(GLint));
  {
    int binding = 0;
    for (k = 0; k < shader->countUsedSSBOs; ++k) {
      GLuint block = oglGetProgramResourceIndex(program, GL_SHADER_STORAGE_BLOCK,
                                                SSBOBindingNames + shader->usedSSBOs[k].name);
      ssboBlocks[index][k] = -1;
      if (block == GL_INVALID_INDEX) continue;
      ssboBlocks[index][k] = binding;
      oglShaderStorageBlockBinding(program, block, (GLuint)binding++);
    }
  }
}

/* --------------------------------------------------------------- sequencer */
static int validPrimitive(int32_t mode) {
  switch (mode) {
    case GL_POINTS: case GL_LINES: case GL_LINE_LOOP: case GL_LINE_STRIP: case GL_TRIANGLES:
    case GL_TRIANGLE_STRIP: case GL_TRIANGLE_FAN: case GL_LINES_ADJACENCY: case GL_LINE_STRIP_ADJACENCY:
    case GL_TRIANGLES_ADJACENCY: case GL_TRIANGLE_STRIP_ADJACENCY: case GL_PATCHES:
      return 1;
    default:
      return 0;
  }
}

static int evaluationTest(const TPattern* p, double t) {
  int starts = t < 0.0 ? p->time == 0 : p->time <= t;
  return starts && t < (double)p->time + (double)p->duration;
}
static int activeAt(const TPattern* p, double t) {
  return p->time <= t && t < (double)p->time + (double)p->duration;
}
static double localTime(const TPattern* p, double t) { return t < p->time ? 0.0 : t - p->time; }

static float envelopeValue(int scene, int32_t id) {
  const TScene* s;
  int32_t at;
  if (scene < 0 || scene >= countScenes || id < 0 || id >= scenes[scene].countEnvelopeIDs) return 0.0f;
  s = &scenes[scene];
  at = sceneEnvelopeIDs[s->firstEnvelopeID + id];
  if (at < 0 || at >= s->countEnvelopes) return 0.0f;
  return sceneEnvelopes[s->firstEnvelope + at].currentValue;
}

static void setUniforms(int shaderIndex, int scene, double seconds, double ticks, double local, int level,
                        int targetWidth, int targetHeight, double deltaTime) {
  const TShader* shader = &shaders[shaderIndex];
  const GLint* loc = uniformLocations[shaderIndex];
  GLint unit = 0, image = 0;
  int k;
  if (loc[uCameraMatrix3x3] >= 0) oglUniformMatrix3fv(loc[uCameraMatrix3x3], 1, GL_FALSE, cameraMatrix3x3);
  if (loc[uCameraMatrix4x4] >= 0) oglUniformMatrix4fv(loc[uCameraMatrix4x4], 1, GL_FALSE, cameraMatrix);
  if (loc[uCameraModelMatrix] >= 0) oglUniformMatrix4fv(loc[uCameraModelMatrix], 1, GL_FALSE, modelMatrix);
  if (loc[uCameraViewMatrix] >= 0) oglUniformMatrix4fv(loc[uCameraViewMatrix], 1, GL_FALSE, viewMatrix);
  if (loc[uCameraProjectionMatrix] >= 0)
    oglUniformMatrix4fv(loc[uCameraProjectionMatrix], 1, GL_FALSE, projectionMatrix);
  if (loc[uCameraPosition] >= 0)
    oglUniform3f(loc[uCameraPosition], cameraMatrix[12], cameraMatrix[13], cameraMatrix[14]);
  if (loc[uTc] >= 0) oglUniform3f(loc[uTc], (float)seconds, (float)ticks, (float)local);
  if (loc[uTime] >= 0) oglUniform1f(loc[uTime], (float)seconds);
  if (loc[uDeltaTime] >= 0) oglUniform1f(loc[uDeltaTime], (float)deltaTime);
  if (loc[uMouse] >= 0) oglUniform2f(loc[uMouse], 0.0f, 0.0f);
  if (loc[uMouseExt] >= 0) oglUniform4f(loc[uMouseExt], 0.0f, 0.0f, 0.0f, 0.0f);
  if (loc[uResolution] >= 0) oglUniform2f(loc[uResolution], (float)targetWidth, (float)targetHeight);
  if (loc[uVps] >= 0) oglUniform2f(loc[uVps], (float)targetWidth, (float)targetHeight);
  if (loc[uFrameNumber] >= 0) oglUniform1f(loc[uFrameNumber], (float)frameNumber);
  if (loc[uMipMapLevel] >= 0) oglUniform1i(loc[uMipMapLevel], level);
  if (loc[uObjectIndex] >= 0) oglUniform1i(loc[uObjectIndex], 0);
  for (k = 0; k < shader->countEnvelopeUniforms; ++k) {
    const TShaderEnvelopeUniform* u = &shader->envelopeUniforms[k];
    if (envelopeLocations[shaderIndex][k] < 0) continue;
    /* scene -1: the envelope of that ID of the scene being drawn. */
    oglUniform1f(envelopeLocations[shaderIndex][k],
                 u->scene < 0 ? envelopeValue(scene, u->envelope)
                              : sceneEnvelopes[scenes[u->scene].firstEnvelope + u->envelope].currentValue);
  }
  for (k = 0; k < shader->countFBOUniforms; ++k) {
    const TShaderFBOUniform* u = &shader->fboUniforms[k];
    GLint location = fboLocations[shaderIndex][k];
    /* The plain name wins over its "a" form for the first texture. */
    if (location < 0 || !fboFramebuffers[u->fbo][0] || u->target >= fboAttachments[u->fbo]) continue;
    if (k > 0 && shader->fboUniforms[k - 1].fbo == u->fbo && shader->fboUniforms[k - 1].target == u->target &&
        fboLocations[shaderIndex][k - 1] >= 0)
      continue;
    oglUniform1i(location, unit);
    oglActiveTexture(GL_TEXTURE0 + (GLenum)unit);
    oglBindTexture(fboTextureTarget(&fbos[u->fbo], fboDepth[u->fbo]), fboTextures[u->fbo][u->target]);
    ++unit;
  }
  for (k = 0; k < shader->countImageUniforms; ++k) {
    const TShaderImageUniform* u = &shader->imageUniforms[k];
    GLint location = imageLocations[shaderIndex][k];
    if (location < 0 || !fboFramebuffers[u->fbo][0] || u->target >= fboAttachments[u->fbo]) continue;
    if (k > 0 && shader->imageUniforms[k - 1].fbo == u->fbo && shader->imageUniforms[k - 1].target == u->target &&
        imageLocations[shaderIndex][k - 1] >= 0)
      continue;
    oglUniform1i(location, image);
    {
      /* Depth storage and formats without an image format leave the unit
         unbound instead of failing the call. */
      int colorTargets = fbos[u->fbo].targets < 1 ? 1 : fbos[u->fbo].targets > 8 ? 8 : fbos[u->fbo].targets;
      GLenum format = u->target < colorTargets ? fboTargetFormats[u->fbo][u->target][3] : 0;
      if (format)
        oglBindImageTexture((GLuint)image, fboTextures[u->fbo][u->target], 0,
                            fboDepth[u->fbo] > 0 ? GL_TRUE : GL_FALSE, 0, GL_READ_WRITE, format);
      else
        oglBindImageTexture((GLuint)image, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    }
    ++image;
  }
  oglActiveTexture(GL_TEXTURE0);
  for (k = 0; k < shader->countUsedSSBOs; ++k)
    if (ssboBlocks[shaderIndex][k] >= 0)
      oglBindBufferBase(GL_SHADER_STORAGE_BUFFER, (GLuint)ssboBlocks[shaderIndex][k],
                        ssboBuffers[shader->usedSSBOs[k].ssbo]);
}

static void applyRasterState(const TShader* shader) {
  oglClipControl(shader->originMode == GL_UPPER_LEFT ? GL_UPPER_LEFT : GL_LOWER_LEFT,
                 shader->depthMode == GL_ZERO_TO_ONE ? GL_ZERO_TO_ONE : GL_NEGATIVE_ONE_TO_ONE);
  if (shader->flags & shaderFlagDepthTest) {
    oglEnable(GL_DEPTH_TEST);
    oglDepthFunc(shader->depthFunction);
  } else {
    oglDisable(GL_DEPTH_TEST);
  }
  oglDepthMask((shader->flags & shaderFlagDepthWrite) ? GL_TRUE : GL_FALSE);
  oglColorMask((shader->flags & shaderFlagColorWriteRed) != 0, (shader->flags & shaderFlagColorWriteGreen) != 0,
               (shader->flags & shaderFlagColorWriteBlue) != 0, (shader->flags & shaderFlagColorWriteAlpha) != 0);
  if (shader->flags & shaderFlagCullFace)
    oglEnable(GL_CULL_FACE);
  else
    oglDisable(GL_CULL_FACE);
  if (shader->flags & shaderFlagBlending) {
    oglEnable(GL_BLEND);
    oglBlendEquation(shader->blendEquation);
    oglBlendFunc(shader->blendSource, shader->blendDestination);
  } else {
    oglDisable(GL_BLEND);
  }
}

static int resourcesDirty[countTracks + 1];

static void processTracks(double ticks, double seconds, double deltaTime) {
  static const GLenum drawBuffers[8] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                        GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5,
                                        GL_COLOR_ATTACHMENT6, GL_COLOR_ATTACHMENT7};
  double t = ticks;
  int ti, oi, k, l;
  for (ti = 0; ti < countTracks; ++ti) {
    const TTrack* track = &tracks[ti];
    int drew = 0, fboIndex = -1;
    /* Envelopes and camera of the patterns active now. */
    for (oi = 0; oi < track->countPatterns; ++oi) {
      const TPattern* p = &track->patterns[oi];
      const TScene* scene;
      if (p->scene < 0 || !evaluationTest(p, t)) continue;
      scene = &scenes[p->scene];
      for (k = 0; k < scene->countEnvelopes; ++k) {
        TSceneEnvelope* e = &sceneEnvelopes[scene->firstEnvelope + k];
        e->currentValue = getEnvelopeValue(e, localTime(p, t));
      }
    }
    for (oi = 0; oi < track->countPatterns; ++oi) {
      const TPattern* p = &track->patterns[oi];
      const TScene* scene;
      if (p->scene < 0 || !evaluationTest(p, t)) continue;
      scene = &scenes[p->scene];
      if (scene->cameraPath >= 0 && sceneCameraPaths[scene->cameraPath].countNodes >= 1)
        getCameraPathState(&sceneCameraPaths[scene->cameraPath], localTime(p, t), &camera);
    }
    updateCameraMatrices();
    if (track->target == -1) continue;
    for (l = 0; l < 1000; ++l) {
      int targetWidth = canvasWidth, targetHeight = canvasHeight, m = 0, levels = 0;
      if (track->target == -2) {
        if (l > 0) break;
        oglBindFramebuffer(GL_FRAMEBUFFER, 0);
        oglViewport(0, 0, 0, 0);
      } else if (track->target == 0) {
        if (l > 0) break;
        oglBindFramebuffer(GL_FRAMEBUFFER, 0);
        oglViewport(canvasX, canvasY, canvasWidth, canvasHeight);
      } else if (track->target > 0 && track->target <= countFBOs) {
        fboIndex = track->target - 1;
        levels = fboLevels[fboIndex];
        if (levels < l || !fboFramebuffers[fboIndex][0]) break;
        m = (fbos[fboIndex].flags & FBOFlagReverseMipMap) ? levels - l : l;
        oglBindFramebuffer(GL_FRAMEBUFFER, fboFramebuffers[fboIndex][m]);
        oglDrawBuffers(fbos[fboIndex].targets < 1 ? 1 : fbos[fboIndex].targets > 8 ? 8 : fbos[fboIndex].targets,
                       drawBuffers);
        targetWidth = fboWidth[fboIndex] >> m;
        targetHeight = fboHeight[fboIndex] >> m;
        if (targetWidth < 1) targetWidth = 1;
        if (targetHeight < 1) targetHeight = 1;
        oglViewport(0, 0, targetWidth, targetHeight);
      } else {
        break;
      }
      if (track->target >= 0 && track->clearMode != 0) {
        oglDepthMask(GL_TRUE);
        oglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        oglClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        oglClearDepth(track->clearMode == 2 ? 0.0 : 1.0);
        oglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        drew = 1;
      }
      for (oi = 0; oi < track->countPatterns; ++oi) {
        const TPattern* p = &track->patterns[oi];
        int shaderIndex, i;
        TShader* shader;
        if (t >= 0.0 && !activeAt(p, t)) continue;
        if (p->scene < 0 || scenes[p->scene].shader < 0) continue;
        shaderIndex = scenes[p->scene].shader;
        shader = &shaders[shaderIndex];
        if (!(shader->flags & shaderFlagStaticResource)) {
          if (!activeAt(p, t)) continue;
        } else if (!(t < 0.0 && resourcesDirty[ti])) {
          continue;
        }
        if ((shader->flags & shaderFlagProcessOnce) && lastPattern[ti] == oi) continue;
        if (shader->flags & shaderFlagProcessOnce) {
          int lastLevel = (fboIndex >= 0 && (fbos[fboIndex].flags & FBOFlagReverseMipMap)) ? m == 0 : m == levels;
          if (track->target <= 0 || lastLevel) lastPattern[ti] = oi;
        } else {
          lastPattern[ti] = -1;
        }
        if (!shader->program) continue;
        applyRasterState(shader);
        oglUseProgram(shader->program);
        setUniforms(shaderIndex, p->scene, seconds, ticks, localTime(p, t), m, targetWidth, targetHeight,
                    deltaTime);
        for (i = 0; i < shader->iterationCount; ++i) {
          if (uniformLocations[shaderIndex][uIteration] >= 0)
            oglUniform1i(uniformLocations[shaderIndex][uIteration], i);
          if (track->target == -2) {
            if (shader->stages[5] && shader->computeGroups[0] > 0 && shader->computeGroups[1] > 0 &&
                shader->computeGroups[2] > 0) {
              oglDispatchCompute((GLuint)shader->computeGroups[0], (GLuint)shader->computeGroups[1],
                                 (GLuint)shader->computeGroups[2]);
              oglMemoryBarrier(GL_ALL_BARRIER_BITS);
            }
          } else {
            GLenum mode = GL_TRIANGLES;
            GLsizei count = 3;
            int draw = 1;
            oglBindVertexArray(emptyVertexArray);
            if (shader->primitiveType >= 0) {
              draw = validPrimitive(shader->primitiveType) && shader->vertexCount > 0;
              mode = (GLenum)shader->primitiveType;
              count = shader->vertexCount;
              if (draw && mode == GL_PATCHES) {
                draw = shader->patchVertexCount >= 1 && shader->patchVertexCount <= 32;
                if (draw) oglPatchParameteri(GL_PATCH_VERTICES, shader->patchVertexCount);
              }
            }
            if (draw) {
              if (shader->instanceCount > 0)
                oglDrawArraysInstanced(mode, 0, count, shader->instanceCount);
              else
                oglDrawArrays(mode, 0, count);
            }
            oglBindVertexArray(0);
            drew = 1;
          }
        }
      }
    }
    oglBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (drew && fboIndex >= 0 && (fbos[fboIndex].flags & FBOFlagMipMap) &&
        !(fbos[fboIndex].flags & FBOFlagMipMapLevelWiseFill)) {
      GLenum kind = fboTextureTarget(&fbos[fboIndex], fboDepth[fboIndex]);
      oglActiveTexture(GL_TEXTURE0);
      for (k = 0; k < fboAttachments[fboIndex]; ++k) {
        oglBindTexture(kind, fboTextures[fboIndex][k]);
        oglGenerateMipmap(kind);
      }
      oglBindTexture(kind, 0);
    }
    if (t < 0.0) {
      oglFinish();
      resourcesDirty[ti] = 0;
    }
  }
}

static void processFrame(double ticks) {
  /* The pre-render of static resources (negative ticks) runs at music time
     0, as the engine's, which learns the tempo only when playback starts. */
  double seconds = ticks < 0.0 ? 0.0 : ticks * ((double)samplesPerTickFixed / 4294967296.0) / 44100.0;
  double deltaTime = haveLastSeconds ? seconds - lastSeconds : 0.0;
  int i, k;
  lastSeconds = seconds;
  haveLastSeconds = 1;
  for (i = 0; i < countSSBOs; ++i)
    if ((ssbos[i].flags & SSBOFlagClearOnEveryFrame) && ssboBuffers[i]) {
      oglBindBuffer(GL_SHADER_STORAGE_BUFFER, ssboBuffers[i]);
      oglClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, NULL);
      oglBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
  oglClearDepth(1.0);
  oglDisable(GL_DEPTH_TEST);
  oglDisable(GL_CULL_FACE);
  oglDisable(GL_DITHER);
  oglDepthFunc(GL_LEQUAL);
  oglFrontFace(GL_CCW);
  oglCullFace(GL_BACK);
  oglBindFramebuffer(GL_FRAMEBUFFER, 0);
  oglViewport(0, 0, windowWidth, windowHeight);
  oglDepthMask(GL_TRUE);
  oglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  oglClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  oglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  oglUseProgram(0);
  for (i = 0; i < countScenes; ++i)
    for (k = 0; k < scenes[i].countEnvelopes; ++k) sceneEnvelopes[scenes[i].firstEnvelope + k].currentValue = 0.0f;
  processTracks(ticks, seconds, deltaTime);
  oglBindFramebuffer(GL_FRAMEBUFFER, 0);
  oglUseProgram(0);
  if (ticks < 0.0)
    for (i = 0; i < countFBOs; ++i) {
      GLenum kind;
      if (!fboFramebuffers[i][0] || !(fbos[i].flags & FBOFlagMipMap) || (fbos[i].flags & FBOFlagMipMapLevelWiseFill))
        continue;
      kind = fboTextureTarget(&fbos[i], fboDepth[i]);
      oglActiveTexture(GL_TEXTURE0);
      for (k = 0; k < fboAttachments[i]; ++k) {
        oglBindTexture(kind, fboTextures[i][k]);
        oglGenerateMipmap(kind);
      }
      oglBindTexture(kind, 0);
    }
  frameNumber = (frameNumber + 1) & 0xFFFFFFu;
}

/* ------------------------------------------------------------------ sound */
static SDL_AudioDeviceID audioDevice;
static short* soundSamples;
static uint32_t soundBytes;
static int soundChannels = 2, soundRate = 44100;

static void prepareSound(void) {
#if defined(SOUND_OGG)
  int frames = stb_vorbis_decode_memory(OGGData, (int)OGGDataSize, &soundChannels, &soundRate, &soundSamples);
  if (frames < 0 || !soundSamples || soundChannels < 1 || soundRate < 1)
    fail("the Ogg Vorbis song does not decode", NULL);
  soundBytes = (uint32_t)frames * (uint32_t)soundChannels * 2u;
#elif defined(SOUND_PCM)
  soundSamples = (short*)lzmaDecompress(soundCompressedData, soundCompressedDataSize, SoundDataRawSize);
  soundBytes = SoundDataRawSize;
  soundRate = SampleRate;
#endif
}

static void startSound(void) {
  SDL_AudioSpec want, have;
  if (!soundSamples || !soundBytes) return;
  /* Without a sound device the intro runs silent on the clock. */
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "%s: no sound: %s\n", AppTitle, SDL_GetError());
    return;
  }
  memset(&want, 0, sizeof want);
  want.freq = soundRate;
  want.format = AUDIO_S16SYS;
  want.channels = (Uint8)soundChannels;
  want.samples = 4096;
  audioDevice = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
  if (!audioDevice) {
    fprintf(stderr, "%s: no sound: %s\n", AppTitle, SDL_GetError());
    return;
  }
  SDL_QueueAudio(audioDevice, soundSamples, soundBytes);
  SDL_PauseAudioDevice(audioDevice, 0);
}

/* The music position in ticks: from the bytes played, else from the clock. */
static double musicTicks(Uint64 start) {
  double samples;
  if (audioDevice) {
    uint32_t played = soundBytes - SDL_GetQueuedAudioSize(audioDevice);
    samples = (double)(played / (2u * (uint32_t)soundChannels)) * 44100.0 / (double)soundRate;
  } else {
    samples = (double)(SDL_GetPerformanceCounter() - start) / (double)SDL_GetPerformanceFrequency() * 44100.0;
  }
  return samples / ((double)samplesPerTickFixed / 4294967296.0);
}

/* ------------------------------------------------------------------ capture */
static void writeCapture(void) {
  unsigned char* pixels = (unsigned char*)malloc((size_t)windowWidth * (size_t)windowHeight * 3);
  FILE* f;
  int y;
  if (!pixels) fail("out of memory", NULL);
  oglFinish();
  oglBindFramebuffer(GL_FRAMEBUFFER, 0);
  oglPixelStorei(GL_PACK_ALIGNMENT, 1);
  oglReadPixels(0, 0, windowWidth, windowHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  f = fopen(captureFile, "wb");
  if (!f) fail("cannot write", captureFile);
  fprintf(f, "P6\n%d %d\n255\n", windowWidth, windowHeight);
  for (y = windowHeight - 1; y >= 0; --y) fwrite(pixels + (size_t)y * windowWidth * 3, 3, (size_t)windowWidth, f);
  if (fclose(f) != 0) fail("cannot write", captureFile);
  free(pixels);
}

/* ------------------------------------------------------------------- main */
static void setFloatingPointControl(void) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned short controlWord = 0x133F;
  __asm__ __volatile__("fldcw %0" : : "m"(controlWord));
#endif
}

static void chooseMode(int sizeGiven) {
  SDL_DisplayMode mode, desktop;
  int i, n = SDL_GetNumDisplayModes(0), found = 0;
  if (sizeGiven || !fullScreen) {
    if (!sizeGiven) {
      screenWidth = SCREENWIDTH;
      screenHeight = SCREENHEIGHT;
    }
    return;
  }
  /* The configured size at 60 Hz, else the second size, else the desktop. */
  for (i = 0; i < n && !found; ++i)
    if (!SDL_GetDisplayMode(0, i, &mode) && mode.w == SCREENWIDTH && mode.h == SCREENHEIGHT && mode.refresh_rate == 60)
      found = 1;
  for (i = 0; i < n && !found; ++i)
    if (!SDL_GetDisplayMode(0, i, &mode) && mode.w == SECONDSCREENWIDTH && mode.h == SECONDSCREENHEIGHT)
      found = 1;
  if (!found && !SDL_GetDesktopDisplayMode(0, &desktop)) {
    mode = desktop;
    found = 1;
  }
  if (found) {
    screenWidth = mode.w;
    screenHeight = mode.h;
    screenHz = mode.refresh_rate;
  }
}

int main(int argc, char** argv) {
  SDL_GLContext context;
  int i, sizeGiven;
  double ticks = 0.0;
  Uint64 start;
  setFloatingPointControl();
  parseOptions(argc, argv, &sizeGiven);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fail("SDL", SDL_GetError());
  chooseMode(sizeGiven);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window = SDL_CreateWindow(AppTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screenWidth, screenHeight,
                            SDL_WINDOW_OPENGL | (fullScreen ? SDL_WINDOW_FULLSCREEN : 0));
  if (!window) fail("no window", SDL_GetError());
  if (fullScreen && screenHz > 0) {
    SDL_DisplayMode mode;
    if (!SDL_GetWindowDisplayMode(window, &mode)) {
      mode.w = screenWidth;
      mode.h = screenHeight;
      mode.refresh_rate = screenHz;
      SDL_SetWindowDisplayMode(window, &mode);
    }
  }
  context = SDL_GL_CreateContext(window);
  if (!context) fail("no OpenGL 4.3 core context", SDL_GetError());
  for (i = 0; i < NUMGLFUNCTIONS; ++i) {
    glFunctions[i] = SDL_GL_GetProcAddress(glFunctionNames[i]);
    if (!glFunctions[i]) fail("missing OpenGL function", glFunctionNames[i]);
  }
  SDL_GL_SetSwapInterval(0);
  SDL_GL_GetDrawableSize(window, &windowWidth, &windowHeight);
  computeCanvas();
  oglFrontFace(GL_CCW);
  oglCullFace(GL_BACK);
  oglEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  oglGenVertexArrays(1, &emptyVertexArray);
  {
    const char* sources[2];
    GLenum kinds[2];
    sources[0] = loadingVertexShader;
    sources[1] = loadingFragmentShader;
    kinds[0] = GL_VERTEX_SHADER;
    kinds[1] = GL_FRAGMENT_SHADER;
    loadingProgram = compileProgram(sources, kinds, 2, "loading bar");
    if (loadingProgram) loadingBarLocation = oglGetUniformLocation(loadingProgram, "s");
  }

  /* Loading, behind the bar. */
  setLoadingBar(0.0f);
  for (i = 0; i < countFBOs; ++i) {
    createFBO(i);
    setLoadingBar(0.0625f * (float)(i + 1) / (float)countFBOs);
  }
  setLoadingBar(0.0625f);
  for (i = 0; i < countSSBOs; ++i) createSSBO(i);
  setLoadingBar(0.125f);
  uniformLocations = (GLint(*)[countBuiltInUniforms])calloc((size_t)countShaders + 1, sizeof *uniformLocations);
  envelopeLocations = (GLint**)calloc((size_t)countShaders + 1, sizeof(GLint*));
  fboLocations = (GLint**)calloc((size_t)countShaders + 1, sizeof(GLint*));
  imageLocations = (GLint**)calloc((size_t)countShaders + 1, sizeof(GLint*));
  ssboBlocks = (GLint**)calloc((size_t)countShaders + 1, sizeof(GLint*));
  if (!uniformLocations || !envelopeLocations || !fboLocations || !imageLocations || !ssboBlocks)
    fail("out of memory", NULL);
  for (i = 0; i < countShaders; ++i) {
    createShader(i);
    setLoadingBar(0.125f + 0.675f * (float)i / (float)countShaders);
  }
  setLoadingBar(0.8f);
  envelopeNodes = (TSceneEnvelopeNode*)malloc(((size_t)countTotalSceneEnvelopeNodes + 1) * sizeof(TSceneEnvelopeNode));
  cameraKeys = (TCameraKey*)malloc(((size_t)countTotalSceneCameraPathNodes + 1) * sizeof(TCameraKey));
  if (!envelopeNodes || !cameraKeys) fail("out of memory", NULL);
  /* Each envelope's deltas start afresh at its first node. */
  for (i = 0; i < countScenes; ++i) {
    int k;
    for (k = 0; k < scenes[i].countEnvelopes; ++k) {
      const TSceneEnvelope* e = &sceneEnvelopes[scenes[i].firstEnvelope + k];
      unpackPlanes(sceneEnvelopeNodeData, 6, countTotalSceneEnvelopeNodes, e->firstNode, e->countNodes,
                   (unsigned char*)(envelopeNodes + e->firstNode));
    }
  }
  for (i = 0; i < countScenes; ++i) {
    const TSceneCameraPath* path;
    unsigned char* records;
    int n;
    if (scenes[i].cameraPath < 0) continue;
    path = &sceneCameraPaths[scenes[i].cameraPath];
    records = (unsigned char*)malloc((size_t)path->countNodes * 42 + 1);
    if (!records) fail("out of memory", NULL);
    unpackPlanes(sceneCameraPathNodeData, 42, countTotalSceneCameraPathNodes, path->firstNode, path->countNodes,
                 records);
    for (n = 0; n < path->countNodes; ++n)
      dequantizeCameraKey(&cameraKeys[path->firstNode + n], records + (size_t)n * 42, path->quantization);
    free(records);
  }
  camera.orientation.w = 1.0f;
  setLoadingBar(0.85f);
  for (i = 0; i < countTracks; ++i) {
    resourcesDirty[i] = 1;
    lastPattern[i] = -1;
  }
  processFrame(-1.0);
  setLoadingBar(0.9f);
  if (!captureFile) prepareSound();
  setLoadingBar(1.0f);

  if (captureFile) {
    processFrame(captureTick);
    writeCapture();
    SDL_Quit();
    return 0;
  }

  /* Main loop. */
  if (screenVSync >= -1 && SDL_GL_SetSwapInterval(screenVSync) != 0 && screenVSync == -1) SDL_GL_SetSwapInterval(1);
  startSound();
  start = SDL_GetPerformanceCounter();
  while (ticks < (double)endTick) {
    ticks = musicTicks(start);
    processFrame(ticks);
    SDL_GL_SwapWindow(window);
    pumpEvents();
  }
  if (audioDevice) SDL_CloseAudioDevice(audioDevice);
  SDL_Quit();
  return 0;
}

#endif /* INTRO_DATA_ONLY */
)PLAYER";

}  // namespace gd
