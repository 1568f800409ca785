// Help for the user on standard error. Standard output keeps exactly the
// messages that scripts and the run log rely on; the help follows the
// message it belongs to (standard output is flushed first, so that on a
// terminal they read in order), except the note on a missing -s, which
// comes before the failed open of the empty alignment name reports it.
#include "usage.h"

#include "tolvik.h"

static const struct {
  char letter;
  const char *argument;
  const char *meaning;
} optionHelp[] = {
    {'s', "ALIGNMENT", "the alignment, relaxed PHYLIP (required)"},
    {'n', "RUN_ID", "the run identifier: 1 to 128 characters, no '/'"},
    {'p', "SEED", "random number seed above 0 (required to build trees)"},
    {'N', "TREES", "number of trees to compute (default 1)"},
    {'t', "TREE", "a starting tree (Newick) that every tree begins from"},
    {'T', "THREADS", "worker threads computing trees side by side (default 1)"},
    {'R', "FIRST-LAST", "only trees FIRST to LAST (from 0) of the run's -N trees"},
};

void printUsage(FILE *out) {
  fprintf(out, "%s %s: DNA parsimony starting trees\n", programName, programVersion);
  fprintf(out, "Usage: %s -s ALIGNMENT -n RUN_ID -p SEED [-N TREES] [-t TREE]\n", programName);
  fprintf(out, "               [-T THREADS] [-R FIRST-LAST]\n");
  for (const auto &option : optionHelp)
    fprintf(out, "  -%c %-10s %s\n", option.letter, option.argument, option.meaning);
  fprintf(out, "See 'man %s' for the input, the files written and the exit statuses.\n", programName);
}

void explainUsage() {
  fflush(stdout);
  printUsage(stderr);
}

void explainMissingAlignment() {
  fflush(stdout);
  fprintf(stderr, "%s: no alignment given: name it with -s\n", programName);
  printUsage(stderr);
}

void explainAlignmentHeader() {
  fflush(stdout);
  fprintf(stderr,
          "%s: the alignment must be relaxed PHYLIP, whose first line holds the number of taxa and the number of "
          "sites (for example \"15 965\")\n",
          programName);
}

void explainExistingRunLog(const char *logName) {
  fflush(stdout);
  fprintf(stderr,
          "%s: the run log %s of an earlier run is in this folder; to run again, remove it (and that run's tree "
          "files) or choose another run identifier with -n\n",
          programName, logName);
}
