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
import json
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


def snakemake(work, settings, cores, profile, extra=()):
    command = ["snakemake", "-s", SNAKEFILE, "--cores", str(cores), *extra]
    if settings:
        command += ["--config"] + [f"{key}={value}" for key, value in settings.items()]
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


def program(work, name, body):
    """A stand-in for Kestrow: a shell script."""
    path = os.path.join(work, name)
    with open(path, "w") as stream:
        stream.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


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
    results = os.path.join(flow, "results")
    result = os.path.join(results, run_id)
    record = os.path.join(results, f".{run_id}.run")

    # Random starting trees; then, with the same run id, a partial starting
    # tree and another seed: refused, naming what differs, the first
    # result left as it was.
    plain = dict(base, seed=4294967297)
    whole = whole_run(kestrow, work, "plain", ["-s", aln, "-n", run_id, "-p", "4294967297", "-N", "11"])
    expect_result(flow, plain, whole, "random starting trees", cores, profile)
    started = dict(base, seed=77, starting_tree=partial)
    whole_started = whole_run(kestrow, work, "started",
                              ["-s", aln, "-n", run_id, "-p", "77", "-N", "11", "-t", partial])
    status, output = snakemake(flow, started, cores, profile)
    check(status != 0 and f"results/{run_id} holds another run of run id" in output
          and "seed 4294967297 there, 77 now" in output and f"starting tree none there, {partial} now" in output,
          f"a result of other settings is refused; status {status}, output:\n{output}")
    check(folder_files(result) == whole, "a refused run leaves the earlier result as it was")
    status, output = snakemake(flow, plain, cores, profile)
    check(status == 0 and "already holds this run" in output and folder_files(result) == whole,
          f"a finished run asked for again is left as it is; status {status}, output:\n{output}")

    # The earlier result moved away as the message says, and a link left at
    # the result folder's name, pointing at someone's folder: the link is
    # replaced, the folder it points to untouched.
    os.rename(result, os.path.join(work, "moved"))
    if os.path.exists(record):
        os.remove(record)
    victim_folder = os.path.join(work, "victim")
    os.makedirs(victim_folder)
    os.symlink(victim_folder, result)
    expect_result(flow, started, whole_started, "partial starting tree, new seed", cores, profile)
    check(not os.path.islink(result) and os.listdir(victim_folder) == [],
          "a link at the result folder's name is replaced, not written through")
    shard_roots = [os.path.join(flow, "shards", name) for name in os.listdir(os.path.join(flow, "shards"))]
    check(len(shard_roots) == 2, f"each setting has shard folders of its own: {shard_roots}")

    # Links at the names of the merge's former temporary files and at a tree
    # file's name, with the run log gone so that the merge runs again: the
    # file they point to keeps its contents, the result equals the whole run.
    victim = os.path.join(work, "victim.txt")
    with open(victim, "w") as stream:
        stream.write("precious\n")
    os.remove(os.path.join(result, f"Tolvik_info.{run_id}"))
    os.remove(os.path.join(result, f"Tolvik_parsimonyTree.{run_id}.3"))
    for name in (f"Tolvik_info.{run_id}.partial", f"Tolvik_parsimonyTree.{run_id}.0.partial",
                 f"Tolvik_parsimonyTree.{run_id}.3"):
        os.symlink(victim, os.path.join(result, name))
    expect_result(flow, started, whole_started, "links planted in the result folder", cores, profile)
    with open(victim) as stream:
        check(stream.read() == "precious\n", "the merge writes through no link")
    check(sorted(os.listdir(results)) == sorted([run_id, f".{run_id}.run"]),
          f"the merge leaves no temporary file: {sorted(os.listdir(results))}")

    # A shard of the latest setting, damaged after it finished: the merge
    # names it and writes no run log; the earlier result's files stay.
    latest = max(shard_roots, key=os.path.getmtime)
    os.remove(os.path.join(latest, "1", f"Tolvik_parsimonyTree.{run_id}.4"))
    result_log = os.path.join(result, f"Tolvik_info.{run_id}")
    os.remove(result_log)
    before = folder_files(result)
    status, output = snakemake(flow, started, cores, profile)
    check(status != 0 and "shard 1 (trees 3-6)" in output and "incomplete" in output,
          f"a damaged shard fails the merge with its name; status {status}, output:\n{output}")
    check(not os.path.exists(result_log), "no run log is merged from a damaged shard")
    check(folder_files(result) == before, "a failed merge leaves the earlier result's files as they were")

    # A shard that fails: Kestrow's own message reaches the user, nothing is merged.
    bad = os.path.join(work, "bad.nwk")
    with open(bad, "w") as stream:
        stream.write("(t1,t2,tX);\n")
    status, output = snakemake(flow, dict(base, run_id="bad", seed=5, starting_tree=bad), cores, profile)
    check(status != 0 and "ERROR: Cannot find tree species: tX" in output,
          f"a failing shard fails the workflow with Kestrow's message; status {status}, output:\n{output}")
    check(not os.path.exists(os.path.join(flow, "results", "bad")), "nothing is merged from failed shards")

    # A shard killed by a signal, and an alignment that changes while the
    # shards run: each said as such.
    killed = program(work, "killed", "kill -KILL $$")
    status, output = snakemake(flow, dict(base, kestrow=killed, run_id="killed", seed=5), cores, profile)
    check(status != 0 and "Kestrow was killed by signal 9 (SIGKILL)" in output,
          f"a killed shard is said to be killed; status {status}, output:\n{output}")
    changing_aln = os.path.join(work, "changing.phy")
    shutil.copyfile(aln, changing_aln)
    changing = program(work, "changing", f"echo >> {shlex.quote(changing_aln)}\nexec {shlex.quote(kestrow)} \"$@\"")
    status, output = snakemake(flow, dict(base, kestrow=changing, alignment=changing_aln, run_id="changing",
                                          seed=5), cores, profile)
    check(status != 0 and "an input changed during the run" in output and "latency" not in output,
          f"an input changed during the run is said as such; status {status}, output:\n{output}")
    check(not os.path.exists(os.path.join(flow, "results", "changing")), "nothing is merged from changed inputs")

    # Settings are checked before anything runs.
    for setting, message in [({"shards": "two"}, "config: 'shards' must be a whole number, not 'two'"),
                             ({"run_id": "a{b}"}, "config: run_id 'a{b}' must be 1 to 128 characters"),
                             ({"run_id": "a\nb"}, "config: run_id 'a\\nb' must be 1 to 128 characters")]:
        status, output = snakemake(flow, dict(plain, **setting), cores, profile)
        check(status != 0 and message in output, f"{setting} is refused; status {status}, output:\n{output}")
    check_written_values(flow, plain, cores, profile)
    check_shell_values(work, flow, plain, cores, profile)
    if not profile:
        check_full_disk(work, plain, cores)


def check_full_disk(work, settings, cores):
    """A merge that meets a full disk: the earlier result (here one whose
    run log was lost, so that the merge runs again) stays as it was, and no
    temporary folder is left. The result folder is a small tmpfs in a
    mount namespace of this test's own (root only), filled up after the
    first run."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIPPED: the full-disk merge needs root and unshare")
        return
    flow = os.path.join(work, "full")
    os.makedirs(os.path.join(flow, "results"))
    run = [shlex.quote(word) for word in ["snakemake", "-s", SNAKEFILE, "--cores", str(cores), "--config"]
           + [f"{key}={value}" for key, value in settings.items()]]
    log = shlex.quote(f"results/{settings['run_id']}/Tolvik_info.{settings['run_id']}")
    script = f"""set -e
mount -t tmpfs -o size=256k tmpfs results
{' '.join(run)} >first.out 2>&1
rm {log}
cp -a results before
dd if=/dev/zero of=results/filler bs=4096 2>/dev/null || true
set +e
{' '.join(run)} >second.out 2>&1
echo $? >second.status
set -e
rm results/filler
cp -a results after
"""
    done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script], cwd=flow,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not check(done.returncode == 0, f"the full-disk set-up failed: {done.stdout.decode(errors='replace')}"):
        return
    with open(os.path.join(flow, "second.out"), errors="replace") as stream:
        output = stream.read()
    with open(os.path.join(flow, "second.status")) as stream:
        status = int(stream.read())
    check(status != 0 and "No space left on device" in output,
          f"a merge on a full disk fails; status {status}, output:\n{output}")
    before, after = os.path.join(flow, "before"), os.path.join(flow, "after")
    check(sorted(os.listdir(before)) == sorted(os.listdir(after)),
          f"a failed merge leaves nothing behind: {sorted(os.listdir(after))}")
    name = settings["run_id"]
    check(folder_files(os.path.join(before, name)) == folder_files(os.path.join(after, name)),
          "a merge that failed on a full disk leaves the earlier result as it was")


def config_file(folder, name, settings, lines=""):
    """A config file of `settings` (as JSON texts) followed by raw YAML `lines`."""
    path = os.path.join(folder, name)
    with open(path, "w") as stream:
        stream.write("".join(f"{key}: {json.dumps(value)}\n" for key, value in settings.items()) + lines)
    return path


def check_written_values(flow, settings, cores, profile):
    """Values of a config file are taken as written: a run id 010 is the
    text 010; a number YAML reads otherwise (010 as octal 8) is refused
    with the fix."""
    no_id = {k: v for k, v in settings.items() if k not in ("run_id", "seed")}
    octal_id = config_file(flow, "octal_id.yaml", dict(no_id, seed=5), "run_id: 010\n")
    status, output = snakemake(flow, {}, cores, profile, ["-n", "--configfile", octal_id])
    check(status == 0 and "shards/010." in output and "shards/8." not in output,
          f"run_id: 010 names the run 010; status {status}, output:\n{output}")
    octal_seed = config_file(flow, "octal_seed.yaml", dict(no_id, run_id="o"), "seed: 010\n")
    status, output = snakemake(flow, {}, cores, profile, ["-n", "--configfile", octal_seed])
    check(status != 0 and "'seed: 010' is read by YAML as the octal number 8; write it without leading zeros "
          "(10), or in quotes ('010')" in output, f"seed: 010 is refused; status {status}, output:\n{output}")


def check_shell_values(work, flow, settings, cores, profile):
    """Through a cluster profile, values that a shell would read as code or
    split (quotes, $(...), a blank in the working folder) are refused before
    any job is submitted; locally they are plain values."""
    id_setting = dict(settings, run_id="it's$(touch PWNED_BY_ID)")
    status, output = snakemake(flow, id_setting, cores, profile, ["-n"] if not profile else [])
    odd_name = os.path.join(work, "aln'$(touch PWNED_BY_PATH).phy")
    shutil.copyfile(settings["alignment"], odd_name)
    odd_file = config_file(flow, "odd.yaml", dict(settings, alignment=odd_name, run_id="odd"))
    file_status, file_output = snakemake(flow, {}, cores, profile, ["--configfile", odd_file]
                                         + (["-n"] if not profile else []))
    spaced = os.path.join(work, "with space")
    os.makedirs(spaced)
    space_status, space_output = snakemake(spaced, settings, cores, profile, ["-n"] if not profile else [])
    if profile:
        check(status != 0 and "cannot travel safely to cluster jobs" in output,
              f"a run id with shell code is refused; status {status}, output:\n{output}")
        check(file_status != 0 and "cannot travel safely to cluster jobs" in file_output,
              f"an alignment path with shell code is refused; status {file_status}, output:\n{file_output}")
        check(space_status != 0 and "holds ' '" in space_output and "sbatch -D FOLDER" in space_output,
              f"a working folder with a blank is refused; status {space_status}, output:\n{space_output}")
    else:
        for what, done, text in (("run id", status, output), ("alignment path", file_status, file_output),
                                 ("working folder", space_status, space_output)):
            check(done == 0, f"locally a {what} with shell characters is a plain value; status {done}, "
                             f"output:\n{text}")
    for marker in ("PWNED_BY_ID", "PWNED_BY_PATH"):
        check(not any(os.path.exists(os.path.join(folder, marker)) for folder in (work, flow, spaced)),
              f"no setting runs as shell code: {marker} was made")


if __name__ == "__main__":
    sys.exit(main())
