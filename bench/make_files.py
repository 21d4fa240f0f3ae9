"""Files of game-like data for the benchmarks: slices of a pool of words (zlib packs them about
3:1), or noise for the given share of them (named .ogg, which publish sends plain).

    python3 bench/make_files.py FOLDER COUNT SIZE [NOISE_SHARE 0..1]
"""
import os
import random
import sys

folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
noise = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
rng = random.Random(17)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
pool = " ".join(rng.choice(words) for _ in range(1_200_000)).encode()
for i in range(count):
    sub = os.path.join(folder, "data%02d" % (i % 37))
    os.makedirs(sub, exist_ok=True)
    if rng.random() < noise:
        name, content = "sound%05d.ogg" % i, os.urandom(size)
    else:
        # Files bigger than the pool repeat it from a random start.
        start = rng.randrange(0, len(pool) - min(size, len(pool) - 1))
        content = pool[start:start + size]
        while len(content) < size:
            content += pool[:size - len(content)]
        name = "file%05d.dat" % i
    with open(os.path.join(sub, name), "wb") as out:
        out.write(content)
