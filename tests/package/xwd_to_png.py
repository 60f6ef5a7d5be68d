#!/usr/bin/env python3
"""Writes the screen that Xvfb keeps in a file (-fbdir: XWD, 24 or 32 bits a
pixel, ZPixmap) as a PNG.

    xwd_to_png.py SCREEN OUT.png             write it
    xwd_to_png.py --settled SCREEN OUT.png   write it; succeed only when the
                                             screen is not one plain colour and
                                             equals the one the last call saw
"""

import hashlib
import struct
import sys
import zlib
from pathlib import Path


def read_xwd(path):
    data = Path(path).read_bytes()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"{path}: not a 24/32-bit ZPixmap XWD")
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if byte_order == 0:  # least significant byte first: B, G, R[, X]
            blue, green, red = line[0::step], line[1::step], line[2::step]
        else:
            red, green, blue = line[step - 3::step], line[step - 2::step], line[step - 1::step]
        row = bytearray(width * 3)
        row[0::3], row[1::3], row[2::3] = red, green, blue
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rows)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" +
                           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main(argv):
    settled = argv[:1] == ["--settled"]
    if settled:
        argv = argv[1:]
    if len(argv) != 2:
        raise SystemExit(__doc__)
    width, height, rows = read_xwd(argv[0])
    write_png(argv[1], width, height, rows)
    if not settled:
        return 0
    digest = hashlib.sha256(b"".join(rows)).hexdigest()
    seen = Path(argv[1] + ".last")
    previous = seen.read_text() if seen.exists() else ""
    seen.write_text(digest)
    plain = all(row == rows[0] for row in rows) and len(set(rows[0][i:i + 3] for i in range(0, len(rows[0]), 3))) == 1
    return 0 if digest == previous and not plain else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
