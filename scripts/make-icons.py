#!/usr/bin/env python3
"""Draws the application icon (an amber bowl on a dark rounded square) and
writes the five icon files the package lists. Run by hand when the artwork changes."""
import math, struct, zlib, pathlib

def draw(n):
    px = bytearray()
    r = n * 0.1
    for y in range(n):
        px.append(0)
        for x in range(n):
            u, v = (x + 0.5) / n, (y + 0.5) / n
            # rounded square mask
            dx = max(r - (x + 0.5), 0, (x + 0.5) - (n - r)); dy = max(r - (y + 0.5), 0, (y + 0.5) - (n - r))
            if dx * dx + dy * dy > r * r:
                px += b'\0\0\0\0'; continue
            t = (u + v) / 2
            col = (int(0x1e + (0x0b - 0x1e) * t), int(0x29 + (0x11 - 0x29) * t), int(0x3b + (0x20 - 0x3b) * t))
            cx, cy = u - 0.5, v - 0.52
            if cy > 0 and (cx / 0.3) ** 2 + (cy / 0.2) ** 2 <= 1: col = (0xf5, 0x9e, 0x0b)        # bowl
            elif cy <= 0 and cx * cx + cy * cy <= 0.2 ** 2: col = (0xfd, 0xe6, 0x8a)               # dome
            elif abs(cy) < 0.02 and abs(cx) < 0.3: col = (0xff, 0xf7, 0xed)                         # rim
            px += bytes(col) + b'\xff'
    return bytes(px)

def png(n):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(draw(n), 9)) + chunk(b'IEND', b''))

def ico(sizes):
    images = [png(s) for s in sizes]
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images); entries = b''
    for s, data in zip(sizes, images):
        entries += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset); offset += len(data)
    return head + entries + b''.join(images)

def icns():
    body = b''
    for kind, s in ((b'ic07', 128), (b'ic08', 256)):
        data = png(s); body += kind + struct.pack('>I', len(data) + 8) + data
    return b'icns' + struct.pack('>I', len(body) + 8) + body

out = pathlib.Path(__file__).resolve().parent.parent / 'icons'
out.mkdir(exist_ok=True)
(out / '32x32.png').write_bytes(png(32))
(out / '128x128.png').write_bytes(png(128))
(out / '128x128@2x.png').write_bytes(png(256))
(out / 'icon.icns').write_bytes(icns())
(out / 'icon.ico').write_bytes(ico([16, 24, 32, 48, 64, 256]))
