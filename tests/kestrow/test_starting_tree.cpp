// Newick starting-tree reader: accepted trees and how they are linked, every
// way a tree is refused (message, echo, exit status), re-reading into slots
// that an earlier tree has re-linked, and very deep nesting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "run_files.h"
#include "starting_tree.h"
#include "test_helpers.h"
#include "tolvik.h"

namespace {

// Eight taxa: the root is inner node 9, further inner nodes 10 to 14, 15 is spare.
Tree *makeEightTaxa() { return kt::makeNamedTree({"A", "B", "C", "D", "E", "F", "G", "H"}); }

// The bytes are written by size, not up to a terminator, so texts holding a zero byte reach the
// reader whole. The rewind is needed before reading, as the stream stands at its end after the
// write. The caller closes the stream, and tmpfile then removes the file.
FILE *streamOf(const std::string &text) {
  FILE *stream = tmpfile();
  fwrite(text.data(), 1, text.size(), stream);
  rewind(stream);
  return stream;
}

// When the reader stops the run, control leaves before fclose. The tests of refused trees
// therefore call this inside runInChild, where the process ends right afterwards.
void readText(Tree *tree, const std::string &text) {
  FILE *stream = streamOf(text);
  treeReadLen(stream, tree);
  fclose(stream);
}

struct ChildResult {
  // -1 when a pipe could not be made or the child did not exit normally, for instance when a
  // signal ended it.
  int exitStatus;
  std::string output;
  std::string errors;  // standard error
};

// Reads until end of file, which on a pipe comes only once every write end is closed, and then
// closes fd itself.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)got);
  close(fd);
  return text;
}

// Runs body in a child process and collects its standard output and error
// and the status that a stop of the run carries (0 when body returns).
template <typename Body>
ChildResult runInChild(Body body) {
  // Text still buffered at the fork would exist in both processes, and the child's own flush would
  // send it into the pipe as if body had printed it.
  fflush(stdout);
  fflush(stderr);
  int out[2], err[2];
  if (pipe(out) != 0) return {-1, "pipe failed", ""};
  if (pipe(err) != 0) return {-1, "pipe failed", ""};
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[1]);
    close(err[1]);
    int status = 0;
    // An exception must not travel past this point, or the child would carry on as a second copy
    // of the test program.
    try {
      body();
    } catch (const RunStopped &stop) {
      status = stop.status;
    }
    // _exit does not flush the stdio buffers, so without these calls a short message could be
    // lost. It is used because it skips the exit handlers inherited from the test program.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  // The parent's copies of the write ends have to go first: while they are open, readAll would
  // never see end of file.
  close(out[1]);
  close(err[1]);
  // The messages are short: standard error cannot fill its pipe while
  // standard output is read to its end.
  std::string output = readAll(out[0]);
  std::string errors = readAll(err[0]);
  int status = 0;
  // Waiting comes after reading, since a child blocked on a full pipe would never end.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, errors};
}

// Declared ahead because branchText and subtreeText call each other, one step per level of the
// tree.
std::string subtreeText(Tree *tree, Node *q);

// The part of the tree across the branch that leaves p.
std::string branchText(Tree *tree, Node *p) {
  Node *q = p->back;
  // "?" marks an unlinked slot and "!" a link whose far side does not point back. Neither occurs
  // in an expected text, so a bad link fails the comparison instead of being followed.
  if (!q) return "?";
  if (q->back != p) return "!";
  return subtreeText(tree, q);
}

// Tips by name, inner nodes as (first,second)number; q faces the parent and
// must be the node's own nodep entry.
std::string subtreeText(Tree *tree, Node *q) {
  // Numbers 1 to mxtips are tips, which end the recursion.
  if (q->nodeId <= tree->mxtips) return tree->taxonNames[q->nodeId];
  // Since q faces the parent, the other two slots of its ring lead to the children, in reading
  // order. For "(A,B)10", q->ringLink leads to A and the slot after it to B.
  std::string text = "(" + branchText(tree, q->ringLink) + "," + branchText(tree, q->ringLink->ringLink) + ")" +
                     std::to_string(q->nodeId);
  // The "#" shows that the node was entered through a slot other than the one nodep holds.
  if (tree->nodep[q->nodeId] != q) text += "#";
  return text;
}

// The root has no parent, so all three slots of its ring lead to subtrees, beginning with the
// nodep entry itself. With eight taxa that entry is nodep[9].
std::string treeText(Tree *tree) {
  Node *root = tree->nodep[tree->mxtips + 1];
  return "(" + branchText(tree, root) + "," + branchText(tree, root->ringLink) + "," +
         branchText(tree, root->ringLink->ringLink) + ")" + std::to_string(root->nodeId);
}

// Every ring carries the number of its nodep entry; slots outside the tree
// are unlinked; tipPlaced marks exactly the tips of the tree.
void expectCleanSlots(Tree *tree, const std::set<std::string> &tips) {
  int32_t n = tree->mxtips;
  for (int32_t i = 1; i <= n; i++) {
    bool inTree = tips.count(tree->taxonNames[i]) > 0;
    EXPECT_EQ(tree->nodep[i]->back != nullptr, inTree) << "tip " << tree->taxonNames[i];
    EXPECT_EQ(tree->tipPlaced[i], inTree ? 1 : 0) << "tip " << tree->taxonNames[i];
  }
  for (int32_t i = n + 1; i <= 2 * n - 1; i++) {
    Node *slot = tree->nodep[i];
    // Inner nodes are handed out upwards from n + 1, so nextInnerNode divides used rings from
    // spare ones. After "(A,B,C)9" it is 10: ring 9 must be linked in all three slots and rings 10
    // to 15 in none.
    bool used = i < tree->nextInnerNode;
    for (int k = 0; k < 3; k++, slot = slot->ringLink) {
      EXPECT_EQ(slot->nodeId, i);
      EXPECT_EQ(slot->back != nullptr, used) << "inner node " << i << " slot " << k;
    }
  }
}

// Works for one-letter names only. It is given the expected text rather than the input, where
// letters in comments, exponents or "#NEXUS" would count as tips.
std::set<std::string> tipsOf(const std::string &text) {
  std::set<std::string> tips;
  for (char c : text)
    if (c >= 'A' && c <= 'H') tips.insert(std::string(1, c));
  return tips;
}

TEST(StartingTree, AcceptedTreesAreLinkedInReadingOrder) {
  struct Case {
    std::string text;
    // Inner nodes are numbered in the order their "(" is read, the outermost being 9. In the fifth
    // case the first subtree takes 10, its two children 11 and 12, and the second subtree 13.
    std::string linked;  // as treeText shows it
    // The tip with the lowest number in the tree, not the first one read: "(F,C,(H,E));" starts at
    // C.
    char startTip;
  };
  const Case cases[] = {
      {"(A,B,C);", "(A,B,C)9", 'A'},
      {"(F,C,(H,E));", "(F,C,(H,E)10)9", 'C'},
      {"((A,B),C,D);", "((A,B)10,C,D)9", 'A'},
      {"(A,B,(C,(D,(E,(F,(G,H))))));", "(A,B,(C,(D,(E,(F,(G,H)14)13)12)11)10)9", 'A'},
      {"(((A,B),(C,D)),((E,F),G),H);", "(((A,B)11,(C,D)12)10,((E,F)14,G)13,H)9", 'A'},
      {"(A:0.1,B:0.2,(C:0.3,D:0.4)0.95:0.5):0.0;", "(A,B,(C,D)10)9", 'A'},
      {"tree one = [a comment [nested]] (A, B ,C) ;", "(A,B,C)9", 'A'},
      {"('A','B','C');", "(A,B,C)9", 'A'},
      {"#NEXUS [ ( ] (D,'C',B);", "(D,C,B)9", 'B'},
      // Lengths, support values and comments as other programs write them.
      {"((A:0.1,B:0.2)100:0.3,C:0.4,(D:0.5,(E:0.6,F:0.7)0.87:0.8)95:0.9);\n", "((A,B)10,C,(D,(E,F)12)11)9", 'A'},
      {"(G:1e-3,E:-2.5E+2,(A:.5,H:7)'node x':3[&&NHX:S=1]);\r\n", "(G,E,(A,H)10)9", 'A'},
      {"(\r\n  B:0.1,\r\n  C:0.2,\r\n  (D:0.3,E:0.4)[&support=1]:0.5\r\n);\r\n", "(B,C,(D,E)10)9", 'B'},
      {"(A:[before] 0.1 ,B: 2,C:\t3);", "(A,B,C)9", 'A'},
      {"((A,B) ,C,D) :0;", "((A,B)10,C,D)9", 'A'},
      {"((A,B)[x]y,C,D)[root]:1;", "((A,B)10,C,D)9", 'A'},
      {"(A,B,C);(D,E,F);", "(A,B,C)9", 'A'},
      {"(A,B,C);)))garbage", "(A,B,C)9", 'A'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs a new tree, because tipPlaced marks outlast a read and expectCleanSlots
    // wants marks on this tree's tips alone.
    Tree *tree = makeEightTaxa();
    readText(tree, c.text);
    EXPECT_EQ(treeText(tree), c.linked);
    std::set<std::string> tips = tipsOf(c.linked);
    EXPECT_EQ(tree->placedTips, (int32_t)tips.size());
    EXPECT_EQ(tree->start, tree->nodep[c.startTip - 'A' + 1]);
    // The linked text has one "(" per inner node, root included. "(A,B,(C,D)10)9" has two, so the
    // next free number is 9 + 2 = 11.
    int32_t innerNodes = (int32_t)std::count(c.linked.begin(), c.linked.end(), '(');
    EXPECT_EQ(tree->nextInnerNode, 9 + innerNodes);
    expectCleanSlots(tree, tips);
  }
}

TEST(StartingTree, RefusedTreesStopWithTheirMessage) {
  const std::string notFound = "ERROR: Cannot find tree species: ";
  const std::string expecting = "ERROR: Expecting ";
  const std::string noLength = "ERROR: treeProcessLength: Problem reading branch length\n";
  const std::string noTree = "ERROR: Starting tree file holds no tree: no '(' found\n";
  const std::string noElement = "ERROR: Expecting a subtree or taxon name in tree; found:";
  const std::string endsAtElement = "ERROR: Starting tree ends where a subtree or taxon name should begin\n";
  const std::string rootedRoot =
      "ERROR: The outermost node of the starting tree needs three subtrees "
      "(is the tree rooted?); found:";
  struct Case {
    // Cases with a zero byte are built with an explicit length, as a plain literal would end at
    // that byte.
    std::string text;
    // The whole standard output, compared exactly. The echo after "found:" begins at the refused
    // character, turns a run of blanks or line ends into one space, drops zero bytes and shows at
    // most 40 characters, as the 24-taxon case shows.
    std::string output;
    std::string note = "";  // what the one line on standard error must say; none when empty
  };
  const std::string topNode = "the top node of the starting tree has ";
  // In "(A,(B,C,D),E);" the 2nd "(" opens B,C,D. The reader expects ")" after C, while the note
  // counts on to the closing parenthesis and reports 3 children. If the text ends before that, the
  // count reads "at least".
  const std::string secondNode = "node 2 of the starting tree (the one opened by its 2nd \"(\") has ";
  const std::string rooted = "the starting tree is rooted: its top node has 2 children";
  const Case cases[] = {
      {"", noTree},
      {"A,B,C;\n", noTree},
      {"[(A,B,C);", noTree},
      {"[x [y] (A,B,C);]", noTree},
      {"(A[x],B,C);", notFound + "A[x]\n"},
      {"(a,B,C);", notFound + "a\n"},
      {"('it''s',B,C);", notFound + "it's\n"},
      {"('A,B',B,C);", notFound + "A,B\n"},
      {"('',B,C);", notFound + "\n"},
      {std::string("(B,'A\0x',C);", 12), notFound + std::string("A\0x\n", 4)},
      {"(" + std::string(300, 'A') + ",B,C);", notFound + std::string(257, 'A') + "\n"},
      {"((A,B) label,C,D);", expecting + "',' in tree; found:label,C,D);\n"},
      {"(A,B,C,D);", expecting + "')' in tree; found:,D);\n", topNode + "4 children"},
      {"(A,B,C,D);\n", expecting + "')' in tree; found:,D); \n", topNode + "4 children"},
      {"(A,B,C,D);\r\n", expecting + "')' in tree; found:,D); \n", topNode + "4 children"},
      {"(A,(B,C,D),E);", expecting + "')' in tree; found:,D),E);\n", secondNode + "3 children"},
      {"(A,B,C\n\n  ,  D\t\t);", expecting + "')' in tree; found:, D );\n", topNode + "4 children"},
      {std::string("(A,B,C,\0D);", 11), expecting + "')' in tree; found:,D);\n", topNode + "4 children"},
      {"(A,B,C,D,E,F,G,H,A,B,C,D,E,F,G,H,A,B,C,D,E,F,G,H);",
       expecting + "')' in tree; found:,D,E,F,G,H,A,B,C,D,E,F,G,H,A,B,C,D,E,F,G\n", topNode + "24 children"},
      // The children are counted past subtrees, quoted labels holding
      // commas and parentheses, labels holding brackets and comments.
      {"(A,(B,(C,D),'x,(y',E[1] [z,(]:1e-3,(G,H)x[2]):2,X);",
       expecting + "')' in tree; found:,'x,(y',E[1] [z,(]:1e-3,(G,H)x[2]):2,X);\n", secondNode + "5 children"},
      {"(A,(B,C,D", expecting + "')' in tree; found:,D\n", secondNode + "at least 3 children"},
      {"(A B,C,D);", expecting + "',' in tree; found:B,C,D);\n"},
      {"(A,B,C", expecting + "')' in tree; found:End-of-File\n"},
      {"(A,B,'C", expecting + "')' in tree; found:End-of-File\n"},
      {"(A,B,C)", expecting + "';' at end of tree; found:End-of-File\n"},
      {"(A,B,C)\n", expecting + "';' at end of tree; found:End-of-File\n"},
      {"(A,B,C)x y;", expecting + "';' at end of tree; found:y;\n"},
      {"(A,B,C) [;", expecting + "';' at end of tree; found:End-of-File\n"},
      {"((A,B),C);", rootedRoot + ");\n", rooted},
      {"((A,B),C", rootedRoot + "End-of-File\n"},
      {"(A,B,A);", "ERROR: Taxon A appears more than once in the starting tree\n"},
      {"((A,B),(C,(D,B)),E);", "ERROR: Taxon B appears more than once in the starting tree\n"},
      {"(A,B:,C);", noLength + ",C);\n"},
      {"(A,B,C):;", noLength + ";\n"},
      {"(A,B:x,C);", noLength + "x,C);\n"},
      {"(A,B:", "ERROR: Starting tree ends after ':', where a branch length should follow\n"},
      {"(A,B: [c] \n", "ERROR: Starting tree ends after ':', where a branch length should follow\n"},
      {"(,A,B);", noElement + ",A,B);\n"},
      {"(A,(B,),C);", noElement + "),C);\n"},
      {"(A,:1,C);", noElement + ":1,C);\n"},
      {"(A,B,", endsAtElement},
      {"(A,B,[open", endsAtElement},
      // A rooted tree over all eight taxa would need the spare inner node 15.
      {"(((A,B),(C,D)),((E,F),(G,H)));",
       "ERROR: Starting tree has more inner nodes than a tree of 8 taxa can hold "
       "(is it rooted?)\n",
       "an unrooted tree of 8 taxa has at most 6 inner nodes, and its 7th \"(\" would open one more"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Tree *tree = makeEightTaxa();
    // The child works on its own copy of the tree and may stop at any point without touching this
    // process.
    ChildResult result = runInChild([&] { readText(tree, c.text); });
    EXPECT_EQ(result.output, c.output);
    // A tree accepted by mistake lets body return, which gives status 0 and fails here.
    EXPECT_EQ(result.exitStatus, EXIT_FAILURE);
    if (c.note.empty()) {
      EXPECT_EQ(result.errors, "");
    } else {
      // rfind with position 0 matches only at the very start of the text.
      EXPECT_EQ(result.errors.rfind("Kestrow: ", 0), 0u) << result.errors;
      EXPECT_NE(result.errors.find(c.note), std::string::npos) << result.errors;
      // The first line end must also be the last character. Empty text would pass this check
      // alone, as npos equals 0 - 1 in size_t, but the search for the note above rejects it.
      EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "not one line: " << result.errors;
    }
  }
}

TEST(StartingTree, SecondReadResetsRelinkedSlotsAndRenumbersRings) {
  Tree *tree = makeEightTaxa();
  readText(tree, "((A,B),(C,D),(E,(F,G)));");
  ASSERT_EQ(treeText(tree), "((A,B)10,(C,D)11,(E,(F,G)13)12)9");

  // What a search leaves behind: rings stand in nodep under other indices and
  // through other slots, numbers no longer match, stale links everywhere.
  Node **nodep = tree->nodep.get();
  // The rings are remembered before nodep is shuffled. Afterwards each ring still has exactly one
  // entry: 12 stands under 10, 15 under 12 and 10 under 15.
  Node *ring10 = nodep[10], *ring12 = nodep[12], *ring15 = nodep[15];
  nodep[10] = ring12->ringLink;
  nodep[12] = ring15;
  nodep[15] = ring10->ringLink->ringLink;
  // H was not in the first tree, yet gets a link here, as do the spare rings and the root. The
  // second read has to clear or replace them all.
  nodep[8]->back = nodep[13];
  nodep[14]->ringLink->back = nodep[2];
  nodep[15]->back = nodep[8];
  nodep[9]->back = nodep[8];

  readText(tree, "(H,(D,A),B);");
  EXPECT_EQ(treeText(tree), "(H,(D,A)10,B)9");
  EXPECT_EQ(tree->placedTips, 4);
  EXPECT_EQ(tree->start, nodep[1]);
  // Only rings 9 and 10 are used by the second tree, so numbering has begun again at the root.
  EXPECT_EQ(tree->nextInnerNode, 11);
  EXPECT_EQ(nodep[9]->ringLink->back, ring12->ringLink);  // node 10 is the ring that was 12

  // Marks from the first read stay: every tree of a run reads the same file.
  std::set<std::string> tips = {"A", "B", "D", "H"};
  for (int32_t t = 1; t <= 8; t++) {
    EXPECT_EQ(nodep[t]->back != nullptr, tips.count(tree->taxonNames[t]) > 0) << t;
    // The first tree marked A to G and the second added H, so all eight are marked although four
    // are linked. A, B and D were already marked, and reading them again is no duplicate.
    EXPECT_EQ(tree->tipPlaced[t], 1) << t;
  }
  for (int32_t i = 9; i <= 15; i++) {
    Node *slot = nodep[i];
    for (int k = 0; k < 3; k++, slot = slot->ringLink) {
      EXPECT_EQ(slot->nodeId, i);
      EXPECT_EQ(slot->back != nullptr, i <= 10) << "inner node " << i;
    }
  }
}

TEST(StartingTree, DeepNestingDoesNotExhaustTheStack) {
  // Caterpillar (t1,t2,(t3,(t4,...(tN-1,tN)...))) nested N - 3 levels deep,
  // behind a comment nested a million levels deep.
  const int32_t n = 300000;
  Tree *tree = kt::makeNamedTree(kt::numberedNames(n));

  std::string text(1000000, '[');
  text.append(1000000, ']');
  text += "(t1,t2,";
  // Opens n - 3 parentheses, for t3 to t(n-1), which the next line closes again. With n = 5 the
  // text is "(t1,t2,(t3:0.1,(t4:0.1,t5)));".
  for (int32_t i = 3; i < n; i++) text += "(t" + std::to_string(i) + ":0.1,";
  text += "t" + std::to_string(n) + std::string(n - 3, ')') + ");";
  readText(tree, text);

  EXPECT_EQ(tree->placedTips, n);
  // n - 2 inner nodes are in use, n + 1 to 2n - 2, which is as many as an unrooted tree of n tips
  // has.
  EXPECT_EQ(tree->nextInnerNode, 2 * n - 1);
  EXPECT_EQ(tree->start, tree->nodep[1]);
  Node **nodep = tree->nodep.get();
  Node *root = nodep[n + 1];
  EXPECT_EQ(root->back, nodep[1]);
  EXPECT_EQ(root->ringLink->back, nodep[2]);
  EXPECT_EQ(root->ringLink->ringLink->back, nodep[n + 2]);
  // Links are checked in a loop and only counted: treeText would recurse once per level, and an
  // expectation per node could print hundreds of thousands of failures.
  int32_t broken = 0;
  for (int32_t k = n + 2; k <= 2 * n - 2; k++) {
    Node *q = nodep[k];
    // Node n + 2 holds t3, node n + 3 holds t4 and so on. The last one, 2n - 2, holds t(n-1) and
    // has the tip tn in place of a further inner node.
    Node *tip = nodep[k - n + 1];
    Node *next = k < 2 * n - 2 ? nodep[k + 1] : nodep[n];
    if (q->ringLink->back != tip || tip->back != q->ringLink || q->ringLink->ringLink->back != next ||
        next->back != q->ringLink->ringLink)
      broken++;
  }
  EXPECT_EQ(broken, 0);
}

TEST(StartingTree, DeepNestingBeyondTheInnerNodesStops) {
  Tree *tree = makeEightTaxa();
  // The root takes 9 and the first five of the added parentheses take 10 to 14, so the sixth must
  // stop the run. Running out of stack instead would end the child by a signal and show as status
  // -1.
  std::string text = "(A,B," + std::string(500000, '(') + "C";
  ChildResult result = runInChild([&] { readText(tree, text); });
  EXPECT_EQ(result.output,
            "ERROR: Starting tree has more inner nodes than a tree of 8 taxa can hold "
            "(is it rooted?)\n");
  EXPECT_EQ(result.exitStatus, EXIT_FAILURE);
}

TEST(StartingTree, LabelReaderKeepsTerminatorForNextRead) {
  struct Case {
    std::string text;
    int found;
    std::string label;
    // An int, so that EOF stays distinct from every byte.
    int nextByte;
  };
  const Case cases[] = {
      {"abc,d", 1, "abc", ','},
      {"a[b]c:1", 1, "a[b]c", ':'},
      {"'x y''z'(", 1, "x y'z", '('},
      {"'a'b", 1, "a", 'b'},
      {"''", 1, "", EOF},
      {" x", 0, "", ' '},
      {")", 0, "", ')'},
      {"", 0, "", EOF},
      {"abcdefghij", 1, "abcdefg", EOF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FILE *stream = streamOf(c.text);
    // Filled beforehand, so an empty label proves that the reader wrote the terminator even when
    // it found nothing. Of the 8 bytes one is the terminator: "abcdefghij" is kept as "abcdefg",
    // and the rest is still consumed, as EOF comes next.
    char label[8] = "???????";
    EXPECT_EQ(treeGetLabel(stream, label, sizeof label), c.found);
    EXPECT_EQ(std::string(label), c.label);
    EXPECT_EQ(getc(stream), c.nextByte);
    fclose(stream);
  }
  FILE *stream = streamOf("name;");
  // With no buffer and size 0 the label is skipped, but it is still reported as found and its
  // terminator stays in the stream.
  EXPECT_EQ(treeGetLabel(stream, nullptr, 0), 1);
  EXPECT_EQ(getc(stream), ';');
  fclose(stream);
}

}  // namespace
