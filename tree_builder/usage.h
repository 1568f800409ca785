// Help for the user: the answer to -h on standard output, and on standard
// error, beside the fixed messages on standard output, the usage block after
// a refused command line, what to do about an alignment header that cannot
// be read or a run log in the way, and notes on settings and input that a
// run goes on with but that may not be what the user meant.
#pragma once

#include <cstdio>

#include "records.h"

void printUsage(FILE *out);
// The usage with the input formats named, and -h and -v.
void printHelp(FILE *out);
// After the message about a refused option or a missing argument.
void explainUsage();
// Before the alignment is opened without -s having named it.
void explainMissingAlignment();
// After the message that the alignment's header cannot be read: the forms
// it may have, or that the file named is a directory.
void explainAlignmentHeader();
void explainAlignmentIsDirectory(const char *path);
void explainExistingRunLog(const char *logName);
// The command line's words from the one that ended the option scan on.
void explainWordsNotRead(int count, char *const *words);
// A number option whose argument goes on after its number (or, saturated,
// past the largest value), and one whose argument holds no number at all.
void explainNumberPartlyRead(char option, const char *argument, long long value, bool saturated);
void explainNumberNotFound(char option, const char *argument, const char *setting, long long kept);
// When standard error is a terminal the run may write on (as the progress
// line): how many sites are informative, the only ones the lengths count.
void explainInformativeSites(const Tree *tree);
// After the starting tree is first read: a tree that holds every taxon
// gives the same tree every time.
void explainSameTrees(const Tree *tree, const RunOptions *options);
