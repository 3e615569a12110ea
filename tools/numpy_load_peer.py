# The yardstick for build/bench_load: the same file read with numpy (fromfile, then astype(float32)
# and / 4095), best of REPEATS. Needs Debian's python3-numpy; run it with /usr/bin/python3:
#     /usr/bin/python3 tools/numpy_load_peer.py VOLUME [REPEATS]
import sys, time
import numpy as np

def load(path):
    with open(path, 'rb') as f:
        w, h, d = (int(v) for v in np.fromfile(f, dtype='<u2', count=3))
        raw = np.fromfile(f, dtype='<u2', count=w * h * d)
    return raw.astype(np.float32) / 4095

path = sys.argv[1]
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
best = 1e30
for _ in range(repeats):
    t = time.perf_counter()
    v = load(path)
    best = min(best, (time.perf_counter() - t) * 1000)
    del v
print(f"numpy fromfile + astype(float32)/4095: best {best:.1f} ms")
