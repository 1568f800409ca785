#!/usr/bin/env python3
"""Runs the sharded-run workflow (workflow/) with Snakemake's local executor
and compares its result folder with whole runs of Kestrow, byte for byte
with the time figures masked; then a failing shard, a damaged shard and a
refused setting.

Usage: check_workflow.py BUILD_DIR [--keep DIR] [--cores K] [--profile DIR]
                         [--emulator WORDS]

With --profile the shards run through that Snakemake profile (the cluster
test gives the SLURM one) instead of locally. --emulator runs a cross-built
Kestrow through it (e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu"). Exits 77
when snakemake is missing, so that CTest reports the test as skipped.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SNAKEFILE = os.path.join(SOURCE, "workflow", "Snakefile")
SIMULATOR = os.path.join(SOURCE, "bench", "simulate_alignment.py")
TIME_FIGURE = re.compile(rb"computed in [0-9]+\.[0-9]{6} seconds")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)
    return condition


def folder_files(folder):
    """File name -> content with times masked; None when the folder is missing."""
    if not os.path.isdir(folder):
        return None
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as stream:
            files[name] = TIME_FIGURE.sub(b"computed in T seconds", stream.read())
    return files


def emulated(kestrow, emulator, work):
    """A program that runs a cross-built Kestrow through the emulator, for
    the whole runs and the workflow alike."""
    wrapper = os.path.join(work, "Kestrow")
    with open(wrapper, "w") as stream:
        stream.write("#!/bin/sh\nexec " + " ".join(map(shlex.quote, shlex.split(emulator) + [kestrow])) + ' "$@"\n')
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
    return wrapper


def whole_run(kestrow, work, name, args):
    folder = os.path.join(work, "whole-" + name)
    os.makedirs(folder)
    subprocess.run([kestrow] + args, cwd=folder, stdout=subprocess.DEVNULL, check=True)
    return folder_files(folder)


def snakemake(work, settings, cores, profile):
    command = ["snakemake", "-s", SNAKEFILE, "--cores", str(cores), "--config"]
    command += [f"{key}={value}" for key, value in settings.items()]
    if profile:
        command += ["--profile", profile]
    done = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode(errors="replace")


def expect_result(work, settings, whole, what, cores, profile):
    status, output = snakemake(work, settings, cores, profile)
    if not check(status == 0, f"{what}: snakemake ended with status {status}:\n{output}"):
        return
    result = folder_files(os.path.join(work, "results", settings["run_id"]))
    if result != whole:
        names = sorted(set(whole) | set(result or {}))
        differing = [n for n in names if (result or {}).get(n) != whole.get(n)]
        check(False, f"{what}: result folder differs from the whole run in {differing[:5]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--keep", help="work in this folder and leave it behind")
    parser.add_argument("--cores", type=int, default=3)
    parser.add_argument("--profile", help="a Snakemake profile folder for the shards")
    parser.add_argument("--emulator", default="", help="words that run a cross-built Kestrow")
    args = parser.parse_args()
    if not shutil.which("snakemake"):
        print("SKIPPED: snakemake is not installed (apt-get install snakemake); the workflow was not run")
        return 77
    kestrow = os.path.join(os.path.abspath(args.build), "Kestrow")
    profile = os.path.abspath(args.profile) if args.profile else None
    # Stopped from outside (the cluster test's clean-up): still remove the work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = args.keep or tempfile.mkdtemp(prefix="kestrow_workflow_")
    os.makedirs(work, exist_ok=True)
    try:
        if args.emulator:
            kestrow = emulated(kestrow, args.emulator, work)
        run_checks(kestrow, work, args.cores, profile)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("workflow results equal the whole runs")
    return 0


def run_checks(kestrow, work, cores, profile):
    aln = os.path.join(work, "aln.phy")
    subprocess.run([sys.executable, SIMULATOR, "30", "300", "11", aln, "--missing", "0.02"], check=True,
                   stdout=subprocess.DEVNULL)
    partial = os.path.join(work, "partial.nwk")
    with open(partial, "w") as stream:
        stream.write("((t3,t9),(t12,t20),(t1,(t5,t30)));\n")
    flow = os.path.join(work, "flow")
    os.makedirs(flow)
    # Blanks and brackets in the run id: file names, not words or patterns.
    run_id = "w [1] x*"
    base = {"kestrow": kestrow, "alignment": aln, "run_id": run_id, "trees": 11, "shards": 3,
            "threads_per_shard": 2}

    # Random starting trees, then in the same folder a partial starting tree
    # and another seed: the earlier shards must not be taken.
    plain = dict(base, seed=4294967297)
    whole = whole_run(kestrow, work, "plain", ["-s", aln, "-n", run_id, "-p", "4294967297", "-N", "11"])
    expect_result(flow, plain, whole, "random starting trees", cores, profile)
    started = dict(base, seed=77, starting_tree=partial)
    whole_started = whole_run(kestrow, work, "started",
                              ["-s", aln, "-n", run_id, "-p", "77", "-N", "11", "-t", partial])
    expect_result(flow, started, whole_started, "partial starting tree, new seed", cores, profile)
    shard_roots = [os.path.join(flow, "shards", name) for name in os.listdir(os.path.join(flow, "shards"))]
    check(len(shard_roots) == 2, f"each setting has shard folders of its own: {shard_roots}")

    # A shard of the latest setting, damaged after it finished: the merge
    # names it and writes no run log.
    latest = max(shard_roots, key=os.path.getmtime)
    os.remove(os.path.join(latest, "1", f"Tolvik_parsimonyTree.{run_id}.4"))
    result_log = os.path.join(flow, "results", run_id, f"Tolvik_info.{run_id}")
    os.remove(result_log)
    status, output = snakemake(flow, started, cores, profile)
    check(status != 0 and "shard 1 (trees 3-6)" in output and "incomplete" in output,
          f"a damaged shard fails the merge with its name; status {status}, output:\n{output}")
    check(not os.path.exists(result_log), "no run log is merged from a damaged shard")

    # A shard that fails: Kestrow's own message reaches the user, nothing is merged.
    bad = os.path.join(work, "bad.nwk")
    with open(bad, "w") as stream:
        stream.write("(t1,t2,tX);\n")
    status, output = snakemake(flow, dict(base, run_id="bad", seed=5, starting_tree=bad), cores, profile)
    check(status != 0 and "ERROR: Cannot find tree species: tX" in output,
          f"a failing shard fails the workflow with Kestrow's message; status {status}, output:\n{output}")
    check(not os.path.exists(os.path.join(flow, "results", "bad")), "nothing is merged from failed shards")

    # Settings are checked before anything runs.
    for setting, message in [({"shards": "two"}, "config: 'shards' must be a whole number, not 'two'"),
                             ({"run_id": "a{b}"}, "config: run_id 'a{b}' must be 1 to 128 characters")]:
        status, output = snakemake(flow, dict(plain, **setting), cores, profile)
        check(status != 0 and message in output, f"{setting} is refused; status {status}, output:\n{output}")


if __name__ == "__main__":
    sys.exit(main())
