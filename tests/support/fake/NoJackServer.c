/* A stand-in for the JACK client library (libjack.so.0) that the test
 * processes find first on LD_LIBRARY_PATH (tests/support/TestMain.cpp): it
 * answers every client "no server", as the real one does on a machine
 * without a JACK server, without touching the machine's JACK state. The real
 * library opens its metadata store in /dev/shm/jack_db-UID on every
 * jack_client_open; when a client stopped half-way left that store broken,
 * each open then waits 18 s for it and leaks what it allocated, which made
 * the tests depend on what earlier programs left behind.
 *
 * PortAudio (and ffmpeg's libavdevice) are linked to this library with
 * immediate binding, so every entry point they name must exist; SDL2 opens
 * it and looks its entry points up one by one. Built without the
 * sanitizers: unsanitized programs the tests run (ffmpeg) load it too. None but jack_client_open and the error hooks is ever
 * reached without a client, so the others only say "failed". */
#include <stddef.h>
#include <stdint.h>

typedef struct NoClient jack_client_t;
typedef struct NoPort jack_port_t;

enum { kJackFailure = 0x01, kJackServerFailed = 0x10 };

jack_client_t* jack_client_open(const char* name, int options, int* status, ...) {
  (void)name;
  (void)options;
  if (status != NULL) *status = kJackFailure | kJackServerFailed;
  return NULL;
}

int jack_client_close(jack_client_t* client) { (void)client; return -1; }
int jack_client_name_size(void) { return 64; }
int jack_port_name_size(void) { return 320; }
char* jack_get_client_name(jack_client_t* client) { (void)client; return NULL; }
void jack_set_error_function(void (*function)(const char*)) { (void)function; }
void jack_set_info_function(void (*function)(const char*)) { (void)function; }
void jack_free(void* pointer) { (void)pointer; }
int jack_activate(jack_client_t* client) { (void)client; return -1; }
int jack_deactivate(jack_client_t* client) { (void)client; return -1; }
void jack_on_shutdown(jack_client_t* client, void (*function)(void*), void* arg) { (void)client; (void)function; (void)arg; }
int jack_set_process_callback(jack_client_t* client, int (*function)(uint32_t, void*), void* arg) { (void)client; (void)function; (void)arg; return -1; }
int jack_set_sample_rate_callback(jack_client_t* client, int (*function)(uint32_t, void*), void* arg) { (void)client; (void)function; (void)arg; return -1; }
int jack_set_xrun_callback(jack_client_t* client, int (*function)(void*), void* arg) { (void)client; (void)function; (void)arg; return -1; }
uint32_t jack_get_sample_rate(jack_client_t* client) { (void)client; return 0; }
uint32_t jack_get_buffer_size(jack_client_t* client) { (void)client; return 0; }
uint32_t jack_frame_time(const jack_client_t* client) { (void)client; return 0; }
const char** jack_get_ports(jack_client_t* client, const char* name, const char* type, unsigned long flags) { (void)client; (void)name; (void)type; (void)flags; return NULL; }
jack_port_t* jack_port_by_name(jack_client_t* client, const char* name) { (void)client; (void)name; return NULL; }
jack_port_t* jack_port_register(jack_client_t* client, const char* name, const char* type, unsigned long flags, unsigned long size) { (void)client; (void)name; (void)type; (void)flags; (void)size; return NULL; }
int jack_port_unregister(jack_client_t* client, jack_port_t* port) { (void)client; (void)port; return -1; }
void* jack_port_get_buffer(jack_port_t* port, uint32_t frames) { (void)port; (void)frames; return NULL; }
const char* jack_port_name(const jack_port_t* port) { (void)port; return NULL; }
const char* jack_port_type(const jack_port_t* port) { (void)port; return NULL; }
int jack_port_flags(const jack_port_t* port) { (void)port; return 0; }
int jack_port_connected(const jack_port_t* port) { (void)port; return 0; }
uint32_t jack_port_get_latency(jack_port_t* port) { (void)port; return 0; }
int jack_connect(jack_client_t* client, const char* from, const char* to) { (void)client; (void)from; (void)to; return -1; }
int jack_port_disconnect(jack_client_t* client, jack_port_t* port) { (void)client; (void)port; return -1; }
/* Named by libavdevice only. */
uint32_t jack_frames_since_cycle_start(const jack_client_t* client) { (void)client; return 0; }
void jack_port_get_latency_range(jack_port_t* port, int mode, void* range) { (void)port; (void)mode; (void)range; }
