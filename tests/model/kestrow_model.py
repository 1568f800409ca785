#!/usr/bin/env python3
"""Slow reference model of Kestrow, used to cross-check the C++ program.

Written for clarity, not speed: every node slot is an object with the same
four fields as the C++ record, and every step of the tree search (the lazy
orientation of the Fitch vectors included) is carried out literally, so the
trees, scores and Newick texts must come out byte for byte the same.

Limits: the alignment must be valid relaxed PHYLIP (sequential or
interleaved) and the starting tree, if any, valid Newick; error paths of the
readers are not modelled.  Timing figures are printed as 0.000000.

Usage: KESTROW_VERSION=X.Y.Z kestrow_model.py -s FILE -n ID -p SEED [-N COUNT] [-t TREE]
The banner names the version given in KESTROW_VERSION, which the build hands
down (compare_with_model.py --program-version).
"""

import os
import sys

MASK32 = 0xFFFFFFFF
BIG_BOUND = 2147483647
WHITE = b"\t\n\r "


class Stop(Exception):
    """Ends the run with a message and an exit status."""

    def __init__(self, status, message=b""):
        super().__init__(status)
        self.status = status
        self.message = message


class Slot:
    __slots__ = ("ringLink", "back", "nodeId", "oriented", "label")

    def __init__(self, node_id, label):
        self.ringLink = self
        self.back = None
        self.nodeId = node_id
        self.oriented = 0
        self.label = label

    def __repr__(self):
        return "<%s id=%d o=%d>" % (self.label, self.nodeId, self.oriented)


# ---------------------------------------------------------------- run files

class RunFiles:
    def __init__(self, run_id):
        self.run_id = run_id
        self.result_name = b"Tolvik_parsimonyTree." + run_id
        self.info_name = b"Tolvik_info." + run_id
        self.out = sys.stdout.buffer

    def print_both(self, text):
        with open(self.info_name, "ab") as log:
            log.write(text)
        self.out.write(text)


# ---------------------------------------------------------------- alignment

BASE_CODES = {}
for chars, code in (("A", 1), ("C", 2), ("G", 4), ("TU", 8), ("M", 3), ("R", 5),
                    ("W", 9), ("S", 6), ("Y", 10), ("K", 12), ("V", 7), ("H", 11),
                    ("D", 13), ("B", 14), ("NOX?-", 15)):
    for ch in chars:
        BASE_CODES[ord(ch)] = code


def read_int(data, pos):
    """scanf-style %d: skip white space, optional sign, digits."""
    while pos < len(data) and data[pos] in WHITE:
        pos += 1
    start = pos
    if pos < len(data) and data[pos] in b"+-":
        pos += 1
    digits = pos
    while pos < len(data) and 48 <= data[pos] <= 57:
        pos += 1
    if pos == digits:
        return None, start
    return int(data[start:pos]), pos


def read_alignment(path):
    """Returns (names, rows) with rows[t] a list of state codes, t from 1."""
    with open(path, "rb") as f:
        data = f.read()
    taxa, pos = read_int(data, 0)
    sites, pos = read_int(data, pos)
    if taxa is None or sites is None:
        raise Stop(255, b"ERROR: Problem reading number of species and sites\n")
    if taxa < 4:
        raise Stop(255, b"TOO FEW SPECIES\n")
    if sites < 1:
        raise Stop(255, b"TOO FEW SITES\n")
    names = [b""] * (taxa + 1)
    rows = [None] + [[0] * sites for _ in range(taxa)]
    n = len(data)
    first_block = True
    done_before = 0
    while True:
        reference = 0
        i = 1
        while i <= taxa:
            if first_block:
                while pos < n and data[pos] in WHITE:
                    pos += 1
                start = pos
                while pos < n and data[pos] not in WHITE:
                    pos += 1
                if pos >= n:
                    raise Stop(1, b"Problem reading alignment file \n")
                names[i] = data[start:pos].split(b"\0")[0]
                while pos < n and data[pos] in WHITE:
                    pos += 1
            j = done_before
            last = None
            while j < sites:
                if pos >= n:
                    raise Stop(1, b"ERROR: End-of-file\n")
                last = data[pos]
                pos += 1
                if last in b"\n\r":
                    break
                up = last - 32 if 97 <= last <= 122 else last
                if up in BASE_CODES:
                    rows[i][j] = BASE_CODES[up]
                    j += 1
                elif last in b" \t":
                    pass
                else:
                    raise Stop(1, b"ERROR: Bad base\n")
            advanced = j > done_before
            if advanced or first_block:
                if i == 1:
                    reference = j
                elif j != reference:
                    raise Stop(1, b"ERROR: Sequences out of alignment\n")
                next_i = i + 1
            else:
                next_i = i
            if not (last is not None and last in b"\n\r") and pos < n:
                while pos < n:
                    c = data[pos]
                    pos += 1
                    if c in b"\n\r":
                        break
            i = next_i
        done_before = reference
        first_block = False
        if done_before >= sites:
            refuse_duplicate_names(names)
            return names, rows


def refuse_duplicate_names(names):
    first = {}
    for t in range(1, len(names)):
        if names[t] in first:
            raise Stop(255, b"ERROR: Sequences %d and %d have the same name %s; every taxon needs a name of its own\n"
                       % (first[names[t]], t, names[t]))
        first[names[t]] = t


def is_informative(rows, taxa, site):
    tally = [0] * 16
    for t in range(1, taxa + 1):
        tally[rows[t][site]] += 1
    singles = 0
    for code in (1, 2, 4, 8):
        if tally[code] >= 2:
            singles |= code
    if bin(singles).count("1") >= 2:
        return True
    for code in (3, 5, 6, 7, 9, 10, 11, 12, 13, 14):
        if tally[code] >= 2 and (code & singles) == 0:
            return True
    return False


# ---------------------------------------------------------------- the model

class Model:
    def __init__(self, names, rows, sites):
        self.names = names
        n = self.mxtips = len(names) - 1
        # node slots and nodep, rings linked third -> second -> first -> third
        self.nodep = [None] * (2 * n)
        for i in range(1, n + 1):
            self.nodep[i] = Slot(i, "t%d" % i)
        for i in range(n + 1, 2 * n):
            first = Slot(i, "n%d.1" % i)
            second = Slot(i, "n%d.2" % i)
            third = Slot(i, "n%d.3" % i)
            first.oriented = 1
            third.ringLink = second
            second.ringLink = first
            first.ringLink = third
            self.nodep[i] = third
        self.start = None
        self.placedTips = 0
        self.nextInnerNode = 0
        self.bestScore = 0
        self.bestInsertBranch = None
        self.bestPrunedNode = None
        self.tipPlaced = [0] * (n + 1)
        self.taxonOrder = [0] * (n + 1)
        self.pack(rows, sites)

    # -- packing
    def pack(self, rows, sites):
        n = self.mxtips
        informative = [s for s in range(sites) if is_informative(rows, n, s)]
        count = len(informative)
        words = (count + 31) // 32
        if words % 4:
            words += 4 - words % 4
        self.packedWidth = words
        self.width_bits = 32 * words
        self.full = (1 << self.width_bits) - 1
        self.blocks = words // 4
        fill = self.full & ~((1 << count) - 1)
        vec = [[0] * (2 * n) for _ in range(4)]
        for t in range(1, n + 1):
            for k, s in enumerate(informative):
                code = rows[t][s]
                for x in range(4):
                    if code & (1 << x):
                        vec[x][t] |= 1 << k
            for x in range(4):
                vec[x][t] |= fill
        self.vA, self.vC, self.vG, self.vT = vec
        self.subtreeScore = [0] * (2 * n)

    # -- kernel
    def compute_traversal(self, p, entries, full):
        mx = self.mxtips
        if not p.oriented:
            if p.ringLink.oriented:
                p.oriented = 1
                p.ringLink.oriented = 0
            elif p.ringLink.ringLink.oriented:
                p.oriented = 1
                p.ringLink.ringLink.oriented = 0
        a = p.ringLink.back
        b = p.ringLink.ringLink.back
        if full:
            if a.nodeId > mx:
                self.compute_traversal(a, entries, True)
            if b.nodeId > mx:
                self.compute_traversal(b, entries, True)
        else:
            if a.nodeId > mx and not a.oriented:
                self.compute_traversal(a, entries, False)
            if b.nodeId > mx and not b.oriented:
                self.compute_traversal(b, entries, False)
        entries.append((p.nodeId, a.nodeId, b.nodeId))

    def update_nodes(self, entries):
        A, C, G, T = self.vA, self.vC, self.vG, self.vT
        score = self.subtreeScore
        full = self.full
        for node, a, b in entries:
            bA = A[a] & A[b]
            bC = C[a] & C[b]
            bG = G[a] & G[b]
            bT = T[a] & T[b]
            not_shared = ~(bA | bC | bG | bT) & full
            A[node] = bA | ((A[a] | A[b]) & not_shared)
            C[node] = bC | ((C[a] | C[b]) & not_shared)
            G[node] = bG | ((G[a] | G[b]) & not_shared)
            T[node] = bT | ((T[a] | T[b]) & not_shared)
            score[node] = (not_shared.bit_count() + score[a] + score[b]) & MASK32

    def newview(self, p):
        if p.nodeId <= self.mxtips:
            return
        entries = []
        self.compute_traversal(p, entries, False)
        self.update_nodes(entries)

    def branch_sum(self, x, y, bound):
        """Subtree scores plus the steps across the branch, with the stop
        after the first 128-site block at which the sum reaches bound."""
        A, C, G, T = self.vA, self.vC, self.vG, self.vT
        total = self.subtreeScore[x] + self.subtreeScore[y]
        if self.blocks == 0:
            return total, True
        disjoint = ~((A[x] & A[y]) | (C[x] & C[y]) | (G[x] & G[y]) | (T[x] & T[y])) & self.full
        whole = disjoint.bit_count()
        if total + whole < bound:
            return total + whole, True
        block_mask = (1 << 128) - 1
        for blk in range(self.blocks):
            total += ((disjoint >> (128 * blk)) & block_mask).bit_count()
            if total >= bound:
                return total, False
        return total, True

    def evaluate(self, p, full):
        q = p.back
        mx = self.mxtips
        entries = []
        if full:
            if p.nodeId > mx:
                self.compute_traversal(p, entries, True)
            if q.nodeId > mx:
                self.compute_traversal(q, entries, True)
        else:
            if p.nodeId > mx and not p.oriented:
                self.compute_traversal(p, entries, False)
            if q.nodeId > mx and not q.oriented:
                self.compute_traversal(q, entries, False)
        if entries:
            self.update_nodes(entries)
        return self.branch_sum(p.nodeId, q.nodeId, self.bestScore)[0]

    # -- random order
    def randum(self):
        x = (self.seed & MASK32) * 1664525 & MASK32
        self.seed = x
        return x / 4294967296.0

    def check_seed(self):
        # A seed of k * 2^32 is a valid -p value whose generator state is 0
        # after the first draw: its trees all get the order 1..n.  Only a run
        # without -p is stopped.
        if not self.seed_given:
            raise Stop(2, b"no seed\n")

    def make_permutation(self):
        self.check_seed()
        n = self.mxtips
        order = self.taxonOrder
        for i in range(1, n + 1):
            order[i] = i
        for i in range(1, n + 1):
            k = int((n - i + 1) * self.randum())
            order[i], order[i + k] = order[i + k], order[i]

    def order_missing_taxa(self):
        self.check_seed()
        n = self.mxtips
        m = self.placedTips
        order = self.taxonOrder
        pos = m + 1
        for t in range(1, n + 1):
            if self.tipPlaced[t] == 0:
                order[pos] = t
                pos += 1
        for j in range(m + 1, n + 1):
            p = j + int((n - j + 1) * self.randum())
            if p > n:
                raise Stop(2, b"order out of range\n")
            order[j], order[p] = order[p], order[j]

    # -- link operations
    @staticmethod
    def join(a, b):
        a.back = b
        b.back = a

    def insert_at_branch(self, p, q):
        r = q.back
        self.join(p.ringLink, q)
        self.join(p.ringLink.ringLink, r)

    @staticmethod
    def detach(p):
        a = p.ringLink.back
        b = p.ringLink.ringLink.back
        a.back = b
        b.back = a
        p.ringLink.back = None
        p.ringLink.ringLink.back = None

    # -- stepwise addition
    def build_initial_tree(self):
        n = self.mxtips
        t1, t2, t3 = self.taxonOrder[1:4]
        s = self.nodep[n + 1]
        self.placedTips = 3
        self.nextInnerNode = n + 2
        self.start = self.nodep[min(t1, t2, t3)]
        self.join(self.nodep[t1], self.nodep[t2])
        self.join(self.nodep[t3], s)
        self.insert_at_branch(s, self.nodep[t1])
        self.newview(s)

    def add_remaining_taxa(self):
        while self.placedTips < self.mxtips:
            self.placedTips += 1
            t = self.taxonOrder[self.placedTips]
            self.bestScore = BIG_BOUND
            p = self.nodep[self.nextInnerNode]
            self.nextInnerNode += 1
            self.join(self.nodep[t], p)
            self.stepwise_addition(p, self.start.back)
            self.insert_at_branch(p, self.bestInsertBranch)
            self.newview(p)

    def stepwise_addition(self, p, q):
        bound = self.bestScore
        r = q.back
        self.insert_at_branch(p, q)
        self.newview(p)
        total, complete = self.branch_sum(p.nodeId, p.back.nodeId, bound)
        if self.blocks == 0 or (complete and total < bound):
            self.bestScore = total
            self.bestInsertBranch = q
        self.join(q, r)
        if q.nodeId > self.mxtips and self.subtreeScore[q.nodeId] != 0:
            self.stepwise_addition(p, q.ringLink.back)
            self.stepwise_addition(p, q.ringLink.ringLink.back)

    # -- SPR
    def add_traverse(self, p, q, min_dist, max_dist):
        min_dist -= 1
        if min_dist <= 0:
            r = q.back
            self.insert_at_branch(p, q)
            self.newview(p)
            score = self.evaluate(p.ringLink.ringLink, False)
            if score < self.bestScore:
                self.bestScore = score
                self.bestInsertBranch = q
                self.bestPrunedNode = p
            self.join(q, r)
            p.ringLink.back = None
            p.ringLink.ringLink.back = None
        if q.nodeId <= self.mxtips:
            return
        max_dist -= 1
        if max_dist <= 0:
            return
        self.add_traverse(p, q.ringLink.back, min_dist, max_dist)
        self.add_traverse(p, q.ringLink.ringLink.back, min_dist, max_dist)

    def is_inner(self, s):
        return s.nodeId > self.mxtips

    def node_moves(self, p, radius):
        before = self.bestScore
        inner = self.is_inner
        if inner(p):
            a = p.ringLink.back
            b = p.ringLink.ringLink.back
            if inner(a) or inner(b):
                self.detach(p)
                for end in (a, b):
                    if inner(end):
                        self.add_traverse(p, end.ringLink.back, 1, radius)
                        self.add_traverse(p, end.ringLink.ringLink.back, 1, radius)
                self.insert_at_branch(p, a)
                self.newview(p)
        q = p.back
        if inner(q):
            u = q.ringLink.back
            v = q.ringLink.ringLink.back

            def reaches_two(x):
                return inner(x) and (inner(x.ringLink.back) or inner(x.ringLink.ringLink.back))

            if reaches_two(u) or reaches_two(v):
                self.detach(q)
                for end in (u, v):
                    if inner(end):
                        self.add_traverse(q, end.ringLink.back, 2, radius)
                        self.add_traverse(q, end.ringLink.ringLink.back, 2, radius)
                self.insert_at_branch(q, u)
                self.newview(q)
        if self.bestScore < before:
            moved = self.bestPrunedNode
            self.detach(moved)
            self.insert_at_branch(moved, self.bestInsertBranch)
            self.newview(moved)

    def rectify(self):
        n = self.mxtips
        table = list(self.nodep)
        self.start = self.nodep[1]
        counter = [0]

        def reorder(p):
            while p.nodeId > n:
                for idx in range(n + 1, 2 * n):
                    entry = table[idx]
                    if entry is p or entry.ringLink is p or entry.ringLink.ringLink is p:
                        self.nodep[n + 1 + counter[0]] = p
                        counter[0] += 1
                        break
                reorder(p.ringLink.back)
                p = p.ringLink.ringLink.back

        reorder(self.start.back)

    def rearrange(self):
        best = self.bestScore
        radius = min(self.placedTips - 3, 20)
        while True:
            self.rectify()
            for i in range(1, 2 * self.mxtips - 1):
                self.node_moves(self.nodep[i], radius)
            if self.bestScore < best:
                best = self.bestScore
            else:
                return

    # -- starting tree
    def read_starting_tree(self, data):
        n = self.mxtips
        for i in range(1, n + 1):
            self.nodep[i].back = None
        for i in range(n + 1, 2 * n):
            s = self.nodep[i]
            for slot in (s, s.ringLink, s.ringLink.ringLink):
                slot.back = None
                slot.nodeId = i
        self.placedTips = 0
        self.nextInnerNode = n + 2
        self.start = self.nodep[n + 1]
        reader = NewickReader(data, self)
        reader.read_tree()

    def continue_starting_tree(self):
        while self.start.nodeId > self.mxtips:
            self.start = self.start.ringLink.back
        self.bestScore = BIG_BOUND
        self.bestScore = self.evaluate(self.start.back, True)

    # -- output
    def newick(self, p, top):
        if 1 <= p.nodeId <= self.mxtips:
            return self.names[p.nodeId]
        parts = [b"(", self.newick(p.ringLink.back, top), b",",
                 self.newick(p.ringLink.ringLink.back, top)]
        if p is top:
            parts += [b",", self.newick(p.back, top)]
        parts.append(b")")
        if p is top:
            parts.append(b";\n")
        return b"".join(parts)


class NewickReader:
    """Reads one starting tree and links it into the model's slots."""

    TERMINATORS = b"\0\t\n\r (),:;"

    def __init__(self, data, model):
        self.data = data
        self.pos = 0
        self.m = model

    def getc(self):
        if self.pos >= len(self.data):
            self.pos += 1
            return None
        c = self.data[self.pos]
        self.pos += 1
        return c

    def ungetc(self, c):
        if c is not None:
            self.pos -= 1
        else:
            self.pos = len(self.data)

    def finish_comment(self):
        while True:
            c = self.getc()
            if c is None or c == ord("]"):
                return c
            if c == ord("["):
                if self.finish_comment() is None:
                    return None

    def get_ch(self):
        while True:
            c = self.getc()
            if c is None:
                return None
            if c in WHITE:
                continue
            if c == ord("["):
                if self.finish_comment() is None:
                    return None
                continue
            return c

    def need(self, ch):
        if self.get_ch() != ord(ch):
            raise Stop(3, b"bad starting tree\n")

    def get_label(self):
        c = self.getc()
        if c is None or c in self.TERMINATORS:
            self.ungetc(c)
            return None
        out = bytearray()
        if c == ord("'"):
            while True:
                c = self.getc()
                if c is None:
                    break
                if c == ord("'"):
                    c = self.getc()
                    if c == ord("'"):
                        out.append(c)
                        continue
                    self.ungetc(c)
                    break
                out.append(c)
        else:
            while c is not None and c not in self.TERMINATORS:
                out.append(c)
                c = self.getc()
            self.ungetc(c)
        return bytes(out[:257])

    def flush_length(self):
        c = self.get_ch()
        if c == ord(":"):
            c = self.get_ch()
            if c is None:
                raise Stop(3, b"bad length\n")
            self.ungetc(c)
            start = self.pos
            d = self.data
            i = start
            if i < len(d) and d[i] in b"+-":
                i += 1
            while i < len(d) and (48 <= d[i] <= 57 or d[i] == ord(".")):
                i += 1
            if i < len(d) and d[i] in b"eE":
                j = i + 1
                if j < len(d) and d[j] in b"+-":
                    j += 1
                if j < len(d) and 48 <= d[j] <= 57:
                    i = j
                    while i < len(d) and 48 <= d[i] <= 57:
                        i += 1
            float(d[start:i])
            self.pos = i
            return
        if c is None:
            return
        self.ungetc(c)

    def find_tip(self):
        label = self.get_label()
        m = self.m
        if label is None:
            raise Stop(3, b"no label\n")
        for t in range(1, m.mxtips + 1):
            if m.names[t] == label:
                if m.nodep[t].back is not None:
                    raise Stop(3, b"tip twice\n")
                return t
        raise Stop(3, b"ERROR: Cannot find tree species: " + label + b"\n")

    def add_element(self, p):
        m = self.m
        c = self.get_ch()
        if c == ord("("):
            n = m.nextInnerNode
            m.nextInnerNode += 1
            if n > 2 * m.mxtips - 2:
                raise Stop(3, b"too many inner nodes\n")
            q = m.nodep[n]
            self.add_element(q.ringLink)
            self.need(",")
            self.add_element(q.ringLink.ringLink)
            self.need(")")
            self.get_label()
        else:
            self.ungetc(c)
            n = self.find_tip()
            m.tipPlaced[n] = 1
            q = m.nodep[n]
            if n < m.start.nodeId:
                m.start = q
            m.placedTips += 1
        self.flush_length()
        m.join(p, q)

    def read_tree(self):
        m = self.m
        while True:
            c = self.get_ch()
            if c is None:
                raise Stop(3, b"no tree\n")
            if c == ord("("):
                break
        r = m.nodep[m.mxtips + 1]
        self.add_element(r)
        self.need(",")
        self.add_element(r.ringLink)
        if self.get_ch() != ord(","):
            raise Stop(3, b"root needs three subtrees\n")
        self.add_element(r.ringLink.ringLink)
        self.need(")")
        self.get_label()
        self.flush_length()
        self.need(";")


# ---------------------------------------------------------------- driver

def parse_long(text):
    value, _ = read_int(text, 0)
    return value


def parse_args(argv):
    opts = {"p": 0, "N": 1, "n": b"", "s": b"", "t": None}
    i = 0
    while i < len(argv):
        word = argv[i]
        if not word.startswith(b"-") or word in (b"-", b"--"):
            break
        letter = chr(word[1])
        if len(word) > 2:
            arg = word[2:]
        else:
            i += 1
            arg = argv[i]
        if letter == "p":
            value = parse_long(arg)
            if value is not None:
                opts["p"] = value
            if opts["p"] <= 0:
                raise Stop(255, b"Parsimony seed specified via -p must be greater than zero\n")
        elif letter == "N":
            value = parse_long(arg)
            if value is not None:
                opts["N"] = value
            if opts["N"] < 1:
                raise Stop(255, b"number of trees can't be smaller than 1\n")
        elif letter in "snt":
            opts[letter] = arg
        else:
            raise Stop(2, (": illegal option -- %s \n" % letter).encode())
        i += 1
    return opts


def run(argv):
    opts = parse_args(argv)
    names, rows = read_alignment(opts["s"])
    sites = len(rows[1])
    files = RunFiles(opts["n"])
    if os.path.exists(files.info_name):
        raise Stop(255, b"Tolvik output files with the run ID <" + opts["n"] + b"> already exist \n")
    n = len(names) - 1
    files.print_both(b"\nKestrow version " + os.environ["KESTROW_VERSION"].encode() +
                     b" a fast open-source code for builiding DNA parsimony start trees\n\n")
    files.print_both(b"Alignment has %d sites and %d taxa\n\n" % (sites, n))
    files.print_both(b"%d randomized stepwise addition order parsimony trees with a couple of SPR moves will be computed\n\n"
                     % opts["N"])
    model = Model(names, rows, sites)
    model.seed = opts["p"]
    model.seed_given = opts["p"] != 0
    tree_text = None
    if opts["t"] is not None:
        with open(opts["t"], "rb") as f:
            tree_text = f.read()
    for i in range(opts["N"]):
        if tree_text is not None:
            model.read_starting_tree(tree_text)
            files.print_both(b"Read Starting tree with %d tips, total %d\n" % (model.placedTips, n))
            model.continue_starting_tree()
            model.order_missing_taxa()
            model.add_remaining_taxa()
        else:
            model.make_permutation()
            model.build_initial_tree()
            model.add_remaining_taxa()
        model.rearrange()
        name = files.result_name + b"." + str(i).encode()
        with open(name, "wb") as f:
            f.write(model.newick(model.start.back, model.start.back))
        files.print_both(b"Parsimony tree [%d] with length %d computed in %s seconds written to file: %s\n"
                         % (i, model.bestScore, b"0.000000", name))


def main():
    if "KESTROW_VERSION" not in os.environ:
        sys.stderr.write("kestrow_model.py: set KESTROW_VERSION to the version of the program it models\n")
        return 2
    sys.setrecursionlimit(100000)
    try:
        run([a.encode("utf-8", "surrogateescape") for a in sys.argv[1:]])
    except Stop as stop:
        sys.stdout.buffer.write(stop.message)
        sys.stdout.flush()
        return stop.status
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
