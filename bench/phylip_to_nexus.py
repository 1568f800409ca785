#!/usr/bin/env python3
"""Write a sequential relaxed PHYLIP alignment as NEXUS, for the reading benchmark.
    phylip_to_nexus.py INPUT OUTPUT [--interleave WIDTH]
A DATA block, DIMENSIONS and FORMAT DATATYPE=DNA MISSING=? GAP=-, then the
MATRIX: each sequence on one line after its name, or with --interleave in
blocks of WIDTH sites (as the MCMC samplers write them), names on every line.
Standard library only.
"""
import argparse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--interleave", type=int, default=0)
    args = parser.parse_args()
    with open(args.input, "rb") as source:
        taxa, sites = (int(word) for word in source.readline().split())
        rows = [line.split() for line in source if line.strip()]
    if len(rows) != taxa or any(len(row) != 2 or len(row[1]) != sites for row in rows):
        raise SystemExit("phylip_to_nexus.py: %s is not a sequential alignment of one line per taxon" % args.input)
    width = max(len(name) for name, _ in rows) + 2
    with open(args.output, "wb") as out:
        out.write(b"#NEXUS\nBEGIN DATA;\n  DIMENSIONS NTAX=%d NCHAR=%d;\n" % (taxa, sites))
        out.write(b"  FORMAT DATATYPE=DNA MISSING=? GAP=-%s;\nMATRIX\n" % (b" INTERLEAVE" if args.interleave else b""))
        step = args.interleave or sites
        for start in range(0, sites, step):
            for name, row in rows:
                out.write(name.ljust(width) + row[start:start + step] + b"\n")
            if start + step < sites:
                out.write(b"\n")
        out.write(b";\nEND;\n")


if __name__ == "__main__":
    main()
