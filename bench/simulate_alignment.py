#!/usr/bin/env python3
"""Simulate a DNA alignment along a random tree and write it as relaxed PHYLIP.

The tree is a random rooted binary tree (pairs of lineages joined at random),
branch lengths are exponential, and each branch changes bases under the
Jukes-Cantor model. The same arguments always give the same file.

    simulate_alignment.py TAXA SITES SEED OUTPUT [--missing F] [--mean-branch L]
                          [--interleaved WIDTH]

Taxa are named t1 .. tTAXA. With --missing F about a fraction F of the cells of
every taxon become "-" or "N". Standard library only.
"""

import argparse
import math
import random
import sys

BASES = b"ACGT"
# For each base code 0..3 and each shift 1..3, the base it changes into.
CHANGED = [[BASES[(code + shift) % 4] for shift in range(4)] for code in range(4)]
CODE_OF = {base: code for code, base in enumerate(BASES)}


def random_tree(taxa, rng):
    """Return (children, root): children[n] lists the two children of inner node n.

    Tips are 0 .. taxa-1; inner nodes are numbered from taxa upward."""
    lineages = list(range(taxa))
    children = {}
    next_node = taxa
    while len(lineages) > 1:
        i = rng.randrange(len(lineages))
        lineages[i], lineages[-1] = lineages[-1], lineages[i]
        first = lineages.pop()
        j = rng.randrange(len(lineages))
        second = lineages[j]
        children[next_node] = (first, second)
        lineages[j] = next_node
        next_node += 1
    return children, lineages[0]


def evolve(parent, length, rng):
    """Copy a sequence along one branch: each site changes with the Jukes-Cantor
    probability 3/4 (1 - exp(-4/3 t)) into one of the three other bases."""
    child = bytearray(parent)
    change = 0.75 * (1.0 - math.exp(-4.0 * length / 3.0))
    if change <= 0.0:
        return child
    log_stay = math.log1p(-change)
    sites = len(child)
    # Jump from one changed site to the next with geometric gaps.
    position = -1
    while True:
        position += 1 + int(math.log(1.0 - rng.random()) / log_stay)
        if position >= sites:
            return child
        child[position] = CHANGED[CODE_OF[child[position]]][rng.randint(1, 3)]


def simulate(taxa, sites, seed, mean_branch, missing):
    rng = random.Random(seed)
    children, root = random_tree(taxa, rng)
    rows = [None] * taxa
    stack = [(root, bytearray(rng.choices(BASES, k=sites)))]
    while stack:
        node, sequence = stack.pop()
        if node < taxa:
            rows[node] = sequence
            continue
        for child in children[node]:
            stack.append((child, evolve(sequence, rng.expovariate(1.0 / mean_branch), rng)))
    if missing > 0.0:
        hidden = min(sites, round(missing * sites))
        for row in rows:
            marks = rng.choices(b"-N", k=hidden)
            for position, mark in zip(rng.sample(range(sites), hidden), marks):
                row[position] = mark
    return rows


def write_phylip(path, rows, interleave_width):
    taxa, sites = len(rows), len(rows[0])
    names = [b"t%d" % (i + 1) for i in range(taxa)]
    width = interleave_width if interleave_width else sites
    with open(path, "wb") as out:
        out.write(b"%d %d\n" % (taxa, sites))
        for name, row in zip(names, rows):
            out.write(name + b" " + row[:width] + b"\n")
        for begin in range(width, sites, width):
            out.write(b"\n")
            for row in rows:
                out.write(row[begin:begin + width] + b"\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("taxa", type=int)
    parser.add_argument("sites", type=int)
    parser.add_argument("seed", type=int)
    parser.add_argument("output")
    parser.add_argument("--missing", type=float, default=0.0,
                        help="fraction of cells per taxon written as - or N (default 0)")
    parser.add_argument("--mean-branch", type=float, default=0.05,
                        help="mean branch length in substitutions per site (default 0.05)")
    parser.add_argument("--interleaved", type=int, default=0, metavar="WIDTH",
                        help="write blocks of WIDTH sites instead of one line per taxon")
    args = parser.parse_args(argv)
    if args.taxa < 4 or args.sites < 1:
        parser.error("need at least 4 taxa and 1 site")
    if not 0.0 <= args.missing < 1.0:
        parser.error("--missing must be in [0, 1)")
    if args.mean_branch <= 0.0:
        parser.error("--mean-branch must be positive")
    if args.interleaved < 0:
        parser.error("--interleaved needs a positive width")
    rows = simulate(args.taxa, args.sites, args.seed, args.mean_branch, args.missing)
    write_phylip(args.output, rows, args.interleaved)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
