#!/usr/bin/python3
"""Prints the pattern cells of a module as libopenmpt reads them, one line per
cell that holds anything:  pattern row channel note instrument volume effect parameter
with notes in the S3M reader's numbering (octave·12 + semitone, 254 cut,
255 none), volume 255 for none and effect 1 when a command is present.
Exits with 77 when libopenmpt is not installed."""
import ctypes
import sys

try:
    lib = ctypes.CDLL("libopenmpt.so.0")
except OSError:
    sys.exit(77)

lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
lib.openmpt_module_create_from_memory2.argtypes = [
    ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
    ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_void_p, ctypes.c_void_p]
for name in ["openmpt_module_get_num_patterns", "openmpt_module_get_num_channels"]:
    getattr(lib, name).argtypes = [ctypes.c_void_p]
lib.openmpt_module_get_pattern_num_rows.argtypes = [ctypes.c_void_p, ctypes.c_int32]
lib.openmpt_module_get_pattern_row_channel_command.argtypes = [
    ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int]
lib.openmpt_module_get_pattern_row_channel_command.restype = ctypes.c_uint8
lib.openmpt_module_destroy.argtypes = [ctypes.c_void_p]

NOTE, INSTRUMENT, VOLUMEEFFECT, EFFECT, VOLUME, PARAMETER = range(6)
VOLCMD_VOLUME = 1

data = open(sys.argv[1], "rb").read()
buf = ctypes.create_string_buffer(data, len(data))
err = ctypes.c_int(0)
mod = lib.openmpt_module_create_from_memory2(buf, len(data), None, None, None, None,
                                               ctypes.byref(err), None, None)
if not mod:
    print("libopenmpt refused the module", file=sys.stderr)
    sys.exit(1)
get = lib.openmpt_module_get_pattern_row_channel_command
for p in range(lib.openmpt_module_get_num_patterns(mod)):
    for r in range(lib.openmpt_module_get_pattern_num_rows(mod, p)):
        for c in range(lib.openmpt_module_get_num_channels(mod)):
            n = get(mod, p, r, c, NOTE)
            note = 255 if n == 0 else 254 if n == 254 else n - 13
            ins = get(mod, p, r, c, INSTRUMENT)
            vol = get(mod, p, r, c, VOLUME) if get(mod, p, r, c, VOLUMEEFFECT) == VOLCMD_VOLUME else 255
            eff = 1 if get(mod, p, r, c, EFFECT) != 0 else 0
            par = get(mod, p, r, c, PARAMETER) if eff else 0
            if note != 255 or ins != 0 or vol != 255 or eff != 0:
                print(p, r, c, note, ins, vol, eff, par)
lib.openmpt_module_destroy(mod)
