#!/usr/bin/env python3
# The heap checker preload against a fixture with one fault per run: each
# fault is reported with its kind and the sites that allocated and freed the
# block, and a run without a fault ends normally with no report.
import subprocess, sys, os

library, fixture = sys.argv[1], sys.argv[2]
env = dict(os.environ, LD_PRELOAD=library, HEAPCHECK_QUARANTINE_MB='1')
env.pop('ASAN_OPTIONS', None)
cases = [  # mode, report expected (None: a clean run)
    ('clean', None),
    ('past-end', 'write past the end: block'),
    ('after-free', 'write after free: block'),
    ('double-free', 'double free: block'),
]
failed = []
for mode, expected in cases:
    run = subprocess.run([fixture, mode], env=env, capture_output=True, text=True, timeout=60)
    err = run.stderr
    if expected is None:
        ok = run.returncode == 0 and run.stdout.strip() == 'done' and 'heapcheck:' not in err
    else:
        ok = (run.returncode != 0 and expected in err and 'of 24 bytes' in err and 'allocated at:' in err
              and 'found at:' in err and ('past-end' == mode or 'freed at:' in err))
        # The offset of the faulty byte: one past the end, or byte 5.
        ok = ok and ('at byte 25' in err if mode == 'past-end' else True)
        ok = ok and ('at byte 5' in err if mode == 'after-free' else True)
    print(f'{"ok  " if ok else "FAIL"} {mode}: rc {run.returncode}')
    if not ok:
        print(err[-3000:])
        failed.append(mode)
sys.exit(1 if failed else 0)
