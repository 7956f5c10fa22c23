#!/usr/bin/env python3
# The heap checker preload against a fixture with one fault per run: each
# fault is reported with its kind and the sites that allocated and freed the
# block, and a run without a fault ends normally with no report. A freed
# block stays watched for as long as the quarantine's memory budget allows,
# however many blocks are freed after it, and the budget bounds the memory.
import re, subprocess, sys, os

library, fixture = sys.argv[1], sys.argv[2]
env = dict(os.environ, LD_PRELOAD=library, HEAPCHECK_QUARANTINE_MB='1')
env.pop('ASAN_OPTIONS', None)
cases = [  # mode, report expected (None: a clean run), quarantine budget in MB
    ('clean', None, '1'),
    ('past-end', 'write past the end: block', '1'),
    ('after-free', 'write after free: block', '1'),
    ('double-free', 'double free: block', '1'),
    # A million 16-byte blocks take about 240 MB with their headers: within
    # the default budget the first block is still watched when it is hit.
    ('after-free-late', 'write after free: block', None),
]
failed = []
def summary(err):
    return re.search(r'heapcheck: (\d+) frees; (\d+) blocks left the quarantine, each after at least (\d+) later frees', err)
for mode, expected, budget in cases:
    env = dict(env)
    env.pop('HEAPCHECK_QUARANTINE_MB', None)
    if budget is not None:
        env['HEAPCHECK_QUARANTINE_MB'] = budget
    run = subprocess.run([fixture, mode], env=env, capture_output=True, text=True, timeout=120)
    err = run.stderr
    if expected is None:
        reports = [line for line in err.splitlines() if line.startswith('heapcheck:') and ' frees; ' not in line]
        ok = run.returncode == 0 and run.stdout.strip() == 'done' and not reports
    else:
        ok = (run.returncode != 0 and expected in err and 'of 24 bytes' in err and 'allocated at:' in err
              and 'found at:' in err and ('past-end' == mode or 'freed at:' in err))
        # The offset of the faulty byte: one past the end, or byte 5.
        ok = ok and ('at byte 25' in err if mode == 'past-end' else True)
        ok = ok and ('at byte 5' in err if mode.startswith('after-free') else True)
    print(f'{"ok  " if ok else "FAIL"} {mode}: rc {run.returncode}')
    if not ok:
        print(err[-3000:])
        failed.append(mode)

# With a budget of 32 MB a million frees keep the process near it (they would
# take about 240 MB if held), and the exit line says how long each freed block
# stayed watched: about 32 MB over the 240 bytes of each.
env['HEAPCHECK_QUARANTINE_MB'] = '32'
run = subprocess.run([fixture, 'many-frees'], env=env, capture_output=True, text=True, timeout=120)
peak = re.search(r'peak (\d+) kB', run.stdout)
held = summary(run.stderr)
ok = (run.returncode == 0 and peak is not None and int(peak.group(1)) < 48 * 1024 and held is not None
      and int(held.group(1)) >= 1000000 and int(held.group(2)) > 0
      and 100000 <= int(held.group(3)) <= 32 * 1024 * 1024 // 240)
print(f'{"ok  " if ok else "FAIL"} budget of 32 MB: rc {run.returncode}, {peak.group(0) if peak else "no peak"}, '
      f'{held.group(0) if held else "no exit line"}')
if not ok:
    print(run.stderr[-3000:])
    failed.append('budget')
sys.exit(1 if failed else 0)
