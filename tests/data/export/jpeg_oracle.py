"""Checks glimmerdock-tool jpeg-encode against libjpeg-turbo's tools and Pillow.

usage: jpeg_oracle.py TOOL WORKDIR [EXTRA.png ...]

For gradients, noise, odd sizes and any extra pictures (rendered frames), at
qualities 25/50/75/95/100 and 4:4:4, 4:2:2, 4:2:0:
- djpeg -strict decodes every file;
- the DQT tables equal Annex K.1/K.2 scaled by the quality (Pillow's
  `quantization`, zigzag order);
- PSNR is no more than 0.2 dB below `cjpeg -quality Q -sample HxV -dct int`;
- with --fast (standard tables) the file is larger than without (optimised
  tables) and both decode to the same pixels;
- subsampled chroma keeps its mean: a pattern whose pairs (4:2:2) and 2 x 2
  groups (4:2:0) do not divide evenly decodes to a mean Cb within 0.15 of
  the source's.
Prints one line per failure and exits 1 when there was any.
"""
import concurrent.futures
import os
import subprocess
import sys

import numpy as np
from PIL import Image

K1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
      14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
K2 = [99] * 64
for r, row in enumerate([[17, 18, 24, 47], [18, 21, 26, 66], [24, 26, 56], [47, 66]]):
    for c, v in enumerate(row):
        K2[r * 8 + c] = v
SAMPLE = {"444": "1x1", "422": "2x1", "420": "2x2"}


def scaled(base, q):
    s = 5000 // q if q < 50 else 200 - 2 * q
    return [min(255, max(1, (base[k] * s + 50) // 100)) for k in range(64)]


def run(*argv):
    p = subprocess.run(argv, capture_output=True)
    if p.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), p.stderr.decode(errors="replace")))


def psnr(a, b):
    m = ((a.astype(float) - b.astype(float)) ** 2).mean()
    return 99.0 if m == 0 else 10 * np.log10(255.0 ** 2 / m)


def decode(path, base):
    out = base + ".ppm"
    run("djpeg", "-strict", "-outfile", out, path)
    return np.asarray(Image.open(out).convert("RGB"))


def cb_of(rgb):
    r, g, b = (rgb[..., i].astype(np.int64) for i in range(3))
    return np.clip(((32768 * b - 11059 * r - 21709 * g + 32768) >> 16) + 128, 0, 255)


def check_chroma_mean(tool, work, failures):
    # Blue levels giving Cb values c and c + 1 at R = G = 100.
    levels = {}
    for blue in range(100, 140):
        levels.setdefault(int(cb_of(np.array([[100, 100, blue]]))[0]), blue)
    c = sorted(levels)[len(levels) // 2]
    lo, hi = levels[c], levels[c + 1]
    alternating = np.zeros((64, 64, 3), np.uint8)
    alternating[..., 0] = alternating[..., 1] = 100
    alternating[..., 2] = np.tile(np.array([[lo, hi]]), (64, 32))
    # Levels spread over every residue of the 2 x 2 sums: a bias that does
    # not average to zero shows as an offset of the mean (1/8 step for
    # biases 0 and 2).
    rng = np.random.default_rng(3)
    spread = np.zeros((256, 256, 3), np.uint8)
    spread[..., 0] = spread[..., 1] = 100
    spread[..., 2] = rng.integers(lo - 8, hi + 8, (256, 256))
    for name, pixels, sub, tolerance in (("alternating", alternating, "422", 0.15),
                                         ("alternating", alternating, "420", 0.15),
                                         ("spread", spread, "420", 0.06)):
        src = os.path.join(work, "chroma.png")
        Image.fromarray(pixels).save(src)
        want = cb_of(pixels).mean()
        out = os.path.join(work, "chroma.jpg")
        run(tool, "jpeg-encode", src, out, "--quality", "100", "--subsampling", sub, "--fast")
        img = Image.open(out)
        img.draft("YCbCr", img.size)
        got = np.asarray(img)[..., 1].astype(float).mean()
        if abs(got - want) > tolerance:
            failures.append("chroma %s %s: mean Cb %.3f, source %.3f" % (name, sub, got, want))


def main():
    tool, work = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(7)
    pictures = {}
    x = np.linspace(0, 255, 203)[None, :]
    y = np.linspace(0, 255, 117)[:, None]
    grad = np.zeros((117, 203, 3), np.uint8)
    grad[..., 0] = x
    grad[..., 1] = y
    grad[..., 2] = (x + y) / 2
    pictures["gradient_203x117"] = grad
    pictures["noise_64x48"] = rng.integers(0, 256, (48, 64, 3), dtype=np.uint8)
    pictures["smooth_1001x17"] = (np.sin(np.arange(1001)[None, :, None] / 40.0 + np.arange(3)) * 100 + 128
                                  + np.zeros((17, 1, 1))).astype(np.uint8)
    pictures["tiny_1x1"] = np.array([[[200, 30, 90]]], np.uint8)
    for extra in sys.argv[3:]:
        pictures[os.path.basename(extra)] = np.asarray(Image.open(extra).convert("RGB"))
    failures = []
    cases = []
    for name, pixels in pictures.items():
        src = os.path.join(work, name + ".png")
        ppm = os.path.join(work, name + ".ppm")
        Image.fromarray(pixels).save(src)
        Image.fromarray(pixels).save(ppm)
        for q in (25, 50, 75, 95, 100):
            for sub in ("444", "422", "420"):
                cases.append((name, pixels, src, ppm, q, sub))

    def check(case):
        name, pixels, src, ppm, q, sub = case
        label = "%s q%d %s" % (name, q, sub)
        base = os.path.join(work, "%s_q%d_%s" % (name, q, sub))
        ours, fast, ref = base + "_ours.jpg", base + "_fast.jpg", base + "_ref.jpg"
        out = []
        run(tool, "jpeg-encode", src, ours, "--quality", str(q), "--subsampling", sub)
        run(tool, "jpeg-encode", src, fast, "--quality", str(q), "--subsampling", sub, "--fast")
        run("cjpeg", "-quality", str(q), "-sample", SAMPLE[sub], "-dct", "int", "-outfile", ref, ppm)
        a, b, r = decode(ours, base + "_a"), decode(fast, base + "_b"), decode(ref, base + "_r")
        if a.shape != pixels.shape:
            return ["%s: decoded shape %s" % (label, a.shape)]
        tables = Image.open(ours).quantization
        if list(tables[0]) != scaled(K1, q) or list(tables[1]) != scaled(K2, q):
            out.append("%s: DQT differs from the scaled Annex K tables" % label)
        if psnr(pixels, a) < psnr(pixels, r) - 0.2:
            out.append("%s: PSNR %.2f dB, cjpeg %.2f dB" % (label, psnr(pixels, a), psnr(pixels, r)))
        if not np.array_equal(a, b):
            out.append("%s: optimised and standard tables decode differently" % label)
        if pixels.size > 300 and os.path.getsize(ours) >= os.path.getsize(fast):
            out.append("%s: optimised %d bytes, standard %d" % (label, os.path.getsize(ours), os.path.getsize(fast)))
        return out

    # The cases are independent processes: run four at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for out in pool.map(check, cases):
            failures.extend(out)
    check_chroma_mean(tool, work, failures)
    for f in failures:
        print(f)
    print("%d pictures, %d failures" % (len(pictures), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
