// NEXUS starting-tree files: the first TREE (or UTREE) of the TREES block,
// its tip labels translated through the block's TRANSLATE table and its
// comments ([&U], [&R], annotations) dropped, handed on as Newick text so
// that the Newick reader applies all its checks to it. A file that begins
// with "#NEXUS" but holds no TREE in a TREES block is handed on whole: the
// Newick reader skips all text before the first "(", and such files have
// always been read that way.
#include <cstdlib>
#include <cstring>
#include <map>

#include "nexus_reader.h"
#include "nexus_tokens.h"
#include "run_files.h"

[[noreturn]] static void refuseTreeFile(const std::string &message) {
  printf("ERROR: %s\n", message.c_str());
  stopRun(statusFailed);
}

using TranslateTable = std::map<std::string, std::string>;

static void readTranslate(NexusInput *in, TranslateTable *table) {
  NexusWord key, name, mark;
  for (;;) {
    readNexusWord(in, &key, ",;", ",;");
    if (isPunctuation(&key, ';')) return;
    readNexusWord(in, &name, ",;", ",;");
    if (key.atEnd || name.atEnd) refuseTreeFile("the NEXUS TRANSLATE ends with the file");
    if (isPunctuation(&key, ',') || isPunctuation(&name, ',') || isPunctuation(&name, ';'))
      refuseTreeFile("the NEXUS TRANSLATE gives no name for " + shownWord(&key));
    table->emplace(key.text, name.text);
    readNexusWord(in, &mark, ",;", ",;");
    if (isPunctuation(&mark, ';')) return;
    if (!isPunctuation(&mark, ','))
      refuseTreeFile("the NEXUS TRANSLATE has " + shownWord(&mark) + " after " + shownWord(&name) +
                     " where \",\" or \";\" should follow");
  }
}

static bool endsLabel(int ch) {
  return ch == EOF || ch == '\0' || isNexusBlank(ch) || ch == '(' || ch == ')' || ch == ',' || ch == ':' || ch == ';' ||
         ch == '[';
}

static void appendLabel(std::string *newick, const std::string &label, bool quoted) {
  bool plain = !quoted && !label.empty();
  for (char c : label) plain = plain && !endsLabel((unsigned char)c) && c != '\'' && c != ']';
  if (plain) {
    *newick += label;
    return;
  }
  *newick += '\'';
  for (char c : label) *newick += c == '\'' ? std::string("''") : std::string(1, c);
  *newick += '\'';
}

// A label, quoted or not, whose first byte is already read.
static void readLabel(NexusInput *in, int first, std::string *label) {
  if (first != '\'') {
    int ch = first;
    for (; !endsLabel(ch); ch = nexusByte(in)) *label += (char)ch;
    nexusUnread(in, ch);
    return;
  }
  for (;;) {
    int ch = nexusByte(in);
    if (ch == EOF) refuseTreeFile("a quoted label of the NEXUS TREE is not closed");
    if (ch == '\'') {
      int next = nexusByte(in);
      if (next != '\'') {
        nexusUnread(in, next);
        return;
      }
    }
    *label += (char)ch;
  }
}

// The tree text after "=", through its ";", as Newick.
static void convertTree(NexusInput *in, const TranslateTable &table, std::string *newick) {
  int previous = '(';  // the last bracket or mark: a label after "(" or "," names a tip
  for (;;) {
    int ch = nexusByte(in);
    if (ch == EOF) refuseTreeFile("the NEXUS TREE does not end with \";\"");
    if (ch == ';') {
      *newick += ';';
      return;
    }
    if (ch == '[') {
      if (!skipNexusComment(in)) refuseTreeFile("a comment in the NEXUS TREE is not closed");
      continue;
    }
    if (ch == '(' || ch == ')' || ch == ',' || ch == ':') previous = ch;
    if (endsLabel(ch)) {
      *newick += (char)ch;
      continue;
    }
    std::string label;
    readLabel(in, ch, &label);
    auto found = previous == '(' || previous == ',' ? table.find(label) : table.end();
    if (found != table.end()) {
      appendLabel(newick, found->second, false);
    } else {
      appendLabel(newick, label, ch == '\'');
    }
    previous = 'a';
  }
}

// TREE [*] name = tree;
static void readTreeCommand(NexusInput *in, const TranslateTable &table, std::string *newick) {
  NexusWord word;
  for (int words = 0; words < 3; words++) {
    readCommandWord(in, &word);
    if (isPunctuation(&word, '=')) {
      convertTree(in, table, newick);
      return;
    }
    if (word.atEnd || isPunctuation(&word, ';')) break;
  }
  refuseTreeFile("the NEXUS TREE command has no \"=\" between the tree's name and the tree");
}

bool readNexusTree(FILE *stream, std::string *newick) {
  if (!readNexusMagic(stream)) return false;
  NexusInput in;
  startNexusInput(&in, stream, 1 << 16);
  // Without its "#", which would make the text a NEXUS file once more.
  std::string wholeFile = "NEXUS";
  in.tape = &wholeFile;
  TranslateTable table;
  NexusWord word, block;
  bool inTrees = false;
  for (;;) {
    readCommandWord(&in, &word);
    if (word.atEnd) break;
    if (isPunctuation(&word, ';')) continue;
    if (inTrees && isKeyword(&word, "TRANSLATE")) {
      readTranslate(&in, &table);
    } else if (inTrees && (isKeyword(&word, "TREE") || isKeyword(&word, "UTREE"))) {
      readTreeCommand(&in, table, newick);
      return true;
    } else if (!inTrees && isKeyword(&word, "BEGIN")) {
      readCommandWord(&in, &block);
      inTrees = isKeyword(&block, "TREES");
      bool ended = skipNexusCommand(&in);
      if (ended && !inTrees) ended = skipNexusBlock(&in);
      if (!ended) break;
    } else {
      if (isKeyword(&word, "END") || isKeyword(&word, "ENDBLOCK")) inTrees = false;
      if (!skipNexusCommand(&in)) break;
    }
  }
  // The input has ended, so the tape holds all of it.
  *newick = wholeFile;
  return true;
}
