"""Settings, shard runs and the merge of the tree-sharding workflow.

A run of N trees is cut into shards of consecutive trees; each shard is one
Kestrow process with -R FIRST-LAST in a folder of its own. Kestrow computes
tree i of a range exactly as the whole run does, so the merged folder holds
the whole run's tree files, and a run log that differs from the whole run's
only in the time figures. Standard library only.
"""

import hashlib
import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from typing import List, Optional, Tuple

RUN_ID_LIMIT = 128
TREE_LIMIT = 2**31 - 1
SEED_LIMIT = 2**63 - 1
BANNER_END = "will be computed\n\n"


class ShardError(Exception):
    """A setting, a shard or the merge went wrong; the text says which."""


@dataclass(frozen=True)
class Settings:
    kestrow: str
    alignment: str
    starting_tree: Optional[str]
    run_id: str
    seed: int
    trees: int
    shards: int
    threads: int
    mem_mb: int
    runtime: Optional[int]
    key: str  # digest of everything the trees' bytes depend on

    def tree_range(self, shard: int) -> Tuple[int, int]:
        """Trees FIRST..LAST (inclusive) of a shard: near-equal consecutive runs."""
        return shard * self.trees // self.shards, (shard + 1) * self.trees // self.shards - 1

    def tree_file(self, index: int) -> str:
        return f"Tolvik_parsimonyTree.{self.run_id}.{index}"

    @property
    def log_file(self) -> str:
        return f"Tolvik_info.{self.run_id}"


def _whole_number(config, name, low, high, default=None):
    value = config.get(name, default)
    if value is None:
        raise ShardError(f"config: '{name}' is missing")
    if isinstance(value, bool) or not isinstance(value, (int, str)) or not re.fullmatch(r"[0-9]+", str(value)):
        raise ShardError(f"config: '{name}' must be a whole number, not {value!r}")
    value = int(value)
    if not low <= value <= high:
        raise ShardError(f"config: '{name}' must lie between {low} and {high}, not {value}")
    return value


def _input_file(config, name, required):
    path = config.get(name) or ""
    if not path:
        if required:
            raise ShardError(f"config: '{name}' is missing")
        return None
    path = os.path.abspath(str(path))
    if not os.path.isfile(path):
        raise ShardError(f"config: {name} {path} is not a readable file")
    return path


def _program(config):
    name = str(config.get("kestrow") or "Kestrow")
    found = shutil.which(name)
    if not found:
        raise ShardError(f"config: the program '{name}' is not found (give its path as 'kestrow')")
    return os.path.abspath(found)


def _run_id(config):
    run_id = config.get("run_id")
    if run_id is None or str(run_id) == "":
        raise ShardError("config: 'run_id' is missing")
    run_id = str(run_id)
    # The id names the result folder, and Snakemake reads braces in file
    # names as wildcards, so ".", ".." and braces are refused here although
    # Kestrow itself takes them.
    if re.search(r"[/{}]", run_id) or len(run_id) > RUN_ID_LIMIT or run_id in (".", ".."):
        raise ShardError(f"config: run_id {run_id!r} must be 1 to {RUN_ID_LIMIT} characters, without '/', "
                         "'{' or '}', and not '.' or '..'")
    return run_id


def _digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _alignment_shape(path):
    """Taxa and sites from the alignment's first line, or (0, 0); Kestrow
    itself reports a bad header."""
    with open(path, "rb") as stream:
        numbers = stream.readline(4096).split()[:2]
    try:
        return int(numbers[0]), int(numbers[1])
    except (IndexError, ValueError):
        return 0, 0


def shard_memory_mb(taxa, sites, threads):
    """Memory to ask for per shard. Measured peaks: about 2 bytes per taxon
    and site for one worker (the rows and the packed vectors of all nodes),
    up to 0.8 more per further worker (3,000 x 20,000: 122 MB with -T 1,
    212 MB with -T 3). Asked: 2 + 1 per further worker, doubled, plus room
    for the program and the Snakemake process around it."""
    need = taxa * sites * (2 + (threads - 1)) + 4096 * taxa
    return 512 + int(2 * need / 2**20)


def settings(config):
    alignment = _input_file(config, "alignment", required=True)
    starting_tree = _input_file(config, "starting_tree", required=False)
    run_id = _run_id(config)
    seed = _whole_number(config, "seed", 1, SEED_LIMIT)
    trees = _whole_number(config, "trees", 1, TREE_LIMIT)
    shards = min(_whole_number(config, "shards", 1, TREE_LIMIT, default=1), trees)
    threads = _whole_number(config, "threads_per_shard", 1, 4096, default=1)
    taxa, sites = _alignment_shape(alignment)
    mem_mb = config.get("mem_mb_per_shard")
    mem_mb = shard_memory_mb(taxa, sites, threads) if mem_mb in (None, "") else _whole_number(
        config, "mem_mb_per_shard", 1, 2**40)
    runtime = config.get("runtime_minutes")
    runtime = None if runtime in (None, "") else _whole_number(config, "runtime_minutes", 1, 10**7)

    # Everything the bytes of the trees depend on, and the cut into shards.
    # The thread count is left out: it changes no byte.
    text = "\n".join([
        "alignment " + _digest(alignment),
        "starting_tree " + (_digest(starting_tree) if starting_tree else "-"),
        "run_id " + run_id, f"seed {seed}", f"trees {trees}", f"shards {shards}",
    ])
    key = hashlib.sha256(text.encode()).hexdigest()[:16]
    return Settings(_program(config), alignment, starting_tree, run_id, seed, trees, shards, threads, mem_mb,
                    runtime, key)


def _last_lines(path, count=20):
    try:
        with open(path, "r", errors="replace") as stream:
            lines = stream.readlines()
    except OSError:
        return "(no console output)"
    return "".join(lines[-count:]).rstrip("\n") or "(no console output)"


def run_shard(s: Settings, shard: int, folder: str, console: str, threads: int):
    """Runs the shard's range of trees in a fresh folder; Kestrow's console
    output goes to `console`. A failure raises with Kestrow's message."""
    first, last = s.tree_range(shard)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    command = [s.kestrow, "-s", s.alignment, "-n", s.run_id, "-p", str(s.seed), "-N", str(s.trees),
               "-R", f"{first}-{last}", "-T", str(threads)]
    if s.starting_tree:
        command += ["-t", s.starting_tree]
    with open(console, "wb") as out:
        status = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT).returncode
    if status != 0:
        raise ShardError(f"shard {shard} (trees {first}-{last}) failed: Kestrow ended with status {status}:\n"
                         + _last_lines(console))


def failed_shards(s: Settings, shards: str, since: float) -> str:
    """Kestrow's messages from the shards that failed since `since`: Snakemake
    removes a failed job's folder, and a shard writes its console file anew
    when it starts."""
    report = []
    for shard in range(s.shards):
        console = os.path.join(shards, f"{shard}.console.txt")
        if os.path.exists(console) and os.path.getmtime(console) >= since \
                and not os.path.isdir(os.path.join(shards, str(shard))):
            first, last = s.tree_range(shard)
            report.append(f"shard {shard} (trees {first}-{last}) failed; the end of its output ({console}):\n"
                          + _last_lines(console))
    return "\n".join(report)


def _split_log(text):
    """The banner and, per tree, its lines (a starting-tree line, if any,
    then the report line), keyed by tree index."""
    end = text.find(BANNER_END)
    if end < 0:
        return None, {}
    end += len(BANNER_END)
    trees, lines = {}, ""
    for found_line in re.finditer(r"[^\n]*\n|[^\n]+\Z", text[end:]):
        line = found_line.group(0)
        lines += line
        found = re.match(r"Parsimony tree \[([0-9]+)\] ", line)
        if found:
            trees.setdefault(int(found.group(1)), []).append(lines)
            lines = ""
    if lines:
        trees.setdefault(-1, []).append(lines)
    return text[:end], trees


_TREE_LINE = re.compile(
    r"(Read Starting tree with [0-9]+ tips, total [0-9]+\n)?"
    r"Parsimony tree \[([0-9]+)\] with length [0-9]+ computed in [0-9]+\.[0-9]{6} seconds written to file: (.*)\n")


def check_shard(s: Settings, shard: int, folder: str, console: str):
    """The banner and the lines of the shard's trees, after checking that
    the folder holds exactly what its range must leave."""
    first, last = s.tree_range(shard)
    name = f"shard {shard} (trees {first}-{last}) in {folder}"

    def fail(problem):
        raise ShardError(f"{name} is incomplete or not of this run: {problem}; its console output "
                         f"({console}):\n{_last_lines(console)}")

    try:
        present = set(os.listdir(folder))
    except OSError as error:
        fail(f"cannot be listed ({error.strerror})")
    expected = {s.log_file} | {s.tree_file(i) for i in range(first, last + 1)}
    present.discard(".snakemake_timestamp")  # Snakemake's mark on a finished folder
    if present != expected:
        missing, extra = sorted(expected - present), sorted(present - expected)
        fail(", ".join(filter(None, [missing and "missing " + " ".join(missing[:5]),
                                     extra and "unexpected " + " ".join(extra[:5])])))
    with open(os.path.join(folder, s.log_file), "r", encoding="utf-8", errors="surrogateescape", newline="") as stream:
        banner, trees = _split_log(stream.read())
    if banner is None or f"\n{s.trees} randomized stepwise addition" not in banner:
        fail(f"its run log does not announce a run of {s.trees} trees")
    if sorted(trees) != list(range(first, last + 1)) or any(len(v) != 1 for v in trees.values()):
        fail("its run log does not hold exactly one report line for each of its trees")
    for index in range(first, last + 1):
        line = _TREE_LINE.fullmatch(trees[index][0])
        if not line or int(line.group(2)) != index or line.group(3) != s.tree_file(index) \
                or bool(line.group(1)) != bool(s.starting_tree):
            fail(f"its run log has an unexpected line for tree {index}: {trees[index][0]!r}")
        with open(os.path.join(folder, s.tree_file(index)), "rb") as stream:
            if not stream.read().endswith(b";\n"):
                fail(f"{s.tree_file(index)} is not a whole tree")
    return banner, [trees[i][0] for i in range(first, last + 1)]


def _copy_whole(source, target):
    """Copies under a temporary name, then renames: the target appears whole."""
    partial = target + ".partial"
    shutil.copyfile(source, partial)
    os.replace(partial, target)


def merge(s: Settings, folders: List[str], consoles: List[str], result: str):
    """Checks every shard first, then puts the tree files into the result
    folder and, once they are all there, the run log."""
    banner, lines = None, []
    for shard, (folder, console) in enumerate(zip(folders, consoles)):
        shard_banner, shard_lines = check_shard(s, shard, folder, console)
        if banner is not None and shard_banner != banner:
            raise ShardError(f"shard {shard} in {folder} has another banner than shard 0: not the same alignment")
        banner = shard_banner
        lines += shard_lines

    os.makedirs(result, exist_ok=True)
    # Trees numbered past this run, left by an earlier run of more trees,
    # would pass for part of this one.
    stale = re.compile(re.escape(f"Tolvik_parsimonyTree.{s.run_id}.") + r"([0-9]+)")
    for name in os.listdir(result):
        found = stale.fullmatch(name)
        if found and int(found.group(1)) >= s.trees:
            os.remove(os.path.join(result, name))
    for shard, folder in enumerate(folders):
        first, last = s.tree_range(shard)
        for index in range(first, last + 1):
            _copy_whole(os.path.join(folder, s.tree_file(index)), os.path.join(result, s.tree_file(index)))
    log = os.path.join(result, s.log_file)
    with open(log + ".partial", "w", encoding="utf-8", errors="surrogateescape", newline="") as stream:
        stream.write(banner + "".join(lines))
    os.replace(log + ".partial", log)
