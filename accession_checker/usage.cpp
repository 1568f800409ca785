// Sellwyn's help: -h and --help print the usage, --version the version, on
// standard output. Every other argument is ignored, as pipelines may pass some.
#include <cstdio>
#include <cstring>

#include "sellwyn.h"

// Arguments are compared whole and case-sensitively, and argv[0] is never tested. helpAsked only
// tells whether either option is present; printHelp walks the same arguments again to choose the
// text, so the first recognised option decides: "--version -h" prints the version alone, "-h
// --version" the usage.
static bool isVersionOption(const char *argument) { return strcmp(argument, "--version") == 0; }

static bool isHelpOption(const char *argument) {
  return strcmp(argument, "-h") == 0 || strcmp(argument, "--help") == 0;
}

bool helpAsked(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (isHelpOption(argv[i]) || isVersionOption(argv[i])) return true;
  return false;
}

// With neither option present the loop runs out and the usage is printed as well, so the decision
// to print at all belongs to helpAsked.
void printHelp(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (isVersionOption(argv[i])) {
      printf("Sellwyn %s\n", sellwynVersion);
      return;
    }
    if (isHelpOption(argv[i])) break;
  }
  // The four %s take the arguments below in order, and the doubled backslash shows the reader \t
  // as text instead of a tab.
  printf(
      "Sellwyn %s: which accession numbers of a run's header list its GenBank\n"
      "file lacks\n"
      "Usage: Sellwyn      (inside a pipeline run folder; other arguments are ignored)\n"
      "  reads   %s: the accession number is the second field,\n"
      "          fields being separated by single spaces\n"
      "  reads   %s\n"
      "  prints  per accession number, in list order: ACCESSION \\t Present\n"
      "          or ACCESSION \\t Missing\n"
      "  writes  %s: the missing ones\n"
      "  exit status 0; 255 after an error report on standard error\n"
      "  -h, --help   print this text and exit\n"
      "  --version    print the version and exit\n"
      "See 'man Sellwyn'.\n",
      sellwynVersion, headersList, GBfile, missingFileName);
}
