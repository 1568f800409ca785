// Shared helpers of the Kestrow tests: alignments made at random, an
// in-memory alignment (or a list of names) turned into a Tree, a plain Newick
// parser and the check of a written tree, a plain Fitch count and a walk that
// checks the node links. The reference code here is deliberately naive so
// that it shares nothing with the bit-parallel engine it checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fastDNAparsimony.h"
#include "kernel_list.h"
#include "run_files.h"
#include "tolvik.h"
#include "vector_kernels.h"

namespace kt {

// The exit status that a stop of the run inside fn carries, or -1 when fn
// returns; what it printed goes to *out.
template <typename F>
int stopStatusOf(F fn, std::string *out) {
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    fn();
  } catch (const RunStopped &stop) {
    status = stop.status;
  }
  fflush(stdout);
  *out = testing::internal::GetCapturedStdout();
  return status;
}

// IUPAC letter -> 4-bit nucleotide set (A = 1, C = 2, G = 4, T = 8).
inline uint8_t stateCode(char c) {
  switch (c) {
    case 'A':
      return 1;
    case 'C':
      return 2;
    case 'G':
      return 4;
    case 'T':
      return 8;
    case 'M':
      return 3;
    case 'R':
      return 5;
    case 'S':
      return 6;
    case 'V':
      return 7;
    case 'W':
      return 9;
    case 'Y':
      return 10;
    case 'H':
      return 11;
    case 'K':
      return 12;
    case 'D':
      return 13;
    case 'B':
      return 14;
    default:
      return 15;  // N, gap, ?
  }
}

// Everything one test tree needs. The library never frees its records, so
// every test run is kept reachable until the process ends (this also keeps
// the leak checker of sanitizer builds quiet).
struct TestRun {
  AlignmentData alignment{};
  Tree tree{};
  std::vector<std::vector<uint8_t>> codes;  // codes[taxon][site], taxon from 1
};

inline std::vector<std::unique_ptr<TestRun>> &keptRuns() {
  static auto *runs = new std::vector<std::unique_ptr<TestRun>>;  // never destroyed
  return *runs;
}

inline TestRun *runOf(Tree *tree) {
  for (auto &run : keptRuns())
    if (&run->tree == tree) return run.get();
  return nullptr;
}

inline std::string taxonName(int taxon) { return "t" + std::to_string(taxon); }

// "t1" to "t<taxa>", taxon t at index t - 1.
inline std::vector<std::string> numberedNames(int taxa) {
  std::vector<std::string> names;
  for (int t = 1; t <= taxa; t++) names.push_back(taxonName(t));
  return names;
}

// A table of entries 0..taxa, zeroed, for a tree to own.
inline OwnedArray<int32_t> taxonTable(int32_t taxa) {
  return OwnedArray<int32_t>((int32_t *)calloc((size_t)taxa + 1, sizeof(int32_t)));
}

// Rows are strings of IUPAC letters, one per taxon, all of the same length.
// The tree is allocated and attached but not packed.
inline Tree *makeTree(const std::vector<std::string> &rows) {
  auto run = std::make_unique<TestRun>();
  int32_t taxa = (int32_t)rows.size();
  int32_t sites = (int32_t)rows[0].size();
  run->alignment.taxonCount = taxa;
  run->alignment.siteCount = sites;
  getyspace(&run->alignment);
  run->codes.assign(taxa + 1, std::vector<uint8_t>(sites, 0));
  for (int32_t t = 1; t <= taxa; t++)
    for (int32_t s = 0; s < sites; s++) {
      run->codes[t][s] = stateCode(rows[t - 1][s]);
      run->alignment.y[t][s] = run->codes[t][s];
    }
  run->tree.mxtips = taxa;
  allocateTree(&run->tree);
  for (int32_t t = 1; t <= taxa; t++) run->tree.taxonNames[t] = strdup(taxonName(t).c_str());
  attachAlignment(&run->tree, &run->alignment);
  run->tree.taxonOrder = taxonTable(taxa);
  Tree *tree = &run->tree;
  keptRuns().push_back(std::move(run));
  return tree;
}

// Puts every taxon's name in a new name table and gives the tree marks of
// placed tips, as start-up does before a starting tree is read.
inline void prepareTreeReading(Tree *tree) {
  const int32_t n = tree->mxtips;
  tree->nameLookup = initStringHashTable(10u * (uint32_t)n);
  for (int32_t k = 1; k <= n; k++) addword(tree->taxonNames[k], k, tree->nameLookup);
  tree->tipPlaced = taxonTable(n);
}

// A tree over the named taxa (taxon t is names[t - 1]) without an alignment,
// ready for a tree reader.
inline Tree *makeNamedTree(const std::vector<std::string> &names) {
  auto run = std::make_unique<TestRun>();
  run->tree.mxtips = (int32_t)names.size();
  allocateTree(&run->tree);
  for (int32_t t = 1; t <= run->tree.mxtips; t++) run->tree.taxonNames[t] = strdup(names[t - 1].c_str());
  Tree *tree = &run->tree;
  keptRuns().push_back(std::move(run));
  prepareTreeReading(tree);
  return tree;
}

inline Tree *makePackedTree(const std::vector<std::string> &rows) {
  Tree *tree = makeTree(rows);
  packInformativeSites(tree);
  return tree;
}

// Rows from columns: column strings hold one letter per taxon.
inline std::vector<std::string> rowsFromColumns(const std::vector<std::string> &columns) {
  std::vector<std::string> rows(columns[0].size());
  for (const std::string &column : columns)
    for (size_t t = 0; t < column.size(); t++) rows[t] += column[t];
  return rows;
}

// Random alignment: mostly plain bases, some ambiguity codes and gaps.
inline std::vector<std::string> randomRows(std::mt19937 &rng, int taxa, int sites) {
  static const char plain[] = "ACGT";
  static const char other[] = "MRSVWYHKDBN-";
  std::uniform_int_distribution<int> percent(0, 99), base(0, 3), odd(0, 11);
  // A few ancestral columns mutated per taxon keep the data tree-like enough
  // to have many informative sites of every kind.
  std::string ancestor;
  for (int s = 0; s < sites; s++) ancestor += plain[base(rng)];
  int mutationRate = 10 + percent(rng) % 50;
  std::vector<std::string> rows(taxa, ancestor);
  for (auto &row : rows)
    for (char &c : row) {
      int roll = percent(rng);
      if (roll < mutationRate)
        c = plain[base(rng)];
      else if (roll < mutationRate + 6)
        c = other[odd(rng)];
    }
  return rows;
}

// Uniform alignment: every cell one of `letters`, drawn independently.
inline std::vector<std::string> uniformRows(std::mt19937 &rng, int taxa, int sites, const char *letters) {
  std::uniform_int_distribution<int> pick(0, (int)strlen(letters) - 1);
  std::vector<std::string> rows((size_t)taxa, std::string((size_t)sites, 'A'));
  for (std::string &row : rows)
    for (char &c : row) c = letters[pick(rng)];
  return rows;
}

// Sequences evolved down a random rooted tree: each branch changes a site
// with a probability drawn up to twice `change`; then about `oddRate` of the
// cells become ambiguity codes, gaps or unknowns. Low rates give many ties.
inline std::vector<std::string> evolvedRows(std::mt19937 &rng, int taxa, int sites, double change, double oddRate) {
  static const char bases[] = "ACGT";
  static const char odd[] = "MRSVWYHKDBN-?";
  std::uniform_int_distribution<int> base(0, 3), oddCode(0, 12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  std::vector<std::vector<int>> children(taxa);
  std::vector<int> lineages(taxa);
  for (int i = 0; i < taxa; i++) lineages[i] = i;
  while (lineages.size() > 1) {
    size_t i = std::uniform_int_distribution<size_t>(0, lineages.size() - 1)(rng);
    std::swap(lineages[i], lineages.back());
    int first = lineages.back();
    lineages.pop_back();
    size_t j = std::uniform_int_distribution<size_t>(0, lineages.size() - 1)(rng);
    children.push_back({first, lineages[j]});
    lineages[j] = (int)children.size() - 1;
  }

  std::vector<std::string> sequence(children.size());
  std::string &root = sequence[lineages[0]];
  for (int s = 0; s < sites; s++) root += bases[base(rng)];
  std::vector<int> pending = {lineages[0]};
  while (!pending.empty()) {
    int node = pending.back();
    pending.pop_back();
    for (int child : children[node]) {
      double rate = 2 * change * unit(rng);
      sequence[child] = sequence[node];
      for (char &c : sequence[child])
        if (unit(rng) < rate) c = bases[base(rng)];
      pending.push_back(child);
    }
  }
  std::vector<std::string> rows;
  for (int t = 0; t < taxa; t++) {
    for (char &c : sequence[t])
      if (unit(rng) < oddRate) c = odd[oddCode(rng)];
    rows.push_back(sequence[t]);
  }
  return rows;
}

// Independent form of the informative-site rule.
inline bool referenceInformative(const TestRun *run, int site) {
  int taxa = run->alignment.taxonCount;
  int tally[16] = {0};
  for (int t = 1; t <= taxa; t++) tally[run->codes[t][site]]++;
  int singles = 0, kinds = 0;
  for (int code : {1, 2, 4, 8})
    if (tally[code] >= 2) singles |= code, kinds++;
  if (kinds >= 2) return true;
  for (int code = 1; code < 15; code++) {
    bool single = code == 1 || code == 2 || code == 4 || code == 8;
    if (!single && tally[code] >= 2 && (code & singles) == 0) return true;
  }
  return false;
}

inline std::vector<int> referenceInformativeSites(const TestRun *run) {
  std::vector<int> sites;
  for (int s = 0; s < run->alignment.siteCount; s++)
    if (referenceInformative(run, s)) sites.push_back(s);
  return sites;
}

// The informative sites in the order the vectors hold them: most taxa away
// from the site's commonest single nucleotide first, ties in column order.
inline std::vector<int> referencePackedSites(const TestRun *run) {
  auto awayFromCommonest = [run](int site) {
    int count[4] = {0, 0, 0, 0};
    for (int t = 1; t <= run->alignment.taxonCount; t++)
      for (int x = 0; x < 4; x++) count[x] += run->codes[t][site] == (1 << x);
    return count[0] + count[1] + count[2] + count[3] - *std::max_element(count, count + 4);
  };
  std::vector<int> sites = referenceInformativeSites(run);
  std::stable_sort(sites.begin(), sites.end(),
                   [&](int a, int b) { return awayFromCommonest(a) > awayFromCommonest(b); });
  return sites;
}

// A plain tree: leaves carry a taxon number, inner nodes a child list.
struct RefTree {
  std::vector<int> taxon;                  // > 0 for a leaf
  std::vector<std::vector<int>> children;  // empty for a leaf
  int root = -1;

  int add(int taxonNumber) {
    taxon.push_back(taxonNumber);
    children.emplace_back();
    return (int)taxon.size() - 1;
  }
};

// Parses "(a,(b,c),d);\n"-style text, taxon t named names[t - 1]: no
// lengths, labels, comments or blanks. Returns "" on success, else what is
// wrong.
inline std::string parseNewick(const std::string &text, const std::vector<std::string> &names, RefTree *out) {
  *out = RefTree();
  std::map<std::string, int> taxonOf;
  for (size_t t = 0; t < names.size(); t++) taxonOf.emplace(names[t], (int)t + 1);
  size_t pos = 0;
  std::string problem;
  std::function<int()> subtree = [&]() -> int {
    if (pos < text.size() && text[pos] == '(') {
      pos++;
      int node = out->add(0);
      while (true) {
        int child = subtree();
        if (child < 0) return -1;
        out->children[node].push_back(child);
        if (pos < text.size() && text[pos] == ',') {
          pos++;
          continue;
        }
        if (pos < text.size() && text[pos] == ')') {
          pos++;
          return node;
        }
        problem = "expected ',' or ')' at " + std::to_string(pos);
        return -1;
      }
    }
    size_t begin = pos;
    while (pos < text.size() && !strchr("(),;: \t\r\n", text[pos])) pos++;
    std::string name = text.substr(begin, pos - begin);
    auto taxon = taxonOf.find(name);
    if (taxon != taxonOf.end()) return out->add(taxon->second);
    problem = "unknown name '" + name + "' at " + std::to_string(begin);
    return -1;
  };
  out->root = subtree();
  if (out->root < 0) return problem;
  if (text.substr(pos) != ";\n") return "text after the tree: '" + text.substr(pos) + "'";
  return "";
}

// The same with names t1..tn.
inline std::string parseNewick(const std::string &text, int taxa, RefTree *out) {
  return parseNewick(text, numberedNames(taxa), out);
}

// "" when the tree names taxa 1..taxa once each, has three subtrees at the
// top and two below every other inner node.
inline std::string checkBinaryTree(const RefTree &ref, int taxa) {
  std::vector<int> seen(taxa + 1, 0);
  for (size_t node = 0; node < ref.taxon.size(); node++) {
    if (ref.taxon[node] > 0) {
      if (!ref.children[node].empty()) return "leaf with children";
      seen[ref.taxon[node]]++;
      continue;
    }
    size_t want = (int)node == ref.root ? 3 : 2;
    if (ref.children[node].size() != want)
      return "inner node with " + std::to_string(ref.children[node].size()) + " subtrees";
  }
  for (int t = 1; t <= taxa; t++)
    if (seen[t] != 1) return taxonName(t) + " appears " + std::to_string(seen[t]) + " times";
  return "";
}

// "" when text is a tree as the program writes it: one line, a three-way
// top whose last subtree is taxon 1, two-way nodes below, every taxon (taxon
// t named names[t - 1]) once, no lengths or labels; else what is wrong.
// Fills *ref.
inline std::string checkWrittenTree(const std::string &text, const std::vector<std::string> &names, RefTree *ref) {
  std::string problem = parseNewick(text, names, ref);
  if (problem.empty()) problem = checkBinaryTree(*ref, (int)names.size());
  const std::string ending = "," + names[0] + ");\n";
  if (problem.empty() &&
      (text.size() < ending.size() || text.compare(text.size() - ending.size(), ending.size(), ending) != 0))
    problem = "taxon 1 is not the last subtree of the top";
  return problem;
}

// Fitch state set and steps of the subtree at node, at one site. Children are
// combined pairwise in order, which for a three-way top is the same as
// rooting on the branch to the last child.
inline int fitchAt(const RefTree &ref, int node, const TestRun *run, int site, uint8_t *set) {
  if (ref.taxon[node] > 0) {
    *set = run->codes[ref.taxon[node]][site];
    return 0;
  }
  int steps = 0;
  uint8_t acc = 0;
  for (size_t i = 0; i < ref.children[node].size(); i++) {
    uint8_t child;
    steps += fitchAt(ref, ref.children[node][i], run, site, &child);
    if (i == 0)
      acc = child;
    else if (acc & child)
      acc &= child;
    else
      acc |= child, steps++;
  }
  *set = acc;
  return steps;
}

inline uint32_t referenceLength(const RefTree &ref, const TestRun *run) {
  uint32_t total = 0;
  uint8_t set;
  for (int site : referenceInformativeSites(run)) total += fitchAt(ref, ref.root, run, site, &set);
  return total;
}

// The side of the tree below slot p (away from p->back), read from the links.
inline int addFromSlot(RefTree *ref, const Node *p, int mxtips, int depth = 0) {
  if (depth > 4 * mxtips) return ref->add(-1);  // cycle guard: bogus leaf
  if (p->nodeId <= mxtips) return ref->add(p->nodeId);
  int node = ref->add(0);
  int first = addFromSlot(ref, p->ringLink->back, mxtips, depth + 1);
  int second = addFromSlot(ref, p->ringLink->ringLink->back, mxtips, depth + 1);
  ref->children[node] = {first, second};
  return node;
}

// The whole tree seen across the branch (p, p->back), both sides as children.
inline RefTree refFromBranch(const Node *p, int mxtips) {
  RefTree ref;
  int top = ref.add(0);
  int a = addFromSlot(&ref, p, mxtips);
  int b = addFromSlot(&ref, p->back, mxtips);
  ref.children[top] = {a, b};
  ref.root = top;
  return ref;
}

// Walks the tree from start and checks the link invariants: every branch is a
// joined pair, every ring has three slots of one node number and exactly one
// oriented slot, every taxon and n - 2 inner nodes are reached once each.
inline std::string checkLinks(const Tree *tree) {
  int n = tree->mxtips;
  const Node *start = tree->start;
  if (!start) return "no start";
  if (start->nodeId < 1 || start->nodeId > n) return "start is not a tip";
  std::vector<int> seen(2 * n, 0);
  std::string problem;
  std::function<void(const Node *)> visit = [&](const Node *p) {
    if (!problem.empty()) return;
    if (!p || !p->back || p->back->back != p) {
      problem = "unjoined branch";
      return;
    }
    int id = p->nodeId;
    if (id < 1 || id >= 2 * n) {
      problem = "bad node number " + std::to_string(id);
      return;
    }
    if (seen[id]++) {
      problem = "node " + std::to_string(id) + " reached twice";
      return;
    }
    if (id <= n) return;
    const Node *q = p->ringLink, *r = p->ringLink->ringLink;
    if (r->ringLink != p || q->nodeId != id || r->nodeId != id) {
      problem = "broken ring";
      return;
    }
    if (p->oriented + q->oriented + r->oriented != 1) {
      problem = "ring without exactly one oriented slot";
      return;
    }
    for (const Node *s : {q, r}) {
      if (!s->back || s->back->back != s) {
        problem = "unjoined branch";
        return;
      }
      visit(s->back);
    }
  };
  seen[start->nodeId]++;
  if (!start->back || start->back->back != start) return "start not joined";
  visit(start->back);
  if (!problem.empty()) return problem;
  int tips = 0, inner = 0;
  for (int i = 1; i < 2 * n; i++) (i <= n ? tips : inner) += seen[i];
  if (tips != n || inner != n - 2)
    return std::to_string(tips) + " tips and " + std::to_string(inner) + " inner nodes reached";
  return "";
}

// Links a random tree over the given taxa (all taxa when empty) by inserting
// each on a random branch, taking inner nodes from nodep in index order.
// Sets start to the first taxon's tip, placedTips and nextInnerNode as a
// tree reader would, and returns every slot in the tree (each branch twice).
inline std::vector<Node *> linkRandomTree(Tree *tree, std::mt19937 &rng, std::vector<int> taxa = {}) {
  int n = tree->mxtips;
  if (taxa.empty())
    for (int t = 1; t <= n; t++) taxa.push_back(t);
  Node **nodep = tree->nodep.get();
  int next = n + 1;
  Node *s = nodep[next++];
  joinSlots(nodep[taxa[0]], nodep[taxa[1]]);
  joinSlots(nodep[taxa[2]], s);
  insertAtBranch(s, nodep[taxa[0]]);
  std::vector<Node *> slots = {nodep[taxa[0]], nodep[taxa[1]], nodep[taxa[2]], s, s->ringLink, s->ringLink->ringLink};
  for (size_t i = 3; i < taxa.size(); i++) {
    Node *p = nodep[next++];
    Node *q = slots[std::uniform_int_distribution<size_t>(0, slots.size() - 1)(rng)];
    joinSlots(p, nodep[taxa[i]]);
    insertAtBranch(p, q);
    for (Node *added : {nodep[taxa[i]], p, p->ringLink, p->ringLink->ringLink}) slots.push_back(added);
  }
  tree->start = nodep[taxa[0]];
  tree->placedTips = (int32_t)taxa.size();
  tree->nextInnerNode = next;
  return slots;
}

// Writes the tree as the driver does and returns the text.
// A missing zero byte after the text shows up as a parse failure.
inline std::string writeTree(Tree *tree) {
  char *begin = tree->newickBuffer.get();
  char *end = Tree2StringREC(begin, tree, tree->start->back);
  std::string text(begin, end);
  if (*end != '\0') text += "<no terminating zero>";
  return text;
}

// The kernels of allKernels() (kernel_list.h) that this processor runs.
inline std::vector<const VectorKernel *> supportedKernels() {
  std::vector<const VectorKernel *> kernels;
  for (const VectorKernel *kernel : allKernels())
    if (kernelSupported(kernel)) kernels.push_back(kernel);
  return kernels;
}

inline std::string kernelTestName(const VectorKernel *kernel) {
  std::string name = kernel->name;
  for (char &c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}

// Settings as -p leaves them.
inline RunOptions seededOptions(int64_t seed, int32_t treeCount = 1) {
  RunOptions options{};
  options.parsimonySeed = seed;
  options.treeCount = treeCount;
  options.seedGiven = 1;
  return options;
}

// Reference copy of the generator: (1664525 * x) mod 2^32 and x' / 2^32.
inline double referenceDraw(uint32_t *state) {
  *state = (uint32_t)(1664525u * *state);
  return *state / 4294967296.0;
}

}  // namespace kt
