/* A stand-in for the PortAudio library (the entry points the audio output
 * binds, with the signatures of PortAudio's published C API). It plays in
 * real time to the file named by FAKE_PA_CAPTURE, keeps a stream clock that
 * starts at 1 s, reports 50 ms output latency, and logs every call to the
 * file named by FAKE_PA_LOG. FAKE_PA_FAIL_OPEN and FAKE_PA_FAIL_START make
 * those calls fail. Built once complete and once without Pa_GetStreamTime. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int PaError;
typedef double PaTime;
typedef struct {
  PaTime inputBufferAdcTime, currentTime, outputBufferDacTime;
} PaStreamCallbackTimeInfo;
typedef struct {
  int structVersion;
  PaTime inputLatency, outputLatency;
  double sampleRate;
} PaStreamInfo;
typedef int PaStreamCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, unsigned long, void*);

static const double kLatency = 0.05;
static PaStreamCallback* callback;
static void* userData;
static int channels;
static unsigned long framesPerBuffer;
static double sampleRate;
static PaStreamInfo info;
static pthread_t thread;
static volatile int running;
static struct timespec started;

static void Log(const char* call) {
  const char* path = getenv("FAKE_PA_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, "%s\n", call);
  fclose(f);
}

static PaTime Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return 1.0 + (double)(t.tv_sec - started.tv_sec) + (double)(t.tv_nsec - started.tv_nsec) * 1e-9;
}

PaError Pa_Initialize(void) {
  Log("Pa_Initialize");
  return 0;
}
PaError Pa_Terminate(void) {
  Log("Pa_Terminate");
  return 0;
}
const char* Pa_GetErrorText(PaError err) {
  (void)err;
  return "fake failure";
}

PaError Pa_OpenDefaultStream(void** stream, int inputs, int outputs, unsigned long format, double rate,
                             unsigned long frames, PaStreamCallback* cb, void* user) {
  Log("Pa_OpenDefaultStream");
  if (getenv("FAKE_PA_FAIL_OPEN") != NULL || inputs != 0 || format != 8) return -9996;
  callback = cb;
  userData = user;
  channels = outputs;
  framesPerBuffer = frames;
  sampleRate = rate;
  info.structVersion = 1;
  info.outputLatency = kLatency;
  info.sampleRate = rate;
  *stream = &info;
  return 0;
}

static void* Run(void* unused) {
  (void)unused;
  const size_t bytes = framesPerBuffer * (size_t)channels * 2;
  unsigned char* buffer = malloc(bytes);
  const char* path = getenv("FAKE_PA_CAPTURE");
  FILE* capture = path != NULL ? fopen(path, "wb") : NULL;
  const long periodNs = (long)(1e9 * (double)framesPerBuffer / sampleRate);
  while (running) {
    PaStreamCallbackTimeInfo t;
    memset(buffer, 0x55, bytes); /* a host buffer is not zeroed */
    t.inputBufferAdcTime = 0;
    t.currentTime = Now();
    t.outputBufferDacTime = t.currentTime + kLatency;
    callback(NULL, buffer, framesPerBuffer, &t, 0, userData);
    if (capture != NULL) fwrite(buffer, 1, bytes, capture);
    struct timespec sleep = {periodNs / 1000000000L, periodNs % 1000000000L};
    nanosleep(&sleep, NULL);
  }
  if (capture != NULL) fclose(capture);
  free(buffer);
  return NULL;
}

PaError Pa_StartStream(void* stream) {
  (void)stream;
  Log("Pa_StartStream");
  if (getenv("FAKE_PA_FAIL_START") != NULL) return -9999;
  clock_gettime(CLOCK_MONOTONIC, &started);
  running = 1;
  return pthread_create(&thread, NULL, Run, NULL) == 0 ? 0 : -9999;
}
static PaError Halt(void) {
  if (running) {
    running = 0;
    pthread_join(thread, NULL);
  }
  return 0;
}
PaError Pa_StopStream(void* stream) {
  (void)stream;
  Log("Pa_StopStream");
  return Halt();
}
PaError Pa_AbortStream(void* stream) {
  (void)stream;
  Log("Pa_AbortStream");
  return Halt();
}
PaError Pa_CloseStream(void* stream) {
  (void)stream;
  Log("Pa_CloseStream");
  return 0;
}
const PaStreamInfo* Pa_GetStreamInfo(void* stream) { return (const PaStreamInfo*)stream; }
#ifndef FAKE_PA_WITHOUT_STREAM_TIME
PaTime Pa_GetStreamTime(void* stream) {
  (void)stream;
  return running ? Now() : 0;
}
#endif
