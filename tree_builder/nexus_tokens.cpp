// NEXUS words and comments over a buffered stream.
#include "nexus_tokens.h"

#include <cctype>
#include <cstring>

// strchr would find the NUL that ends the set.
static bool inSet(const char *set, int ch) { return ch > 0 && *set && strchr(set, ch) != nullptr; }

void startNexusInput(NexusInput *in, FILE *stream, size_t bufferBytes) {
  in->stream = stream;
  in->buffer.resize(bufferBytes);
  // Equal length and position mean an empty buffer, so the first nexusByte fills it.
  in->length = in->position = 0;
  in->tape = nullptr;
}

int peekAfterBlanks(FILE *stream) {
  int ch;
  // The range from '\t' to '\r' also takes in vertical tab and form feed, which isNexusBlank does
  // not count as blanks.
  do ch = getc(stream);
  while (ch == ' ' || (ch >= '\t' && ch <= '\r'));
  if (ch != EOF) ungetc(ch, stream);
  return ch;
}

bool readNexusMagic(FILE *stream) {
  if (peekAfterBlanks(stream) != '#') return false;
  getc(stream);
  for (const char *letter = "NEXUS"; *letter; letter++) {
    int ch = getc(stream);
    if (toupper(ch) != *letter) {
      if (ch != EOF) ungetc(ch, stream);
      return false;
    }
  }
  return true;
}

bool skipNexusComment(NexusInput *in) {
  // Counts the open brackets: "[a[b]c]" goes 1, 2, 1, 0 and ends at the last "]".
  size_t depth = 1;
  for (;;) {
    int ch = nexusByte(in);
    if (ch == EOF) return false;
    if (ch == '[') {
      depth++;
    } else if (ch == ']' && --depth == 0) {
      return true;
    }
  }
}

int nextNexusByte(NexusInput *in) {
  for (;;) {
    int ch = nexusByte(in);
    if (isNexusBlank(ch)) continue;
    if (ch != '[') return ch;
    if (!skipNexusComment(in)) return EOF;
  }
}

void readNexusWord(NexusInput *in, NexusWord *word, const char *single, const char *stops) {
  word->text.clear();
  word->quoted = false;
  int ch = nextNexusByte(in);
  word->atEnd = ch == EOF;
  if (ch == EOF) return;
  if (ch == '\'') {
    word->quoted = true;
    for (;;) {
      ch = nexusByte(in);
      if (ch == EOF) return;
      if (ch == '\'') {
        // The byte after a quote decides: a second quote stands for one in the word, so 'it''s'
        // gives it's; any other byte is put back and the word ends.
        int next = nexusByte(in);
        if (next != '\'') {
          nexusUnread(in, next);
          return;
        }
      }
      word->text += (char)ch;
    }
  }
  // Looks at the first byte only. A first byte in stops but not in single would be put back below,
  // giving an empty word and no progress, so callers pass the same set for both.
  if (inSet(single, ch)) {
    word->text = (char)ch;
    return;
  }
  while (ch != EOF && !isNexusBlank(ch) && ch != '[' && !inSet(stops, ch)) {
    word->text += (char)ch;
    ch = nexusByte(in);
  }
  // The byte that ended the word stays for the next read, so "NTAX=5;" gives NTAX, =, 5 and ; in
  // turn.
  nexusUnread(in, ch);
}

void readCommandWord(NexusInput *in, NexusWord *word) { readNexusWord(in, word, "=;,", "=;,"); }

bool isKeyword(const NexusWord *word, const char *keyword) {
  return !word->quoted && strcasecmp(word->text.c_str(), keyword) == 0;
}

bool isPunctuation(const NexusWord *word, char mark) {
  // A quoted ';' is text and ends no command.
  return !word->quoted && word->text.size() == 1 && word->text[0] == mark;
}

bool skipNexusCommand(NexusInput *in) {
  NexusWord word;
  for (;;) {
    readCommandWord(in, &word);
    if (word.atEnd) return false;
    if (isPunctuation(&word, ';')) return true;
  }
}

bool skipNexusBlock(NexusInput *in) {
  NexusWord word;
  for (;;) {
    readCommandWord(in, &word);
    if (word.atEnd) return false;
    bool last = isKeyword(&word, "END") || isKeyword(&word, "ENDBLOCK");
    // After a lone ";" there is nothing to skip; skipping would swallow the next command, which
    // might be the END.
    if (!isPunctuation(&word, ';') && !skipNexusCommand(in)) return false;
    if (last) return true;
  }
}

std::string shownWord(const NexusWord *word) {
  if (word->atEnd) return "the end of the file";
  return word->quoted ? "'" + word->text + "'" : "\"" + word->text + "\"";
}
