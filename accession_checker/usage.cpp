// Sellwyn's help: -h, --help and --version print it on standard output.
// Every other argument is ignored, as pipelines may pass some.
#include <cstdio>
#include <cstring>

#include "sellwyn.h"

bool helpAsked(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "--version") == 0) return true;
  return false;
}

void printHelp() {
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
      "  -h, --help, --version   print this text and exit\n"
      "See 'man Sellwyn'.\n",
      sellwynVersion, headersList, GBfile, missingFileName);
}
