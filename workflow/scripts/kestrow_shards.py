"""Settings, shard runs and the merge of the tree-sharding workflow.

A run of N trees is cut into shards of consecutive trees; each shard is one
Kestrow process with -R FIRST-LAST in a folder of its own. Kestrow computes
tree i of a range exactly as the whole run does, so the merged folder holds
the whole run's tree files, and a run log that differs from the whole run's
only in the time figures. Standard library only, and Snakemake's YAML reader.
"""

import ctypes
import errno
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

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
    alignment_digest: str
    starting_tree_digest: Optional[str]
    key: str  # digest of everything the trees' bytes depend on

    def tree_range(self, shard: int) -> Tuple[int, int]:
        """Trees FIRST..LAST (inclusive) of a shard: near-equal consecutive runs."""
        return shard * self.trees // self.shards, (shard + 1) * self.trees // self.shards - 1

    def tree_file(self, index: int) -> str:
        return f"Tolvik_parsimonyTree.{self.run_id}.{index}"

    @property
    def log_file(self) -> str:
        return f"Tolvik_info.{self.run_id}"


def written_settings(config_files, config_args) -> Dict[str, object]:
    """Each setting's text as the user wrote it, from the config files read
    without YAML's conversions (010 stays 010, yes stays yes) and from
    --config NAME=VALUE, later ones winning as in Snakemake's own config."""
    import yaml  # Snakemake's own YAML reader

    written = {}
    for path in config_files or []:
        with open(path, encoding="utf-8") as stream:
            values = yaml.load(stream, Loader=yaml.BaseLoader)
        if isinstance(values, dict):
            written.update(values)
    for entry in config_args or []:
        name, _, value = entry.partition("=")
        written[name] = value
    return written


def _text(config, written, name):
    """A setting as the text that was written, or "" when it is not set
    (empty, or YAML's null)."""
    if name in config and config[name] is None:
        return ""
    if name in written:
        value = written[name]
        if not isinstance(value, str):
            raise ShardError(f"config: '{name}' must be a single value, not {value!r}")
        return value
    value = config.get(name)
    return "" if value is None else str(value)


def _whole_number(config, written, name, low, high, default=None):
    value = config.get(name, default)
    if value is None or value == "":
        raise ShardError(f"config: '{name}' is missing")
    text = written.get(name, value)
    if isinstance(text, bool) or not isinstance(text, (int, str)) or not re.fullmatch(r"[0-9]+", str(text)):
        raise ShardError(f"config: '{name}' must be a whole number, not {text!r}")
    # YAML reads a leading 0 as an octal number: 010 arrives as 8.
    if isinstance(value, int) and not isinstance(value, bool) and value != int(text):
        raise ShardError(f"config: '{name}: {text}' is read by YAML as the octal number {value}; write it "
                         f"without leading zeros ({int(text)}), or in quotes ('{text}')")
    value = int(text)
    if not low <= value <= high:
        raise ShardError(f"config: '{name}' must lie between {low} and {high}, not {value}")
    return value


def _input_file(config, written, name, required):
    path = _text(config, written, name)
    if not path:
        if required:
            raise ShardError(f"config: '{name}' is missing")
        return None
    path = os.path.abspath(path)
    if not os.path.isfile(path):
        raise ShardError(f"config: {name} {path} is not a readable file")
    return path


def _program(config, written):
    name = _text(config, written, "kestrow") or "Kestrow"
    found = shutil.which(name)
    if not found:
        raise ShardError(f"config: the program '{name}' is not found (give its path as 'kestrow')")
    return os.path.abspath(found)


def _run_id(config, written):
    run_id = _text(config, written, "run_id")
    if run_id == "":
        raise ShardError("config: 'run_id' is missing")
    # The id names the result folder, and Snakemake reads braces in file
    # names as wildcards, so ".", ".." and braces are refused here although
    # Kestrow itself takes them. The run log is read line by line, so an id
    # holding a line end could never be merged.
    if re.search(r"[/{}\n\r]", run_id) or len(run_id) > RUN_ID_LIMIT or run_id in (".", ".."):
        raise ShardError(f"config: run_id {run_id!r} must be 1 to {RUN_ID_LIMIT} characters, without '/', "
                         "'{', '}' or a line end, and not '.' or '..'")
    return run_id


# Characters of a folder that a shell takes literally without quotes.
_PLAIN_PATH = re.compile(r"[A-Za-z0-9_./+,:@=-]+")
_SHELL_SPECIAL = "'\"$`\\"


def check_cluster_values(s: Settings, workdir: str, command_values: List[Tuple[str, str]]):
    """Refuses what cannot reach a cluster job unchanged. Snakemake submits
    each job as `sbatch -D WORKDIR --wrap=COMMAND`, run by a shell: the
    working folder stands there unquoted, and in COMMAND every value (the
    --config settings, the config files' and the Snakefile's paths) is
    quoted with Python's repr(), which a shell reads correctly only while
    the value holds no quote, '$', backtick, backslash or unprintable
    character. The run's paths and id are held to the same rule, so that a
    value is never shell code whatever way it travels."""
    if not _PLAIN_PATH.fullmatch(workdir):
        odd = sorted(set(re.sub(r"[A-Za-z0-9_./+,:@=-]", "", workdir)))
        raise ShardError(f"the working folder {workdir!r} holds {' '.join(map(repr, odd))}: Snakemake hands it "
                         "unquoted to the shell that submits every cluster job (sbatch -D FOLDER), where it would "
                         "break the submission or run as a command. Run the workflow from a folder whose path "
                         "holds only letters, digits and _ . / + , : @ = - (rename or move the folder; a link "
                         "does not help, the real path is used), or run it without the cluster profile.")
    values = [("run_id", s.run_id), ("kestrow", s.kestrow), ("alignment", s.alignment)]
    values += [("starting_tree", s.starting_tree)] if s.starting_tree else []
    for what, value in values + command_values:
        odd = sorted({c for c in value if c in _SHELL_SPECIAL or repr(c)[1:-1] != c})
        if odd or repr(value) != f"'{value}'":
            raise ShardError(f"config: {what} {value!r} holds {' '.join(map(repr, odd or [value]))}, which "
                             "cannot travel safely to cluster jobs: Snakemake hands each job's settings to a "
                             "shell in a quoting that does not protect quotes, '$', backticks, backslashes or "
                             "unprintable characters. Choose a value without them (rename the file or the "
                             "folder), or run the workflow without the cluster profile.")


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


def settings(config, written=None):
    """The run's settings, checked; `written` holds the settings' texts as
    written (see written_settings), which take precedence over the values
    that YAML made of them."""
    written = written or {}
    alignment = _input_file(config, written, "alignment", required=True)
    starting_tree = _input_file(config, written, "starting_tree", required=False)
    run_id = _run_id(config, written)
    seed = _whole_number(config, written, "seed", 1, SEED_LIMIT)
    trees = _whole_number(config, written, "trees", 1, TREE_LIMIT)
    shards = min(_whole_number(config, written, "shards", 1, TREE_LIMIT, default=1), trees)
    threads = _whole_number(config, written, "threads_per_shard", 1, 4096, default=1)
    taxa, sites = _alignment_shape(alignment)
    mem_mb = config.get("mem_mb_per_shard")
    mem_mb = shard_memory_mb(taxa, sites, threads) if mem_mb in (None, "") else _whole_number(
        config, written, "mem_mb_per_shard", 1, 2**40)
    runtime = config.get("runtime_minutes")
    runtime = None if runtime in (None, "") else _whole_number(config, written, "runtime_minutes", 1, 10**7)

    # Everything the bytes of the trees depend on, and the cut into shards.
    # The thread count is left out: it changes no byte.
    alignment_digest = _digest(alignment)
    starting_tree_digest = _digest(starting_tree) if starting_tree else None
    text = "\n".join([
        "alignment " + alignment_digest,
        "starting_tree " + (starting_tree_digest or "-"),
        "run_id " + run_id, f"seed {seed}", f"trees {trees}", f"shards {shards}",
    ])
    key = hashlib.sha256(text.encode()).hexdigest()[:16]
    return Settings(_program(config, written), alignment, starting_tree, run_id, seed, trees, shards, threads,
                    mem_mb, runtime, alignment_digest, starting_tree_digest, key)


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
        end = _last_lines(console)
        fail_shard(console, f"shard {shard} (trees {first}-{last}) failed: Kestrow {_how_it_ended(status)}", end)
    try:
        check_inputs_unchanged(s)
    except ShardError as error:
        fail_shard(console, str(error))


def fail_shard(console: str, message: str, details: str = ""):
    """Raises with `message`, first added to the shard's console file: a
    cluster job's exception goes to a log of its own, and the console file
    is what the user is shown."""
    with open(console, "a") as out:
        out.write(f"-- {message}\n")
    raise ShardError(f"{message}:\n{details}" if details else message)


def _how_it_ended(status: int) -> str:
    if status >= 0:
        return f"ended with status {status}"
    try:
        name = signal.Signals(-status).name
    except ValueError:
        return f"was killed by signal {-status}"
    return f"was killed by signal {-status} ({name})"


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


_TIME_FIGURE = re.compile(rb"computed in [0-9]+\.[0-9]{6} seconds")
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


# The record of the settings that a result folder was merged from: a file
# next to the folder, so that the folder holds exactly the whole run's files.
def record_path(result: str) -> str:
    return os.path.join(os.path.dirname(result), f".{os.path.basename(result)}.run")


def _record(s: Settings) -> dict:
    return {"run_id": s.run_id, "seed": s.seed, "trees": s.trees, "alignment": s.alignment,
            "alignment_sha256": s.alignment_digest, "starting_tree": s.starting_tree,
            "starting_tree_sha256": s.starting_tree_digest}


def _differences(recorded: dict, s: Settings) -> List[str]:
    now = _record(s)
    found = [f"{name} {recorded.get(name)} there, {now[name]} now" for name in ("seed", "trees")
             if recorded.get(name) != now[name]]
    for name, what in (("alignment", "alignment"), ("starting_tree", "starting tree")):
        if recorded.get(name + "_sha256") != now[name + "_sha256"]:
            found.append(f"{what} {recorded.get(name) or 'none'} there, {now[name] or 'none'} now"
                         + (" (other contents)" if recorded.get(name) == now[name] else ""))
    return found


def earlier_result(s: Settings, result: str) -> bool:
    """True when `result` already holds this run, whole. Refuses a result
    of another run; False when there is nothing there yet, or a result
    without a record (the merge then compares it file by file)."""
    record = record_path(result)
    if not os.path.lexists(result):
        return False
    try:
        with open(record, encoding="utf-8") as stream:
            recorded = json.load(stream)
    except FileNotFoundError:
        return False
    except (OSError, ValueError) as error:
        raise ShardError(f"{record}, the record of the settings of {result}, cannot be read ({error}); "
                         f"move {result} away to compute this run")
    differences = _differences(recorded, s)
    if differences:
        raise ShardError(f"{result} holds another run of run id {s.run_id!r}: {'; '.join(differences)}. "
                         f"A result is never replaced by another run's: move {result} and {record} away "
                         "(or delete them) to compute this run there, or give this run another run_id.")
    return not os.path.islink(result) and os.path.isfile(os.path.join(result, s.log_file))


def _umask() -> int:
    """The process's umask, read without changing it (other jobs run in
    threads of this process)."""
    try:
        with open("/proc/self/status") as stream:
            for line in stream:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


def _new_file(path: str):
    """A file that did not exist before: never a link's target."""
    return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)


def _remove(path: str):
    """Removes a file, a link (never what it points to) or a folder."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)


def _exchange(first: str, second: str) -> bool:
    """Swaps two names in one step; False where the system cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    renameat2 = getattr(libc, "renameat2", None)
    if renameat2 is None:
        return False
    at_cwd, exchange = -100, 2
    if renameat2(at_cwd, os.fsencode(first), at_cwd, os.fsencode(second), exchange) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
        return False
    raise OSError(code, os.strerror(code), second)


def _put_in_place(building: str, result: str) -> Optional[str]:
    """Renames the folder `building` to `result`. An earlier result there is
    swapped out in the same step where the system allows, else moved
    aside just before; a link there is replaced, never followed. Returns
    the earlier result's new name, to be removed, or None."""
    try:
        os.rename(building, result)
        return None
    except OSError as error:
        if error.errno not in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR, errno.EISDIR):
            raise
    if _exchange(building, result):
        return building
    if os.path.islink(result) or not os.path.isdir(result):
        os.unlink(result)
        os.rename(building, result)
        return None
    aside = tempfile.mkdtemp(prefix=f".{os.path.basename(result)}.", suffix=".earlier",
                             dir=os.path.dirname(result))
    os.rename(result, aside)
    try:
        os.rename(building, result)
    except OSError:
        os.rename(aside, result)
        raise
    return aside


def _masked(path: str) -> bytes:
    with open(path, "rb") as stream:
        return _TIME_FIGURE.sub(b"computed in T seconds", stream.read())


def _same_run_there(s: Settings, building: str, result: str) -> bool:
    """For a result folder without a record (merged by hand or by an
    earlier version of this workflow): True when it holds exactly this
    run's files, False when it holds part of them and nothing else.
    Anything else is another run's result, and refused."""
    if os.path.islink(result):
        return False
    if not os.path.isdir(result):
        raise ShardError(f"{result} is in the way of the result folder and is not a folder; move it away")
    there = sorted(os.listdir(result))
    differing = [name for name in there if not os.path.isfile(os.path.join(building, name))
                 or _masked(os.path.join(result, name)) != _masked(os.path.join(building, name))]
    if differing:
        raise ShardError(f"{result} holds another run of run id {s.run_id!r}: {len(differing)} of its files "
                         f"differ from this run's ({', '.join(differing[:3])}{', ...' if len(differing) > 3 else ''}). "
                         f"A result is never replaced by another run's: move {result} away (or delete it) to "
                         "compute this run there, or give this run another run_id.")
    return len(there) == len(os.listdir(building))


def check_inputs_unchanged(s: Settings):
    """The inputs' contents are still those the run was planned with."""
    for what, path, digest in (("alignment", s.alignment, s.alignment_digest),
                               ("starting tree", s.starting_tree, s.starting_tree_digest)):
        if path and (not os.path.isfile(path) or _digest(path) != digest):
            raise ShardError(input_changed(f"the {what} {path}"))


def input_changed(what: str) -> str:
    return (f"an input changed during the run: {what} is not what it was when the run started, so the "
            "shards would not belong to one run. Start the workflow again once the inputs stay unchanged.")


def merge(s: Settings, folders: List[str], consoles: List[str], result: str):
    """Checks every shard, builds the whole result in a new folder of a
    name of its own next to `result`, and renames it into place: an
    earlier result stays whole until the new one is complete. The record of
    the settings follows."""
    check_inputs_unchanged(s)
    banner, lines = None, []
    for shard, (folder, console) in enumerate(zip(folders, consoles)):
        shard_banner, shard_lines = check_shard(s, shard, folder, console)
        if banner is not None and shard_banner != banner:
            raise ShardError(f"shard {shard} in {folder} has another banner than shard 0: not the same alignment")
        banner = shard_banner
        lines += shard_lines

    parent = os.path.dirname(result)
    os.makedirs(parent, exist_ok=True)
    # Created exclusively, under a name no one can foresee, readable by its
    # owner only until it is complete.
    building = tempfile.mkdtemp(prefix=f".{os.path.basename(result)}.", suffix=".merging", dir=parent)
    earlier = None
    try:
        for shard, folder in enumerate(folders):
            first, last = s.tree_range(shard)
            for index in range(first, last + 1):
                with open(os.path.join(folder, s.tree_file(index)), "rb") as source, \
                        open(_new_file(os.path.join(building, s.tree_file(index))), "wb") as target:
                    shutil.copyfileobj(source, target)
        with open(_new_file(os.path.join(building, s.log_file)), "w", encoding="utf-8", errors="surrogateescape",
                  newline="") as stream:
            stream.write(banner + "".join(lines))
        os.chmod(building, 0o777 & ~_umask())
        if os.path.lexists(result) and not os.path.exists(record_path(result)) \
                and _same_run_there(s, building, result):
            print(f"{result} already holds this run; left as it is")
        else:
            earlier = _put_in_place(building, result)
        _write_record(s, result)
    finally:
        for leftover in (building, earlier):
            if leftover and os.path.lexists(leftover):
                try:
                    _remove(leftover)
                except OSError as error:
                    print(f"could not remove {leftover}: {error.strerror}")


def _write_record(s: Settings, result: str):
    record = record_path(result)
    handle, partial = tempfile.mkstemp(prefix=os.path.basename(record) + ".", dir=os.path.dirname(record))
    try:
        with open(handle, "w", encoding="utf-8") as stream:
            json.dump(_record(s), stream, indent=1)
            stream.write("\n")
        os.chmod(partial, 0o666 & ~_umask())
        os.replace(partial, record)
    except BaseException:
        os.unlink(partial)
        raise
