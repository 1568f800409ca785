// Newick starting-tree reader: links the first tree of the stream into the
// node slots, tips through their labels, inner nodes in the order their "("
// stand in the text. Lengths and inner labels are read and discarded.
//
// Nesting is followed with explicit stacks (open subtrees, comment depth)
// rather than recursion, so a tree or comment nested hundreds of thousands of
// levels deep cannot overflow the call stack.
#include "starting_tree.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nexus_reader.h"
#include "run_files.h"

static bool isLabelTerminator(int ch) {
  return ch == EOF || ch == '\0' || isWhite(ch) || ch == '(' || ch == ')' || ch == ',' || ch == ':' || ch == ';';
}

static void pushBack(int ch, FILE *stream) {
  if (ch != EOF) ungetc(ch, stream);
}

// Shows where reading went wrong: the offending byte ch (already read) and
// what follows it, or "End-of-File".
static void echoFound(FILE *stream, int ch) {
  if (ch == EOF) {
    printf("End-of-File");
  } else {
    ungetc(ch, stream);
    treeEchoContext(stream, stdout);
  }
  printf("\n");
}

void treeEchoContext(FILE *stream, FILE *output) {
  int printed = 0;
  bool inWhiteSpace = false;
  while (printed < echoContextLength) {
    int ch = getc(stream);
    if (ch == EOF) break;
    if (ch == '\0') continue;
    if (isWhite(ch)) {
      if (printed > 0 && !inWhiteSpace) {
        putc(' ', output);
        printed++;
      }
      inWhiteSpace = true;
      continue;
    }
    putc(ch, output);
    printed++;
    inWhiteSpace = false;
  }
}

// Called after a "["; comments nest.
int treeFinishCom(FILE *stream) {
  size_t depth = 1;
  for (;;) {
    int ch = getc(stream);
    if (ch == EOF) return EOF;
    if (ch == '[') {
      depth++;
    } else if (ch == ']' && --depth == 0) {
      return ']';
    }
  }
}

int treeGetCh(FILE *stream) {
  for (;;) {
    int ch = getc(stream);
    if (isWhite(ch)) continue;
    if (ch != '[') return ch;
    if (treeFinishCom(stream) == EOF) return EOF;
  }
}

int treeNeedCh(FILE *stream, int expected, const char *where) {
  int ch = treeGetCh(stream);
  if (ch == expected) return 1;
  printf("ERROR: Expecting '%c' %s tree; found:", expected, where);
  echoFound(stream, ch);
  return 0;
}

// Returns 0 when the next byte ends a label (it stays in the stream), 1 after
// reading a label, quoted or not; an empty quoted label counts. At most
// capacity - 1 bytes are kept, their count in *storedBytes; the rest are read and
// dropped. A quoted label may hold NUL bytes.
static int readLabel(FILE *stream, char *buffer, int capacity, int *storedBytes) {
  int &stored = *storedBytes;
  stored = 0;
  auto keep = [&](int ch) {
    if (buffer && stored < capacity - 1) buffer[stored++] = (char)ch;
  };
  int ch = getc(stream);
  bool found = !isLabelTerminator(ch);
  if (!found) {
    pushBack(ch, stream);
  } else if (ch == '\'') {
    for (;;) {
      ch = getc(stream);
      if (ch == EOF) break;
      if (ch == '\'') {
        int next = getc(stream);
        if (next != '\'') {
          pushBack(next, stream);
          break;
        }
      }
      keep(ch);
    }
  } else {
    for (; !isLabelTerminator(ch); ch = getc(stream)) keep(ch);
    pushBack(ch, stream);
  }
  if (buffer && capacity > 0) buffer[stored] = '\0';
  return found ? 1 : 0;
}

int treeGetLabel(FILE *stream, char *buffer, int capacity) {
  int stored;
  return readLabel(stream, buffer, capacity, &stored);
}

int treeFindTipName(FILE *stream, Tree *tree) {
  char label[tipLabelCapacity];
  int length;
  if (!readLabel(stream, label, tipLabelCapacity, &length)) return 0;
  // No taxon name holds a NUL byte; looking up the part before it would
  // take 'A<NUL>B' for A.
  if (memchr(label, '\0', (size_t)length)) {
    printf("ERROR: Cannot find tree species: ");
    fwrite(label, 1, (size_t)length, stdout);
    printf("\n");
    return 0;
  }
  return treeFindTipByLabelString(label, tree);
}

int treeProcessLength(FILE *stream, double *length) { return fscanf(stream, "%lf", length) == 1; }

int treeFlushLen(FILE *stream) {
  int ch = treeGetCh(stream);
  if (ch != ':') {
    pushBack(ch, stream);
    return 1;
  }
  ch = treeGetCh(stream);
  if (ch == EOF) {
    printf("ERROR: Starting tree ends after ':', where a branch length should follow\n");
    return 0;
  }
  ungetc(ch, stream);
  double length;
  if (treeProcessLength(stream, &length)) return 1;
  printf("ERROR: treeProcessLength: Problem reading branch length\n");
  treeEchoContext(stream, stdout);
  printf("\n");
  return 0;
}

// Notes on standard error that say what the tree holds and how to mend it,
// after the message on standard output.
static void explainTreeShape(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void explainTreeShape(const char *format, ...) {
  fflush(stdout);
  fprintf(stderr, "%s: ", programName);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fprintf(stderr, "\n");
}

static const char *ordinalSuffix(int32_t n) {
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  return n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
}

// Counts the children of a node on from the "," after its last child read:
// the commas outside its subtrees, labels, quotes and comments, up to its
// ")". Keeps the bytes that the context echo shows in *echo.
struct ChildCount {
  int32_t commas;
  bool closed;  // the node's ")" was found
};

static ChildCount countFurtherChildren(FILE *stream, std::string *echo) {
  enum { BetweenTokens, AfterParenthesis, InLabel, InQuote, InComment } state = BetweenTokens;
  ChildCount count = {1, false};
  int32_t depth = 0, commentDepth = 0, echoed = 1;
  for (int ch; (!count.closed || echoed < echoContextLength) && (ch = getc(stream)) != EOF;) {
    if (echoed < echoContextLength) {
      echo->push_back((char)ch);
      if (ch != '\0' && !isWhite(ch)) echoed++;
    }
    if (count.closed) continue;
    if (state == InComment) {
      commentDepth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
      if (commentDepth == 0) state = BetweenTokens;
      continue;
    }
    if (state == InQuote) {
      if (ch == '\'') state = BetweenTokens;
      continue;
    }
    if ((state == InLabel || state == AfterParenthesis) && !isLabelTerminator(ch)) {
      state = state == AfterParenthesis && ch == '\'' ? InQuote : InLabel;
      continue;
    }
    state = BetweenTokens;
    if (ch == '[') {
      state = InComment;
      commentDepth = 1;
    } else if (ch == '\'') {
      state = InQuote;
    } else if (ch == '(') {
      depth++;
    } else if (ch == ')') {
      count.closed = depth == 0;
      depth--;
      state = AfterParenthesis;
    } else if (ch == ',' && depth == 0) {
      count.commas++;
    } else if (!isLabelTerminator(ch)) {
      state = InLabel;
    }
  }
  return count;
}

// Where a node's ")" should stand, a "," that says it has more children than
// it may: refused with the message a missing ")" gets, and a note that says
// which node it is and how many children it has.
static void refuseExtraChildren(FILE *stream, int32_t nodeOrdinal, int32_t childrenRead) {
  std::string echo = ",";
  ChildCount count = countFurtherChildren(stream, &echo);
  printf("ERROR: Expecting ')' in tree; found:");
  if (FILE *shown = fmemopen(&echo[0], echo.size(), "r")) {
    treeEchoContext(shown, stdout);
    fclose(shown);
  }
  printf("\n");
  const char *atLeast = count.closed ? "" : "at least ";
  const int32_t children = childrenRead + count.commas;
  if (nodeOrdinal == 1)
    explainTreeShape(
        "the top node of the starting tree has %s%d children, but an unrooted tree's top node has 3 and every "
        "other node 2: resolve it first, for example with ape's multi2di",
        atLeast, children);
  else
    explainTreeShape(
        "node %d of the starting tree (the one opened by its %d%s \"(\") has %s%d children, but every node below "
        "the top must have 2: resolve it first, for example with ape's multi2di",
        nodeOrdinal, nodeOrdinal, ordinalSuffix(nodeOrdinal), atLeast, children);
  stopRun(statusFailed);
}

// After the last child a node may have: its ")".
static void needClosingParenthesis(FILE *stream, const Tree *tree, const Node *inner, int32_t childrenRead) {
  int ch = treeGetCh(stream);
  if (ch == ',') refuseExtraChildren(stream, inner->nodeId - tree->mxtips, childrenRead);
  pushBack(ch, stream);
  if (!treeNeedCh(stream, ')', "in")) stopRun(statusFailed);
}

static void joinToParent(FILE *stream, Node *p, Node *q) {
  if (!treeFlushLen(stream)) stopRun(statusFailed);
  p->back = q;
  q->back = p;
}

static Node *takeInnerNode(Tree *tree) {
  int32_t n = tree->nextInnerNode++;
  if (n > 2 * tree->mxtips - 2) {
    printf(
        "ERROR: Starting tree has more inner nodes than a tree of %d taxa can hold "
        "(is it rooted?)\n",
        tree->mxtips);
    explainTreeShape(
        "an unrooted tree of %d taxa has at most %d inner nodes, and its %d%s \"(\" would open one more: a rooted "
        "tree (a top node with 2 children) must be unrooted first, for example with ape's unroot",
        tree->mxtips, tree->mxtips - 2, n - tree->mxtips, ordinalSuffix(n - tree->mxtips));
    stopRun(statusFailed);
  }
  return tree->nodep[n];
}

// ch is the first byte of the element, already read and not "(".
static void addTip(FILE *stream, Tree *tree, Node *p, int ch) {
  if (ch == EOF) {
    printf("ERROR: Starting tree ends where a subtree or taxon name should begin\n");
    stopRun(statusFailed);
  }
  if (isLabelTerminator(ch)) {
    printf("ERROR: Expecting a subtree or taxon name in tree; found:");
    echoFound(stream, ch);
    stopRun(statusFailed);
  }
  ungetc(ch, stream);
  int n = treeFindTipName(stream, tree);
  if (n == 0) stopRun(statusFailed);
  tree->tipPlaced[n] = 1;
  Node *q = tree->nodep[n];
  if (n < tree->start->nodeId) tree->start = q;
  tree->placedTips++;
  joinToParent(stream, p, q);
}

struct OpenSubtree {
  Node *parentSlot;  // the slot the subtree hangs from
  Node *inner;       // its inner node's slot that faces the parent
  bool inSecondChild;
};

// Reads one element, a tip or a subtree "(element,element)", and joins it to p.
void addElementLen(FILE *stream, Tree *tree, Node *p) {
  std::vector<OpenSubtree> open;
  Node *target = p;
  for (;;) {
    int ch = treeGetCh(stream);
    if (ch == '(') {
      Node *q = takeInnerNode(tree);
      open.push_back({target, q, false});
      target = q->ringLink;
      continue;
    }
    addTip(stream, tree, target, ch);
    while (!open.empty() && open.back().inSecondChild) {
      OpenSubtree done = open.back();
      open.pop_back();
      needClosingParenthesis(stream, tree, done.inner, 2);
      treeGetLabel(stream, nullptr, 0);
      joinToParent(stream, done.parentSlot, done.inner);
    }
    if (open.empty()) return;
    if (!treeNeedCh(stream, ',', "in")) stopRun(statusFailed);
    open.back().inSecondChild = true;
    target = open.back().inner->ringLink->ringLink;
  }
}

// Clears every link and gives each ring the number of its current nodep
// entry again (the rearrangement reorders those entries).
static void resetSlots(Tree *tree) {
  for (int32_t i = 1; i <= tree->mxtips; i++) tree->nodep[i]->back = nullptr;
  for (int32_t i = tree->mxtips + 1; i <= 2 * tree->mxtips - 1; i++) {
    Node *slot = tree->nodep[i];
    for (int k = 0; k < 3; k++, slot = slot->ringLink) {
      slot->back = nullptr;
      slot->nodeId = i;
    }
  }
}

void treeReadLen(FILE *stream, Tree *tree) {
  std::string nexusTree;
  if (readNexusTree(stream, &nexusTree)) {
    std::unique_ptr<FILE, int (*)(FILE *)> text(fmemopen(&nexusTree[0], nexusTree.size(), "rb"), fclose);
    if (!text) stopRun(statusFailed);
    treeReadLen(text.get(), tree);
    return;
  }
  resetSlots(tree);
  tree->placedTips = 0;
  tree->nextInnerNode = tree->mxtips + 2;
  tree->start = tree->nodep[tree->mxtips + 1];

  for (int ch = treeGetCh(stream); ch != '('; ch = treeGetCh(stream)) {
    if (ch == EOF) {
      printf("ERROR: Starting tree file holds no tree: no '(' found\n");
      stopRun(statusFailed);
    }
  }
  Node *root = tree->nodep[tree->mxtips + 1];
  addElementLen(stream, tree, root);
  if (!treeNeedCh(stream, ',', "in")) stopRun(statusFailed);
  addElementLen(stream, tree, root->ringLink);
  int ch = treeGetCh(stream);
  if (ch != ',') {
    printf(
        "ERROR: The outermost node of the starting tree needs three subtrees "
        "(is the tree rooted?); found:");
    echoFound(stream, ch);
    if (ch == ')')
      explainTreeShape(
          "the starting tree is rooted: its top node has 2 children, where an unrooted tree's has 3; unroot it "
          "first, for example with ape's unroot");
    stopRun(statusFailed);
  }
  addElementLen(stream, tree, root->ringLink->ringLink);
  needClosingParenthesis(stream, tree, root, 3);
  treeGetLabel(stream, nullptr, 0);
  if (!treeFlushLen(stream)) stopRun(statusFailed);
  if (!treeNeedCh(stream, ';', "at end of")) stopRun(statusFailed);
}
