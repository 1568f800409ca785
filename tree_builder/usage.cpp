// Help for the user on standard error (and the answer to -h, on standard
// output). Standard output keeps exactly the messages that scripts and the
// run log rely on; the help follows the message it belongs to (standard
// output is flushed first, so that on a terminal they read in order), except
// the note on a missing -s, which comes before the failed open of the empty
// alignment name reports it.
#include "usage.h"

#include "fastDNAparsimony.h"
#include "progress.h"
#include "tolvik.h"

// helpMeaning, when given, replaces meaning in the answer to -h: the usage
// printed after a refused option keeps the text it has always had.
static const struct {
  char letter;
  const char *argument;
  const char *meaning;
  const char *helpMeaning;
} optionHelp[] = {
    {'s', "ALIGNMENT", "the alignment, relaxed PHYLIP (required)",
     "the alignment: relaxed PHYLIP, FASTA or NEXUS (required)"},
    {'n', "RUN_ID", "the run identifier: 1 to 128 characters, no '/'", nullptr},
    {'p', "SEED", "random number seed above 0 (required to build trees)", nullptr},
    {'N', "TREES", "number of trees to compute (default 1)", nullptr},
    {'t', "TREE", "a starting tree (Newick) that every tree begins from",
     "a starting tree (Newick or NEXUS) that every tree begins from"},
    {'T', "THREADS", "worker threads computing trees side by side (default 1)", nullptr},
    {'R', "FIRST-LAST", "only trees FIRST to LAST (from 0) of the run's -N trees", nullptr},
};

static void printUsageLines(FILE *out, bool forHelp) {
  fprintf(out, "%s %s: DNA parsimony starting trees\n", programName, programVersion);
  fprintf(out, "Usage: %s -s ALIGNMENT -n RUN_ID -p SEED [-N TREES] [-t TREE]\n", programName);
  fprintf(out, "               [-T THREADS] [-R FIRST-LAST]\n");
  for (const auto &option : optionHelp)
    fprintf(out, "  -%c %-10s %s\n", option.letter, option.argument,
            forHelp && option.helpMeaning ? option.helpMeaning : option.meaning);
}

void printUsage(FILE *out) {
  printUsageLines(out, false);
  fprintf(out, "See 'man %s' for the input, the files written and the exit statuses.\n", programName);
}

void printHelp(FILE *out) {
  printUsageLines(out, true);
  fprintf(out, "  -h, --help    this help\n");
  fprintf(out, "  -v, --version the program's name and version\n");
  fprintf(out,
          "Alignments: relaxed PHYLIP (a first line \"TAXA SITES\"), FASTA (\">name\" lines)\n"
          "or NEXUS (a DATA or CHARACTERS block). Starting trees: Newick, or the first\n"
          "tree of a NEXUS TREES block. The lengths reported count Fitch steps over the\n"
          "parsimony-informative sites only.\n");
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
          "sites (for example \"15 965\"), FASTA (beginning with '>') or NEXUS (beginning with #NEXUS)\n",
          programName);
}

void explainAlignmentIsDirectory(const char *path) {
  fflush(stdout);
  fprintf(stderr, "%s: the alignment %s is a directory, not a file\n", programName, path);
}

void explainExistingRunLog(const char *logName) {
  fflush(stdout);
  fprintf(stderr,
          "%s: the run log %s of an earlier run is in this folder; to run again, remove it (and that run's tree "
          "files) or choose another run identifier with -n\n",
          programName, logName);
}

void explainWordsNotRead(int count, char *const *words) {
  fflush(stdout);
  fprintf(stderr, "%s: options end at the word \"%s\", so these words were not read:", programName, words[0]);
  for (int k = 0; k < count; k++) fprintf(stderr, " %s", words[k]);
  fprintf(stderr, "\n");
}

void explainNumberPartlyRead(char option, const char *argument, long long value, bool saturated) {
  fflush(stdout);
  fprintf(stderr, "%s: -%c %s was read as %lld: %s\n", programName, option, argument, value,
          saturated ? "the largest number it can take" : "a number ends at its first character that is not a digit");
}

void explainNumberNotFound(char option, const char *argument, const char *setting, long long kept) {
  fflush(stdout);
  fprintf(stderr, "%s: -%c \"%s\" holds no number, so %s stays %lld\n", programName, option, argument, setting, kept);
}

// Shown where the progress display is: a user who compares lengths with
// other programs' meets the difference first at the terminal.
void explainInformativeSites(const Tree *tree) {
  if (!terminalIsOurs()) return;
  fflush(stdout);
  fprintf(stderr,
          "%s: %d of the %d sites are parsimony-informative; the lengths reported count the steps at those "
          "sites only\n",
          programName, tree->informativeSiteCount, tree->alignment->siteCount);
}

void explainSameTrees(const Tree *tree, const RunOptions *options) {
  if (!options->haveStartingTree || tree->placedTips < tree->mxtips || options->treeCount < 2) return;
  fflush(stdout);
  fprintf(stderr,
          "%s: the starting tree holds all %d taxa, so no taxon is added at random and all %d trees of the run "
          "will be the same\n",
          programName, tree->mxtips, options->treeCount);
}
