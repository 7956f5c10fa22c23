#!/usr/bin/python3
"""Writes the pictures of the video-container tests into the folder argv[1].

For every picture NAME it writes NAME (the file) and NAME.rgba (the pixels
as Pillow decodes them, RGBA, top row first) as the expected result.
"""
import io
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]


def save(name, image, **options):
    buffer = io.BytesIO()
    image.save(buffer, **options)
    data = buffer.getvalue()
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
    decoded = Image.open(io.BytesIO(data)).convert("RGBA")
    with open(f"{out}/{name}.rgba", "wb") as f:
        f.write(decoded.tobytes())


y, x = np.mgrid[0:7, 0:13]
rgb = np.stack([x * 19, y * 36, (x * y * 3) % 256], axis=-1).astype(np.uint8)
save("frame0.jpg", Image.fromarray(rgb, "RGB"), format="JPEG", quality=90)
save("frame1.jpg", Image.fromarray(255 - rgb, "RGB"), format="JPEG", quality=90)
rgba = np.concatenate([rgb, (x * 20 + y).astype(np.uint8)[..., None]], axis=-1)
save("frame0.png", Image.fromarray(rgba, "RGBA"), format="PNG")
