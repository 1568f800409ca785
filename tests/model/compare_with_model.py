#!/usr/bin/env python3
"""Runs Kestrow and the Python reference model on random alignments and
compares their output byte for byte: every tree file, the run log and the
console text (the per-tree time is masked).

Usage: compare_with_model.py BUILD_DIR --program-version X.Y.Z [--cases N]
                             [--seed S] [--jobs J] [--keep DIR]
                             [--model SCRIPT] [--emulator WORDS]

The generated cases cover 4 to 40 taxa and 1 to 300 sites: random and
tree-like sequences, ambiguity codes, gaps and N, alignments without any
informative site, many identical sequences (ties and zero-score subtrees),
interleaved and CR LF layouts, seeds beyond 32 bits, 1 to 4 trees per run,
and starting trees over all or some of the taxa.  The first differing case is
saved (alignment, starting tree, command line, both outputs) for debugging.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, "kestrow_model.py")
TIME_FIGURE = re.compile(rb"computed in [0-9.]+ seconds")

BASES = "ACGT"
AMBIGUOUS = "MRWSYKVHDB"
UNKNOWN = "N?-XO"
NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-|"


# ---------------------------------------------------------------- alignments

def random_names(rng, count):
    names = set()
    while len(names) < count:
        length = rng.choice([1, 2, 3, 5, 8, 12] * 20 + [255])
        chars = NAME_CHARS + ("\u00e9\u00fc" if rng.random() < 0.05 else "")
        names.add("".join(rng.choice(chars) for _ in range(length)).encode()[:255].decode(errors="ignore"))
    names = list(names)
    rng.shuffle(names)
    return names


def evolve(rng, taxa, sites, rate):
    """Sequences that descend from a random tree: informative sites with
    structure, so the search has real work to do and meets ties."""
    seqs = [[rng.choice(BASES) for _ in range(sites)]]
    while len(seqs) < taxa:
        parent = rng.choice(seqs)
        child = [b if rng.random() > rate else rng.choice(BASES) for b in parent]
        seqs.append(child)
    rng.shuffle(seqs)
    return seqs


def make_sequences(rng, taxa, sites):
    kind = rng.choice(["random", "tree", "tree", "tree", "duplicates", "ambiguous",
                       "uninformative", "constant", "sparse"])
    if kind == "random":
        seqs = [[rng.choice(BASES) for _ in range(sites)] for _ in range(taxa)]
    elif kind == "tree":
        seqs = evolve(rng, taxa, sites, rng.choice([0.02, 0.05, 0.1, 0.3]))
    elif kind == "duplicates":
        distinct = rng.randint(1, max(1, taxa // 4))
        pool = evolve(rng, distinct, sites, 0.1)
        seqs = [list(rng.choice(pool)) for _ in range(taxa)]
        for seq in seqs:
            if rng.random() < 0.2:
                seq[rng.randrange(sites)] = rng.choice(BASES)
    elif kind == "ambiguous":
        seqs = evolve(rng, taxa, sites, 0.1)
        for seq in seqs:
            for j in range(sites):
                roll = rng.random()
                if roll < 0.15:
                    seq[j] = rng.choice(AMBIGUOUS)
                elif roll < 0.25:
                    seq[j] = rng.choice(UNKNOWN)
    elif kind == "uninformative":
        # every column: one base, at most one differing taxon, gaps and N
        seqs = [[None] * sites for _ in range(taxa)]
        for j in range(sites):
            base = rng.choice(BASES)
            odd = rng.randrange(taxa) if rng.random() < 0.5 else -1
            for t in range(taxa):
                if t == odd:
                    seqs[t][j] = rng.choice(BASES + AMBIGUOUS)
                elif rng.random() < 0.2:
                    seqs[t][j] = rng.choice(UNKNOWN)
                else:
                    seqs[t][j] = base
    elif kind == "constant":
        column = [rng.choice(BASES) for _ in range(sites)]
        seqs = [list(column) for _ in range(taxa)]
    else:  # sparse: mostly unknown, a few known bases
        seqs = [[rng.choice(BASES) if rng.random() < 0.3 else rng.choice(UNKNOWN)
                 for _ in range(sites)] for _ in range(taxa)]
    if rng.random() < 0.3:
        for seq in seqs:
            for j in range(sites):
                if rng.random() < 0.3:
                    seq[j] = seq[j].lower()
                if seq[j] in "Tt" and rng.random() < 0.1:
                    seq[j] = "U" if seq[j] == "T" else "u"
    return kind, ["".join(s) for s in seqs]


def sprinkle_blanks(rng, chunk):
    """Spaces and tabs inside a sequence line are skipped by the reader."""
    if rng.random() < 0.85:
        return chunk
    out = []
    for ch in chunk:
        out.append(ch)
        if rng.random() < 0.1:
            out.append(rng.choice([" ", "\t", "  "]))
    return "".join(out)


def format_alignment(rng, names, seqs):
    taxa, sites = len(seqs), len(seqs[0])
    newline = rng.choice(["\n"] * 8 + ["\r\n", "\r"])
    lines = [rng.choice(["%d %d", " %d  %d", "%d\t%d"]) % (taxa, sites)]
    if rng.random() < 0.2 and sites > 10:
        width = rng.randint(5, sites - 1)
        for start in range(0, sites, width):
            for t in range(taxa):
                chunk = sprinkle_blanks(rng, seqs[t][start:start + width])
                if start == 0:
                    lines.append(names[t] + " " + chunk)
                else:
                    lines.append(chunk)
            lines.append(rng.choice(["", "", " \t"]))
    else:
        for t in range(taxa):
            if rng.random() < 0.05:
                lines.append("")
            sep = rng.choice([" ", "  ", "\t", newline])
            # bytes after the last site of a line are never looked at
            tail = rng.choice(["", "", "", "  ", " 12 *.x"])
            lines.append(names[t] + sep + sprinkle_blanks(rng, seqs[t]) + tail)
    return (newline.join(lines) + newline).encode()


# ---------------------------------------------------------------- starting trees

def random_subtree(rng, labels):
    if len(labels) == 1:
        return labels[0]
    cut = rng.randint(1, len(labels) - 1)
    return (random_subtree(rng, labels[:cut]), random_subtree(rng, labels[cut:]))


def newick_text(rng, node, decorate):
    def blank():
        return rng.choice(["", "", "", " ", "\n", " [note [nested]] "]) if decorate else ""

    if isinstance(node, str):
        text = "'%s'" % node if decorate and rng.random() < 0.2 else node
    else:
        text = "(%s%s,%s%s)" % (blank(), newick_text(rng, node[0], decorate),
                                blank(), newick_text(rng, node[1], decorate))
        if decorate and rng.random() < 0.2:
            text += rng.choice(["%d" % rng.randint(0, 100), "[x]", "'in ner'"])
    if decorate and rng.random() < 0.3:
        text += rng.choice([":%g", ": %g", ":[c]%g", ":%.2e"]) % rng.uniform(0, 2)
    return text + blank()


def make_starting_tree(rng, names):
    count = len(names) if rng.random() < 0.3 else rng.randint(3, len(names))
    labels = rng.sample(names, count)
    cuts = sorted(rng.sample(range(1, count), 2))
    parts = [labels[:cuts[0]], labels[cuts[0]:cuts[1]], labels[cuts[1]:]]
    decorate = rng.random() < 0.5
    texts = [newick_text(rng, random_subtree(rng, part), decorate) for part in parts]
    prefix = rng.choice(["", "tree one = [a comment [nested]] ", "[start]\n"]) if decorate else ""
    suffix = rng.choice(["", ":0.0", "root"]) if decorate else ""
    after = rng.choice(["\n", "", "\n(%s,%s,%s);\n" % tuple(labels[:3])])
    return ("%s(%s,%s,%s)%s;%s" % (prefix, texts[0], texts[1], texts[2], suffix, after)).encode()


# ---------------------------------------------------------------- cases

def make_case(rng, index):
    size = rng.random()
    if size < 0.5:
        taxa = rng.randint(4, 12)
    elif size < 0.85:
        taxa = rng.randint(13, 25)
    else:
        taxa = rng.randint(26, 40)
    sites = rng.choice([rng.randint(1, 20), rng.randint(1, 140), rng.randint(100, 300)])
    kind, seqs = make_sequences(rng, taxa, sites)
    names = random_names(rng, taxa)
    with_tree = rng.random() < 0.25
    if not with_tree and rng.random() < 0.1:
        names[rng.randrange(taxa)] = names[0]  # two taxa of one name are refused
    seed = rng.randint(1, 2**31 - 1)
    if rng.random() < 0.1:
        seed += rng.randint(1, 3) << 32
    elif rng.random() < 0.03:
        seed = rng.randint(1, 3) << 32  # generator state 0: every draw is 0
    case = {
        "index": index,
        "kind": kind,
        "alignment": format_alignment(rng, names, seqs),
        "args": ["-s", "aln.phy", "-n", "run%d" % index, "-p", str(seed),
                 "-N", str(rng.randint(1, 4))],
        "tree": None,
    }
    if with_tree:
        case["tree"] = make_starting_tree(rng, names)
        case["args"] += ["-t", "start.tre"]
    return case


def run_in(folder, command, case, environment=None):
    os.makedirs(folder)
    with open(os.path.join(folder, "aln.phy"), "wb") as f:
        f.write(case["alignment"])
    if case["tree"] is not None:
        with open(os.path.join(folder, "start.tre"), "wb") as f:
            f.write(case["tree"])
    done = subprocess.run(command + case["args"], cwd=folder, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=600, env=environment)
    outputs = {"status": str(done.returncode).encode(),
               "stdout": TIME_FIGURE.sub(b"computed in X seconds", done.stdout)}
    for name in sorted(os.listdir(folder)):
        if name.startswith("Tolvik_"):
            with open(os.path.join(folder, name), "rb") as f:
                outputs[name] = TIME_FIGURE.sub(b"computed in X seconds", f.read())
    return outputs


def compare_case(command, model, model_environment, case, workdir):
    folder = os.path.join(workdir, "case%d" % case["index"])
    got = run_in(os.path.join(folder, "program"), command, case)
    want = run_in(os.path.join(folder, "model"), [sys.executable, model], case, model_environment)
    differences = []
    for key in sorted(set(got) | set(want)):
        if got.get(key) != want.get(key):
            differences.append((key, got.get(key), want.get(key)))
    if not differences:
        shutil.rmtree(folder, ignore_errors=True)
    case["trees"] = sum(1 for key in got if key.startswith("Tolvik_parsimonyTree."))
    case["status"] = got["status"]
    return case, differences, folder


def report(case, differences, folder, keep):
    os.makedirs(keep, exist_ok=True)
    saved = os.path.join(keep, "case%d" % case["index"])
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(folder, saved)
    print("FIRST DIFFERENCE: case %d (%s), saved in %s" % (case["index"], case["kind"], saved))
    print("  command (in either folder): Kestrow %s" % " ".join(case["args"]))
    for key, got, want in differences:
        print("  %s differs" % key)
        print("    program: %r" % (got[:600] if got is not None else None))
        print("    model:   %r" % (want[:600] if want is not None else None))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--program-version", required=True,
                        help="the version the build gives the program, which the model's banner names")
    parser.add_argument("--cases", type=int, default=60)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--keep", default=os.path.abspath("model_failures"))
    parser.add_argument("--model", default=MODEL, help="model script to compare with")
    parser.add_argument("--emulator", default="",
                        help="words to start the program with, for a build for another processor")
    args = parser.parse_args()

    program = os.path.join(os.path.abspath(args.build_dir), "Kestrow")
    if not os.access(program, os.X_OK):
        print("no program at %s" % program)
        return 2
    command = shlex.split(args.emulator) + [program]
    model_environment = dict(os.environ, KESTROW_VERSION=args.program_version)
    rng = random.Random(args.seed)
    cases = [make_case(rng, i) for i in range(args.cases)]
    passed = failed = trees = with_tree = stopped = 0
    first = None
    workdir = tempfile.mkdtemp(prefix="kestrow_model_")
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for case, differences, folder in pool.map(
                    lambda c: compare_case(command, os.path.abspath(args.model), model_environment, c, workdir),
                    cases):
                if differences:
                    failed += 1
                    if first is None:
                        first = case["index"]
                        report(case, differences, folder, args.keep)
                    else:
                        print("case %d (%s) differs too" % (case["index"], case["kind"]))
                else:
                    passed += 1
                trees += case["trees"]
                with_tree += case["tree"] is not None
                stopped += case["status"] != b"0"
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d tree files compared; %d runs from a starting tree; %d runs stopped with an error"
          % (trees, with_tree, stopped))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
