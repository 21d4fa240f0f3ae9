#!/usr/bin/env python3
"""Draws updater.ico: the Qt window's icon (a green disc with a white arrow pointing down) at 16,
32 and 48 pixels, 32-bit with alpha, supersampled. Run once; the result is kept in the tree."""
import struct
import sys

ARROW = [(26, 14), (38, 14), (38, 32), (48, 32), (32, 50), (16, 32), (26, 32)]  # on a 64 grid


def inside_polygon(x, y, points):
    result = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def pixel(x, y):
    """Colour (b, g, r, a) of the point (x, y) on the 64 grid."""
    if inside_polygon(x, y, ARROW):
        return (255, 255, 255, 255)
    if (x - 32) ** 2 + (y - 32) ** 2 <= 28 ** 2:
        return (0x32, 0x7D, 0x2E, 255)
    return (0, 0, 0, 0)


def image(size, samples=4):
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) * 64 / size
                    y = (row + (sy + 0.5) / samples) * 64 / size
                    b, g, r, a = pixel(x, y)
                    total = [total[0] + b * a, total[1] + g * a, total[2] + r * a, total[3] + a]
            alpha = total[3]
            if alpha == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((total[0] // alpha, total[1] // alpha, total[2] // alpha,
                             alpha // (samples * samples)))
        rows.append(line)
    # A DIB: header with double height (colour plus mask), rows bottom up, then the AND mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(c) for line in reversed(rows) for c in line)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + colour + mask


def main(path):
    sizes = [16, 32, 48]
    images = [image(size) for size in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, blob in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(images)
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "updater.ico")
