#!/usr/bin/env python3
"""Makes a tree of about ENTRIES entries below ROOT for the benchmarks, the same for the same
seed: directories three to five levels deep with a varied number of files each, a few named
"hosts" and about a third ending with ".so".

    generate-tree.py ROOT ENTRIES [--seed N]
"""
import argparse
import os
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("entries", type=int)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    stems = ["lib", "file", "data", "index", "config", "module", "image", "note"]
    made = 0
    directory = 0
    while made < options.entries:
        depth = rng.randint(3, 5)
        parts = ["d%d" % (directory // (40 ** level) % 40) for level in range(depth - 1, 0, -1)]
        path = os.path.join(options.root, *parts, "leaf%d" % directory)
        os.makedirs(path, exist_ok=True)
        made += 1
        for f in range(rng.randint(1, 20)):
            if rng.random() < 0.0005:
                name = "hosts"
            else:
                name = "%s%d%s" % (rng.choice(stems), f, ".so" if rng.random() < 0.33 else ".txt")
            open(os.path.join(path, name), "w").close()
            made += 1
        directory += 1
    print(made)


if __name__ == "__main__":
    main()
