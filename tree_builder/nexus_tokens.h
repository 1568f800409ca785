// The NEXUS tokenizer that the alignment reader and the starting-tree reader
// share: buffered bytes of a stream, comments in square brackets (nested),
// words quoted with ' ('' inside stands for one '), keywords in any case.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct NexusInput {
  FILE *stream;
  std::vector<unsigned char> buffer;
  size_t length;
  size_t position;
  std::string *tape;  // when set, receives every byte read from the stream
};

struct NexusWord {
  std::string text;
  bool quoted;
  bool atEnd;  // the input ended before a word began
};

void startNexusInput(NexusInput *in, FILE *stream, size_t bufferBytes);

inline int nexusByte(NexusInput *in) {
  if (in->position == in->length) {
    in->length = fread(in->buffer.data(), 1, in->buffer.size(), in->stream);
    in->position = 0;
    if (in->length == 0) return EOF;
    if (in->tape) in->tape->append((const char *)in->buffer.data(), in->length);
  }
  return in->buffer[in->position++];
}

// Only right after nexusByte returned ch, so the byte is still in the buffer.
inline void nexusUnread(NexusInput *in, int ch) {
  if (ch != EOF) in->position--;
}

inline bool isNexusBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The first byte after blanks (as the PHYLIP header reader skips them),
// left unread in the stream.
int peekAfterBlanks(FILE *stream);
// Reads "#NEXUS" (any case) after blanks. On a mismatch the byte that
// differs is left unread and false returned.
bool readNexusMagic(FILE *stream);

// Called after a "["; false when the input ends inside the comment.
bool skipNexusComment(NexusInput *in);
// Skips blanks and comments; returns the next byte, already read, or EOF.
int nextNexusByte(NexusInput *in);
// Reads one word: a quoted word, one of the bytes of `single` alone, or a
// run of bytes up to a blank, a "[" or a byte of `stops`.
void readNexusWord(NexusInput *in, NexusWord *word, const char *single, const char *stops);
// Words of commands: "=", ";" and "," stand alone.
void readCommandWord(NexusInput *in, NexusWord *word);
bool isKeyword(const NexusWord *word, const char *keyword);
bool isPunctuation(const NexusWord *word, char mark);
// Reads the rest of a command through its ";"; false at the end of the input.
bool skipNexusCommand(NexusInput *in);
// Reads the commands of a block through END or ENDBLOCK; false at the end of the input.
bool skipNexusBlock(NexusInput *in);
// The word as a message shows it: quoted words in quotes.
std::string shownWord(const NexusWord *word);
