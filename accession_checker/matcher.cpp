// Multi-pattern search: decides for every accession number at once whether it
// occurs in the text, in one pass over the text.
#include <algorithm>

#include "sellwyn.h"

// Bytes used by some pattern get classes 1.. in byte order, so sorting edges
// by class sorts them by byte; every other byte shares class 0, which no edge
// carries and which always leads back to the root.
static void assignByteClasses(Matcher *m, const std::vector<std::string> &patterns) {
  bool used[256] = {};
  for (const std::string &p : patterns)
    for (unsigned char b : p) used[b] = true;
  m->classCount = 1;
  for (int b = 0; b < 256; b++) m->byteClass[b] = used[b] ? (uint16_t)m->classCount++ : 0;
}

// The trie as first built: sibling lists kept sorted by class.
struct DraftTrie {
  std::vector<uint32_t> firstChild, nextSibling;
  std::vector<uint16_t> label;
};

static uint32_t draftChild(DraftTrie *t, uint32_t node, uint16_t cls) {
  uint32_t before = 0, at = t->firstChild[node];
  while (at && t->label[at] < cls) {
    before = at;
    at = t->nextSibling[at];
  }
  if (at && t->label[at] == cls) return at;
  uint32_t fresh = (uint32_t)t->label.size();
  t->firstChild.push_back(0);
  t->nextSibling.push_back(at);
  t->label.push_back(cls);
  if (before)
    t->nextSibling[before] = fresh;
  else
    t->firstChild[node] = fresh;
  return fresh;
}

// Builds the draft trie and renumbers it breadth-first into the compact form.
static void buildTrie(Matcher *m, const std::vector<std::string> &patterns) {
  // Room for the most states the patterns can make, so the lists never
  // move; pages that stay unused are never touched.
  size_t mostStates = 1;
  for (const std::string &p : patterns) mostStates += p.size();
  DraftTrie t;
  t.firstChild.reserve(mostStates);
  t.nextSibling.reserve(mostStates);
  t.label.reserve(mostStates);
  t.firstChild.push_back(0);
  t.nextSibling.push_back(0);
  t.label.push_back(0);
  std::vector<uint32_t> draftEnd(patterns.size());
  for (size_t i = 0; i < patterns.size(); i++) {
    uint32_t node = 0;
    for (unsigned char b : patterns[i]) node = draftChild(&t, node, m->byteClass[b]);
    draftEnd[i] = node;
  }

  uint32_t n = (uint32_t)t.label.size();
  m->stateCount = n;
  std::vector<uint32_t> order(n), newNumber(n);
  m->childFirst.assign(n + 1, 0);
  m->edgeClass.assign(n, 0);
  uint32_t queued = 1;  // order[0] is the root, number 0
  for (uint32_t s = 0; s < n; s++) {
    m->childFirst[s] = queued;
    for (uint32_t c = t.firstChild[order[s]]; c; c = t.nextSibling[c]) {
      newNumber[c] = queued;
      m->edgeClass[queued] = t.label[c];
      order[queued++] = c;
    }
  }
  m->childFirst[n] = n;

  m->patternState.resize(patterns.size());
  m->outputLink.assign(n, 0);
  m->endsShortPattern.assign(n, 0);
  m->shortPatterns.clear();
  m->shortPatternState.clear();
  for (size_t i = 0; i < patterns.size(); i++) {
    uint32_t s = newNumber[draftEnd[i]];
    m->patternState[i] = s;
    m->outputLink[s] = s;
    if ((patterns[i].size() == 1 || patterns[i].size() == 2) && !m->endsShortPattern[s]) {
      m->endsShortPattern[s] = 1;
      m->shortPatterns.push_back(patterns[i]);
      m->shortPatternState.push_back(s);
    }
  }
}

static uint32_t sparseChild(const Matcher *m, uint32_t s, uint32_t cls) {
  const uint16_t *first = m->edgeClass.data() + m->childFirst[s];
  const uint16_t *last = m->edgeClass.data() + m->childFirst[s + 1];
  const uint16_t *at = std::lower_bound(first, last, cls);
  return (at != last && *at == cls) ? (uint32_t)(at - m->edgeClass.data()) : 0;
}

// One step of the automaton from state s on a byte of class cls. Dense states
// answer from their row; a sparse one falls back along its fail links, which
// always end in a dense state (the root at least).
static inline uint32_t nextState(const Matcher *m, uint32_t s, uint32_t cls) {
  while (s >= m->denseStates) {
    uint32_t child = sparseChild(m, s, cls);
    if (child) return child;
    s = m->fail[s];
  }
  return m->dense[(size_t)s * m->classCount + cls];
}

// In breadth-first order every fail target, and every dense row a step may
// consult, belongs to an earlier state, so one forward sweep fills them all.
static void linkStates(Matcher *m) {
  uint32_t classes = m->classCount;
  m->fail.assign(m->stateCount, 0);
  m->dense.assign((size_t)m->denseStates * classes, 0);
  for (uint32_t s = 0; s < m->stateCount; s++) {
    for (uint32_t child = m->childFirst[s]; child < m->childFirst[s + 1]; child++) {
      uint32_t f = s == 0 ? 0 : nextState(m, m->fail[s], m->edgeClass[child]);
      m->fail[child] = f;
      if (!m->outputLink[child]) m->outputLink[child] = m->outputLink[f];
    }
    if (s >= m->denseStates) continue;
    uint32_t *row = &m->dense[(size_t)s * classes];
    for (uint32_t cls = 1; cls < classes; cls++) row[cls] = s == 0 ? 0 : nextState(m, m->fail[s], cls);
    for (uint32_t child = m->childFirst[s]; child < m->childFirst[s + 1]; child++) row[m->edgeClass[child]] = child;
  }
}

void buildMatcher(Matcher *m, const std::vector<std::string> &patterns, uint32_t maxDenseStates) {
  assignByteClasses(m, patterns);
  m->longestPattern = 0;
  for (const std::string &p : patterns) m->longestPattern = std::max(m->longestPattern, p.size());
  buildTrie(m, patterns);
  size_t budgetStates = std::max<size_t>(1, denseBudgetBytes / (m->classCount * sizeof(uint32_t)));
  m->denseStates = (uint32_t)std::min<size_t>({m->stateCount, budgetStates, std::max<uint32_t>(1, maxDenseStates)});
  linkStates(m);
  buildStartFilter(&m->filter, patterns);
  m->findCandidate = fastestCandidateSearch();
  startProgress(m, &m->progress);
}

void startProgress(const Matcher *m, ScanProgress *p) {
  p->pending.resize(m->stateCount);
  for (uint32_t s = 0; s < m->stateCount; s++) p->pending[s] = m->outputLink[s] != 0;
  p->found.assign(m->stateCount, 0);
  p->state = 0;
  p->sawInput = false;
  p->filter = m->filter;
  p->shortFound = false;
}

// Marks every pattern ending at s (itself or along its fail chain). A found
// state has its whole chain found already, so each state is marked only once.
static void recordHits(const Matcher *m, ScanProgress *p, uint32_t s) {
  for (uint32_t t = m->outputLink[s]; t && !p->found[t]; t = m->outputLink[m->fail[t]]) {
    p->found[t] = 1;
    if (m->endsShortPattern[t]) p->shortFound = true;
  }
  p->pending[s] = 0;
}

// A short pattern lets through every place its bytes occur, which may be
// most of the text ("A"), so the found ones leave the filter.
static void narrowShortSets(const Matcher *m, ScanProgress *p) {
  std::vector<std::string> notFound;
  for (size_t i = 0; i < m->shortPatterns.size(); i++)
    if (!p->found[m->shortPatternState[i]]) notFound.push_back(m->shortPatterns[i]);
  setShortSets(&p->filter, notFound);
  p->shortFound = false;
}

void scanBytes(const Matcher *m, ScanProgress *p, const unsigned char *text, size_t length) {
  if (length) p->sawInput = true;
  const uint16_t *byteClass = m->byteClass;
  const uint32_t *dense = m->dense.data();
  const uint32_t classes = m->classCount, denseStates = m->denseStates;
  uint8_t *pending = p->pending.data();
  uint32_t s = p->state;
  for (size_t i = 0; i < length; i++) {
    // Most of a GenBank file (sequence, lower-case text) starts no
    // accession number; from the root, jump to where one may start.
    if (s == 0) {
      i = m->findCandidate(&p->filter, text, i, length);
      if (i == length) break;
    }
    uint32_t cls = byteClass[text[i]];
    s = s < denseStates ? dense[(size_t)s * classes + cls] : nextState(m, s, cls);
    if (pending[s]) recordHits(m, p, s);
  }
  p->state = s;
  if (p->shortFound) narrowShortSets(m, p);
}

// Adds the hits of a part scanned on its own; a state found in either is
// found, and its chain with it.
void addProgress(ScanProgress *into, const ScanProgress &part) {
  for (size_t s = 0; s < into->found.size(); s++) into->found[s] |= part.found[s];
  into->sawInput = into->sawInput || part.sawInput;
}

// No pattern holds a line end, so a hit never spans two lines. The empty
// pattern is in every line, so it counts once the text has one.
bool patternFound(const Matcher *m, size_t pattern) {
  uint32_t s = m->patternState[pattern];
  return s == 0 ? m->progress.sawInput : m->progress.found[s] != 0;
}
