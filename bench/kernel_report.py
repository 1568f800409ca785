#!/usr/bin/env python3
"""Print the kernel micro-benchmarks of one kernel_bench JSON file as a table.

    kernel_report.py RESULTS.json

For every operation and width: the median time per call of each kernel and
its speed-up over the 128-bit kernel of the same run (sse2 time / its time).
Standard library only.
"""

import json
import sys

REFERENCE = "sse2"


def medians(results):
    """{(operation, kernel, width): median real time in ns} from the JSON."""
    table = {}
    for entry in results["benchmarks"]:
        if entry.get("aggregate_name", "median") != "median":
            continue
        operation, kernel, width = entry["run_name"].rsplit("/", 2)
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
        table[(operation, kernel, int(width))] = entry["real_time"] * scale
    return table


def main(argv):
    with open(argv[1]) as handle:
        results = json.load(handle)
    table = medians(results)
    order = ["updateVectors", "branchScore/full", "branchScore/early", "trialScore/full"]
    operations = sorted({key[0] for key in table}, key=lambda name: (order.index(name) if name in order else 9, name))
    kernels = sorted({key[1] for key in table}, key=lambda name: (name != REFERENCE, name))
    widths = sorted({key[2] for key in table})
    header = "%-18s %6s %7s" % ("operation", "words", "sites")
    for kernel in kernels:
        header += " %18s" % (kernel + " ns")
        if kernel != REFERENCE:
            header += " %8s" % "x sse2"
    print(header)
    for operation in operations:
        for width in widths:
            line = "%-18s %6d %7d" % (operation, width, 32 * width)
            reference = table.get((operation, REFERENCE, width))
            for kernel in kernels:
                value = table.get((operation, kernel, width))
                line += " %18s" % ("%.1f" % value if value is not None else "-")
                if kernel != REFERENCE:
                    ratio = reference / value if value and reference else None
                    line += " %8s" % ("%.2f" % ratio if ratio else "-")
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
