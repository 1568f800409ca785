// Option scanning and the run identifier check.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "run_files.h"
#include "tolvik.h"
#include "usage.h"

// Reads a decimal integer the way formatted input does: leading white space,
// an optional sign, digits up to the first non-digit. Out-of-range values
// saturate. Returns 0 and leaves *value alone when no digit is there;
// *saturated tells whether the number was beyond the range, *trailing
// whether other text than white space follows it.
static int scanInteger(const char *text, int64_t low, int64_t high, int64_t *value, bool *saturated, bool *trailing) {
  while (isspace((unsigned char)*text)) text++;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  if (!isdigit((unsigned char)*text)) return 0;
  int64_t magnitude = 0;
  bool overflow = false;
  for (; isdigit((unsigned char)*text); text++) {
    int digit = *text - '0';
    if (magnitude > (INT64_MAX - digit) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (overflow) result = negative ? low : high;
  *value = result < low ? low : result > high ? high : result;
  *saturated = overflow || *value != result;
  while (isspace((unsigned char)*text)) text++;
  *trailing = *text != '\0';
  return 1;
}

// A number option's argument that is read only in part or not at all: the
// run goes on with a value that the user may not expect, and says which.
struct NumberRead {
  int found;
  bool saturated;
  bool trailing;
};

static void noteNumberRead(char option, const char *argument, const NumberRead &read, int64_t kept,
                           const char *setting) {
  if (!read.found)
    explainNumberNotFound(option, argument, setting, (long long)kept);
  else if (read.saturated || read.trailing)
    explainNumberPartlyRead(option, argument, (long long)kept, read.saturated);
}

static void copyArgument(char *target, const char *argument) {
  if (strlen(argument) >= (size_t)fileNameLimit) {
    printf("ERROR: file name %.40s... is longer than %d characters, exiting ...\n", argument, fileNameLimit - 1);
    stopRun(statusRefused);
  }
  strcpy(target, argument);
}

void analyzeRunId(const char *id) {
  if (id[0] == '\0') {
    printf("Error: please provide a string for the run id after \"-n\" \n");
    stopRun(statusRefused);
  }
  for (int i = 0; id[i] != '\0'; i++) {
    if (i == runIdLimit) {
      printf("Error: run id after \"-n\" is too long, it has %d characters please use a shorter one\n", runIdLimit);
      stopRun(statusRefused);
    }
    if (id[i] == '/') {
      printf("Error character %c not allowed in run ID\n", id[i]);
      stopRun(statusRefused);
    }
  }
}

// A count option (-N, -T): keeps its old value when no number can be read,
// and must be at least 1 either way.
static void readCount(char option, const char *argument, int32_t *count, const char *setting, const char *refusal) {
  int64_t value;
  NumberRead read = {};
  read.found = scanInteger(argument, INT32_MIN, INT32_MAX, &value, &read.saturated, &read.trailing);
  if (read.found) *count = (int32_t)value;
  if (*count < 1) {
    printf("%s\n", refusal);
    stopRun(statusRefused);
  }
  noteNumberRead(option, argument, read, *count, setting);
}

// Reads one tree number of -R: decimal digits only, no sign, at most
// INT32_MAX. Returns the position after it, or null.
static const char *scanTreeNumber(const char *text, int32_t *number) {
  if (!isdigit((unsigned char)*text)) return nullptr;
  int64_t value = 0;
  for (; isdigit((unsigned char)*text); text++) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return nullptr;
  }
  *number = (int32_t)value;
  return text;
}

// -R FIRST-LAST: both bounds are tree numbers of the whole run, inclusive.
static void readTreeRange(const char *argument, RunOptions *options) {
  int32_t first = 0, last = 0;
  const char *rest = scanTreeNumber(argument, &first);
  rest = rest && *rest == '-' ? scanTreeNumber(rest + 1, &last) : nullptr;
  if (!rest || *rest != '\0') {
    printf("ERROR: -R takes a range FIRST-LAST of tree numbers counted from 0, such as 0-9, not \"%.40s\"\n",
           argument);
    stopRun(statusRefused);
  }
  if (first > last) {
    printf("ERROR: the tree range %d-%d after -R is reversed: FIRST must not be above LAST\n", first, last);
    stopRun(statusRefused);
  }
  options->firstTree = first;
  options->lastTree = last;
}

// -N may follow -R, so the range is held against the tree count only once
// every option is read. Without -R the process computes the whole run.
static void settleTreeRange(RunOptions *options) {
  if (options->lastTree < 0) {
    options->firstTree = 0;
    options->lastTree = options->treeCount - 1;
  } else if (options->lastTree >= options->treeCount) {
    printf(
        "ERROR: the tree range %d-%d after -R goes past the run's last tree, number %d (-N gives the number of "
        "trees of the whole run)\n",
        options->firstTree, options->lastTree, options->treeCount - 1);
    stopRun(statusRefused);
  }
}

static void applyOption(char option, const char *argument, RunOptions *options) {
  int64_t value;
  switch (option) {
    case 'N':
      readCount(option, argument, &options->treeCount, "the number of trees",
                "number of trees can't be smaller than 1");
      break;
    case 'p': {
      NumberRead read = {};
      read.found = scanInteger(argument, INT64_MIN, INT64_MAX, &value, &read.saturated, &read.trailing);
      if (read.found) options->parsimonySeed = value;
      if (options->parsimonySeed <= 0) {
        printf("Parsimony seed specified via -p must be greater than zero\n");
        stopRun(statusRefused);
      }
      noteNumberRead(option, argument, read, options->parsimonySeed, "the seed");
      options->seedGiven = 1;
      break;
    }
    case 'T':
      readCount(option, argument, &options->threadCount, "the number of threads",
                "number of threads can't be smaller than 1");
      break;
    case 'R':
      readTreeRange(argument, options);
      break;
    case 's':
      copyArgument(seq_file, argument);
      break;
    case 't':
      copyArgument(tree_file, argument);
      options->haveStartingTree = 1;
      break;
    case 'n':
      analyzeRunId(argument);
      strcpy(run_id, argument);
      break;
  }
}

// -h, --help, -v and --version, each a word of its own, answer and end the
// run with 0 wherever the scan meets them.
static void answerHelpOrVersion(const char *word) {
  if (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0) {
    printHelp(stdout);
    stopRun(statusDone);
  }
  if (strcmp(word, "-v") == 0 || strcmp(word, "--version") == 0) {
    printf("%s %s\n", programName, programVersion);
    stopRun(statusDone);
  }
}

void get_args(int argc, char **argv, RunOptions *options) {
  int word = 1;
  sp = 1;
  while (word < argc) {
    const char *text = argv[word];
    if (text[0] != '-' || text[1] == '\0' || strcmp(text, "--") == 0) {
      explainWordsNotRead(argc - word, argv + word);
      break;
    }
    answerHelpOrVersion(text);
    char option = text[sp];
    if (option == ':' || !strchr("pnstNTR", option)) {
      printf(": illegal option -- %c \n", option);
      explainUsage();
      stopRun(statusRefused);
    }
    const char *argument;
    if (text[sp + 1] != '\0') {
      argument = text + sp + 1;
    } else if (word + 1 < argc) {
      argument = argv[++word];
    } else {
      printf(": option requires an argument -- %c\n", option);
      explainUsage();
      stopRun(statusRefused);
    }
    word++;
    sp = 1;
    applyOption(option, argument, options);
  }
  settleTreeRange(options);
}
